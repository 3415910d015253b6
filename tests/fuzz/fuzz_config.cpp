// Fuzz target for the configuration reader: the input is read as a configuration file's
// contents on every weekday.
#include <cstdint>

#include "door/config.h"
#include "door/door.h"
#include "door/kit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dk_kit.started = 1;   // the colour reader would otherwise start the whole kit
    dk_kit_settings_reset();
    static const char* const names[12] = {"BK", "BL", "G", "C", "R", "M", "Y", "W", "BR", "GY", "B", "F"};
    for (int i = 0; i < 12; ++i)
        for (int j = 0; names[i][j]; ++j) dk_control.dk_colour_names[i][j] = names[i][j];
    dk_config_reset();
    dk_config_parse(reinterpret_cast<const char*>(data), size, static_cast<int>(size % 7));
    dk_custom_close();
    return 0;
}
