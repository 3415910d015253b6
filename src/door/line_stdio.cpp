// The stdio line: the caller on stdin/stdout, as the BBS hands them over (a pty it relays, or a
// pipe). The BBS speaks telnet to the caller, so bytes pass unchanged. A terminal is put in raw
// mode for the visit and restored when the line closes.
#include <termios.h>
#include <unistd.h>

#include "door/kit.h"

namespace {
struct stdio_line {
    int in = 0, out = 1;
    int raw = 0;            // the input terminal was switched to raw mode
    int cr_seen = 0;        // the last byte taken was CR: a NUL or LF right after it is dropped
    termios saved{};
};
stdio_line the_stdio;
}

static int stdio_send(void* self, const unsigned char* data, size_t len)
{
    auto* s = static_cast<stdio_line*>(self);
    return dk_write_all(s->out, data, len, 0);
}

// A BBS that relays telnet to the pty unchanged passes Enter on as CR NUL or CR LF; the second
// byte would answer the next prompt (the title screen's key right after the sign-up's Enter).
// It goes, as on the socket line, and Enter is the one CR a serial caller sends.
static long stdio_receive(void* self, unsigned char* buf, size_t cap)
{
    auto* s = static_cast<stdio_line*>(self);
    for (;;) {
        long n = dk_read_ready(s->in, buf, cap, 0);
        if (n <= 0)
            return n;
        long kept = 0;
        for (long i = 0; i < n; i++) {
            unsigned char c = buf[i];
            if (s->cr_seen && (c == '\n' || c == '\0')) {
                s->cr_seen = 0;
                continue;
            }
            s->cr_seen = (c == '\r');
            buf[kept++] = c;
        }
        // A read that held only the dropped byte is no end of the line: look again.
        if (kept > 0)
            return kept;
    }
}

static int stdio_poll_fd(void* self)
{
    return static_cast<stdio_line*>(self)->in;
}

static void stdio_purge(void* self)
{
    auto* s = static_cast<stdio_line*>(self);
    if (isatty(s->out))
        tcflush(s->out, TCOFLUSH);
}

static void stdio_close(void* self)
{
    auto* s = static_cast<stdio_line*>(self);
    if (s->raw) {
        // TCSANOW: after a hang-up, draining first could block on a caller who is gone.
        tcsetattr(s->in, TCSANOW, &s->saved);
        s->raw = 0;
    }
}

// Raw mode for the caller's pty. BBS packages hand over a cooked pty with echo on; left so, the
// caller would see every key twice, get lines only after Enter and could kill the door with ^C.
static void make_raw(stdio_line* s)
{
    if (!isatty(s->in) || tcgetattr(s->in, &s->saved) != 0)
        return;
    termios t = s->saved;
    t.c_iflag &= ~tcflag_t(BRKINT);   // a break is not turned into SIGINT
    t.c_iflag &= ~tcflag_t(ICRNL);    // Enter arrives as CR, as it does from a serial caller
    t.c_iflag &= ~tcflag_t(INLCR | IGNCR);  // CR and LF are not rewritten or dropped
    t.c_iflag &= ~tcflag_t(INPCK | ISTRIP); // no parity check, all 8 bits kept (CP437)
    t.c_iflag &= ~tcflag_t(IXON);     // ^S and ^Q reach the door as keys, not flow control
    t.c_oflag &= ~tcflag_t(OPOST);    // output bytes go out as sent: the kit sends CR LF itself
    t.c_cflag |= CS8;                 // eight data bits
    t.c_lflag &= ~tcflag_t(ECHO);     // the door echoes what it wants the caller to see
    t.c_lflag &= ~tcflag_t(ICANON);   // keys arrive one at a time, not a line after Enter
    t.c_lflag &= ~tcflag_t(ISIG);     // ^C, ^Z and ^\ are keys, not signals to the door
    t.c_lflag &= ~tcflag_t(IEXTEN);   // ^V and ^O are keys too
    t.c_cc[VMIN] = 1;                 // a read returns as soon as one byte is there
    t.c_cc[VTIME] = 0;
    if (tcsetattr(s->in, TCSANOW, &t) == 0)
        s->raw = 1;
}

dk_line dk_line_stdio(int in_fd, int out_fd)
{
    the_stdio = stdio_line{};
    the_stdio.in = in_fd;
    the_stdio.out = out_fd;
    make_raw(&the_stdio);
    return dk_line{"stdio", &the_stdio, stdio_send, stdio_receive, stdio_poll_fd, stdio_purge,
                   stdio_close};
}
