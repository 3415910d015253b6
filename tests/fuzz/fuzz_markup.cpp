// Fuzzes the colour markup scanner: any text printed through "%s" in any terminal mode, against
// a line that keeps what was sent. In plain mode the caller may only ever get bytes of the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "door/door.h"
#include "door/kit.h"
#include "door/screen.h"

namespace {

std::string sent;

int keep(void*, const unsigned char* data, size_t len)
{
    sent.append(reinterpret_cast<const char*>(data), len);
    return 0;
}

long nothing(void*, unsigned char*, size_t) { return 0; }

void begin(uint8_t mode)
{
    static const char* const names[12] = {"BK", "BL", "G", "C", "R", "M",
                                          "Y", "W", "BR", "GY", "B", "F"};
    dk_kit_settings_reset();
    for (int i = 0; i < 12; i++)
        std::strcpy(dk_control.dk_colour_names[i], names[i]);
    dk_kit.drop.user_ansi = (mode & 1) != 0;
    dk_kit.drop.user_avatar = (mode & 2) != 0;
    dk_control.user_timelimit = 60;
    dk_kit.drop.baud = 38400;
    dk_kit.drop.socket = -1;
    dk_control.dk_colour_delimiter = '`';
    dk_control.dk_colour_char = '@';
    dk_kit.out.attrib = (mode & 4) ? 7 : -1;
    dk_line line = {};
    line.name = "capture";
    line.send = keep;
    line.receive = nothing;
    dk_line_install(line);
    dk_kit.started = 1;
}

// Every byte sent appears in the text, in order.
bool is_subsequence(const std::string& part, const std::string& whole)
{
    size_t at = 0;
    for (char c : part) {
        at = whole.find(c, at);
        if (at == std::string::npos)
            return false;
        at++;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    begin(data[0]);
    dk_screen_reset(&dk_local_screen);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();   // the printed text ends at its first NUL
    sent.clear();
    dk_printf("%s", text.c_str());
    if (!(data[0] & 3)) {
        if (sent.size() > 511 || !is_subsequence(sent, text))
            __builtin_trap();
    }
    dk_colour_config(text.c_str());
    return 0;
}
