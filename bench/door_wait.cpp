// What the door costs while it waits and how fast it answers, each beside a named peer in the
// same run: a minimal poll loop (this program in its peer mode) for idle CPU, wake-ups and key
// round trips on a pty; an empty C++ program linked the usual way (this program again) for the
// CPU from exec to a first screen; and the game itself on a players table of N records for the
// start to its title screen (CPU, write calls) and its answers to letters and the standings key.
// old_minidoor= and old_game= add another build's programs (the previous behaviour) as peers.
//   bench_door_wait [minidoor=PATH] [game=PATH] [gamedir=DIR] [players=N] [seconds=S]
//                   [trips=N] [starts=N] [old_minidoor=PATH] [old_game=PATH] [keep=1]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tables/admin.h"
#include "tables/tables.h"
#include "schema/schema.h"

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

struct child {
    pid_t pid = -1;
    int master = -1;
};

// Starts argv on a raw pty (so that only the program itself answers, not the line discipline).
// posix_spawn rather than fork: a forked copy of this process, which holds a large table's
// worth of memory, would spend milliseconds unmapping it at exec, and that CPU time would be
// counted to the program measured.
child spawn(const std::vector<std::string>& args, const std::string& dir,
            const std::vector<std::string>& env = {})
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
    std::vector<std::string> copy = args, envs = env;
    for (char** e = environ; *e; e++)
        envs.push_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&c.pid, argv[0], &fa, &attr, argv.data(), envp.data()) != 0)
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

// Nanoseconds the process has run on a CPU (the scheduler's own count, finer than utime).
long long cpu_ns(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    f >> ns;
    return ns;
}

// A number from a "key: value" line of a /proc file.
long long proc_value(pid_t pid, const char* file, const char* key)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    size_t n = strlen(key);
    while (std::getline(f, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
            return atoll(line.c_str() + n + 1);
    return -1;
}

// Times the process went to sleep: each wake-up from a sleep counts one.
long long sleeps(pid_t pid)
{
    return proc_value(pid, "status", "voluntary_ctxt_switches");
}

// Reads until `text` has arrived and then nothing more for quiet_ms (or 10 s passed); the
// moment the last byte arrived.
clk::time_point read_until(int fd, std::string* got, const std::string& text, int quiet_ms = 0)
{
    clk::time_point last = clk::now();
    auto end = clk::now() + std::chrono::seconds(10);
    size_t from = got->size();
    bool seen = false;
    while (clk::now() < end) {
        if (!seen && got->find(text, from) != std::string::npos)
            seen = true;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, seen ? quiet_ms : 100);
        if (r == 0 && seen)
            break;
        if (r <= 0)
            continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        last = clk::now();
        got->append(buf, size_t(n));
    }
    return last;
}

double pct(const std::vector<double>& v, double p)
{
    if (v.empty())
        return -1;
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    size_t i = std::min(s.size() - 1, size_t(p * double(s.size())));
    return s[i];
}

void print_spread(const char* name, const std::vector<double>& v, const char* unit)
{
    printf("  %-34s p50 %8.1f %s  p99 %8.1f %s  max %8.1f %s  (%zu)\n", name, pct(v, 0.5), unit,
           pct(v, 0.99), unit, v.empty() ? -1.0 : *std::max_element(v.begin(), v.end()), unit,
           v.size());
}

// --- the peers ---

// A minimal poll loop: sleeps in poll() until a byte comes and sends it back.
int peer_poll_loop()
{
    for (;;) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, -1) < 0)
            continue;
        char buf[256];
        ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0)
            return 0;
        if (write(1, buf, size_t(n)) != n)
            return 1;
    }
}

// An empty program linked like any C++ program: a first screen, then a wait for a key.
int peer_empty()
{
    static const char text[] = "Any Key...";
    if (write(1, text, sizeof text - 1) < 0)
        return 1;
    char c;
    return read(0, &c, 1) < 0;
}

// --- the game directory ---

void die(const std::string& what)
{
    fprintf(stderr, "bench_door_wait: %s\n", what.c_str());
    exit(1);
}

struct today_t {
    int year, month, day;
};

today_t today()
{
    time_t now = time(nullptr);
    tm t{};
    gmtime_r(&now, &t);   // the door runs with TZ=UTC
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

// The players file written straight after its header, then one reindex: the caller "Sam Sysop"
// first, played today, and n-1 others. Setting up the table is not what is measured.
void fill_players(const std::string& dir, long n)
{
    const std::string dbf = dir + "/players.dbf";
    std::fstream f(dbf, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char h[32];
    f.read(reinterpret_cast<char*>(h), 32);
    const long header_len = h[8] | (h[9] << 8);
    f.seekp(header_len);
    today_t d = today();
    std::string chunk;
    char rec[256];
    for (long i = 1; i <= n; ++i) {
        if (i == 1)
            snprintf(rec, sizeof rec, " %-35.35s%-12.12s%10ld%10ld%3d%4d%2d%2d%5d%10ld", "Sam Sysop",
                     "Sam", 1L, 0L, 3, d.year, d.month, d.day, 0, 0L);
        else
            snprintf(rec, sizeof rec, " Rider %07ld of the Long Trail    tw%08ld  %10ld%10ld%3d%4d%2d%2d%5d%10ld",
                     (i * 7919) % 10000019, i % 100000000, i, (i * 2654435761L) % 1000003, 3, 2026, 6,
                     1, 0, 0L);
        chunk += rec;
        if (chunk.size() > (1 << 20) || i == n) {
            f.write(chunk.data(), std::streamsize(chunk.size()));
            chunk.clear();
        }
    }
    f.put('\x1A');
    const unsigned char count[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    f.seekp(4);
    f.write(reinterpret_cast<const char*>(count), 4);
    f.close();
    if (tb_reindex_file((dir + "/players").c_str()) != 0)
        die("reindex of players: " + std::string(tb_error_text()));
}

// One phrase holding every letter, so that each letter scores; the maint date today, so that no
// maintenance runs at the start.
void set_phrase_and_date(const std::string& dir)
{
    fs::path saved = fs::current_path();
    fs::current_path(dir);
    const tb_open_options alone = {.exclusive = 1, .read_only = 0, .auto_open = 1};
    tb_table* t = tb_open_with(schema_phrase.table, alone);
    if (!t)
        die("cannot open the phrase table");
    for (tb_top(t); !tb_eof(t); tb_skip(t, 1))
        tb_delete(t);
    tb_pack(t);
    tb_append_start(t);
    tb_blank(t);
    fld_assign_long(tb_field_get(t, schema_phrase.number), 1);
    fld_assign_int(tb_field_get(t, schema_phrase.category), 5);
    fld_assign(tb_field_get(t, schema_phrase.phrase),
               "The quick brown fox jumps over the lazy dog");
    tb_append(t);
    tb_close(t);
    t = tb_open_with(schema_maint.table, alone);
    if (!t)
        die("cannot open the maint table");
    tb_top(t);
    today_t d = today();
    fld_assign_int(tb_field_get(t, schema_maint.year), int16_t(d.year));
    fld_assign_int(tb_field_get(t, schema_maint.month), int16_t(d.month));
    fld_assign_int(tb_field_get(t, schema_maint.day), int16_t(d.day));
    tb_flush(t);
    tb_close(t);
    if (tb_error())
        die(std::string("setting up the game directory: ") + tb_error_text());
    fs::current_path(saved);
}

const char kDorinfo[] =
    "Bench BBS\r\nSam\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nSam\r\nSysop\r\nBenchville\r\n1\r\n100\r\n60\r\n-1\r\n";

// --- the measurements ---

// A program measured, under the name it is printed with.
struct subject {
    std::string name;
    std::vector<std::string> args;
};

void idle_and_round_trips(const std::vector<subject>& doors, int seconds, int trips,
                          const std::string& dir)
{
    std::ofstream(dir + "/DOOR32.SYS") << "0\r\n0\r\n115200\r\nBench BBS\r\n1\r\nBench Caller\r\n"
                                          "Bench\r\n100\r\n600\r\n1\r\n1\r\n";
    std::vector<child> kids;
    for (const subject& s : doors) {
        std::string got;
        kids.push_back(spawn(s.args, dir));
        read_until(kids.back().master, &got, s.name.rfind("poll", 0) == 0 ? "" : "FACTS", 50);
    }
    usleep(100000);

    printf("idle for %d s waiting for a key:\n", seconds);
    // All wait at the same time, so the figures come from the same stretch of the machine's life.
    std::vector<long long> cpu0, sleep0;
    for (const child& c : kids) {
        cpu0.push_back(cpu_ns(c.pid));
        sleep0.push_back(sleeps(c.pid));
    }
    sleep(unsigned(seconds));
    for (size_t i = 0; i < kids.size(); i++)
        printf("  %-34s CPU %8.3f ms   wake-ups %lld\n", doors[i].name.c_str(),
               (cpu_ns(kids[i].pid) - cpu0[i]) / 1e6, sleeps(kids[i].pid) - sleep0[i]);

    printf("key to reply on a pty, %d round trips each, interleaved:\n", trips);
    std::vector<std::vector<double>> us(kids.size());
    for (int i = 0; i < trips; i++) {
        char key = char('a' + i % 26);
        if (key == 'q' || key == 'x' || key == 't')
            key = 'b';
        for (size_t k = 0; k < kids.size(); k++) {
            // The test door ends its report of a key with "]\r\n"; the poll loop echoes the key.
            bool echo = doors[k].name.rfind("poll", 0) == 0;
            std::string reply;
            auto t0 = clk::now();
            if (write(kids[k].master, &key, 1) != 1)
                break;
            read_until(kids[k].master, &reply, echo ? std::string(1, key) : std::string("]\r\n"));
            us[k].push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
        }
    }
    for (size_t k = 0; k < kids.size(); k++) {
        print_spread(doors[k].name.c_str(), us[k], "us");
        stop(kids[k]);
    }
}

struct start_figures {
    double cpu_ms;
    long long writes;
};

// Starts a program and waits for its title's key wait ("Any Key..." and then silence).
start_figures start_to_title(const std::vector<std::string>& args, const std::string& dir,
                             child* keep = nullptr)
{
    std::string got;
    child c = spawn(args, dir, {"TZ=UTC"});
    read_until(c.master, &got, "Any Key...", 150);
    start_figures f{cpu_ns(c.pid) / 1e6, proc_value(c.pid, "io", "syscw")};
    if (keep)
        *keep = c;
    else
        stop(c);
    return f;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

void starts(const std::vector<subject>& programs, const std::string& dir, long players, int n)
{
    printf("exec to the title screen's key wait, %d starts each, interleaved (%ld players):\n", n,
           players);
    std::vector<std::vector<double>> cpu(programs.size()), writes(programs.size());
    for (int i = 0; i < n; i++)
        for (size_t k = 0; k < programs.size(); k++) {
            start_figures f = start_to_title(programs[k].args, dir);
            cpu[k].push_back(f.cpu_ms);
            writes[k].push_back(double(f.writes));
        }
    for (size_t k = 0; k < programs.size(); k++)
        printf("  %-34s CPU median %7.3f ms  min %7.3f ms   write calls %4.0f\n",
               programs[k].name.c_str(), median(cpu[k]),
               *std::min_element(cpu[k].begin(), cpu[k].end()), median(writes[k]));
}

// The play loop: each letter of the phrase (every one scores), then the standings key and the
// answer that leads back; the time from the key to the last byte of its reply.
void game_keys(const subject& game, const std::string& dir)
{
    child c;
    start_to_title(game.args, dir, &c);
    std::string got;
    if (write(c.master, "\r", 1) != 1)
        die("write");
    read_until(c.master, &got, "Points:", 150);
    std::vector<double> letter, standings, letter_cpu, standings_cpu;
    const char* letters = "THEQUICKBROWNFXJMPSVLAZ";   // leaves Y D G unguessed: the phrase stays open
    for (const char* p = letters; *p; p++) {
        std::string reply;
        long long c0 = cpu_ns(c.pid);
        auto t0 = clk::now();
        if (write(c.master, p, 1) != 1)
            break;
        auto t1 = read_until(c.master, &reply, "Points:", 30);
        letter.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        letter_cpu.push_back((cpu_ns(c.pid) - c0) / 1e3);
        reply.clear();
        c0 = cpu_ns(c.pid);
        t0 = clk::now();
        if (write(c.master, "1", 1) != 1)
            break;
        // A page of the standings, then the question whether to go on (or, at the end of a
        // short table, "Any Key...").
        t1 = read_until(c.master, &reply, "/N", 30);
        if (reply.find("/N") == std::string::npos)
            t1 = read_until(c.master, &reply, "Any Key", 30);
        standings.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        standings_cpu.push_back((cpu_ns(c.pid) - c0) / 1e3);
        if (write(c.master, "n", 1) != 1)
            break;
        reply.clear();
        read_until(c.master, &reply, "Points:", 30);
    }
    printf("%s, key to the last byte of the reply (and the game's CPU for it):\n", game.name.c_str());
    print_spread("scoring letter", letter, "us");
    print_spread("  its CPU", letter_cpu, "us");
    print_spread("standings key after it", standings, "us");
    print_spread("  its CPU", standings_cpu, "us");
    stop(c);
}

}  // namespace

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 1 && strcmp(argv[1], "--peer-poll") == 0)
        return peer_poll_loop();
    if (argc > 1 && strcmp(argv[1], "--peer-empty") == 0)
        return peer_empty();

    const std::string self = fs::read_symlink("/proc/self/exe");
    const std::string build = fs::path(self).parent_path().parent_path();
    std::map<std::string, std::string> opt = {
        {"minidoor", build + "/tests/minidoor"}, {"game", build + "/src/tumbleweed"},
        {"gamedir", build + "/gamedir"},        {"players", "1000000"},
        {"seconds", "10"},                       {"trips", "2000"},
        {"starts", "7"},                         {"old_minidoor", ""},
        {"old_game", ""},                        {"keep", ""},
    };
    for (int i = 1; i < argc; i++) {
        const char* eq = strchr(argv[i], '=');
        const std::string key = eq ? std::string(argv[i], size_t(eq - argv[i])) : "";
        if (!opt.count(key))
            die(std::string("unknown argument ") + argv[i]);
        opt[key] = eq + 1;
    }
    for (const char* prog : {"minidoor", "game", "old_minidoor", "old_game"})
        if (!opt[prog].empty() && access(opt[prog].c_str(), X_OK) != 0)
            die("no program at " + opt[prog]);

    const std::string dir = fs::temp_directory_path() / ("door_wait." + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<subject> doors = {{"door (the kit's test door)", {opt["minidoor"], dir}}};
    if (!opt["old_minidoor"].empty())
        doors.push_back({"previous build's test door", {opt["old_minidoor"], dir}});
    doors.push_back({"poll loop (echo)", {self, "--peer-poll"}});
    idle_and_round_trips(doors, atoi(opt["seconds"].c_str()), atoi(opt["trips"].c_str()), dir);

    const std::string gdir = dir + "/game";
    fs::copy(opt["gamedir"], gdir, fs::copy_options::recursive);
    std::ofstream(gdir + "/DORINFO1.DEF") << kDorinfo;
    tb_init();
    tb_set_report([](const char*) {});
    const long players = atol(opt["players"].c_str());
    fill_players(gdir, players);
    set_phrase_and_date(gdir);
    const std::vector<std::string> game_args = {"DORINFO1.DEF", "1"};
    auto game_of = [&](const std::string& name, const std::string& path) {
        subject s{name, {path}};
        s.args.insert(s.args.end(), game_args.begin(), game_args.end());
        return s;
    };
    std::vector<subject> programs = {game_of("game", opt["game"])};
    if (!opt["old_game"].empty())
        programs.push_back(game_of("previous build's game", opt["old_game"]));
    programs.push_back({"empty C++ program (dynamic)", {self, "--peer-empty"}});
    starts(programs, gdir, players, atoi(opt["starts"].c_str()));
    // Each visit changes the caller's record: the previous build plays a copy made before.
    if (!opt["old_game"].empty()) {
        fs::copy(gdir, dir + "/game2", fs::copy_options::recursive);
        game_keys(programs[1], dir + "/game2");
    }
    game_keys(programs[0], gdir);
    // keep=1 leaves the game directory for a profiler's run (valgrind --tool=callgrind).
    if (opt["keep"].empty())
        fs::remove_all(dir);
    else
        printf("game directory kept in %s\n", gdir.c_str());
    return 0;
}
