// Fuzzes the screen model with any byte stream, fed in two parts so that a sequence can break
// across feeds, and draws the result so that the renderer sees every kind of cell.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "door/render.h"
#include "door/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    static dk_screen s;
    static dk_render_state r;
    if (size == 0)
        return 0;
    dk_screen_reset(&s);
    dk_render_init(&r);
    const size_t split = data[0] % size;
    dk_screen_feed(&s, data + 1, split > 0 ? split - 1 : 0);
    dk_render(&r, &s, null_fd, 1, 25);
    dk_screen_feed(&s, data + (split > 0 ? split : 1), size - (split > 0 ? split : 1));
    if (s.row < 0 || s.row >= DK_SCREEN_ROWS || s.col < 0 || s.col >= DK_SCREEN_COLS)
        __builtin_trap();
    dk_render(&r, &s, null_fd, 1 + data[0] % 25, 25);
    return 0;
}
