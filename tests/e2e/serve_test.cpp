// make serve's listener (data/serve) on a free port of 127.0.0.1, reached with Debian's telnet
// client run on a pty as a caller runs it: the client is put in character mode, the door's title
// and play screens arrive, a few letters and "5" end the visit with status 10 in the session log,
// the connection closes and the node directory is given back; and a node is given back only
// once its door has ended, however soon the caller went.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/gamefix.h"
#include "support/pty_door.h"

namespace {

namespace fs = std::filesystem;

int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

bool accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A wait's bound stretched by how loaded the machine is: the run queue per core over the last
// minute, at least 1 and at most 8 times the time the visit takes on an idle machine.
int loaded(int ms)
{
    double avg[1] = {0};
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    double scale = getloadavg(avg, 1) == 1 && cores > 0 ? avg[0] / double(cores) : 1.0;
    scale = scale < 1.0 ? 1.0 : scale > 8.0 ? 8.0 : scale;
    return int(ms * scale);
}

// Waits up to ms (stretched by the load) for a condition the listener's sessions bring about in
// their own time (a session gives its node back only a second after its caller goes).
template <class Cond>
bool eventually(Cond cond, int ms = 20000)
{
    ms = loaded(ms);
    for (int waited = 0; !cond(); waited += 50) {
        if (waited >= ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool on_path(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// serve.sh in a process group of its own, stopped with the group when the test ends.
struct listener {
    pid_t pid = -1;
    ~listener()
    {
        if (pid > 0) {
            kill(-pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    bool start(const std::string& root, int port)
    {
        return start_program({"/bin/sh", TW_SOURCE_DIR "/data/serve/serve.sh", "--port",
                              std::to_string(port), "--build", TW_BINARY_DIR, "--root", root},
                             {{"TW_SERVE_NAME", "Sam Sysop"}});
    }
    bool start_program(const std::vector<std::string>& argv,
                       const std::vector<std::pair<std::string, std::string>>& env)
    {
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            setpgid(0, 0);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        setpgid(pid, pid);
        return true;
    }
    // The listener has ended (socat could not bind its port, most likely): reaped, pid -1.
    bool gone()
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid)
            pid = -1;
        return pid <= 0;
    }
};

// The listener on a free port. The port is found by binding port 0 and letting it go, so that
// another program may take it before socat binds it: then socat ends, and another port is tried.
// The port is ours once a probe's connection has become a session in our listener's log.
int start_listening(listener* l, const std::string& root)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int port = free_port();
        fs::remove(root + "/sessions.log");
        if (port <= 0 || !l->start(root, port))
            continue;
        if (eventually([&] { return l->gone() || accepts(port); }) && !l->gone() &&
            eventually([&] { return l->gone() || !read_file(root + "/sessions.log").empty(); }) &&
            !l->gone())
            return port;
        if (!l->gone()) {
            kill(-l->pid, SIGTERM);
            waitpid(l->pid, nullptr, 0);
            l->pid = -1;
        }
    }
    return -1;
}

TEST(Serve, TelnetClientPlaysAPhraseThroughTheListener)
{
    for (const char* tool : {"socat", "telnet", "perl"})
        ASSERT_TRUE(on_path(tool)) << tool << " is missing (.ci/run installs it with apt-get)";

    // The demo directory the listener would copy, made here with Sam known to the game, so that
    // the visit goes straight to the title screen.
    std::string why;
    const std::string copy = gamefix_copy("Sam Sysop", &why);
    ASSERT_FALSE(copy.empty()) << why;
    const std::string root = copy + "-serve";
    fs::create_directories(root);
    fs::rename(copy, root + "/game");
    fs::remove(root + "/game/DORINFO1.DEF");
    ASSERT_TRUE(gamefix_add_players(root + "/game", {{.name = "Sam Sysop", .alias = "Sammy",
                                                      .year = 2020, .month = 1, .day = 1}}));
    struct cleanup {
        std::string root;
        ~cleanup() { fs::remove_all(root); }
    } gone{root};

    listener l;
    const int port = start_listening(&l, root);
    ASSERT_GT(port, 0) << "the listener never came up on a free port of 127.0.0.1";
    // Its probe was a caller who left at once: its visit ends as a lost carrier, and its node
    // is free again before the real caller comes (who would otherwise get node 2).
    EXPECT_NE(read_file(root + "/sessions.log").find("node 1: exit status 1\n"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return !fs::exists(root + "/game/node1"); }))
        << "the probe's session never gave its node back";

    pty_door d;
    pty_options o;
    o.program = "telnet";
    o.args = {"127.0.0.1", std::to_string(port)};
    o.env = {"TERM=ansi"};
    ASSERT_TRUE(pty_start(&d, o, &why)) << why;
    // The door asks the terminal which charset it has; this one answers as a UTF-8 terminal
    // (one column for the UTF-8 character) and gets the art in UTF-8.
    ASSERT_TRUE(pty_wait_raw(&d, "\x1b[6n", loaded(20000))) << d.raw;
    pty_send(&d, "\x1b[1;2R");
    ASSERT_TRUE(pty_wait_text_at(&d, 23, 1, "Any Key...", loaded(20000))) << pty_dump(&d);
    EXPECT_NE(d.raw.find("\u2580"), std::string::npos) << "the title's art in UTF-8";
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11, loaded(8000))) << pty_dump(&d);
    EXPECT_TRUE(fs::exists(root + "/game/node1/DOOR.SYS"));
    pty_send(&d, " ");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 20, 78, loaded(8000))) << pty_dump(&d);
    // Letters one at a time, each without Enter: the client is in character mode, or nothing
    // would reach the door until Enter.
    for (const char* key : {"e", "t", "a"}) {
        const std::string before = pty_dump(&d);
        pty_send(&d, key);
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 20, 78, loaded(8000))) << pty_dump(&d);
        EXPECT_NE(pty_dump(&d), before) << "key " << key << " changed nothing";
    }
    pty_send(&d, "5");
    EXPECT_TRUE(pty_wait_raw(&d, "Connection closed by foreign host.", loaded(20000))) << d.raw;
    EXPECT_NE(pty_wait_exit(&d, loaded(10000)), -1) << "the client never saw the connection end";
    eventually([&] {
        return read_file(root + "/sessions.log").find("status 10") != std::string::npos;
    });
    EXPECT_NE(read_file(root + "/sessions.log").find("node 1: exit status 10\n"),
              std::string::npos)
        << read_file(root + "/sessions.log");
    EXPECT_TRUE(eventually([&] { return !fs::exists(root + "/game/node1"); }))
        << "the session never gave its node back";
    EXPECT_TRUE(gamefix_check(root + "/game").empty());
}

// A caller who hangs up at once ends the connection's side of a session before its door has
// gone. The node is given back only after the door has ended: given back early, the next caller
// would share the node with a door still running, and the door's last writes to the node's
// directory would keep it from being removed. The door here is a stand-in that takes three
// seconds to end.
TEST(Serve, ANodeIsGivenBackOnlyOnceItsDoorHasEnded)
{
    for (const char* tool : {"socat", "perl", "flock"})
        ASSERT_TRUE(on_path(tool)) << tool << " is missing (.ci/run installs it with apt-get)";
    char tmpl[] = "/tmp/tw-servenode-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    struct cleanup {
        std::string root;
        ~cleanup() { fs::remove_all(root); }
    } gone{root};
    fs::create_directories(root + "/game");
    const std::string door = root + "/slowdoor";
    std::ofstream(door) << "#!/bin/sh\nsleep 3\nexit 3\n";
    fs::permissions(door, fs::perms::owner_all);

    listener l;
    int port = -1;
    for (int attempt = 0; attempt < 10 && port < 0; ++attempt) {
        const int p = free_port();
        if (p <= 0 ||
            !l.start_program(
                {"socat", "TCP-LISTEN:" + std::to_string(p) + ",bind=127.0.0.1,reuseaddr,fork",
                 "EXEC:" TW_SOURCE_DIR "/data/serve/session.sh,nofork"},
                {{"TW_SERVE_ROOT", root},
                 {"TW_SERVE_GAME", root + "/game"},
                 {"TW_SERVE_DOOR", door}}))
            continue;
        // The first connection that gets in is the caller, who goes at once.
        if (eventually([&] { return l.gone() || accepts(p); }) && !l.gone())
            port = p;
    }
    ASSERT_GT(port, 0) << "socat never listened on a free port of 127.0.0.1";
    EXPECT_TRUE(eventually([&] { return fs::exists(root + "/game/node1"); }))
        << "the caller never got a node";
    ASSERT_TRUE(eventually([&] { return !fs::exists(root + "/game/node1"); }))
        << "the session never gave its node back";
    EXPECT_NE(read_file(root + "/sessions.log").find("node 1: exit status 3\n"), std::string::npos)
        << "the node was given back before its door had ended";
}

}   // namespace
