// The caller's line in use (placeholder until the line backends land).
#include "door/kit.h"

dk_line dk_current_line = {};

void dk_line_install(const dk_line& line)
{
    dk_current_line = line;
}

int dk_line_send(const unsigned char* data, size_t len)
{
    if (!dk_current_line.send)
        return 0;
    return dk_current_line.send(dk_current_line.self, data, len);
}
