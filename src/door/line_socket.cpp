// The socket line: an inherited DOOR32.SYS socket (telnet spoken by the door, through libtelnet)
// or a connect-back socket (plain bytes, the BBS speaks telnet). Each block the kit sends goes out
// in one write; option negotiation is answered here and never reaches the key ring.
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <libtelnet.h>

#include "door/kit.h"

namespace {
struct socket_line {
    int fd = -1;
    telnet_t* tn = nullptr;     // null for plain bytes
    std::string out;            // what libtelnet produced for one send (escaped data, replies)
    std::string in;             // caller data decoded but not yet taken
    size_t in_pos = 0;
    int cr_seen = 0;            // the last data byte was CR: a following NUL or LF is dropped
    int gone = 0;
};
socket_line the_socket;

// What the door agrees to when the caller asks: it echoes and suppresses go-ahead itself, and
// takes 8-bit binary both ways (CP437). Everything else libtelnet refuses (DONT/WONT).
const telnet_telopt_t door_telopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};
}

// Telnet sends Enter as CR LF or CR NUL; both become the one CR a serial caller would send.
static void take_data(socket_line* s, const char* data, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        char c = data[i];
        if (s->cr_seen && (c == '\n' || c == '\0')) {
            s->cr_seen = 0;
            continue;
        }
        s->cr_seen = (c == '\r');
        s->in.push_back(c);
    }
}

static void on_telnet(telnet_t*, telnet_event_t* ev, void* user)
{
    auto* s = static_cast<socket_line*>(user);
    switch (ev->type) {
    case TELNET_EV_DATA:
        take_data(s, ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_SEND:
        s->out.append(ev->data.buffer, ev->data.size);
        break;
    default:
        // Negotiation is answered by libtelnet from door_telopts; subnegotiations (a window
        // size, a terminal type) and protocol errors are of no use to the door.
        break;
    }
}

static int flush_out(socket_line* s)
{
    if (s->out.empty())
        return 0;
    int r = dk_write_all(s->fd, reinterpret_cast<const unsigned char*>(s->out.data()),
                         s->out.size(), 1);
    s->out.clear();
    if (r != 0)
        s->gone = 1;
    return r;
}

static int socket_send(void* self, const unsigned char* data, size_t len)
{
    auto* s = static_cast<socket_line*>(self);
    if (s->gone)
        return -1;
    if (!s->tn) {
        if (dk_write_all(s->fd, data, len, 1) != 0)
            s->gone = 1;
        return s->gone ? -1 : 0;
    }
    telnet_send(s->tn, reinterpret_cast<const char*>(data), len);   // 0xFF becomes IAC IAC
    return flush_out(s);
}

static long socket_receive(void* self, unsigned char* buf, size_t cap)
{
    auto* s = static_cast<socket_line*>(self);
    if (s->in_pos >= s->in.size() && !s->gone) {
        s->in.clear();
        s->in_pos = 0;
        unsigned char raw[512];
        long n = dk_read_ready(s->fd, raw, sizeof raw, 1);
        if (n < 0) {
            s->gone = 1;
        } else if (n > 0) {
            if (s->tn) {
                telnet_recv(s->tn, reinterpret_cast<const char*>(raw), size_t(n));
                flush_out(s);   // the answers to any negotiation
            } else {
                s->in.assign(reinterpret_cast<const char*>(raw), size_t(n));
            }
        }
    }
    size_t have = s->in.size() - s->in_pos;
    if (have == 0)
        return s->gone ? -1 : 0;
    size_t n = have < cap ? have : cap;
    s->in.copy(reinterpret_cast<char*>(buf), n, s->in_pos);
    s->in_pos += n;
    return long(n);
}

static int socket_poll_fd(void* self)
{
    return static_cast<socket_line*>(self)->fd;
}

static void socket_purge(void* self)
{
    static_cast<socket_line*>(self)->out.clear();
}

static void socket_close(void* self)
{
    auto* s = static_cast<socket_line*>(self);
    if (s->tn) {
        telnet_free(s->tn);
        s->tn = nullptr;
    }
    if (s->fd >= 0) {
        close(s->fd);
        s->fd = -1;
    }
}

dk_line dk_line_socket(int fd, int telnet)
{
    socket_close(&the_socket);
    the_socket = socket_line{};
    the_socket.fd = fd;
    // Small blocks (a key's echo) go out at once instead of waiting for Nagle's timer; this
    // fails harmlessly on a Unix-domain socket.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (telnet)
        the_socket.tn = telnet_init(door_telopts, on_telnet, 0, &the_socket);
    return dk_line{telnet ? "socket" : "connect", &the_socket, socket_send, socket_receive,
                   socket_poll_fd, socket_purge, socket_close};
}

// A hang-up on a socket: the caller is disconnected, not merely our copy closed.
void dk_line_socket_hangup(void)
{
    if (the_socket.fd >= 0)
        shutdown(the_socket.fd, SHUT_RDWR);
}
