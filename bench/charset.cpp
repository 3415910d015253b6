// What UTF8 mode costs the caller beside CP437 mode in the same run, and AUTO with a terminal
// that answers its question at once: the bytes and the door's CPU to the title screen, and the
// time from a key to the last byte of its reply on the play screen (a repeated letter, which
// redraws the phrase line, and the redraw key, which sends the whole play screen). The modes
// take turns visit by visit, so that a slower moment of the machine falls on all of them.
//   bench_charset [game=PATH] [gamedir=DIR] [visits=N] [keys=N]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

struct child {
    pid_t pid = -1;
    int master = -1;
};

// The door on a raw pty, as a BBS starts it.
child spawn(const std::vector<std::string>& args, const std::string& dir)
{
    child c;
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&c.master, &slave, nullptr, &raw, nullptr) != 0)
        return c;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, slave, 0);
    posix_spawn_file_actions_adddup2(&fa, slave, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, c.master);
    posix_spawn_file_actions_addclose(&fa, slave);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, argv[0], &fa, &attr, argv.data(), environ) != 0)
        c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(slave);
    return c;
}

void stop(child& c)
{
    kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
    close(c.master);
}

long long cpu_ns(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    f >> ns;
    return ns;
}

void send(const child& c, const std::string& s)
{
    if (write(c.master, s.data(), s.size()) != ssize_t(s.size()))
        std::perror("write");
}

// Reads until `text` has arrived after `from` (or 10 s passed); the moment the last byte came.
clk::time_point read_until(const child& c, std::string* got, const std::string& text,
                           size_t from = 0)
{
    clk::time_point last = clk::now();
    const auto end = last + std::chrono::seconds(10);
    while (got->find(text, from) == std::string::npos && clk::now() < end) {
        pollfd p{c.master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[8192];
        ssize_t n = read(c.master, buf, sizeof buf);
        if (n <= 0)
            break;
        got->append(buf, size_t(n));
        last = clk::now();
    }
    return last;
}

struct mode {
    const char* name;
    const char* option;
    bool answers;                      // the bench answers the probe as a UTF-8 terminal
    std::vector<double> title_bytes, title_cpu_ms, small_us, full_us, key_cpu_us;
};

// The cursor's home while the play loop waits for a key.
const std::string kWait = "\x1b[20;78H";

void visit(mode& m, const std::string& game, const std::string& dir, int keys)
{
    child c = spawn({game, m.option, "DORINFO1.DEF", "1"}, dir);
    if (c.pid < 0) {
        std::fprintf(stderr, "cannot start %s\n", game.c_str());
        std::exit(1);
    }
    std::string got;
    if (m.answers) {
        read_until(c, &got, "\x1b[6n");
        send(c, "\x1b[1;2R");
    }
    read_until(c, &got, "Any Key...");
    // The title is out once the door waits: the key wait's cursor follows the prompt.
    usleep(100000);
    {
        pollfd p{c.master, POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
            char buf[8192];
            ssize_t n = read(c.master, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, size_t(n));
        }
    }
    m.title_bytes.push_back(double(got.size()));
    m.title_cpu_ms.push_back(double(cpu_ns(c.pid)) / 1e6);

    size_t from = got.size();
    send(c, "\r");
    read_until(c, &got, kWait, from);
    send(c, "e");   // the first press scores; later ones only redraw the phrase line
    from = got.size();
    read_until(c, &got, kWait, from);
    usleep(20000);
    const long long cpu_before = cpu_ns(c.pid);
    for (int k = 0; k < keys; k++) {
        const bool full = k % 2;
        from = got.size();
        const auto t0 = clk::now();
        send(c, full ? "4" : "e");
        const auto t1 = read_until(c, &got, kWait, from);
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        (full ? m.full_us : m.small_us).push_back(us);
    }
    m.key_cpu_us.push_back(double(cpu_ns(c.pid) - cpu_before) / 1e3 / keys);
    send(c, "5");
    waitpid(c.pid, nullptr, 0);
    close(c.master);
}

double pct(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> opt = {
        {"game", "build/release/src/tumbleweed"}, {"gamedir", "build/release/gamedir"},
        {"visits", "20"}, {"keys", "40"}};
    for (int i = 1; i < argc; i++) {
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) {
            std::fprintf(stderr, "usage: bench_charset [game=PATH] [gamedir=DIR] [visits=N] [keys=N]\n");
            return 64;
        }
        opt[std::string(argv[i], size_t(eq - argv[i]))] = eq + 1;
    }
    const std::string game = fs::absolute(opt["game"]);
    const int visits = std::atoi(opt["visits"].c_str()), keys = std::atoi(opt["keys"].c_str());

    // A copy of the game directory with a caller who signed up, whose sayings are refilled at
    // every visit (the first Insider).
    char tmpl[] = "/tmp/bench-charset-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    fs::copy(opt["gamedir"], dir, fs::copy_options::recursive);
    std::ofstream(dir + "/DORINFO1.DEF", std::ios::binary)
        << "Test BBS\r\nSam\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nSam\r\nSysop\r\n"
           "Testville\r\n1\r\n100\r\n60\r\n-1\r\n";
    std::ofstream(dir + "/WQL.CFG", std::ios::app) << "\r\nInsider Sam Sysop\r\n";
    {
        child c = spawn({game, "DORINFO1.DEF", "1"}, dir);
        std::string got;
        read_until(c, &got, "Continue?");
        send(c, "y");
        read_until(c, &got, "stranger");
        usleep(200000);
        send(c, "Sammy\r");
        read_until(c, &got, "Any Key...");
        stop(c);
    }

    mode modes[] = {{"CP437", "--charset=CP437", false, {}, {}, {}, {}, {}},
                    {"UTF8", "--charset=UTF8", false, {}, {}, {}, {}, {}},
                    {"AUTO (answered as UTF-8)", "--charset=AUTO", true, {}, {}, {}, {}, {}}};
    for (int v = 0; v < visits; v++)
        for (mode& m : modes)
            visit(m, game, dir, keys);
    fs::remove_all(dir);

    std::printf("%d visits per mode, %d keys a visit (half a repeated letter, half the redraw key)\n",
                visits, keys);
    std::printf("%-26s %12s %14s %22s %22s %12s\n", "mode", "title bytes", "title CPU ms",
                "letter us p50/p90", "redraw us p50/p90", "CPU us/key");
    for (const mode& m : modes)
        std::printf("%-26s %12.0f %14.2f %11.0f/%-10.0f %11.0f/%-10.0f %12.1f\n", m.name,
                    pct(m.title_bytes, 0.5), pct(m.title_cpu_ms, 0.5), pct(m.small_us, 0.5),
                    pct(m.small_us, 0.9), pct(m.full_us, 0.5), pct(m.full_us, 0.9),
                    pct(m.key_cpu_us, 0.5));
    const mode& base = modes[0];
    for (int i = 1; i < 3; i++)
        std::printf("%s / CP437: title bytes %.2fx, title CPU %.2fx, letter %.2fx, redraw %.2fx, "
                    "CPU a key %.2fx\n",
                    modes[i].name, pct(modes[i].title_bytes, 0.5) / pct(base.title_bytes, 0.5),
                    pct(modes[i].title_cpu_ms, 0.5) / pct(base.title_cpu_ms, 0.5),
                    pct(modes[i].small_us, 0.5) / pct(base.small_us, 0.5),
                    pct(modes[i].full_us, 0.5) / pct(base.full_us, 0.5),
                    pct(modes[i].key_cpu_us, 0.5) / pct(base.key_cpu_us, 0.5));
    return 0;
}
