// The three ways a Linux BBS hands the caller to the door, each started the way the packages of
// docs/bbs/ start it: a cooked pty on stdio with an LF-only, lower-case drop file; the caller's
// TCP socket inherited across exec and named on DOOR32.SYS line 2 (the door speaks telnet); and
// the door connecting back to a BBS listening on a TCP port or a Unix socket (plain bytes).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/screen.h"
#include "support/gamefix.h"
#include "support/pty_door.h"

namespace {

namespace fs = std::filesystem;

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A 52-line DOOR.SYS as a Linux BBS writes it for a native door: LF line ends only.
std::string door_sys(const std::string& name)
{
    const char* lines[] = {
        "COM1:", "38400", "8", "1", "38400", "Y", "N", "Y", "Y", name.c_str(), "Testville",
        "555-0101", "555-0102", "", "40", "12", "06/17/26", "5400", "90", "GR", "24", "N",
        "1,2,3", "1", "12/31/27", "15", "Z", "0", "0", "0", "0", "01/01/80", "/bbs", "/bbs/gen",
        "Trail Boss", "Sammy", "00:00", "Y", "N", "Y", "7", "0", "06/17/26", "20:15", "19:00",
        "10", "0", "0", "0", "", "0", "0"};
    std::string out;
    for (const char* l : lines)
        out += std::string(l) + "\n";
    return out;
}

// DOOR32.SYS: comm type, handle, baud, BBS, record, real name, handle, security, minutes,
// emulation (1 ANSI), node.
std::string door32_sys(int comm, int handle, const std::string& name)
{
    return std::to_string(comm) + "\n" + std::to_string(handle) + "\n38400\nTest BBS 1.0\n4\n" +
           name + "\nSammy\n100\n75\n1\n1\n";
}

// A game directory with Sam already known (no new-player questions) and his alias carrying a
// CP437 byte 0xFF, the telnet IAC, so that the standings put one on the line. The node directory
// beside it is where the BBS writes its drop file.
struct launch : ::testing::Test {
    std::string dir, node;

    void SetUp() override
    {
        std::string why;
        dir = gamefix_copy("Sam Sysop", &why);
        ASSERT_FALSE(dir.empty()) << why;
        ASSERT_TRUE(gamefix_add_players(dir, {{.name = "Sam Sysop", .alias = "Sam\xFFy",
                                               .score = 12, .year = 2020, .month = 6,
                                               .day = 17, .tries = 3}}));
        fs::remove(dir + "/DORINFO1.DEF");
        node = dir + "/node1";
        fs::create_directory(node);
    }
    void TearDown() override
    {
        if (!dir.empty()) {
            std::vector<std::string> faults = gamefix_check(dir);
            EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
            // The exit hook cleared the caller's node: the record was saved on the way out.
            const std::vector<game_player> live = gamefix_live(gamefix_players(dir));
            EXPECT_EQ(live.size(), 1u);
            if (!live.empty()) {
                EXPECT_EQ(live[0].node, 0);
            }
            gamefix_remove(dir);
        }
    }
};

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// --- The BBS's end of a socket: what the caller would see, telnet decoded or plain ---

struct wire {
    int fd = -1;
    bool telnet = false;
    std::string raw;                   // every byte received
    std::vector<std::string> replies;  // the door's negotiation: IAC, verb, option
    dk_screen screen{};
    long long last_ms = 0;
    bool closed = false;
    int state = 0;                     // telnet: 0 data, 1 IAC, 2 verb, 3 SB, 4 SB IAC
    unsigned char verb = 0;

    wire() { dk_screen_reset(&screen); }
    ~wire()
    {
        if (fd >= 0)
            close(fd);
    }
    wire(const wire&) = delete;
    wire& operator=(const wire&) = delete;

    void take(unsigned char c)
    {
        switch (state) {
        case 0:
            if (telnet && c == 255)
                state = 1;
            else
                dk_screen_feed(&screen, &c, 1);
            break;
        case 1:
            if (c == 255) {
                dk_screen_feed(&screen, &c, 1);   // IAC IAC: one 0xFF of data
                state = 0;
            } else if (c >= 251) {
                verb = c;
                state = 2;
            } else {
                state = c == 250 ? 3 : 0;
            }
            break;
        case 2:
            replies.push_back(std::string{char(255), char(verb), char(c)});
            state = 0;
            break;
        case 3:
            state = c == 255 ? 4 : 3;
            break;
        default:
            state = c == 240 ? 0 : 3;
            break;
        }
    }
    bool pump(int timeout_ms)
    {
        if (closed)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        unsigned char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            closed = true;
            return false;
        }
        raw.append(reinterpret_cast<char*>(buf), size_t(n));
        for (ssize_t i = 0; i < n; i++)
            take(buf[i]);
        last_ms = now_ms();
        return true;
    }
    void send(const std::string& bytes)
    {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    bool wait_text_at(int row, int col, const std::string& text, int timeout_ms)
    {
        const long long end = now_ms() + timeout_ms;
        while (dk_screen_text(&screen, row, col, int(text.size())) != text) {
            if (now_ms() >= end || closed)
                return false;
            pump(50);
        }
        return true;
    }
    // The door stands waiting for a key at (row, col), nothing more arriving for a moment.
    bool wait_key_at(int row, int col, int timeout_ms = 8000)
    {
        const long long end = now_ms() + timeout_ms;
        while (now_ms() < end && !closed) {
            pump(50);
            if (screen.row + 1 == row && screen.col + 1 == col && now_ms() - last_ms >= 200)
                return true;
        }
        return false;
    }
    std::string dump() const
    {
        std::string out;
        for (int r = 1; r <= DK_SCREEN_ROWS; r++)
            out += dk_screen_line(&screen, r) + "\n";
        return out;
    }
};

// The door as a socket-mode BBS starts it: stdin, stdout and stderr on /dev/null, the caller's
// socket (when given) kept open across exec as descriptor `keep`.
struct door_proc {
    pid_t pid = -1;
    int status = -1;

    ~door_proc()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool start(const std::string& dir, const std::vector<std::string>& args, int sock = -1,
               int keep = -1)
    {
        std::vector<std::string> all = {TW_DOOR_BIN};
        all.insert(all.end(), args.begin(), args.end());
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            setsid();
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            // The copy dup2 makes is open across exec; when the socket already has that number
            // dup2 does nothing, so its close-on-exec flag is cleared instead.
            if (sock >= 0 && sock != keep)
                dup2(sock, keep);
            else if (sock >= 0)
                fcntl(keep, F_SETFD, 0);
            for (int fd = 3; fd < 1024; fd++)
                if (fd != keep)
                    close(fd);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            setenv("TZ", "UTC", 1);
            std::vector<char*> argv;
            for (std::string& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return true;
    }
    // The exit status, -1 while it still runs after timeout_ms; keeps reading the wire meanwhile.
    int wait_exit(wire* w, int timeout_ms)
    {
        const long long end = now_ms() + timeout_ms;
        while (pid > 0) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            if (now_ms() >= end)
                return -1;
            if (!w || !w->pump(20))
                usleep(20000);
        }
        return status;
    }
};

// A listening socket on 127.0.0.1 (port 0: any free one); the port in *port.
int listen_tcp(int* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int listen_unix(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof a.sun_path)
        return -1;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int accept_within(int listener, int timeout_ms)
{
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int connect_tcp(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The visit every launch model must carry: the title screen, a key, the play loop, a letter
// (the phrase's blanks and the alphabet redrawn), the standings with the 0xFF alias, "5".
void play_visit(wire* w, door_proc* p, const std::string& dir, int node)
{
    ASSERT_TRUE(w->wait_text_at(23, 1, "Any Key...", 10000)) << w->dump();
    ASSERT_TRUE(w->wait_key_at(23, 11)) << w->dump();
    w->send(" ");
    ASSERT_TRUE(w->wait_key_at(20, 78)) << w->dump();
    EXPECT_EQ(gamefix_live(gamefix_players(dir)).at(0).node, node);
    const std::string screen = w->dump();
    w->send("e");
    ASSERT_TRUE(w->wait_key_at(20, 78)) << w->dump();
    EXPECT_NE(w->dump(), screen) << "the letter never reached the game";
    w->send("1");
    ASSERT_TRUE(w->wait_text_at(5, 18, "Sam\xFFy", 8000)) << w->dump();
    ASSERT_TRUE(w->wait_key_at(23, 11)) << w->dump();
    w->send(" ");
    ASSERT_TRUE(w->wait_key_at(20, 78)) << w->dump();
    w->send("5");
    EXPECT_EQ(p->wait_exit(w, 8000), 10) << w->dump();
}

// --- Model A: a pty on stdio, as Synchronet "Standard", Mystic, WWIV stdio and Talisman ---

// The pty is cooked (echo, ICANON, ICRNL, ONLCR on), as the packages leave it; the door must put
// it in raw mode itself, or the caller's keys would wait for Enter and come back echoed. The
// drop file is lower case with LF line ends, named as a file or only by its directory.
TEST_F(launch, PtyOnStdioWithALowerCaseLfDoorSys)
{
    struct pty_case {
        const char* label;
        std::string arg;
        int rows, cols;   // the pty's window size; Mystic's may be 0x0
    };
    const pty_case cases[] = {
        {"file path (Synchronet %f, WWIV %R)", "node1/door.sys", 25, 80},
        {"directory only, no window size (Mystic %P, Talisman)", "node1", 0, 0},
    };
    write_file(node + "/door.sys", door_sys("Sam Sysop"));
    for (const pty_case& c : cases) {
        SCOPED_TRACE(c.label);
        pty_door d;
        pty_options o;
        o.program = TW_DOOR_BIN;
        o.args = {c.arg, "1"};
        o.dir = dir;
        o.rows = c.rows;
        o.cols = c.cols;
        ASSERT_FALSE(o.raw);
        std::string why;
        ASSERT_TRUE(pty_start(&d, o, &why)) << why;
        ASSERT_TRUE(pty_wait_text_at(&d, 23, 1, "Any Key...", 10000)) << pty_dump(&d);
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
        pty_send(&d, " ");
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 20, 78)) << pty_dump(&d);
        // One key, no Enter: a cooked pty would hold it back and echo it.
        const size_t before = d.raw.size();
        const std::string screen = pty_dump(&d);
        pty_send(&d, "e");
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 20, 78)) << pty_dump(&d);
        EXPECT_NE(pty_dump(&d), screen) << "the letter never reached the game";
        EXPECT_NE(d.raw.compare(before, 1, "e"), 0) << "the pty echoed the key";
        EXPECT_EQ(gamefix_live(gamefix_players(dir)).at(0).node, 1);
        pty_send(&d, "5");
        EXPECT_EQ(pty_wait_exit(&d, 8000), 10) << pty_dump(&d);
    }
}

// --- Model B: the inherited socket, as Synchronet "Socket" ---

// The socket's number is on DOOR32.SYS line 2 with comm type 2, as Synchronet writes it; stdio
// is /dev/null. The caller's telnet client negotiates while the title screen waits: the door
// answers each option and none of it counts as the caller's key. A 0xFF of the game's output goes
// out doubled.
TEST_F(launch, InheritedSocketNamedOnDoor32SysSpeaksTelnet)
{
    int port = 0;
    const int listener = listen_tcp(&port);
    ASSERT_GE(listener, 0);
    wire w;
    w.telnet = true;
    w.fd = connect_tcp(port);
    ASSERT_GE(w.fd, 0);
    const int caller = accept_within(listener, 2000);
    close(listener);
    ASSERT_GE(caller, 0);
    const int handle = 9;
    write_file(node + "/DOOR32.SYS", door32_sys(2, handle, "Sam Sysop"));
    door_proc p;
    ASSERT_TRUE(p.start(dir, {"node1/DOOR32.SYS", "1"}, caller, handle));
    close(caller);   // the BBS's copy; the door's stays open

    ASSERT_TRUE(w.wait_text_at(23, 1, "Any Key...", 10000)) << w.dump();
    ASSERT_TRUE(w.wait_key_at(23, 11)) << w.dump();
    // DO ECHO, DO SGA, WILL TTYPE, DO NAWS, then a window size the door has no use for.
    w.send(std::string("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x18\xFF\xFD\x1F") +
           std::string("\xFF\xFA\x1F\x00\x50\x00\x19\xFF\xF0", 9));
    const long long end = now_ms() + 3000;
    while (w.replies.size() < 4 && now_ms() < end)
        w.pump(50);
    const std::vector<std::string> want = {"\xFF\xFB\x01", "\xFF\xFB\x03", "\xFF\xFE\x18",
                                           "\xFF\xFC\x1F"};
    EXPECT_EQ(w.replies, want);
    w.pump(500);
    EXPECT_EQ(dk_screen_text(&w.screen, 23, 1, 10), "Any Key...") << w.dump();
    EXPECT_EQ(w.screen.row + 1, 23);

    w.send(" ");
    ASSERT_TRUE(w.wait_key_at(20, 78)) << w.dump();
    const std::string screen = w.dump();
    w.send("e");
    ASSERT_TRUE(w.wait_key_at(20, 78)) << w.dump();
    EXPECT_NE(w.dump(), screen) << "the letter never reached the game";
    const size_t before = w.raw.size();
    w.send("1");
    ASSERT_TRUE(w.wait_text_at(5, 18, "Sam\xFFy", 8000)) << w.dump();
    EXPECT_NE(w.raw.find("Sam\xFF\xFFy", before), std::string::npos);
    ASSERT_TRUE(w.wait_key_at(23, 11)) << w.dump();
    w.send(std::string("\r\0", 2));
    ASSERT_TRUE(w.wait_key_at(20, 78)) << w.dump();
    w.send("5");
    EXPECT_EQ(p.wait_exit(&w, 8000), 10) << w.dump();
}

// Synchronet sends no signal in socket mode when the caller drops: the door must see the socket
// close by itself, save the caller's record (the TearDown finds the node cleared) and end as a
// lost carrier.
TEST_F(launch, InheritedSocketClosedByTheCallerEndsTheVisit)
{
    int port = 0;
    const int listener = listen_tcp(&port);
    ASSERT_GE(listener, 0);
    wire w;
    w.telnet = true;
    w.fd = connect_tcp(port);
    ASSERT_GE(w.fd, 0);
    const int caller = accept_within(listener, 2000);
    close(listener);
    ASSERT_GE(caller, 0);
    write_file(node + "/DOOR32.SYS", door32_sys(2, 9, "Sam Sysop"));
    door_proc p;
    ASSERT_TRUE(p.start(dir, {"node1/DOOR32.SYS", "1"}, caller, 9));
    close(caller);
    ASSERT_TRUE(w.wait_text_at(23, 1, "Any Key...", 10000)) << w.dump();
    w.send(" ");
    ASSERT_TRUE(w.wait_key_at(20, 78)) << w.dump();
    EXPECT_EQ(gamefix_live(gamefix_players(dir)).at(0).node, 1);
    close(w.fd);
    w.fd = -1;
    w.closed = true;
    EXPECT_EQ(p.wait_exit(nullptr, 8000), 1);
}

// WWIV's exec mode "none" keeps the caller's socket open and passes its number as %H, but writes
// comm type 0 on DOOR32.SYS line 1 (and may give no speed): --socket=N makes the door speak telnet
// on that descriptor all the same. The negotiation the caller's client sends at the title screen
// is answered and never taken for the caller's key.
TEST_F(launch, SocketNamedOnTheCommandLineWinsOverCommTypeZero)
{
    struct sock_case {
        const char* label;
        std::string baud;   // DOOR32.SYS line 3
    };
    const sock_case cases[] = {
        {"a speed on line 3", "38400"},
        {"speed 0, which alone would mean a caller at the console", "0"},
    };
    for (const sock_case& c : cases) {
        SCOPED_TRACE(c.label);
        int port = 0;
        const int listener = listen_tcp(&port);
        ASSERT_GE(listener, 0);
        wire w;
        w.telnet = true;
        w.fd = connect_tcp(port);
        ASSERT_GE(w.fd, 0);
        const int caller = accept_within(listener, 2000);
        close(listener);
        ASSERT_GE(caller, 0);
        const int handle = 7;
        std::string drop = door32_sys(0, handle, "Sam Sysop");
        drop.replace(drop.find("38400"), 5, c.baud);
        write_file(node + "/door32.sys", drop);
        door_proc p;
        ASSERT_TRUE(p.start(dir, {"--socket=" + std::to_string(handle), "node1/door32.sys", "2"},
                            caller, handle));
        close(caller);

        ASSERT_TRUE(w.wait_text_at(23, 1, "Any Key...", 10000)) << w.dump();
        ASSERT_TRUE(w.wait_key_at(23, 11)) << w.dump();
        w.send("\xFF\xFD\x01\xFF\xFB\x18");   // DO ECHO, WILL TTYPE
        const long long end = now_ms() + 3000;
        while (w.replies.size() < 2 && now_ms() < end)
            w.pump(50);
        const std::vector<std::string> want = {"\xFF\xFB\x01", "\xFF\xFE\x18"};
        EXPECT_EQ(w.replies, want);
        w.pump(300);
        EXPECT_EQ(w.screen.row + 1, 23) << "the negotiation reached the game\n" << w.dump();

        const size_t before = w.raw.size();
        play_visit(&w, &p, dir, 2);
        EXPECT_NE(w.raw.find("Sam\xFF\xFFy", before), std::string::npos);
    }
}

// A --socket number that is not the caller's socket (a file the BBS has open, say its log, or a
// datagram socket) is refused before anything starts: nothing reaches that descriptor.
TEST_F(launch, SocketOptionNamingSomethingElseIsRefused)
{
    struct refuse_case {
        const char* label;
        bool file;
    };
    const refuse_case cases[] = {{"a regular file", true}, {"a datagram socket", false}};
    write_file(node + "/door32.sys", door32_sys(0, 7, "Sam Sysop"));
    for (const refuse_case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string log = node + "/bbs.log";
        write_file(log, "");
        int fd = -1, peer = -1;
        if (c.file) {
            fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        } else {
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv), 0);
            fd = sv[0];
            peer = sv[1];
        }
        ASSERT_GE(fd, 0);
        door_proc p;
        ASSERT_TRUE(p.start(dir, {"--socket=7", "node1/door32.sys", "1"}, fd, 7));
        close(fd);
        EXPECT_EQ(p.wait_exit(nullptr, 8000), 64);
        EXPECT_EQ(fs::file_size(log), 0u);
        if (peer >= 0) {
            char buf[16];
            EXPECT_EQ(recv(peer, buf, sizeof buf, MSG_DONTWAIT), -1) << "a datagram was sent";
            close(peer);
        }
    }
}

// --- Model C: the door connects back, as ENiGMA io: socket and WWIV sock_port / sock_unix ---

// ENiGMA's DOOR32.SYS says comm type 2 with handle -1; WWIV's door.sys names no socket at all.
// The door connects to the address given with --connect and sends plain bytes: a 0xFF is one
// byte, and the BBS does the telnet.
TEST_F(launch, ConnectBackOverTcpAndAUnixSocket)
{
    struct back_case {
        const char* label;
        bool unix_socket;
        const char* drop;
    };
    const back_case cases[] = {
        {"tcp, ENiGMA door32.sys", false, "door32.sys"},
        {"unix, WWIV door.sys", true, "door.sys"},
    };
    for (const back_case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(node + "/door32.sys");
        fs::remove(node + "/door.sys");
        write_file(node + "/" + c.drop, std::string(c.drop) == "door.sys"
                                            ? door_sys("Sam Sysop")
                                            : door32_sys(2, -1, "Sam Sysop"));
        int port = 0;
        const std::string path = node + "/wwivexec.sock";
        fs::remove(path);
        const int listener = c.unix_socket ? listen_unix(path) : listen_tcp(&port);
        ASSERT_GE(listener, 0);
        const std::string target = c.unix_socket ? "--connect=unix:" + path
                                                 : "--connect=tcp:127.0.0.1:" + std::to_string(port);
        door_proc p;
        // The node after the option is still the second argument.
        ASSERT_TRUE(p.start(dir, {target, "node1/" + std::string(c.drop), "3"}));
        wire w;
        w.fd = accept_within(listener, 10000);
        close(listener);
        ASSERT_GE(w.fd, 0) << "the door did not connect back";

        const size_t before = w.raw.size();
        play_visit(&w, &p, dir, 3);
        EXPECT_NE(w.raw.find("Sam\xFFy", before), std::string::npos);
        EXPECT_EQ(w.raw.find("\xFF\xFF"), std::string::npos);
    }
}

// A door entry with a wrong template must say so instead of starting a visit that cannot reach
// the caller; the options come off before the positional arguments, which keep their meaning.
TEST(LaunchOptions, HelpVersionAndBadOptions)
{
    struct opt_case {
        std::vector<std::string> args;
        int status;
        const char* shows;
    };
    const opt_case cases[] = {
        {{"--version"}, 0, "tumbleweed 1."},
        {{"--help"}, 0, "usage: tumbleweed [--connect=ADDRESS | --socket=N] [--charset=SET]"},
        {{"--help"}, 0, "--socket=N"},
        {{"-h"}, 0, "usage: tumbleweed [--connect=ADDRESS | --socket=N] [--charset=SET]"},
        {{"--bogus", "DOOR.SYS", "1"}, 64, "unknown option '--bogus'"},
        {{"--connect=tcp:127.0.0.1", "DOOR.SYS", "1"}, 64, "--connect wants"},
        {{"--connect=tcp:127.0.0.1:99999", "DOOR.SYS", "1"}, 64, "--connect wants"},
        {{"--connect=pipe:/x", "DOOR.SYS", "1"}, 64, "--connect wants"},
        {{"--charset=latin1", "DOOR.SYS", "1"}, 64, "--charset wants CP437, UTF8 or AUTO"},
        {{"--connect=unix:", "DOOR.SYS", "1"}, 64, "--connect wants"},
        {{"--socket=900", "DOOR.SYS", "1"}, 64, "descriptor 900 is not open"},
        {{"--socket=x1", "DOOR.SYS", "1"}, 64, "--socket wants a descriptor number"},
        {{"--socket=", "DOOR.SYS", "1"}, 64, "--socket wants a descriptor number"},
        {{"--socket=0", "--connect=tcp:127.0.0.1:23", "DOOR.SYS", "1"}, 64, "give one"},
        {{"--socket=0"}, 64, "needs the drop file"},
    };
    for (const opt_case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        pty_door d;
        pty_options o;
        o.program = TW_DOOR_BIN;
        o.args = c.args;
        ASSERT_TRUE(pty_start(&d, o));
        EXPECT_EQ(pty_wait_exit(&d, 5000), c.status);
        EXPECT_NE(d.raw.find(c.shows), std::string::npos) << d.raw;
    }
}

// With a connect target but nobody listening, the visit cannot start: a status of its own and
// the reason on the terminal the door entry is tried from.
TEST_F(launch, ConnectBackToNobodyEndsAtOnceAndSaysWhy)
{
    int port = 0;
    const int listener = listen_tcp(&port);
    ASSERT_GE(listener, 0);
    close(listener);   // the port is free again and refuses
    const std::string sock = dir + "/nobody.sock";
    write_file(node + "/door32.sys", door32_sys(2, -1, "Sam Sysop"));
    write_file(sock, "");   // a file, not a listening socket
    const std::string tcp = "tcp:127.0.0.1:" + std::to_string(port);
    for (const std::string& target : {tcp, "unix:" + sock}) {
        SCOPED_TRACE(target);
        pty_door d;
        pty_options o;
        o.program = TW_DOOR_BIN;
        o.dir = dir;
        o.args = {"--connect=" + target, "node1/door32.sys", "1"};
        ASSERT_TRUE(pty_start(&d, o));
        EXPECT_EQ(pty_wait_exit(&d, 8000), 69);
        const std::string why = "Unable to connect back to the BBS at " + target;
        EXPECT_NE(d.raw.find(why + " (Connection refused)"), std::string::npos) << d.raw;
    }
}

}  // namespace
