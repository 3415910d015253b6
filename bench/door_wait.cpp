// What a waiting door costs, beside `cat` on the same kind of pty: the CPU time a door spends
// while it waits 10 seconds for a key (target under 10 ms), and the time from a key's arrival on
// the pty to the door's reply (target p99 under 1 ms).
//   bench_door_wait [path/to/minidoor] [seconds] [round trips]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct child {
    pid_t pid = -1;
    int master = -1;
};

// Starts argv on a raw pty (so that only the program itself answers, not the line discipline).
child spawn(const std::vector<std::string>& args, const std::string& dir)
{
    child c;
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&c.master, &slave, nullptr, &raw, nullptr) != 0)
        return c;
    c.pid = fork();
    if (c.pid == 0) {
        close(c.master);
        setsid();
        dup2(slave, 0);
        dup2(slave, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(99);
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (auto& a : copy)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(98);
    }
    close(slave);
    return c;
}

// Nanoseconds the process has run on a CPU (the scheduler's own count, finer than utime).
long long cpu_ns(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    f >> ns;
    return ns;
}

// Reads until `text` has arrived (or 5 s passed); what arrived.
std::string read_until(int fd, const std::string& text)
{
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, size_t(n));
    }
    return got;
}

// Round trips: one byte to the program, until its reply is back (the door ends its report of a
// key with "]\r\n", cat sends the byte itself); microseconds each, sorted.
std::vector<double> round_trips(const child& c, int n, bool is_door)
{
    std::vector<double> us;
    for (int i = 0; i < n; i++) {
        char key = char('a' + i % 26);
        if (key == 'q' || key == 'x' || key == 't' || key == 's' || key == 'p')
            key = 'b';
        auto t0 = std::chrono::steady_clock::now();
        if (write(c.master, &key, 1) != 1)
            break;
        read_until(c.master, is_door ? std::string("]\r\n") : std::string(1, key));
        auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    return us;
}

double pct(const std::vector<double>& v, double p)
{
    if (v.empty())
        return -1;
    size_t i = std::min(v.size() - 1, size_t(p * double(v.size())));
    return v[i];
}

void stop(child& c)
{
    kill(c.pid, SIGKILL);
    waitpid(c.pid, nullptr, 0);
    close(c.master);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string self = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::string door = argc > 1 && argv[1][0] ? argv[1] : self + "/../tests/minidoor";
    int seconds = argc > 2 ? atoi(argv[2]) : 10;
    int trips = argc > 3 ? atoi(argv[3]) : 2000;
    if (access(door.c_str(), X_OK) != 0) {
        fprintf(stderr, "bench_door_wait: no test door at %s (build the minidoor target)\n", door.c_str());
        return 2;
    }
    std::string dir = std::filesystem::temp_directory_path() / ("door_wait." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/DOOR32.SYS") << "0\r\n0\r\n115200\r\nBench BBS\r\n1\r\nBench Caller\r\n"
                                          "Bench\r\n100\r\n600\r\n1\r\n1\r\n";

    child d = spawn({door, dir}, dir);
    read_until(d.master, "READY");
    read_until(d.master, "FACTS");
    child k = spawn({"cat"}, dir);
    usleep(100000);

    printf("idle CPU while waiting %d s for a key (target under 10 ms):\n", seconds);
    // Both wait at the same time, so the figures come from the same stretch of the machine's life.
    long long d0 = cpu_ns(d.pid), k0 = cpu_ns(k.pid);
    sleep(unsigned(seconds));
    double d_ms = (cpu_ns(d.pid) - d0) / 1e6, k_ms = (cpu_ns(k.pid) - k0) / 1e6;
    printf("  door  %8.3f ms\n  cat   %8.3f ms\n", d_ms, k_ms);

    printf("key to reply on a pty, %d round trips (target p99 under 1 ms):\n", trips);
    std::vector<double> dv = round_trips(d, trips, true);
    std::vector<double> kv = round_trips(k, trips, false);
    printf("  door  p50 %7.1f us  p99 %7.1f us  max %7.1f us\n", pct(dv, 0.5), pct(dv, 0.99),
           dv.empty() ? -1 : dv.back());
    printf("  cat   p50 %7.1f us  p99 %7.1f us  max %7.1f us\n", pct(kv, 0.5), pct(kv, 0.99),
           kv.empty() ? -1 : kv.back());
    stop(d);
    stop(k);
    std::filesystem::remove_all(dir);
    return 0;
}
