// The sysop's keys on the local console. A terminal sends Alt+letter as ESC and the letter, and
// the arrow keys as ESC [ A / ESC O A; those carry the sysop's commands (docs/local-keys.md).
// Every other key goes into the key ring as a local key; other escape sequences are dropped.
#include <cerrno>
#include <unistd.h>

#include "door/charset.h"
#include "door/door.h"
#include "door/kit.h"

void dk_console_redraw(void);         // console.cpp
void dk_console_keyboard_gone(void);  // console.cpp

static void sysop_command(unsigned char letter)
{
    switch (letter) {
    case 'h': case 'H':                     // hang up on the caller
        dk_exit(DK_EXIT_HANGUP, 1);
    case 'l': case 'L':                     // lock the caller out, then hang up
        dk_kit.drop.user_security = 0;
        dk_exit(DK_EXIT_HANGUP, 1);
    case 'd': case 'D':                     // back to the BBS, the call goes on
        dk_exit(DK_EXIT_DROP, 0);
    case 'k': case 'K':                     // the caller's keyboard off or on again
        dk_kit.caller_keyboard_off = !dk_kit.caller_keyboard_off;
        break;
    case 'r': case 'R':                     // redraw the local screen
        dk_console_redraw();
        break;
    default:
        break;                              // chat, shell, status pages: not offered yet
    }
}

// Length of the escape sequence at buf[i] (ESC included), or 0 when it is a lone ESC key.
static long sequence_length(const unsigned char* buf, long i, long n)
{
    if (i + 1 >= n)
        return 0;
    unsigned char c = buf[i + 1];
    if (c == '[' || c == 'O') {
        long j = i + 2;
        while (j < n && (buf[j] < 0x40 || buf[j] > 0x7E))
            j++;
        return j < n ? j - i + 1 : n - i;
    }
    return 2;
}

void dk_console_keys(void)
{
    int fd = dk_console_key_fd();
    if (fd < 0)
        return;
    unsigned char buf[64];
    long n = dk_read_ready(fd, buf, sizeof buf, 0);
    if (n < 0) {
        // In local mode a terminal that hangs up is the caller leaving. A keyboard that is no
        // terminal (stdin a finished pipe) is simply no longer read.
        int was_tty = dk_local_keyboard();
        dk_console_keyboard_gone();
        if (was_tty && dk_kit.drop.baud == 0)
            dk_exit(DK_EXIT_CARRIER, 0);
        return;
    }
    if (n > 0)
        dk_note_activity();
    // The console is drawn in UTF-8, so its keyboard types UTF-8: a character is one key, its
    // CP437 byte, or none when CP437 lacks it.
    static dk_utf8_in typed;
    for (long i = 0; i < n; i++) {
        if (buf[i] != 27) {
            const int k = dk_utf8_in_byte(&typed, buf[i]);
            if (k >= 0)
                dk_ring_put(static_cast<unsigned char>(k), 1);
            continue;
        }
        typed = dk_utf8_in{};
        long len = sequence_length(buf, i, n);
        if (len == 0) {
            dk_ring_put(27, 1);
            continue;
        }
        unsigned char second = buf[i + 1];
        if (len == 2 && second != '[' && second != 'O') {
            sysop_command(second);
        } else if (len == 3) {
            if (buf[i + 2] == 'A')
                dk_time_add(+1);
            else if (buf[i + 2] == 'B')
                dk_time_add(-1);
        }
        i += len - 1;
    }
}
