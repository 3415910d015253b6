// The output primitives every other output operation ends in: bytes to the caller's line (when a
// caller is connected remotely; gathered there until the next wait) and to the local console's
// screen model, with housekeeping.
#include <cstring>

#include "door/door.h"
#include "door/kit.h"
#include "door/screen.h"

namespace {

uint32_t putch_last_tick;   // when dk_putch last let the housekeeping run
int putch_ran;              // it has run at least once

}  // namespace

void dk_disp(const char* buffer, size_t count, int local_echo)
{
    dk_ensure_started();
    // Once, ahead of the bytes: a line found lost or a time limit run out ends the visit before
    // more output is gathered for it.
    dk_kernel_output();
    if (buffer && count) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
        if (dk_kit.drop.baud != 0)
            dk_line_send(bytes, count);
        if (local_echo)
            dk_screen_feed(&dk_local_screen, bytes, count);
    }
}

void dk_disp_str(const char* text)
{
    dk_ensure_started();
    if (!text)
        return;
    dk_disp(text, std::strlen(text), 1);
}

void dk_putch(int ch)
{
    dk_ensure_started();
    // Housekeeping at most every 4 ticks (about 0.2 s); a count lower than the last means the
    // tick count wrapped at midnight.
    const uint32_t now = dk_ticks();
    if (!putch_ran || now < putch_last_tick || now - putch_last_tick >= 4) {
        putch_ran = 1;
        putch_last_tick = now;
        dk_kernel();
    }
    const unsigned char c = static_cast<unsigned char>(ch);
    dk_screen_feed(&dk_local_screen, &c, 1);
    if (dk_kit.drop.baud != 0)
        dk_line_send(&c, 1);
}
