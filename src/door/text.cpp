// Text into fixed-size members (the control record's and the kit's own), the blanks around a
// value, control bytes shown as "?": the one home of the small string steps that the
// configuration reader, the drop-file reader and the start share.
#include "door/kit.h"

#include <cstring>

void dk_copy_text(char* member, size_t size, std::string_view text)
{
    if (size == 0)
        return;
    text = text.substr(0, text.find('\0'));
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(member, text.data(), n);
    member[n] = '\0';
}

std::string dk_shown_text(std::string_view text)
{
    std::string shown(text);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return shown;
}

std::string dk_trim_blanks(std::string_view text)
{
    const size_t a = text.find_first_not_of(" \t");
    if (a == std::string_view::npos)
        return "";
    const size_t b = text.find_last_not_of(" \t");
    return std::string(text.substr(a, b - a + 1));
}
