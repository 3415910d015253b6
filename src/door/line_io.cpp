// Helpers the line backends share: one block written whole (looping only on partial writes),
// and a non-blocking look for arriving bytes that leaves the descriptor's flags alone, since the
// BBS may share that open file with other processes.
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "door/kit.h"

int dk_write_all(int fd, const unsigned char* data, size_t len, int is_socket)
{
    while (len > 0) {
        // MSG_NOSIGNAL: a dead socket gives EPIPE here instead of a signal.
        ssize_t n = is_socket ? send(fd, data, len, MSG_NOSIGNAL) : write(fd, data, len);
        if (n > 0) {
            data += n;
            len -= size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (dk_kit.signal_hangup)
                return -1;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor the BBS left non-blocking: wait for room, but not forever, so that a
            // caller who stopped reading cannot hold the node.
            pollfd p{fd, POLLOUT, 0};
            int r = poll(&p, 1, 30000);
            if (r > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                continue;
            if (r < 0 && errno == EINTR && !dk_kit.signal_hangup)
                continue;
        }
        return -1;
    }
    return 0;
}

long dk_read_ready(int fd, unsigned char* buf, size_t cap, int is_socket)
{
    if (is_socket) {
        ssize_t n = recv(fd, buf, cap, MSG_DONTWAIT);
        if (n > 0)
            return n;
        if (n == 0)
            return -1;
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    }
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r <= 0)
        return 0;
    if (p.revents & POLLNVAL)
        return -1;
    ssize_t n = read(fd, buf, cap);
    if (n > 0)
        return n;
    if (n == 0)
        return -1;   // end of file: the BBS closed the caller's side
    // EIO is how a pty slave reports that its master side is gone.
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}
