// The line of a local visit: no caller line at all. Output reaches only the local console (the
// screen model), and keys come from the local keyboard.
#include "door/kit.h"

static int none_send(void*, const unsigned char*, size_t) { return 0; }
static long none_receive(void*, unsigned char*, size_t) { return 0; }
static int none_poll_fd(void*) { return -1; }
static void none_purge(void*) {}
static void none_close(void*) {}

dk_line dk_line_none(void)
{
    return dk_line{"none", nullptr, none_send, none_receive, none_poll_fd, none_purge, none_close};
}
