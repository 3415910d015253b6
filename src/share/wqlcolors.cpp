// The game's short colour names, installed before the door kit starts, so that the kit keeps them
// and its own long defaults are never used in output text or the configuration file.
#include <cstring>

#include "door/door.h"
#include "share/share.h"

void wqlcolors(void)
{
    static const char* const names[12] = {"BK", "BL", "G", "C", "R", "M",
                                          "Y", "W", "BR", "GY", "B", "F"};
    for (int i = 0; i < 12; i++) {
        std::memset(dk_control.dk_colour_names[i], 0, sizeof dk_control.dk_colour_names[i]);
        std::strcpy(dk_control.dk_colour_names[i], names[i]);
    }
}
