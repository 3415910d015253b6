// The caller's line in use and the choice of backend at the start: none in local mode, the socket
// named by --socket, a connect-back socket when the BBS names one, the DOOR32.SYS socket when it
// really is a socket, otherwise stdin/stdout (a pty or a pipe relayed by the BBS).
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>

#include <string>

#include "door/charset.h"
#include "door/door.h"
#include "door/kit.h"

extern dk_utf8_out dk_line_utf8;   // charset_in.cpp

namespace {
// Caller output gathered for one write: a screen update drawn by many small operations reaches
// the caller as one block instead of one system call (and one packet) for each.
constexpr size_t kGatherBytes = 8192;
unsigned char gathered[kGatherBytes];
size_t gathered_len = 0;

int send_now(const unsigned char* data, size_t len)
{
    if (!dk_kit.line_lost && dk_kit.current_line.send(dk_kit.current_line.self, data, len) == 0)
        return 0;
    dk_kit.line_lost = 1;
    // Inside the exit path (the game's hook printing its farewell) a dead line is simply quiet.
    if (!dk_kit.exiting)
        dk_exit(DK_EXIT_CARRIER, 0);
    return -1;
}
}  // namespace

void dk_line_install(const dk_line& line)
{
    // What the old line still held was meant for it; a failure there no longer matters.
    if (gathered_len && dk_kit.current_line.send && !dk_kit.line_lost)
        dk_kit.current_line.send(dk_kit.current_line.self, gathered, gathered_len);
    gathered_len = 0;
    dk_kit.current_line = line;
    dk_kit.line_lost = 0;
}

int dk_line_send(const unsigned char* data, size_t len)
{
    if (!dk_kit.current_line.send || len == 0)
        return 0;
    // The last step before the line and its gathering: everything in front of it, the screen
    // model included, deals in CP437.
    static std::string wide;
    if (dk_kit.charset_in_use == DK_CHARSET_UTF8) {
        wide.clear();
        dk_utf8_out_feed(&dk_line_utf8, data, len, &wide);
        data = reinterpret_cast<const unsigned char*>(wide.data());
        len = wide.size();
    }
    if (dk_kit.line_lost)
        return send_now(data, len);
    if (gathered_len + len > kGatherBytes && dk_line_flush() != 0)
        return -1;
    if (len >= kGatherBytes)
        return send_now(data, len);
    std::memcpy(gathered + gathered_len, data, len);
    gathered_len += len;
    return 0;
}

int dk_line_flush(void)
{
    if (!dk_kit.current_line.send || gathered_len == 0)
        return 0;
    // Emptied before the write: a lost line leads into the exit, whose farewell gathers anew.
    size_t n = gathered_len;
    gathered_len = 0;
    return send_now(gathered, n);
}

void dk_line_discard(void)
{
    gathered_len = 0;
}

// A DOOR32.SYS handle is used only when fstat shows a stream socket: some BBS packages write -1
// or a number that is really the pty, and writing telnet into that would corrupt the caller's
// screen or some unrelated file.
static int is_stream_socket(int fd)
{
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return 0;
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

int dk_line_open(void)
{
    dk_line line{};
    if (dk_kit.drop.baud == 0) {
        line = dk_line_none();
    } else if (dk_control.dk_cmdline_socket >= 0) {
        // Checked when the option was read; checked again because the descriptor is the BBS's
        // and a caller's line that is no longer a socket must not become some other file.
        if (!is_stream_socket(dk_control.dk_cmdline_socket))
            return -1;
        line = dk_line_socket(dk_control.dk_cmdline_socket, 1);
    } else {
        const char* target = dk_control.dk_connect_back;
        if (!target[0]) {
            // The connect-back target may also come from the environment, for BBS packages that
            // pass the port only on the command line: a wrapper sets TW_CONNECT=tcp:127.0.0.1:PORT.
            const char* env = getenv("TW_CONNECT");
            if (env && env[0]) {
                size_t n = strnlen(env, sizeof dk_control.dk_connect_back - 1);
                memcpy(dk_control.dk_connect_back, env, n);
                dk_control.dk_connect_back[n] = '\0';
                target = dk_control.dk_connect_back;
            }
        }
        if (target[0]) {
            if (dk_line_connect(target, &line) != 0)
                return -1;
        } else if (is_stream_socket(dk_kit.drop.socket)) {
            line = dk_line_socket(dk_kit.drop.socket, 1);
        } else {
            line = dk_line_stdio(0, 1);
        }
    }
    dk_line_install(line);
    return 0;
}
