// Colour changes for the caller: AVATAR's three-byte code, or the shortest ANSI SGR sequence that
// takes the caller's terminal from the attribute last sent to the new one. Plain terminals get
// nothing. The local console takes the attribute directly, never through an escape sequence.
#include <cstdio>

#include "door/door.h"
#include "door/kit.h"
#include "door/screen.h"

namespace {

// PC colour number to ANSI colour number: the lowest and highest bits swap.
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void set_local(uint8_t attr)
{
    dk_screen_set_attr(&dk_local_screen, attr);
    dk_kit.out.attrib = attr;
}

// ANSI cannot switch bright or flashing off alone, so losing either starts again from a reset.
// The order is always: reset, flashing, bright, foreground, background.
void send_ansi(int prev, uint8_t next)
{
    char seq[32] = "\x1b[";
    size_t len = 2;
    auto code = [&](int n) {
        len += static_cast<size_t>(std::snprintf(seq + len, sizeof seq - len, "%s%d",
                                                 len > 2 ? ";" : "", n));
    };
    if (prev < 0 || ((prev & 0x80) && !(next & 0x80)) || ((prev & 0x08) && !(next & 0x08))) {
        prev = -1;
        code(0);
        if (next & 0x80) code(5);
        if (next & 0x08) code(1);
    } else {
        if ((next & 0x80) && !(prev & 0x80)) code(5);
        if ((next & 0x08) && !(prev & 0x08)) code(1);
    }
    if (prev < 0 || (next & 0x07) != (prev & 0x07))
        code(30 + pc_to_ansi[next & 0x07]);
    if (prev < 0 || (next & 0x70) != (prev & 0x70))
        code(40 + pc_to_ansi[(next >> 4) & 0x07]);
    if (len == 2)
        return;
    seq[len++] = 'm';
    dk_disp(seq, len, 0);
}

}  // namespace

void dk_set_attrib(int attrib)
{
    dk_ensure_started();
    if (attrib == -1)
        return;
    if (attrib < -1 || attrib > 255) {
        dk_kit.out.error = 3;
        return;
    }
    const uint8_t next = static_cast<uint8_t>(attrib);
    const int prev = dk_kit.out.attrib;
    if (dk_kit.drop.user_avatar) {
        if (next == prev)
            return;
        const char seq[3] = {22, 1, static_cast<char>(next)};
        dk_disp(seq, sizeof seq, 0);
        set_local(next);
    } else if (dk_kit.drop.user_ansi) {
        send_ansi(prev, next);
        set_local(next);
    } else {
        dk_kit.out.error = 2;
    }
}
