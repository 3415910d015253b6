// The connect-back line: the BBS listens on a TCP port or a Unix-domain socket, names it, and the
// door connects to it. The BBS speaks telnet to the caller, so the door sends plain bytes.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "door/kit.h"

// Turns a target string into a connected stream socket and wraps it as a line without telnet.
// dk_line_connect picks a connector by prefix, and each connector returns a descriptor or -1.
// Failures leave their reason in dk_kit.line_connect_failure, a later one overwriting an earlier,
// so the text has meaning only after -1 is returned.
static void failed(const char* why)
{
    snprintf(dk_kit.line_connect_failure, sizeof dk_kit.line_connect_failure, "%s", why);
}

static int connect_tcp(const std::string& where)
{
    // HOST:PORT, the host possibly a bracketed IPv6 address.
    std::string host, port;
    if (!where.empty() && where[0] == '[') {
        size_t end = where.find(']');
        if (end == std::string::npos || end + 1 >= where.size() || where[end + 1] != ':') {
            failed("not HOST:PORT");
            return -1;
        }
        // "[::1]:2323" has its bracket at 4, giving host "::1" and port "2323".
        host = where.substr(1, end - 1);
        port = where.substr(end + 2);
    } else {
        // The last colon splits, so an unbracketed "::1:23" still yields host "::1" and port "23".
        size_t colon = where.rfind(':');
        if (colon == std::string::npos) {
            failed("not HOST:PORT");
            return -1;
        }
        host = where.substr(0, colon);
        port = where.substr(colon + 1);
    }
    if (host.empty())
        host = "127.0.0.1";
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // The port must be digits; a service name fails in getaddrinfo.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    if (port.empty()) {
        failed("no port");
        return -1;
    }
    if (int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &list); e != 0) {
        failed(gai_strerror(e));
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = list; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            failed(strerror(errno));
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        // Recorded before close, which may change errno.
        failed(strerror(errno));
        close(fd);
        // Without this reset, a list whose last address fails would return a closed descriptor's
        // number.
        fd = -1;
    }
    freeaddrinfo(list);
    return fd;
}

static int connect_unix(const std::string& path)
{
    sockaddr_un addr{};
    // The >= leaves room for the terminating NUL copied below: a 108-byte sun_path takes at most
    // 107 characters.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        failed("not a usable socket path");
        return -1;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failed(strerror(errno));
        return -1;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        failed(strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int dk_line_connect(const char* target, dk_line* line)
{
    std::string t = target;
    int fd = -1;
    // Set first, this reason stands when no prefix matches.
    failed("neither tcp: nor unix:");
    if (t.rfind("tcp:", 0) == 0)
        fd = connect_tcp(t.substr(4));
    else if (t.rfind("unix:", 0) == 0)
        fd = connect_unix(t.substr(5));
    // On failure *line stays untouched, and dk_line_socket, which closes the socket line's
    // previous descriptor, is not reached.
    if (fd < 0)
        return -1;
    *line = dk_line_socket(fd, 0);
    return 0;
}
