// The soak and fault harness: many nodes of the real door, each on its own pty with its own drop
// file and callers, playing scripted random visits on one shared game directory; then nodes and the
// table tool killed mid-write, and carrier dropped mid-visit. It checks that no table is left
// faulty, no record is lost or doubled, and every caller's record holds what the caller saw.
//
//     soak [--nodes N] [--seconds S] [--kills K] [--drops D] [--seed X]
//
// It prints its figures and ends with "N passed, M failed" (one line per check it made).
#include <fcntl.h>
#include <termios.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/gamefix.h"
#include "support/pty_door.h"
#include "tables/tables.h"

namespace fs = std::filesystem;

namespace {

struct soak_config {
    int nodes = 16;
    int seconds = 600;
    int kills = 200;
    int drops = 100;
    unsigned seed = 1;
    std::string door = TW_DOOR_BIN;
    std::string tool = TW_TOOL_BIN;
    std::string gamedir = TW_BINARY_DIR "/gamedir";
};

// One caller: always played by the same node, so that its record changes only through its own
// visits and the last values its screen showed are the values the record must hold.
struct soak_caller {
    std::string name;
    std::string alias;
    int day = 0;              // days after the first visit's date; raised now and then
    bool has_record = false;
    bool seen = false;        // the last visit showed the panels
    long points = 0;          // "Points:" as last shown
    int tries = 0;            // "Phrases left:" as last shown
};

struct soak_totals {
    std::atomic<long> visits{0}, letters{0}, listings{0}, declined{0}, quits{0}, days_over{0};
    std::atomic<long> kills{0}, kill_faults{0}, drops{0}, drops_saved{0}, visit_faults{0};
};

std::mutex log_mutex;
int checks_passed = 0, checks_failed = 0;

void check(bool ok, const std::string& what)
{
    std::lock_guard<std::mutex> lock(log_mutex);
    if (ok) {
        ++checks_passed;
    } else {
        ++checks_failed;
        std::printf("FAIL: %s\n", what.c_str());
        std::fflush(stdout);
    }
}

void note(const std::string& text)
{
    std::lock_guard<std::mutex> lock(log_mutex);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// The number at the end of a panel line ("Points:        42"), -1 when there is none.
long trailing_number(const std::string& text)
{
    size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos || text[end] < '0' || text[end] > '9')
        return -1;
    size_t start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
        --start;
    return std::atol(text.substr(start, end - start + 1).c_str());
}

void write_dorinfo(const fs::path& dir, const std::string& caller)
{
    fs::create_directories(dir);
    const std::string first = caller.substr(0, caller.find(' '));
    const std::string last = caller.substr(caller.find(' ') + 1);
    std::ofstream drop(dir / "DORINFO1.DEF", std::ios::binary | std::ios::trunc);
    drop << "Soak BBS\r\nSam\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\n" << first << "\r\n"
         << last << "\r\nTestville\r\n1\r\n100\r\n60\r\n-1\r\n";
}

std::string visit_date(int day)
{
    // Days from 1 March 2026, so that a caller's visits run forward through the calendar.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 1 + day;
    t.tm_hour = 12;
    std::mktime(&t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
    return buf;
}

// Runs a program in dir with stdin, stdout and stderr on /dev/null; its exit status, or 128 + the
// signal. With kill_after_us > 0 it is killed with SIGKILL after that long, if still running.
int run_quiet(const std::string& dir, const std::vector<std::string>& argv, long kill_after_us = 0)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        setenv("TZ", "UTC", 1);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (kill_after_us > 0) {
        usleep(static_cast<useconds_t>(kill_after_us));
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// What one visit did, as its screen showed it.
enum visit_end { VISIT_EXITED, VISIT_KILLED, VISIT_DROPPED, VISIT_STUCK };

struct visit_plan {
    long kill_after_ms = -1;   // SIGKILL the door this long after the title screen
    int drop_after_keys = -1;  // drop carrier after this many keys at the play loop
};

// Reads the panels into the caller's record of what it saw.
void read_panels(pty_door* d, soak_caller* c)
{
    long points = trailing_number(pty_text(d, 11, 59, 22));
    long tries = trailing_number(pty_text(d, 12, 59, 22));
    if (points >= 0 && tries >= 0 && pty_text(d, 11, 59, 7) == "Points:") {
        c->points = points;
        c->tries = static_cast<int>(tries);
        c->seen = true;
    }
}

visit_end play_visit(const soak_config& cfg, const fs::path& game, int node, soak_caller* c,
                     std::mt19937* rng, const visit_plan& plan, soak_totals* totals, int* status)
{
    const fs::path drop_dir = game / ("n" + std::to_string(node));
    write_dorinfo(drop_dir, c->name);
    pty_door d;
    pty_options o = gamefix_door_of(cfg.door, game.string(),
                                    {(drop_dir / "DORINFO1.DEF").string(), std::to_string(node)},
                                    visit_date(c->day));
    if (!pty_start(&d, o))
        return VISIT_STUCK;
    totals->visits++;
    auto chance = [&](int percent) { return static_cast<int>((*rng)() % 100) < percent; };
    // A key, then the door's answer to it: keys typed ahead of the door's next key wait are
    // thrown away by the game, so the next key waits until the screen has settled.
    auto send = [&](const std::string& key) {
        const size_t before = d.raw.size();
        pty_send(&d, key);
        for (int waited = 0; waited < 2000 && d.raw.size() == before && !d.eof; waited += 20)
            pty_pump(&d, 20);
        pty_wait_quiet(&d, 120, 5000);
    };
    auto finish = [&](int timeout) {
        *status = pty_wait_exit(&d, timeout);
        if (*status < 0) {
            int r = 0, k = 0;
            pty_cursor(&d, &r, &k);
            note("stuck visit of " + c->name + " at (" + std::to_string(r) + ", " +
                 std::to_string(k) + "), the screen:\n" + pty_dump(&d));
        }
        return *status < 0 ? VISIT_STUCK : VISIT_EXITED;
    };

    // A new caller answers the ANSI question and picks an alias; a returning one meets the title.
    for (int waited = 0; waited < 15000; waited += 100) {
        pty_pump(&d, 100);
        if (pty_screen_has(&d, "You have ANSI if you see this") || pty_text(&d, 23, 1, 10) == "Any Key...")
            break;
    }
    if (pty_screen_has(&d, "You have ANSI if you see this")) {
        if (!gamefix_wait_key_wait(&d, 4, 34))
            return VISIT_STUCK;
        if (chance(5)) {
            totals->declined++;
            send("n");
            return finish(10000);
        }
        send("y");
        send(c->alias + "\r");
        c->has_record = true;
    }
    if (!pty_wait_text_at(&d, 23, 1, "Any Key...", 15000) || !gamefix_wait_key_wait(&d, 23, 11))
        return VISIT_STUCK;
    c->has_record = true;
    auto started = std::chrono::steady_clock::now();
    send(" ");

    int keys = 0;
    for (int step = 0; step < 400; ++step) {
        if (plan.kill_after_ms >= 0 &&
            std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(plan.kill_after_ms)) {
            pty_signal(&d, SIGKILL);
            *status = pty_wait_exit(&d, 10000);
            return VISIT_KILLED;
        }
        // Wherever the door waits: the play loop, the question after a phrase, a listing's pause.
        int row = 0, col = 0;
        if (!pty_wait_quiet(&d, 150, 15000))
            return VISIT_STUCK;
        if (d.reaped || d.eof) {
            return finish(10000);
        }
        pty_cursor(&d, &row, &col);

        if (row == 20 && col == 78) {
            read_panels(&d, c);
            if (plan.drop_after_keys >= 0 && keys >= plan.drop_after_keys) {
                pty_hangup(&d);
                *status = pty_wait_exit(&d, 10000);
                return VISIT_DROPPED;
            }
            ++keys;
            int r = static_cast<int>((*rng)() % 100);
            if (r < 88) {
                totals->letters++;
                send(std::string(1, static_cast<char>('a' + (*rng)() % 26)));
            } else if (r < 93) {
                totals->listings++;
                send(chance(50) ? "1" : "2");
            } else if (r < 95) {
                totals->quits++;
                send("5");
            } else {
                send("4");
            }
        } else if (row == 21 && col == 78 && pty_text(&d, 21, 1, 10) == "Would you ") {
            read_panels(&d, c);
            send(chance(80) ? "y" : "n");
        } else if (pty_text(&d, 23, 1, 10) == "Any Key...") {
            if (pty_screen_has(&d, "That's all for today!"))
                totals->days_over++;
            send(" ");
        } else if (pty_screen_has(&d, "Continue? (Y)/N")) {
            send(chance(70) ? "y" : "n");
        } else {
            send(" ");
        }
    }
    return finish(10000);
}

struct node_state {
    int node = 0;
    std::vector<soak_caller> callers;
    std::mt19937 rng;
};

std::vector<node_state> make_nodes(const soak_config& cfg)
{
    std::vector<node_state> nodes(static_cast<size_t>(cfg.nodes));
    for (int n = 0; n < cfg.nodes; ++n) {
        nodes[n].node = n + 1;
        nodes[n].rng.seed(cfg.seed * 7919u + static_cast<unsigned>(n));
        for (int k = 0; k < 4; ++k) {
            soak_caller c;
            char alias[32];
            std::snprintf(alias, sizeof alias, "Rider%02d%d", n + 1, k);
            c.alias = alias;
            c.name = "Soak Rider" + std::to_string((n + 1) * 10 + k);
            nodes[n].callers.push_back(c);
        }
    }
    return nodes;
}

// Every live record of a caller of ours, once; numbers unique; the values the caller last saw.
void check_records(const fs::path& game, const std::vector<node_state>& nodes, bool marks_clear)
{
    std::vector<game_player> live = gamefix_live(gamefix_players(game.string()));
    std::map<std::string, int> count;
    std::map<long, int> numbers;
    std::map<std::string, game_player> by_name;
    for (const game_player& p : live) {
        count[p.name]++;
        numbers[p.number]++;
        by_name[p.name] = p;
    }
    for (const auto& [number, n] : numbers)
        check(n == 1, "player number " + std::to_string(number) + " issued " + std::to_string(n) + " times");
    for (const node_state& ns : nodes)
        for (const soak_caller& c : ns.callers) {
            if (!c.has_record) {
                check(count[c.name] == 0, c.name + " declined yet has a record");
                continue;
            }
            check(count[c.name] == 1, c.name + " has " + std::to_string(count[c.name]) + " records");
            const game_player& p = by_name[c.name];
            if (c.seen) {
                check(p.score == c.points, c.name + ": score " + std::to_string(p.score) +
                                               ", its screen showed " + std::to_string(c.points));
                check(p.tries == c.tries, c.name + ": phrases left " + std::to_string(p.tries) +
                                              ", its screen showed " + std::to_string(c.tries));
            }
            if (marks_clear)
                check(p.node == 0, c.name + ": node mark " + std::to_string(p.node) + " left set");
        }
}

void check_tables(const fs::path& game, const std::string& when)
{
    std::vector<std::string> faults = gamefix_check(game.string());
    for (const std::string& f : faults)
        note(when + ": " + f);
    check(faults.empty(), when + ": every table passes the check");
}

// Clears the node marks that killed doors left behind (a SIGKILL runs no exit hook).
void clear_node_marks(const fs::path& game)
{
    std::error_code ec;
    const fs::path saved = fs::current_path(ec);
    fs::current_path(game, ec);
    tb_error_clear();
    if (tb_table* t = tb_open("players")) {
        tb_field* node = tb_field_get(t, "p_node");
        for (tb_top(t); !tb_eof(t); tb_skip(t, 1))
            if (fld_long(node) != 0)
                fld_assign_long(node, 0);
        tb_close(t);
    }
    check(tb_error() == 0, "node marks cleared after the kills");
    tb_error_clear();
    fs::current_path(saved, ec);
}

// Load: every node plays visits until the time is up; a maintenance run mid-way must fail while
// nodes hold the players table and change nothing.
void phase_load(const soak_config& cfg, const fs::path& game, std::vector<node_state>& nodes,
                soak_totals* totals)
{
    auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(cfg.seconds);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (node_state& ns : nodes)
        threads.emplace_back([&, p = &ns] {
            while (!stop) {
                soak_caller* c = &p->callers[p->rng() % p->callers.size()];
                if (p->rng() % 3 == 0)
                    c->day++;
                int status = -1;
                visit_end end = play_visit(cfg, game, p->node, c, &p->rng, {}, totals, &status);
                if (end == VISIT_STUCK || status != 10) {
                    totals->visit_faults++;
                    check(false, "node " + std::to_string(p->node) + " visit of " + c->name +
                                     " ended with status " + std::to_string(status) +
                                     (end == VISIT_STUCK ? " (stuck)" : ""));
                }
                if (std::chrono::steady_clock::now() >= stop_at)
                    break;
            }
        });
    // Mid-way the sysop's maintenance run needs the players table to itself: while nodes hold it
    // the run must end with the table engine's open error (196) and change nothing. Between two
    // visits no node may hold it for a moment, so a run may also succeed; at least one must fail.
    std::this_thread::sleep_for(std::chrono::seconds(cfg.seconds / 2));
    int refused = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        int maint = run_quiet(game.string(), {cfg.door, "maint", "X"});
        check(maint == 196 || maint == 10, "maintenance while nodes play ended with " + std::to_string(maint));
        refused += maint == 196;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    check(refused > 0, "maintenance refused at least once while nodes held the players table");
    std::this_thread::sleep_until(stop_at);
    stop = true;
    for (std::thread& t : threads)
        t.join();
    check_tables(game, "after the load");
    check_records(game, nodes, true);
    int after = run_quiet(game.string(), {cfg.door, "maint", "X"});
    check(after == 10, "maintenance after the load ended with " + std::to_string(after));
    check_records(game, nodes, true);
}

// Kills: nodes killed at random points of their visits, and the table tool killed during packs
// and reindexes. Every table still opens, the check names what a kill left, the reindex mends it,
// and no record flushed before a kill is lost.
void phase_kills(const soak_config& cfg, const fs::path& game, std::vector<node_state>& nodes,
                 soak_totals* totals)
{
    std::vector<game_player> before = gamefix_live(gamefix_players(game.string()));
    // Half the kills hit doors in mid-visit, half the table tool in mid-pack or mid-reindex. A
    // visit or a run may end before its kill comes: those are tried again, within a bound.
    const int node_kills = cfg.kills / 2, tool_kills = cfg.kills - cfg.kills / 2;
    std::atomic<int> killed{0}, tries{0};
    std::vector<std::thread> threads;
    for (node_state& ns : nodes)
        threads.emplace_back([&, p = &ns] {
            while (killed < node_kills && tries++ < node_kills * 4) {
                soak_caller* c = &p->callers[p->rng() % p->callers.size()];
                int status = -1;
                visit_plan plan;
                plan.kill_after_ms = static_cast<long>(p->rng() % 2500);
                if (play_visit(cfg, game, p->node, c, &p->rng, plan, totals, &status) == VISIT_KILLED) {
                    killed++;
                    totals->kills++;
                }
                c->seen = false;   // a killed visit's last screen may be ahead of its last flush
            }
        });
    for (std::thread& t : threads)
        t.join();
    std::mt19937 rng(cfg.seed);
    const char* tables[] = {"players", "phrase", "talk"};
    long delay_us = 20000;
    for (int k = 0, done = 0; done < tool_kills && k < tool_kills * 4; ++k) {
        const std::string table = tables[k % 3];
        const char* command = (rng() % 2) ? "pack" : "reindex";
        long after = 100 + static_cast<long>(rng() % static_cast<unsigned long>(delay_us));
        int status = run_quiet(game.string(), {cfg.tool, command, table}, after);
        if (status == 128 + SIGKILL) {
            ++done;
            totals->kills++;
        } else {
            delay_us = delay_us > 2000 ? delay_us * 3 / 4 : delay_us;   // it finished first: aim earlier
        }
    }
    // Whatever the kills left, the check names and the reindex mends; then the check is clean.
    std::vector<std::string> left_by_kills = gamefix_check(game.string());
    totals->kill_faults = static_cast<long>(left_by_kills.size());
    for (const std::string& f : left_by_kills)
        note("left by a kill: " + f);
    for (const char* table : {"players", "phrase", "talk", "hiscore", "maint"})
        run_quiet(game.string(), {cfg.tool, "reindex", table});
    check(gamefix_check(game.string()).empty(), "tables sound after the kills and the reindex");
    std::vector<game_player> after = gamefix_live(gamefix_players(game.string()));
    std::map<std::string, game_player> now;
    for (const game_player& p : after)
        now[p.name] = p;
    for (const game_player& p : before) {
        auto it = now.find(p.name);
        check(it != now.end(), p.name + " lost by a kill");
        if (it != now.end()) {
            check(it->second.number == p.number, p.name + ": player number changed by a kill");
            check(it->second.score >= p.score, p.name + ": score went back from " +
                                                   std::to_string(p.score) + " to " +
                                                   std::to_string(it->second.score));
        }
    }
    // A killed door leaves its node mark set; the record is otherwise sound. Clear the marks so
    // that the drop phase can check them again.
    clear_node_marks(game);
}

// Drops: carrier dropped at random points of a visit: status 1, the record holds the points the
// caller saw, the node mark is 0.
void phase_drops(const soak_config& cfg, const fs::path& game, std::vector<node_state>& nodes,
                 soak_totals* totals)
{
    std::atomic<int> tries{0};
    std::vector<std::thread> threads;
    for (node_state& ns : nodes)
        threads.emplace_back([&, p = &ns] {
            while (totals->drops < cfg.drops && tries++ < cfg.drops * 3) {
                soak_caller* c = &p->callers[p->rng() % p->callers.size()];
                c->day++;
                int status = -1;
                visit_plan plan;
                plan.drop_after_keys = static_cast<int>(p->rng() % 12);
                visit_end end = play_visit(cfg, game, p->node, c, &p->rng, plan, totals, &status);
                if (end == VISIT_DROPPED) {
                    totals->drops++;
                    check(status == 1, c->name + ": a dropped line ended with " + std::to_string(status));
                    if (status == 1)
                        totals->drops_saved++;
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    check(gamefix_check(game.string()).empty(), "tables sound after the drops");
    check_records(game, nodes, true);
}

}  // namespace

int main(int argc, char** argv)
{
    soak_config cfg;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](int* out) {
            if (i + 1 < argc)
                *out = std::atoi(argv[++i]);
        };
        if (a == "--nodes") value(&cfg.nodes);
        else if (a == "--seconds") value(&cfg.seconds);
        else if (a == "--kills") value(&cfg.kills);
        else if (a == "--drops") value(&cfg.drops);
        else if (a == "--seed") { int s = 1; value(&s); cfg.seed = static_cast<unsigned>(s); }
        else {
            std::printf("usage: soak [--nodes N] [--seconds S] [--kills K] [--drops D] [--seed X]\n");
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    std::string why;
    fs::path game = gamefix_copy_from(cfg.gamedir, "Sam Sysop", &why);
    if (game.empty()) {
        std::printf("soak: %s\n", why.c_str());
        return 1;
    }
    std::vector<node_state> nodes = make_nodes(cfg);
    soak_totals totals;
    auto t0 = std::chrono::steady_clock::now();
    note("soak: " + std::to_string(cfg.nodes) + " nodes for " + std::to_string(cfg.seconds) + " s in " + game.string());
    phase_load(cfg, game, nodes, &totals);
    note("soak: load done, " + std::to_string(totals.visits.load()) + " visits");
    phase_kills(cfg, game, nodes, &totals);
    note("soak: kills done, " + std::to_string(totals.kills.load()) + " kills");
    phase_drops(cfg, game, nodes, &totals);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    std::printf("soak figures: nodes %d, visits %ld, letters %ld, listings %ld, declined %ld, quits %ld, "
                "days over %ld, kills %ld (faults they left, mended by reindex: %ld), drops %ld (saved %ld), "
                "faulty visits %ld, %lld s\n",
                cfg.nodes, totals.visits.load(), totals.letters.load(), totals.listings.load(),
                totals.declined.load(), totals.quits.load(), totals.days_over.load(),
                totals.kills.load(), totals.kill_faults.load(), totals.drops.load(), totals.drops_saved.load(),
                totals.visit_faults.load(), static_cast<long long>(secs));
    std::printf("soak: %d passed, %d failed\n", checks_passed, checks_failed);
    if (checks_failed == 0)
        gamefix_remove(game.string());
    return checks_failed == 0 ? 0 : 1;
}
