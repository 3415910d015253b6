// The caller's line: telnet on a socket the door owns (through libtelnet), plain bytes on a
// connect-back socket, and the choice of line from DOOR32.SYS when its handle is or is not a
// socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "door/kit.h"
#include "door/minidoor_run.h"

namespace {

std::string peer_read(int fd, int ms = 2000)
{
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
        char buf[512];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
        ms = 50;   // the rest of a burst follows at once
    }
    return got;
}

std::string line_read(dk_line& line)
{
    std::string got;
    unsigned char buf[64];
    for (int i = 0; i < 100; i++) {
        long n = line.receive(line.self, buf, sizeof buf);
        if (n < 0) {
            got += "<gone>";
            break;
        }
        if (n > 0)
            got.append(reinterpret_cast<char*>(buf), size_t(n));
        else if (i > 2)
            break;
        else
            usleep(10000);
    }
    return got;
}

const std::string IAC = "\xff";

struct telnet_case {
    const char* what;
    std::string from_caller;    // raw bytes on the wire
    std::string keys;           // what the door receives
    std::string answer;         // what the door answers on the wire
};

TEST(TelnetLine, NegotiationNeverReachesTheKeysAndEnterIsOneCr)
{
    const telnet_case cases[] = {
        {"plain", "abc", "abc", ""},
        {"escaped 0xFF", "a" + IAC + IAC + "b", "a\xff" "b", ""},
        {"CR NUL", std::string("x\r\0y", 4), "x\ry", ""},
        {"CR LF", "x\r\ny", "x\ry", ""},
        {"lone LF kept", "x\ny", "x\ny", ""},
        {"refused DO", IAC + "\xfd\x18" "k", "k", IAC + "\xfc\x18"},          // DO TTYPE -> WONT
        {"refused WILL", IAC + "\xfb\x1f" "k", "k", IAC + "\xfe\x1f"},        // WILL NAWS -> DONT
        {"accepted DO ECHO", IAC + "\xfd\x01", "", IAC + "\xfb\x01"},         // -> WILL ECHO
        {"window size", IAC + "\xfa\x1f\x00\x50\x00\x19" + IAC + "\xf0" "z", "z", ""},
    };
    for (const telnet_case& c : cases) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        dk_line line = dk_line_socket(sv[0], 1);
        ASSERT_EQ(send(sv[1], c.from_caller.data(), c.from_caller.size(), 0),
                  ssize_t(c.from_caller.size()));
        EXPECT_EQ(line_read(line), c.keys) << c.what;
        EXPECT_EQ(peer_read(sv[1], c.answer.empty() ? 50 : 2000), c.answer) << c.what;
        line.close(line.self);
        close(sv[1]);
    }
}

TEST(TelnetLine, OutputDoublesIacInOneWriteAndAHangUpIsSeen)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    dk_line line = dk_line_socket(sv[0], 1);
    const unsigned char block[] = {'A', 0xFF, 'B'};
    EXPECT_EQ(line.send(line.self, block, sizeof block), 0);
    EXPECT_EQ(peer_read(sv[1]), "A" + IAC + IAC + "B");
    close(sv[1]);
    EXPECT_EQ(line_read(line), "<gone>");
    // A write to the closed peer fails with EPIPE and does not kill the process with SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    EXPECT_EQ(line.send(line.self, block, sizeof block), -1);
    line.close(line.self);
}

TEST(ConnectLine, PlainBytesOverAUnixSocketAndBadTargetsRefused)
{
    const std::string path = minidoor_socket_path("connect-unit");
    int ls = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(ls, 1), 0);

    dk_line line{};
    ASSERT_EQ(dk_line_connect(("unix:" + path).c_str(), &line), 0);
    int peer = accept(ls, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const unsigned char block[] = {'A', 0xFF, 'B'};
    EXPECT_EQ(line.send(line.self, block, sizeof block), 0);
    EXPECT_EQ(peer_read(peer), "A\xff" "B");   // no telnet here: the BBS speaks it
    std::string wire = IAC + "\xfd\x01";
    ASSERT_EQ(send(peer, wire.data(), wire.size(), 0), 3);
    EXPECT_EQ(line_read(line), wire);
    line.close(line.self);
    close(peer);
    close(ls);
    unlink(path.c_str());

    for (const char* bad : {"", "tcp:", "tcp:127.0.0.1", "tcp:127.0.0.1:1", "unix:",
                            "unix:/nonexistent/door.sock", "carrier-pigeon:1"})
        EXPECT_EQ(dk_line_connect(bad, &line), -1) << bad;
}

// --- the door's choice of line, seen from outside ---

TEST(DoorLine, Door32SocketSpeaksTelnet)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string dir = minidoor_dir("door32-socket");
    minidoor_write(dir + "/DOOR32.SYS", door32(2, 3, 115200, 30));
    minidoor_opts o;
    o.args = {dir};
    o.pass_fd = sv[0];
    minidoor d;
    ASSERT_TRUE(minidoor_start(d, dir, o));
    close(sv[0]);
    std::string got = peer_read(sv[1]);
    EXPECT_NE(got.find("line=socket"), std::string::npos) << got;
    // A negotiation, a doubled 0xFF and Enter as CR NUL: the door sees 255 once, then 13.
    std::string wire = IAC + "\xfd\x18" + IAC + IAC + std::string("\r\0", 2);
    ASSERT_EQ(send(sv[1], wire.data(), wire.size(), 0), ssize_t(wire.size()));
    got = peer_read(sv[1]);
    EXPECT_NE(got.find(IAC + "\xfc\x18"), std::string::npos) << "DO TTYPE refused";
    EXPECT_NE(got.find("KEY 255 [" + IAC + IAC + "]"), std::string::npos) << got;
    EXPECT_NE(got.find("KEY 13 ["), std::string::npos) << got;
    EXPECT_EQ(got.find("KEY 253"), std::string::npos) << got;
    EXPECT_EQ(got.find("KEY 24 "), std::string::npos) << got;
    EXPECT_EQ(got.find("KEY 0 "), std::string::npos) << got;
    close(sv[1]);   // the caller drops: end of file on the socket
    EXPECT_EQ(minidoor_wait(d), 1);
    EXPECT_EQ(minidoor_hooks(d), 1);
}

// DOOR32.SYS may name a handle that is the pty (some packages do), a closed descriptor or -1:
// the caller is then on stdio, and nothing is written to that handle.
TEST(DoorLine, Door32HandleThatIsNoSocketFallsBackToStdio)
{
    for (int handle : {0, 1, 57, -1}) {
        std::string dir = minidoor_dir("door32-nosock-" + std::to_string(handle));
        minidoor_write(dir + "/DOOR32.SYS", door32(2, handle, 115200, 30));
        minidoor_opts o;
        o.args = {dir};
        minidoor d;
        ASSERT_TRUE(minidoor_start(d, dir, o));
        ASSERT_TRUE(minidoor_expect(d, "line=stdio")) << handle << ": " << d.out;
        minidoor_send(d, "\xff");
        EXPECT_TRUE(minidoor_expect(d, "KEY 255 [\xff]")) << "no telnet on a pty";
        minidoor_send(d, "q");
        EXPECT_EQ(minidoor_wait(d), 10);
    }
}

TEST(DoorLine, ConnectBackNamedInTheEnvironment)
{
    std::string dir = minidoor_dir("connect-back");
    const std::string path = minidoor_socket_path("connect-back");
    int ls = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(ls, 1), 0);
    minidoor_write(dir + "/DOOR32.SYS", door32(0, 0, 115200, 30));
    minidoor_opts o;
    o.args = {dir};
    o.env = {{"TW_CONNECT", "unix:" + path}};
    minidoor d;
    ASSERT_TRUE(minidoor_start(d, dir, o));
    pollfd p{ls, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    int peer = accept(ls, nullptr, nullptr);
    std::string got = peer_read(peer);
    EXPECT_NE(got.find("line=connect"), std::string::npos) << got;
    ASSERT_EQ(send(peer, "\xff", 1, 0), 1);
    got = peer_read(peer);
    EXPECT_NE(got.find("KEY 255 [\xff]"), std::string::npos) << got;
    close(peer);
    EXPECT_EQ(minidoor_wait(d), 1);
    close(ls);
    unlink(path.c_str());
}

}  // namespace

namespace {

// A caller on a socket and the sysop's console on another terminal (TW_CONSOLE): the console
// shows the caller's screen with the status line, and the sysop's hang-up disconnects the socket.
TEST(DoorLine, ConsoleOnAnotherTerminalAndASysopHangUp)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int con_master = -1, con_slave = -1;
    char con_name[256];
    ASSERT_EQ(openpty(&con_master, &con_slave, con_name, nullptr, nullptr), 0);
    std::string dir = minidoor_dir("socket-console");
    minidoor_write(dir + "/DOOR32.SYS", door32(2, 3, 115200, 30));
    minidoor_opts o;
    o.args = {dir};
    o.pass_fd = sv[0];
    o.env = {{"TW_CONSOLE", con_name}};
    minidoor d;
    ASSERT_TRUE(minidoor_start(d, dir, o));
    // sv[0] stays open here, as the BBS keeps its own copy of the caller's socket: only a
    // shutdown by the door, not its close, ends the connection then.
    ASSERT_NE(peer_read(sv[1]).find("READY"), std::string::npos);

    minidoor console;   // reads the console terminal with the same helpers
    console.master = console.from_door = con_master;
    ASSERT_TRUE(minidoor_expect_screen(console, "READY")) << console.out;
    EXPECT_NE(minidoor_screen_line(console, "Node").find("John Caller"), std::string::npos);
    minidoor_send(console, "\x1bh");
    EXPECT_EQ(minidoor_wait(d), 2);
    EXPECT_EQ(minidoor_hooks(d), 1);
    EXPECT_EQ(peer_read(sv[1], 2000).find("KEY"), std::string::npos) << "Alt-H is no caller key";
    char b;
    EXPECT_EQ(recv(sv[1], &b, 1, MSG_DONTWAIT), 0) << "the socket was shut down";
    close(sv[0]);
    close(sv[1]);
    close(con_master);
    close(con_slave);
}

}  // namespace
