// The inter-BBS league end to end over real binkd sessions on this machine: a hub and two
// members, each its own game directory and its own binkd on a loopback port with session
// passwords. Callers play on each board, maintenance and polls carry the standings round, and
// every board's league table and league listing end up with all three boards' players. Then the
// faults: a binkd killed mid-transfer (its busy flag taken over), the hub away for a cycle,
// duplicate and late packets, a packet from outside the league and a damaged one, a member's
// forgery, a count gone wrong and mended, the clocks of 2038 and 2100, a member taken off the
// hub's list, links and FIFOs in the league's folders as root, and a season across four boards.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "e2e/play_common.h"
#include "league/league.h"
#include "support/run_detached.h"

namespace fs = std::filesystem;

namespace {

std::string binkd_path()
{
    for (const char* p : {"/usr/sbin/binkd", "/usr/bin/binkd", "/usr/local/sbin/binkd"})
        if (access(p, X_OK) == 0)
            return p;
    return "";
}

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int free_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

bool port_open(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A program in a process group of its own, its output in a file; killed with its group.
struct spawned {
    pid_t pid = -1;
    void start(const std::vector<std::string>& argv, const std::string& log)
    {
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        if (pid > 0)
            setpgid(pid, pid);
    }
    void stop(int sig = SIGTERM)
    {
        if (pid <= 0)
            return;
        const pid_t group = pid;
        kill(-group, sig);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // What is left of the group (a session binkd forked) goes with it.
        kill(-group, SIGKILL);
        pid = -1;
    }
    ~spawned() { stop(SIGKILL); }
};

// Each member's link with the hub has its own secret.
std::string secret(const std::string& member)
{
    return "link-secret-of-" + member + "-0123456789";
}

const std::vector<play_phrase> kPhrase = {{1, 5, "Go west"}, {2, 5, "Go west"}, {3, 5, "Go west"}};

struct board {
    std::string name;        // "hub", "m1", "m2"
    std::string addr;        // "21:1/100"
    std::string dir;         // the game directory
    std::string bk;          // binkd's directories and configuration under it
    int port = 0;
    spawned server;
};

struct league_net : ::testing::Test {
    std::string binkd;
    std::map<std::string, board> b;
    int count = 3;                       // the hub and its members
    std::vector<std::string> clock;      // the maintenance runs' fake clock, when set

    void SetUp() override
    {
        binkd = binkd_path();
        if (binkd.empty())
            GTEST_SKIP() << "binkd is not installed (Debian's binkd package): the league's "
                            "end-to-end test cannot run here";
        const run_result v = run_detached({binkd, "-v"}, "", 10000);
        if (v.output.find("inkd") == std::string::npos)
            GTEST_SKIP() << "binkd cannot run here: " << v.output;

        const char* names[] = {"hub", "m1", "m2", "m3"};
        const char* addrs[] = {"21:1/100", "21:1/101", "21:1/102", "21:1/103"};
        for (int i = 0; i < count; ++i) {
            board& x = b[names[i]];
            x.name = names[i];
            x.addr = addrs[i];
            std::string why;
            x.dir = gamefix_copy("Sam Sysop", &why);
            ASSERT_FALSE(x.dir.empty()) << why;
            x.bk = x.dir + "/bk";
            for (const char* sub : {"out", "in", "insecure", "partial"})
                fs::create_directories(x.bk + "/" + sub);
            x.port = free_port();
            ASSERT_GT(x.port, 0);
            ASSERT_TRUE(play_set_phrases(x.dir, kPhrase));
        }
        for (auto& [n, x] : b) {
            write_binkd_conf(x, "");
            std::ofstream cfg(fs::path(x.dir) / "WQL.CFG", std::ios::app | std::ios::binary);
            cfg << "\nLeagueName     Trail League\n"
                << "LeagueBoard    "
                << (n == "hub" ? "Hub Corral" : n == "m1" ? "Dry Gulch" : n == "m2" ? "Mesa Verde" : "Red Rock")
                << "\nLeagueAddress  " << x.addr << "\nLeagueHub      21:1/100\n"
                << "LeagueOutbound " << x.bk << "/out\nLeagueInbound  " << x.bk << "/in\n"
            << "LeagueSysop    Sysop of " << n << "\nLeagueLocation Town of " << n << "\n";
            if (n == "hub")
                for (const auto& [m, o] : b)
                    if (m != "hub")
                        cfg << "LeagueMember   " << o.addr << " " << secret(m) << "\n";
            if (n != "hub")
                cfg << "LeagueKey      " << secret(n) << "\n";
        }
        for (auto& [n, x] : b)
            start_server(x);
    }
    void TearDown() override
    {
        for (auto& [n, x] : b) {
            x.server.stop();
            if (!x.dir.empty()) {
                std::vector<std::string> faults = gamefix_check(x.dir);
                EXPECT_TRUE(faults.empty()) << n << ": " << (faults.empty() ? "" : faults.front());
                if (!HasFailure())
                    gamefix_remove(x.dir);
                else
                    std::fprintf(stderr, "kept %s for a look\n", x.dir.c_str());
            }
        }
    }

    // Each board knows the others as node lines with the session password of that link.
    void write_binkd_conf(const board& x, const std::string& extra, const std::string& file = "binkd.conf")
    {
        std::ofstream c(x.bk + "/" + file);
        c << "domain league " << x.bk << "/out 21\naddress " << x.addr << "@league\n"
          << "sysname \"" << x.name << "\"\nsysop \"Sam Sysop\"\nlocation \"Test\"\n"
          << "nodeinfo 115200,TCP,BINKP\n"
          << "inbound " << x.bk << "/in\ninbound-nonsecure " << x.bk << "/insecure\n"
          << "temp-inbound " << x.bk << "/partial\n"
          << "iport " << x.port << "\nbindaddr 127.0.0.1\n"
          << "pid-file " << x.bk << "/" << file << ".pid\nlog " << x.bk << "/binkd.log\nloglevel 4\n"
          // A binkd killed in a session leaves its busy flags; the next one takes them over.
          << "kill-old-bsy 1\n" << extra;
        for (const auto& [n, o] : b) {
            if (n == x.name)
                continue;
            if (x.name != "hub" && n != "hub")
                continue;
            const std::string member = x.name == "hub" ? n : x.name;
            // -nr as docs/league.md sets it: a caller resuming a cut-off file waits for the
            // answer's offset before it offers the next file (without it, binkd 1.1a can offer the
            // next one first; the answer drops that one, the caller waits for its receipt, and
            // the session stalls until binkd's timeout).
            c << "node " << o.addr << "@league -nr 127.0.0.1:" << o.port << " pw-" << member << "\n";
        }
    }
    void start_server(board& x)
    {
        x.server.start({binkd, "-s", "-q", x.bk + "/binkd.conf"}, x.bk + "/server.out");
        for (int i = 0; i < 100 && !port_open(x.port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(port_open(x.port)) << x.name << "'s binkd does not listen: "
                                       << read_file(x.bk + "/server.out");
    }
    // A member calls the hub: what each has queued for the other goes both ways.
    void poll(const std::string& member, const std::string& conf = "binkd.conf")
    {
        const board& x = b[member];
        const run_result r =
            run_detached({binkd, "-p", "-q", "-P", "21:1/100", x.bk + "/" + conf}, "", 60000);
        EXPECT_EQ(r.status, 0) << member << "'s poll: " << r.output;
    }
    void maint(const std::string& n)
    {
        std::vector<std::string> env = {"TZ=UTC"};
        env.insert(env.end(), clock.begin(), clock.end());
        const run_result r = run_detached({TW_DOOR_BIN, "maint"}, b[n].dir, 30000, env);
        EXPECT_EQ(r.status, 10) << n << "'s maintenance: " << r.output;
    }
    std::vector<std::string> members()
    {
        std::vector<std::string> out;
        for (const auto& [n, x] : b)
            if (n != "hub")
                out.push_back(n);
        return out;
    }
    // A night as docs/league.md schedules it: the members' runs and polls, the hub's run, the
    // members' second polls and runs.
    void cycle()
    {
        for (const std::string& m : members())
            maint(m);
        for (const std::string& m : members())
            poll(m);
        maint("hub");
        for (const std::string& m : members())
            poll(m);
        for (const std::string& m : members())
            maint(m);
    }
    // The table tool's league command on a board.
    run_result tool(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {TW_TOOL_BIN, "league"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_detached(argv, "", 30000, {"TZ=UTC"});
    }
    std::string log_of(const std::string& n) { return read_file(fs::path(b[n].dir) / "league.log"); }
    // Key 6's boards' table (2) and one board's players (3, then the board's number): the
    // rows under the headings, trimmed.
    std::vector<std::string> key6_rows(const std::string& n, const std::string& keys)
    {
        pty_door d;
        std::vector<std::string> rows;
        if (!play_start(&d, b[n].dir) || !play_at_title(&d)) {
            ADD_FAILURE() << pty_dump(&d);
            return rows;
        }
        pty_send(&d, " ");
        EXPECT_TRUE(play_at_loop(&d));
        pty_send(&d, "6");
        EXPECT_TRUE(pty_wait_text_at(&d, 7, 6, "(1) Players' Standings", 8000)) << pty_dump(&d);
        pty_send(&d, keys.substr(0, 1));
        if (keys.size() > 1) {
            // The prompt drops keys typed before it: the board's number once it asks.
            EXPECT_TRUE(pty_wait_text_at(&d, 23, 1, "Which board", 8000)) << pty_dump(&d);
            EXPECT_TRUE(gamefix_wait_key_wait(&d, 23, 34)) << pty_dump(&d);
            pty_send(&d, keys.substr(1));
        }
        EXPECT_TRUE(pty_wait_text_at(&d, 23, 1, "Any Key...", 8000)) << pty_dump(&d);
        for (int row = 5; row <= 20; ++row) {
            std::string text = pty_text(&d, row, 4, 74);
            text.erase(text.find_last_not_of(' ') + 1);
            text.erase(0, text.find_first_not_of(' '));
            if (text.empty())
                break;
            rows.push_back(text);
        }
        pty_send(&d, " ");
        EXPECT_TRUE(pty_wait_text_at(&d, 7, 6, "(1) Players' Standings", 8000)) << pty_dump(&d);
        pty_send(&d, "q");
        EXPECT_TRUE(play_at_loop(&d)) << pty_dump(&d);
        pty_send(&d, "5");
        EXPECT_EQ(pty_wait_exit(&d, 10000), 10);
        return rows;
    }
    // Key 6's menu on a board: rows 5 to 17 as text.
    std::string menu(const std::string& n)
    {
        pty_door d;
        std::string text;
        if (!play_start(&d, b[n].dir) || !play_at_title(&d)) {
            ADD_FAILURE() << pty_dump(&d);
            return text;
        }
        pty_send(&d, " ");
        EXPECT_TRUE(play_at_loop(&d));
        pty_send(&d, "6");
        EXPECT_TRUE(pty_wait_text_at(&d, 7, 6, "(1) Players' Standings", 8000)) << pty_dump(&d);
        for (int row = 5; row <= 17; ++row)
            text += pty_text(&d, row, 1, 79) + "\n";
        pty_send(&d, "q");
        EXPECT_TRUE(play_at_loop(&d)) << pty_dump(&d);
        pty_send(&d, "5");
        EXPECT_EQ(pty_wait_exit(&d, 10000), 10);
        return text;
    }
    // A caller's visit: the letters pressed on the one phrase, then quit from the menu.
    void play(const std::string& n, const std::string& caller, const std::string& letters)
    {
        std::ofstream(fs::path(b[n].dir) / "DORINFO1.DEF", std::ios::trunc | std::ios::binary)
            << "Test BBS\r\nSam\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\n"
            << caller.substr(0, caller.find(' ')) << "\r\n" << caller.substr(caller.find(' ') + 1)
            << "\r\nTestville\r\n1\r\n100\r\n60\r\n-1\r\n";
        pty_door d;
        ASSERT_TRUE(play_start(&d, b[n].dir));
        ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
        pty_send(&d, " ");
        ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
        for (char c : letters)
            ASSERT_TRUE(play_key(&d, std::string(1, c))) << pty_dump(&d);
        pty_send(&d, "5");
        EXPECT_EQ(pty_wait_exit(&d, 10000), 10);
    }
    // The league table's players, "alias@board=score", sorted.
    std::vector<std::string> table(const std::string& n)
    {
        std::vector<league_standing> rows;
        std::string why;
        EXPECT_TRUE(league_read_standings(b[n].dir, &rows, &why)) << why;
        std::vector<std::string> out;
        for (const league_standing& r : rows)
            out.push_back(r.alias + "@" + r.board_name + "=" + std::to_string(r.score));
        std::sort(out.begin(), out.end());
        return out;
    }
    // The listing a caller gets from key 6 on the play screen, rows 5 to 20.
    std::vector<std::string> listing(const std::string& n)
    {
        pty_door d;
        std::vector<std::string> rows;
        if (!play_start(&d, b[n].dir) || !play_at_title(&d)) {
            ADD_FAILURE() << pty_dump(&d);
            return rows;
        }
        pty_send(&d, " ");
        EXPECT_TRUE(play_at_loop(&d));
        EXPECT_EQ(pty_text(&d, 14, 1, 17), "(6) League Scores") << pty_dump(&d);
        pty_send(&d, "6");
        EXPECT_TRUE(pty_wait_text_at(&d, 7, 6, "(1) Players' Standings", 8000)) << pty_dump(&d);
        pty_send(&d, "1");
        EXPECT_TRUE(pty_wait_text_at(&d, 23, 1, "Any Key...", 8000)) << pty_dump(&d);
        EXPECT_EQ(pty_text(&d, 2, 35, 12), "Trail League") << pty_dump(&d);
        for (int row = 5; row <= 20; ++row) {
            std::string alias = pty_text(&d, row, 6, 13), board = pty_text(&d, row, 20, 23),
                        score = pty_text(&d, row, 44, 10);
            auto trim = [](std::string s) {
                s.erase(0, s.find_first_not_of(' '));
                s.erase(s.find_last_not_of(' ') + 1);
                return s;
            };
            if (trim(alias).empty())
                break;
            rows.push_back(trim(alias) + "@" + trim(board) + "=" + trim(score));
        }
        pty_send(&d, " ");
        EXPECT_TRUE(pty_wait_text_at(&d, 7, 6, "(1) Players' Standings", 8000)) << pty_dump(&d);
        pty_send(&d, "q");
        EXPECT_TRUE(play_at_loop(&d)) << pty_dump(&d);
        pty_send(&d, "5");
        EXPECT_EQ(pty_wait_exit(&d, 10000), 10);
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    std::vector<std::string> files(const std::string& n, const std::string& sub)
    {
        std::vector<std::string> names;
        const fs::path p = fs::path(b[n].dir) / sub;
        if (fs::exists(p))
            for (const auto& e : fs::directory_iterator(p))
                if (e.is_regular_file())
                    names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Queues a file for the hub the way any FTN program does: a flow-file line.
    void queue_for_hub(const std::string& n, const fs::path& file)
    {
        std::ofstream(b[n].bk + "/out/00010064.flo", std::ios::app) << file.string() << "\n";
    }
};

using rows = std::vector<std::string>;

const rows kEveryone = {"Ann@Dry Gulch=51", "Bea@Dry Gulch=40", "Cody@Mesa Verde=13",
                        "Dot@Mesa Verde=7", "Hal@Hub Corral=21", "Ike@Hub Corral=9"};

}  // namespace

TEST_F(league_net, EveryBoardSeesTheWholeLeagueAndFaultsChangeNothing)
{
    // Two players a board, one of whom calls and plays ("Go west": a point a letter).
    ASSERT_TRUE(gamefix_add_players(b["hub"].dir, {{"Hal Hub", "Hal", 20}, {"Ike Inn", "Ike", 9}}));
    ASSERT_TRUE(gamefix_add_players(b["m1"].dir, {{"Ann Archer", "Ann", 50}, {"Bea Bell", "Bea", 40}}));
    ASSERT_TRUE(gamefix_add_players(b["m2"].dir, {{"Cody Cole", "Cody", 10}, {"Dot Dunn", "Dot", 7}}));
    play("hub", "Hal Hub", "g");
    play("m1", "Ann Archer", "gq");   // a miss earns nothing
    play("m2", "Cody Cole", "gow");
    cycle();

    for (const char* n : {"hub", "m1", "m2"}) {
        EXPECT_EQ(table(n), kEveryone) << n;
        EXPECT_EQ(listing(n), kEveryone) << n;
        const std::string page = read_file(fs::path(b[n].dir) / "league.html");
        for (const char* s : {"<td class=\"name\">Cody</td><td>Mesa Verde</td><td class=\"num\">13</td>",
                              "<td class=\"name\">Hal</td><td>Hub Corral</td><td class=\"num\">21</td>"})
            EXPECT_NE(page.find(s), std::string::npos) << n << ": " << page;
    }
    // Nothing left over in any inbound, outbound or the game's own spool.
    for (const char* n : {"hub", "m1", "m2"}) {
        EXPECT_TRUE(files(n, "bk/in").empty()) << n;
        EXPECT_TRUE(files(n, "leaguebad").empty()) << n;
    }

    // Duplicate and out of order: m1's packet of the first cycle again, and the current one
    // twice, all carried by binkd; Ann's new points arrive once and the old ones never return.
    const fs::path keep = fs::path(b["m1"].dir) / "kept";
    fs::create_directories(keep);
    play("m1", "Ann Archer", "w");   // 52
    maint("m1");
    // The one queued at the end of the cycle, and this one: the names carry the rising count.
    ASSERT_EQ(files("m1", "leagueout").size(), 2u);
    const std::string newest = files("m1", "leagueout")[1];
    fs::copy_file(fs::path(b["m1"].dir) / "leagueout" / newest, keep / newest);
    poll("m1");
    maint("hub");
    // Sent again once the hub has applied it (binkd itself passes over a file of the same name
    // and size still in the inbound).
    queue_for_hub("m1", keep / newest);
    poll("m1");
    EXPECT_EQ(files("hub", "bk/in"), rows{newest});
    maint("hub");
    EXPECT_TRUE(files("hub", "bk/in").empty());
    // The older packet (52 points) written by hand from the table's earlier state.
    league_packet old;
    old.league = "Trail League";
    old.from = {21, 1, 101};
    old.from_name = "Dry Gulch";
    old.seq = 1;
    old.date = 20260601;
    league_board line;
    line.addr = old.from;
    line.seq = 1;
    line.date = 20260601;
    line.name = "Dry Gulch";
    old.boards.push_back(line);
    old.rows.push_back({old.from, "Ann", 51, 20260601});
    old.rows.push_back({old.from, "Bea", 40, 20260601});
    std::ofstream(keep / "00010065-00010064-00000001.twl") << league_packet_write(old, secret("m1"));
    queue_for_hub("m1", keep / "00010065-00010064-00000001.twl");
    poll("m1");
    maint("hub");
    rows now = kEveryone;
    now[0] = "Ann@Dry Gulch=52";
    EXPECT_EQ(table("hub"), now);
    const std::string hub_log = read_file(fs::path(b["hub"].dir) / "league.log");
    EXPECT_NE(hub_log.find("passed over " + newest), std::string::npos) << hub_log;
    EXPECT_NE(hub_log.find("passed over 00010065-00010064-00000001.twl"), std::string::npos) << hub_log;

    // From outside the league, and damaged on the way: set aside, nothing else changes.
    league_packet stranger = old;
    stranger.from = {21, 1, 999};
    stranger.boards[0].addr = stranger.from;
    stranger.boards[0].name = "Nowhere";
    stranger.rows = {{stranger.from, "Eve", 1000, 20260601}};
    std::ofstream(keep / "003e7-stranger.twl") << league_packet_write(stranger, secret("m2"));
    queue_for_hub("m2", keep / "003e7-stranger.twl");
    old.seq = old.boards[0].seq = 2000000000;
    old.rows[0].score = 5000;
    std::string damaged = league_packet_write(old, secret("m1"));
    damaged[damaged.find("5000")] = '6';
    std::ofstream(keep / "00010065-damaged.twl") << damaged;
    queue_for_hub("m1", keep / "00010065-damaged.twl");
    poll("m1");
    poll("m2");
    maint("hub");
    EXPECT_EQ(table("hub"), now);
    EXPECT_EQ(files("hub", "leaguebad"), (rows{"00010065-damaged.twl", "003e7-stranger.twl"}));
    EXPECT_TRUE(files("hub", "bk/in").empty());
    const std::string log = read_file(fs::path(b["hub"].dir) / "league.log");
    EXPECT_NE(log.find("set aside 003e7-stranger.twl: it comes from 21:1/999"), std::string::npos) << log;
    EXPECT_NE(log.find("set aside 00010065-damaged.twl: its MAC does not verify"),
              std::string::npos) << log;
    poll("m1");
    poll("m2");
    maint("m1");
    maint("m2");
    for (const char* n : {"m1", "m2"})
        EXPECT_EQ(table(n), now) << n;
}

TEST_F(league_net, APacketCutOffMidTransferAndAHubAwayArriveLaterOnce)
{
    // Enough players on m1 that its packet takes binkd a few seconds at a limited rate, and few
    // enough that at full speed the whole of it is sent before the hub's answer "resume at byte
    // N" can come back: the next packet is then offered behind it at once, the case that stalls
    // a session whose node lines lack -nr.
    const int riders = 600;
    std::vector<game_player> many;
    for (int i = 0; i < riders; ++i)
        many.push_back({"Rider " + std::to_string(i), "Rider" + std::to_string(i), i % 97});
    ASSERT_TRUE(gamefix_add_players(b["m1"].dir, many));
    ASSERT_TRUE(gamefix_add_players(b["m2"].dir, {{"Cody Cole", "Cody", 10}}));
    maint("m1");
    write_binkd_conf(b["m1"], "limit-rate all 4k *\n", "slow.conf");
    spawned slow;
    slow.start({binkd, "-p", "-q", "-P", "21:1/100", b["m1"].bk + "/slow.conf"},
               b["m1"].bk + "/slow.out");
    bool partial = false;
    for (int i = 0; i < 400 && !partial; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const auto& e : fs::directory_iterator(b["hub"].bk + "/partial"))
            partial = partial || (e.path().extension() == ".dt" && fs::file_size(e.path()) > 0);
    }
    ASSERT_TRUE(partial) << "no transfer under way: " << read_file(b["m1"].bk + "/binkd.log");
    slow.stop(SIGKILL);
    EXPECT_TRUE(files("hub", "bk/in").empty());
    EXPECT_EQ(files("m1", "leagueout").size(), 1u);   // still queued

    // The killed binkd's busy flag for the hub is still there; the next run takes it over at
    // once (the process it names is gone) instead of giving up after its wait.
    const std::string flag = b["m1"].bk + "/out/00010064.bsy";
    EXPECT_TRUE(fs::exists(flag));
    maint("m1");
    EXPECT_NE(log_of("m1").find("took over " + flag + ": the binkd that made it (process "),
              std::string::npos) << log_of("m1");
    EXPECT_EQ(files("m1", "leagueout").size(), 2u);

    std::this_thread::sleep_for(std::chrono::milliseconds(3500));   // binkd's own flags grow old
    poll("m1");
    EXPECT_EQ(files("hub", "bk/in").size(), 2u);
    EXPECT_TRUE(files("m1", "leagueout").empty());
    maint("hub");
    const std::string hub_log = read_file(fs::path(b["hub"].dir) / "league.log");
    EXPECT_NE(hub_log.find("applied 00010065-00010064-"), std::string::npos) << hub_log;
    EXPECT_EQ(table("hub").size(), size_t(riders));

    // The hub away for a cycle: the members' packets wait in their outbounds.
    b["hub"].server.stop();
    play("m2", "Cody Cole", "go");   // 12
    maint("m2");
    const run_result r = run_detached({binkd, "-p", "-q", "-P", "21:1/100", b["m2"].bk + "/binkd.conf"},
                                      "", 60000);
    EXPECT_EQ(files("m2", "leagueout").size(), 1u) << r.output;
    EXPECT_FALSE(read_file(b["m2"].bk + "/out/00010064.flo").empty());
    start_server(b["hub"]);
    play("m2", "Cody Cole", "w");    // 13
    maint("m2");
    EXPECT_EQ(files("m2", "leagueout").size(), 2u);
    poll("m2");
    EXPECT_TRUE(files("m2", "leagueout").empty());
    EXPECT_EQ(files("hub", "bk/in").size(), 2u);
    maint("hub");
    std::vector<std::string> hub = table("hub");
    EXPECT_NE(std::find(hub.begin(), hub.end(), "Cody@Mesa Verde=13"), hub.end());
    EXPECT_EQ(hub.size(), size_t(riders) + 1);
    poll("m1");
    poll("m2");
    maint("m1");
    maint("m2");
    EXPECT_EQ(table("m1"), hub);
    EXPECT_EQ(table("m2"), hub);
}

namespace {

// A packet as a board writes it, for the faults below: one board's own rows.
league_packet own_packet(const league_addr& from, const std::string& name, uint64_t seq,
                         const std::vector<std::pair<std::string, int64_t>>& players)
{
    league_packet p;
    p.league = "Trail League";
    p.from = from;
    p.from_name = name;
    p.seq = seq;
    p.date = 20260601;
    league_board line;
    line.addr = from;
    line.seq = seq;
    line.date = 20260601;
    line.name = name;
    p.boards.push_back(line);
    for (const auto& [alias, score] : players)
        p.rows.push_back({from, alias, score, 20260601});
    return p;
}

bool has(const std::vector<std::string>& rows, const std::string& row)
{
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

}  // namespace

TEST_F(league_net, AForgeryIsRefusedAFrozenCountIsMendedAndNoClockStopsTheLeague)
{
    ASSERT_TRUE(gamefix_add_players(b["hub"].dir, {{"Hal Hub", "Hal", 20}}));
    ASSERT_TRUE(gamefix_add_players(b["m1"].dir, {{"Ann Archer", "Ann", 50}}));
    ASSERT_TRUE(gamefix_add_players(b["m2"].dir, {{"Cody Cole", "Cody", 10}}));
    cycle();
    ASSERT_TRUE(has(table("hub"), "Cody@Mesa Verde=10"));

    // m1 writes as m2 (it holds only its own secret), and as itself carrying m2's rows, through
    // its own authenticated binkd session.
    const fs::path keep = fs::path(b["m1"].dir) / "kept";
    fs::create_directories(keep);
    league_packet as_m2 = own_packet({21, 1, 102}, "Mesa Verde", 2147483647, {{"Fake", 999999}});
    std::ofstream(keep / "forged.twl") << league_packet_write(as_m2, secret("m1"));
    league_packet carrying = own_packet({21, 1, 101}, "Dry Gulch", 1u << 30, {{"Ann", 50}});
    league_board extra = carrying.boards[0];
    extra.addr = {21, 1, 102};
    carrying.boards.push_back(extra);
    carrying.rows.push_back({{21, 1, 102}, "Fake", 999999, 20260601});
    std::ofstream(keep / "carrying.twl") << league_packet_write(carrying, secret("m1"));
    // And a packet of its own, rightly made, with a day that does not exist.
    league_packet feb31 = own_packet({21, 1, 101}, "Dry Gulch", 1u << 31, {{"Feb31", 7}});
    feb31.rows[0].date = 20260231;
    std::ofstream(keep / "feb31.twl") << league_packet_write(feb31, secret("m1"));
    queue_for_hub("m1", keep / "forged.twl");
    queue_for_hub("m1", keep / "carrying.twl");
    queue_for_hub("m1", keep / "feb31.twl");
    poll("m1");
    maint("hub");
    EXPECT_TRUE(has(table("hub"), "Cody@Mesa Verde=10"));
    EXPECT_FALSE(has(table("hub"), "Fake@Mesa Verde=999999"));
    EXPECT_EQ(files("hub", "leaguebad"), (rows{"carrying.twl", "feb31.twl", "forged.twl"}));
    EXPECT_NE(log_of("hub").find("set aside feb31.twl: line 10: a 'p' line that is not valid"),
              std::string::npos) << log_of("hub");
    EXPECT_EQ(read_file(fs::path(b["hub"].dir) / "league.html").find("2026-02-31"), std::string::npos);
    EXPECT_NE(log_of("hub").find("set aside forged.twl: its MAC does not verify with the secret "
                                 "of 21:1/102"), std::string::npos) << log_of("hub");
    EXPECT_NE(log_of("hub").find("set aside carrying.twl: a board's packet must name the sending "
                                 "board, and it alone"), std::string::npos) << log_of("hub");

    // m2's count gone wrong (a table restored by hand): the hub passes over its later packets
    // until the hub's sysop forgets the board; then its next packet is taken.
    const fs::path keep2 = fs::path(b["m2"].dir) / "kept";
    fs::create_directories(keep2);
    std::ofstream(keep2 / "huge.twl")
        << league_packet_write(own_packet({21, 1, 102}, "Mesa Verde", 9223372036854775807ull,
                                          {{"Cody", 5}}), secret("m2"));
    queue_for_hub("m2", keep2 / "huge.twl");
    poll("m2");
    maint("hub");
    play("m2", "Cody Cole", "g");   // 11
    cycle();
    EXPECT_TRUE(has(table("hub"), "Cody@Mesa Verde=5"));
    EXPECT_NE(log_of("hub").find("from 21:1/102: nothing newer than the league table holds"),
              std::string::npos);
    const run_result forgot = tool({"forget", b["hub"].dir, "21:1/102"});
    EXPECT_EQ(forgot.status, 0) << forgot.output;
    EXPECT_NE(forgot.output.find("forgot 21:1/102"), std::string::npos) << forgot.output;
    cycle();
    for (const char* n : {"hub", "m1", "m2"})
        EXPECT_TRUE(has(table(n), "Cody@Mesa Verde=11")) << n;

    // The clocks of 2038 (past a 32-bit time) and 2100: each night's packets are taken, and
    // every board hears from the others on that day.
    for (const char* day : {"2038-01-19 04:00:00", "2038-01-20 04:00:00", "2038-01-21 04:00:00",
                            "2100-03-01 04:00:00"}) {
        clock = gamefix_fake_clock(day);
        ASSERT_FALSE(clock.empty()) << "libfaketime is missing (Debian package faketime)";
        const size_t before = log_of("hub").size();
        cycle();
        const std::string tonight = log_of("hub").substr(before);
        EXPECT_NE(tonight.find("applied 00010065-00010064-"), std::string::npos) << day << tonight;
        EXPECT_EQ(tonight.find("passed over"), std::string::npos) << day << tonight;
        const int32_t date = std::stoi(std::string(day).substr(0, 4)) * 10000 +
                             std::stoi(std::string(day).substr(5, 2)) * 100 +
                             std::stoi(std::string(day).substr(8, 2));
        for (const char* n : {"hub", "m1", "m2"}) {
            league_view v;
            std::string why;
            ASSERT_TRUE(league_read_view(b[n].dir, &v, &why)) << why;
            ASSERT_EQ(v.boards.size(), 3u) << n;
            for (const league_board_view& bv : v.boards)
                EXPECT_EQ(bv.board.date, date) << n << " hears from " << bv.board.name << " on " << day;
        }
    }
}

TEST_F(league_net, AMemberTakenOffTheHubsListGoesFromEveryBoardAndComesBack)
{
    ASSERT_TRUE(gamefix_add_players(b["hub"].dir, {{"Hal Hub", "Hal", 20}}));
    ASSERT_TRUE(gamefix_add_players(b["m1"].dir, {{"Ann Archer", "Ann", 50}}));
    std::vector<game_player> many;
    for (int i = 0; i < 300; ++i)
        many.push_back({"Rider " + std::to_string(i), "Rider" + std::to_string(i), i});
    ASSERT_TRUE(gamefix_add_players(b["m2"].dir, many));
    cycle();
    ASSERT_EQ(table("m1").size(), 302u);
    play("hub", "Hal Hub", "");   // the callers key 6 is shown to below
    play("m1", "Ann Archer", "");

    // The hub's sysop deletes m2's LeagueMember line; one night later m2 is gone everywhere.
    const fs::path cfg = fs::path(b["hub"].dir) / "WQL.CFG";
    std::string text = read_file(cfg), without;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find("21:1/102") == std::string::npos)
            without += line + "\n";
    std::ofstream(cfg, std::ios::trunc | std::ios::binary) << without;
    cycle();
    const rows left = {"Ann@Dry Gulch=50", "Hal@Hub Corral=20"};
    for (const char* n : {"hub", "m1"}) {
        EXPECT_EQ(table(n), left) << n;
        EXPECT_EQ(listing(n), left) << n;
        EXPECT_EQ(read_file(fs::path(b[n].dir) / "league.html").find("Mesa Verde"), std::string::npos) << n;
    }
    EXPECT_NE(log_of("hub").find("dropped 21:1/102 (Mesa Verde): no LeagueMember line names it "
                                 "(300 player(s))"), std::string::npos) << log_of("hub");
    EXPECT_NE(log_of("m1").find("dropped 21:1/102 (Mesa Verde): the hub no longer names it"),
              std::string::npos) << log_of("m1");

    // Put back, it is in the league again the next night.
    std::ofstream(cfg, std::ios::trunc | std::ios::binary) << text;
    cycle();
    EXPECT_EQ(table("m1").size(), 302u);
}

TEST_F(league_net, AsRootLinksAndFifosInTheLeaguesFoldersAreRefusedAndFilesKeepTheTablesOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a run as root is what this shows";
    board& m1 = b["m1"];
    ASSERT_TRUE(gamefix_add_players(m1.dir, {{"Ann Archer", "Ann", 50}}));
    // The game directory belongs to the BBS's account, not root.
    for (const auto& e : fs::directory_iterator(m1.dir))
        ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    ASSERT_EQ(chmod((fs::path(m1.dir) / "players.dbf").c_str(), 0660), 0);

    const fs::path elsewhere = fs::path(m1.dir) / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, fs::path(m1.dir) / "leagueout");
    fs::create_directory_symlink(elsewhere, fs::path(m1.dir) / "leaguebad");
    ASSERT_EQ(mkfifo((fs::path(m1.dir) / "league.log").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((m1.bk + "/in/a-fifo.twl").c_str(), 0600), 0);
    std::ofstream(m1.bk + "/in/damaged.twl") << "TWLEAGUE 2\n";
    const auto start = std::chrono::steady_clock::now();
    maint("m1");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(m1.bk + "/out/00010064.flo"));
    EXPECT_TRUE(fs::exists(m1.bk + "/in/damaged.twl"));   // nowhere safe to move it to

    // The links and the FIFO gone, a root run makes every league file the players table's.
    for (const char* f : {"leagueout", "leaguebad", "league.log"})
        fs::remove(fs::path(m1.dir) / f);
    maint("m1");
    for (const char* f : {"league.dbf", "league.cdx", "league.lck", "league.log", "leagueout",
                          "leaguebad"}) {
        struct stat st;
        ASSERT_EQ(lstat((fs::path(m1.dir) / f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_uid, 65534u) << f;
        EXPECT_EQ(st.st_gid, 65534u) << f;
        EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0770u : 0660u) << f;
    }
    for (const auto& e : fs::directory_iterator(fs::path(m1.dir) / "leagueout")) {
        struct stat st;
        ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << e.path();
    }
}

// The same league with a third member: four boards.
struct league_net4 : league_net {
    league_net4() { count = 4; }
};

TEST_F(league_net4, ASeasonStartedByTheHubReachesEveryBoardWithItsChampions)
{
    ASSERT_TRUE(gamefix_add_players(b["hub"].dir, {{"Hal Hub", "Hal", 20}}));
    ASSERT_TRUE(gamefix_add_players(b["m1"].dir, {{"Ann Archer", "Ann", 50}}));
    ASSERT_TRUE(gamefix_add_players(b["m2"].dir, {{"Cody Cole", "Cody", 10}}));
    ASSERT_TRUE(gamefix_add_players(b["m3"].dir, {{"Red Ryder", "Red", 30}}));
    cycle();
    for (const char* n : {"hub", "m1", "m2", "m3"})
        ASSERT_EQ(table(n).size(), 4u) << n;

    const run_result started = tool({"new-season", b["hub"].dir});
    EXPECT_EQ(started.status, 0) << started.output;
    EXPECT_NE(started.output.find("season 2 started; champions of season 1: 1. Ann (Dry Gulch) 50, "
                                  "2. Red (Red Rock) 30, 3. Hal (Hub Corral) 20"),
              std::string::npos) << started.output;
    const run_result refused = tool({"new-season", b["m1"].dir});
    EXPECT_EQ(refused.status, 1) << refused.output;
    cycle();
    cycle();
    const rows zero = {"Ann@Dry Gulch=0", "Cody@Mesa Verde=0", "Hal@Hub Corral=0", "Red@Red Rock=0"};
    for (const char* n : {"hub", "m1", "m2", "m3"})
        EXPECT_EQ(table(n), zero) << n;

    // Points earned in the new season count from zero on every board; the champions show on
    // key 6's menu and on the page.
    play("m3", "Red Ryder", "gow");   // 3 this season
    play("hub", "Hal Hub", "");       // the callers key 6 is shown to below
    play("m1", "Ann Archer", "");
    play("m2", "Cody Cole", "");
    cycle();
    for (const char* n : {"hub", "m1", "m2", "m3"}) {
        EXPECT_TRUE(has(table(n), "Red@Red Rock=3")) << n;
        const std::string shown = menu(n);
        EXPECT_NE(shown.find("Season 2"), std::string::npos) << n << shown;
        EXPECT_NE(shown.find("Champions of season 1:"), std::string::npos) << n << shown;
        EXPECT_NE(shown.find("1. Ann"), std::string::npos) << n << shown;
        const std::string page = read_file(fs::path(b[n].dir) / "league.html");
        EXPECT_NE(page.find("Champions of season 1"), std::string::npos) << n;
        EXPECT_NE(page.find("<td class=\"name\">Red Rock</td><td>Sysop of m3</td><td>Town of m3</td>"
                            "<td>21:1/103</td>"), std::string::npos) << n << page;
    }
    // Key 6's boards' table ranks Red Rock first (3 points, 1 player); its number then shows
    // that board's players alone.
    // (Each caller has three visits a day: these are the third of m2's and the hub's callers.)
    const std::vector<std::string> boards = key6_rows("m2", "2");
    ASSERT_EQ(boards.size(), 4u) << ::testing::PrintToString(boards);
    EXPECT_EQ(boards[0].substr(0, 11), "1  Red Rock");
    EXPECT_NE(boards[0].find("       1          3           3"), std::string::npos) << boards[0];
    const std::vector<std::string> red = key6_rows("hub", "41\r");
    ASSERT_EQ(red.size(), 1u) << ::testing::PrintToString(red);
    EXPECT_EQ(red[0].substr(0, 22), "Red           Red Rock") << red[0];
}

TEST(LeagueAbsent, ABoardWithoutALeagueMakesNoLeagueFilesAndShowsNoKey6)
{
    play_dir g;
    ASSERT_FALSE(g.path.empty());
    ASSERT_TRUE(play_set_phrases(g.path, kPhrase));
    ASSERT_TRUE(gamefix_add_players(g.path, {{"Sam Sysop", "Sam", 5}}));
    {
        pty_door m;
        ASSERT_TRUE(pty_start(&m, gamefix_door(g.path, {"maint"}, kPlayDay)));
        EXPECT_EQ(pty_wait_exit(&m, 15000), 10);
        EXPECT_NE(m.raw.find("Maintenance complete."), std::string::npos) << m.raw;
        EXPECT_EQ(m.raw.find("League"), std::string::npos) << m.raw;
    }
    for (const char* f : {"league.dbf", "league.cdx", "league.log", "league.lck", "leagueout",
                          "leaguebad", "league.html"})
        EXPECT_FALSE(fs::exists(fs::path(g.path) / f)) << f;

    pty_door d;
    ASSERT_TRUE(play_start(&d, g.path));
    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    EXPECT_FALSE(pty_screen_has(&d, "(6)")) << pty_dump(&d);
    const std::string before = pty_dump(&d);
    ASSERT_TRUE(play_key(&d, "6"));   // no key of the menu: nothing happens
    EXPECT_EQ(pty_dump(&d), before);
    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 10000), 10);
}

TEST(LeagueAbsent, APartLeagueIsNotRunAndTheRunSaysWhatIsMissing)
{
    play_dir g;
    ASSERT_FALSE(g.path.empty());
    std::ofstream(fs::path(g.path) / "WQL.CFG", std::ios::app) << "\nLeagueName Trail League\n"
                                                                  "LeagueHub 21:1/100\n";
    // On a terminal the run's report is on the local console.
    pty_door d;
    ASSERT_TRUE(pty_start(&d, gamefix_door(g.path, {"maint"}, kPlayDay)));
    EXPECT_TRUE(pty_wait_raw(&d, "League not run: LeagueAddress is not given.", 10000)) << d.raw;
    EXPECT_EQ(pty_wait_exit(&d, 10000), 74) << "a league that cannot run fails the run";
    EXPECT_FALSE(fs::exists(fs::path(g.path) / "league.dbf"));
}
