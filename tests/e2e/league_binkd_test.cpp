// The inter-BBS league end to end over real binkd sessions on this machine: a hub and two
// members, each its own game directory and its own binkd on a loopback port with session
// passwords. Callers play on each board, maintenance and polls carry the standings round, and
// every board's league table and league listing end up with all three boards' players. Then the
// faults: a binkd killed mid-transfer, the hub away for a cycle, duplicate and late packets, a
// packet from outside the league and a damaged one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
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
        kill(-pid, sig);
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
        // The group's session children go with it.
        kill(-pid, SIGKILL);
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

    void SetUp() override
    {
        binkd = binkd_path();
        if (binkd.empty())
            GTEST_SKIP() << "binkd is not installed (Debian's binkd package): the league's "
                            "end-to-end test cannot run here";
        const run_result v = run_detached({binkd, "-v"}, "", 10000);
        if (v.output.find("inkd") == std::string::npos)
            GTEST_SKIP() << "binkd cannot run here: " << v.output;

        const char* names[] = {"hub", "m1", "m2"};
        const char* addrs[] = {"21:1/100", "21:1/101", "21:1/102"};
        for (int i = 0; i < 3; ++i) {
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
                << "LeagueBoard    " << (n == "hub" ? "Hub Corral" : n == "m1" ? "Dry Gulch" : "Mesa Verde")
                << "\nLeagueAddress  " << x.addr << "\nLeagueHub      21:1/100\n"
                << "LeagueOutbound " << x.bk << "/out\nLeagueInbound  " << x.bk << "/in\n"
            << "LeagueSysop    Sysop of " << n << "\nLeagueLocation Town of " << n << "\n";
            if (n == "hub")
                cfg << "LeagueMember   21:1/101 " << secret("m1") << "\nLeagueMember   21:1/102 "
                    << secret("m2") << "\n";
            else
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
            c << "node " << o.addr << "@league 127.0.0.1:" << o.port << " pw-" << member << "\n";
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
        const run_result r = run_detached({TW_DOOR_BIN, "maint"}, b[n].dir, 30000, {"TZ=UTC"});
        EXPECT_EQ(r.status, 10) << n << "'s maintenance: " << r.output;
    }
    void cycle()
    {
        maint("m1");
        maint("m2");
        poll("m1");
        poll("m2");
        maint("hub");
        poll("m1");
        poll("m2");
        maint("m1");
        maint("m2");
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
    // Enough players on m1 that its packet takes binkd a few seconds at a limited rate.
    std::vector<game_player> many;
    for (int i = 0; i < 1500; ++i)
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

    std::this_thread::sleep_for(std::chrono::milliseconds(3500));   // the flags grow old
    poll("m1");
    EXPECT_EQ(files("hub", "bk/in").size(), 1u);
    EXPECT_TRUE(files("m1", "leagueout").empty());
    maint("hub");
    const std::string hub_log = read_file(fs::path(b["hub"].dir) / "league.log");
    EXPECT_NE(hub_log.find("applied 00010065-00010064-"), std::string::npos) << hub_log;
    EXPECT_EQ(table("hub").size(), 1500u);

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
    EXPECT_EQ(hub.size(), 1501u);
    poll("m1");
    poll("m2");
    maint("m1");
    maint("m2");
    EXPECT_EQ(table("m1"), hub);
    EXPECT_EQ(table("m2"), hub);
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
