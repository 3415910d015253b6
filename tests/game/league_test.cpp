// The league below the door: packets written and read back, the reader refusing what is not a
// whole packet of the league, the keywords checked, and the exchange on real game directories
// (newest standings win, duplicates and late packets change nothing, strangers and damaged
// packets are set aside, a board's own rows are its own, the flow file binkd reads).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "door/config.h"
#include "door/door.h"
#include "league/league.h"
#include "support/gamefix.h"

namespace fs = std::filesystem;

namespace {

const league_addr HUB{21, 1, 100}, M1{21, 1, 101}, M2{21, 1, 102}, STRANGER{21, 1, 999};

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

league_packet board_packet(const league_addr& from, int32_t seq,
                           const std::vector<std::pair<std::string, int32_t>>& players)
{
    league_packet p;
    p.league = "Trail League";
    p.from = from;
    p.from_name = "Board " + std::to_string(from.node);
    p.seq = seq;
    p.date = 20260601;
    p.boards.push_back({from, seq, 20260601, p.from_name});
    for (const auto& [alias, score] : players)
        p.rows.push_back({from, alias, score, 20260530});
    return p;
}

// A valid packet's text with its body changed and the checksum made right again, so that the
// reader's later checks are the ones that must refuse it.
std::string resummed(const std::string& body)
{
    char end[32];
    std::snprintf(end, sizeof end, "end %08x\n", league_crc32(body));
    return body + end;
}

std::string body_of(const std::string& packet)
{
    return packet.substr(0, packet.rfind("end "));
}

}  // namespace

TEST(LeaguePacket, WrittenAndReadBackWhole)
{
    league_packet p = board_packet(M1, 42, {{"Annie", 120}, {"50% \x82t\x01 `x`", 7}});
    p.standings = true;
    p.boards.push_back({M2, 9, 0, "Dry Gulch \xb0 BBS"});
    p.rows.push_back({M2, "Zed", 0, 0});
    const std::string text = league_packet_write(p);
    for (unsigned char c : text)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(c);

    league_packet back;
    std::string why;
    ASSERT_TRUE(league_packet_read(text, &back, &why)) << why;
    EXPECT_EQ(back.league, p.league);
    EXPECT_EQ(back.from, p.from);
    EXPECT_EQ(back.from_name, p.from_name);
    EXPECT_TRUE(back.standings);
    EXPECT_EQ(back.seq, 42);
    ASSERT_EQ(back.boards.size(), 2u);
    EXPECT_EQ(back.boards[1].name, "Dry Gulch \xb0 BBS");
    ASSERT_EQ(back.rows.size(), 3u);
    EXPECT_EQ(back.rows[1].alias, "50% \x82t\x01 `x`");
    EXPECT_EQ(back.rows[1].score, 7);
    EXPECT_EQ(back.rows[2].board, M2);
}

TEST(LeaguePacket, RefusesWhatIsNotAWholePacket)
{
    const std::string good = league_packet_write(board_packet(M1, 42, {{"Annie", 120}}));
    const std::string body = body_of(good);
    std::string flipped = good;
    flipped[good.find("120")] = '9';
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string b = body;
        b.replace(b.find(from), from.size(), to);
        return resummed(b);
    };
    const struct {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"a changed score", flipped, "checksum"},
        {"no end line", body, "cut short"},
        {"cut in the middle", good.substr(0, good.size() / 2), "cut short"},
        {"empty", "", "cut short"},
        {"another version", replaced("TWLEAGUE 1", "TWLEAGUE 2"), "version 2"},
        {"not ours", replaced("TWLEAGUE 1", "PKT 1"), "not a league packet"},
        {"header out of order", replaced("kind board\nseq", "seq"), "expected the 'kind'"},
        {"unknown line", body.empty() ? "" : resummed(body + "x 1\n"), "unknown kind"},
        {"player of no board", resummed(body + "p 21:1/102 5 0 Zed\n"), "does not name"},
        {"board's packet of two boards",
         replaced("b 21:1/101", "b 21:1/102 1 0 Other\nb 21:1/101"), "it alone"},
        {"board after players", resummed(body + "b 21:1/102 1 0 Late\n"), "after the players"},
        {"alias too long", replaced("Annie", std::string(37, 'a')), "not valid"},
        {"bad escape", replaced("Annie", "Ann%4"), "not valid"},
        {"raw high byte", replaced("Annie", "Ann\x82"), "not valid"},
        {"score too big", replaced(" 120 ", " 99999999999 "), "not valid"},
        {"bad date", replaced(" 20260530 ", " 20261340 "), "not valid"},
        {"sequence 0", replaced("seq 42", "seq 0"), "'seq' line"},
        {"a point address", replaced("from 21:1/101", "from 21:1/101.5"), "'from' line"},
        {"oversized", std::string(LEAGUE_PACKET_MAX + 1, 'x'), "larger"},
    };
    for (const auto& c : cases) {
        league_packet p;
        std::string why;
        EXPECT_FALSE(league_packet_read(c.text, &p, &why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

TEST(LeagueConfig, AbsentByDefaultAndCheckedAsAWhole)
{
    league_reset();
    EXPECT_FALSE(league_any());
    EXPECT_FALSE(league_keyword("Insider", "Trail Boss"));
    EXPECT_FALSE(league_any());

    const char* const base[][2] = {{"leaguename", "Trail League"},
                                   {"LEAGUEADDRESS", "21:1/100@league"},
                                   {"LeagueHub", "21:1/100"},
                                   {"LeagueMember", "21:1/101"},
                                   {"LeagueMember", "21:1/100"},   // the hub itself: not a member
                                   {"LeagueOutbound", "/var/spool/ftn/outb"},
                                   {"LeagueInbound", "/var/spool/ftn/inb"}};
    for (const auto& kv : base)
        EXPECT_TRUE(league_keyword(kv[0], kv[1]));
    league_setup s;
    std::string why;
    ASSERT_TRUE(league_check(league_cfg, &s, &why)) << why;
    EXPECT_TRUE(s.is_hub);
    EXPECT_EQ(s.self, HUB);
    ASSERT_EQ(s.members.size(), 1u);
    EXPECT_EQ(s.members[0], M1);
    EXPECT_EQ(s.board, "21:1/100");   // no LeagueBoard: the address stands for the name

    const std::string long_name(61, 'n');
    const struct {
        const char* keyword;
        const char* value;
        const char* reason;
    } faults[] = {
        {"LeagueInbound", "", "LeagueInbound is not given"},
        {"LeagueAddress", "21:1", "LeagueAddress '21:1'"},
        {"LeagueHub", "0:1/100", "LeagueHub '0:1/100'"},
        {"LeagueMember", "1/101", "LeagueMember '1/101'"},
        {"LeagueName", long_name.c_str(), "longer than 60"},
    };
    for (const auto& f : faults) {
        const league_settings saved = league_cfg;
        league_keyword(f.keyword, f.value);
        EXPECT_FALSE(league_check(league_cfg, &s, &why)) << f.keyword;
        EXPECT_NE(why.find(f.reason), std::string::npos) << why;
        league_cfg = saved;
    }
    league_reset();
}

// The table tool reads the league's keywords from the file itself, the door through its own
// configuration reader: the same bytes must give both the same settings.
TEST(LeagueConfig, TheToolReadsTheFileAsTheDoorDoes)
{
    const std::string over(300, 'x');
    const struct {
        const char* what;
        std::string text;
    } files[] = {
        {"a DOS end-of-file byte after the last value",
         "LeagueName Trail League\r\nLeagueInbound /var/in\x1a"},
        {"a line past 256 characters", "LeagueOutbound /o/" + over + "\nLeagueHub 21:1/100\n"},
        {"comments, blanks and a NUL", "; LeagueMember 21:1/1\n  LeagueHub\t21:1/100 ; hub\n"
                                       "LeagueBoard Dusty" + std::string(1, '\0') + "Gulch\n"},
    };
    const std::string dir = fs::temp_directory_path() / ("tw-leaguecfg-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto saved_extra = dk_control.dk_config_extra;
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        write_file(dir + "/WQL.CFG", f.text);
        league_reset();
        std::string why;
        ASSERT_TRUE(league_read_config(dir + "/WQL.CFG", &why)) << why;
        const league_settings tool = league_cfg;

        league_reset();
        dk_control.dk_config_extra = [](const char* k, const char* v) { league_keyword(k, v); };
        dk_config_parse(f.text.data(), f.text.size(), 0);
        const league_settings& door = league_cfg;
        EXPECT_EQ(tool.name, door.name);
        EXPECT_EQ(tool.board, door.board);
        EXPECT_EQ(tool.hub_text, door.hub_text);
        EXPECT_EQ(tool.outbound, door.outbound);
        EXPECT_EQ(tool.inbound, door.inbound);
        EXPECT_EQ(tool.member_text, door.member_text);
    }
    // What the door reads, spelled out for the cases above.
    EXPECT_EQ(league_cfg.board, "Dusty Gulch");
    EXPECT_EQ(league_cfg.hub_text, "21:1/100");
    EXPECT_TRUE(league_cfg.member_text.empty());
    write_file(dir + "/WQL.CFG", files[0].text);
    std::string why;
    ASSERT_TRUE(league_read_config(dir + "/WQL.CFG", &why));
    EXPECT_EQ(league_cfg.inbound, "/var/in");
    write_file(dir + "/WQL.CFG", files[1].text);
    league_reset();
    ASSERT_TRUE(league_read_config(dir + "/WQL.CFG", &why));
    EXPECT_EQ(league_cfg.outbound.size(), 256u - std::string("LeagueOutbound ").size());
    EXPECT_EQ(league_cfg.hub_text, "21:1/100");
    dk_control.dk_config_extra = saved_extra;
    league_reset();
    fs::remove_all(dir);
}

namespace {

// A board's game directory with its own binkd directories, set up for the league.
struct board {
    std::string dir;
    league_setup s;
    explicit board(const league_addr& self, bool hub)
    {
        std::string why;
        dir = gamefix_copy("Sam Sysop", &why);
        fs::create_directories(fs::path(dir) / "bk/out");
        fs::create_directories(fs::path(dir) / "bk/in");
        s.name = "Trail League";
        s.self = self;
        s.board = "Board " + std::to_string(self.node);
        s.hub = HUB;
        s.is_hub = hub;
        if (hub)
            s.members = {M1, M2};
        s.outbound = dir + "/bk/out";
        s.inbound = dir + "/bk/in";
    }
    ~board() { gamefix_remove(dir); }
    void arrive(const std::string& name, const std::string& text)
    {
        write_file(fs::path(s.inbound) / name, text);
    }
    league_result run()
    {
        league_result r;
        std::string why;
        EXPECT_TRUE(league_exchange(dir, s, &r, &why)) << why;
        return r;
    }
    // The league table's players of one board, "alias=score" in record order.
    std::vector<std::string> rows_of(const league_addr& b)
    {
        std::vector<std::string> out;
        std::vector<league_standing> rows;
        std::string why;
        EXPECT_TRUE(league_read_standings(dir, &rows, &why)) << why;
        for (const league_standing& r : rows)
            if (r.board == b)
                out.push_back(r.alias + "=" + std::to_string(r.score));
        return out;
    }
    std::vector<std::string> files(const std::string& sub)
    {
        std::vector<std::string> names;
        if (fs::exists(fs::path(dir) / sub))
            for (const auto& e : fs::directory_iterator(fs::path(dir) / sub))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

using rows = std::vector<std::string>;

}  // namespace

TEST(LeagueExchange, HubTakesTheNewestStandingsOnceAndSetsAsideStrangers)
{
    board hub(HUB, true);
    ASSERT_FALSE(hub.dir.empty());
    ASSERT_TRUE(gamefix_add_players(hub.dir, {{"Hal Hub", "Hal", 30}}));
    const std::string m1_new = league_packet_write(board_packet(M1, 10, {{"Annie", 50}}));
    hub.arrive("a-new.twl", m1_new);
    hub.arrive("a-new.twl.1", m1_new);   // binkd's name for a second file of the same name
    hub.arrive("c-old.twl", league_packet_write(board_packet(M1, 5, {{"Annie", 999}})));
    hub.arrive("d-stranger.twl", league_packet_write(board_packet(STRANGER, 11, {{"Eve", 1}})));
    std::string damaged = league_packet_write(board_packet(M2, 3, {{"Bo", 5}}));
    damaged[damaged.find("Bo")] = 'X';
    hub.arrive("e-damaged.twl", damaged);
    hub.arrive("notes.txt", "not a league packet, and not ours to touch");

    league_result r = hub.run();
    EXPECT_EQ(r.applied, 1);
    EXPECT_EQ(r.stale, 2);
    EXPECT_EQ(r.set_aside, 2);
    EXPECT_EQ(r.queued, 2);
    EXPECT_EQ(hub.rows_of(M1), rows{"Annie=50"});
    EXPECT_EQ(hub.rows_of(HUB), rows{"Hal=30"});
    EXPECT_TRUE(hub.rows_of(STRANGER).empty());
    EXPECT_TRUE(hub.rows_of(M2).empty());
    EXPECT_EQ(hub.files("bk/in"), (rows{"notes.txt"}));
    EXPECT_EQ(hub.files("leaguebad"), (rows{"d-stranger.twl", "e-damaged.twl"}));
    const std::string log = read_file(fs::path(hub.dir) / "league.log");
    EXPECT_NE(log.find("set aside d-stranger.twl: it comes from 21:1/999, which is not a member"),
              std::string::npos) << log;
    EXPECT_NE(log.find("set aside e-damaged.twl: the checksum does not match"), std::string::npos)
        << log;

    // Each member's flow file names its own packet by full path, to be deleted once sent, and
    // the packet carries the whole league.
    for (const league_addr& m : {M1, M2}) {
        const std::string flow = read_file(fs::path(hub.s.outbound) / league_flow_name(m));
        ASSERT_EQ(flow.substr(0, 2), "^/") << flow;
        ASSERT_EQ(flow.back(), '\n');
        league_packet p;
        std::string why;
        ASSERT_TRUE(league_packet_read(read_file(flow.substr(1, flow.size() - 2)), &p, &why)) << why;
        EXPECT_TRUE(p.standings);
        EXPECT_EQ(p.from, HUB);
        EXPECT_EQ(p.rows.size(), 2u);
    }

    // A run later with the same packets again, and one out of order: nothing moves twice.
    hub.arrive("f-again.twl", m1_new);
    hub.arrive("g-newer.twl", league_packet_write(board_packet(M1, 12, {{"Annie", 70}})));
    hub.arrive("h-between.twl", league_packet_write(board_packet(M1, 11, {{"Annie", 60}})));
    r = hub.run();
    EXPECT_EQ(r.applied, 1);
    EXPECT_EQ(r.stale, 2);
    EXPECT_EQ(hub.rows_of(M1), rows{"Annie=70"});
    EXPECT_TRUE(gamefix_check(hub.dir).empty());
}

TEST(LeagueExchange, MemberTakesTheHubsLeagueButKeepsItsOwnRows)
{
    board m1(M1, false);
    ASSERT_FALSE(m1.dir.empty());
    ASSERT_TRUE(gamefix_add_players(m1.dir, {{"Ann Archer", "`b r`Annie", 55},
                                             {"Old Timer", "Gone", 99, 2026, 1, 1, 0, 0, 0, 0, true}}));
    league_packet p = board_packet(HUB, 20, {{"Hal", 30}});
    p.standings = true;
    p.boards.push_back({M1, 1900000000, 20260601, "Board 101 as the hub saw it"});
    p.boards.push_back({M2, 7, 20260601, "Board 102"});
    p.rows.push_back({M1, "Annie", 1, 0});
    p.rows.push_back({M2, "Bo", 40, 20260531});
    m1.arrive("hub.twl", league_packet_write(p));
    m1.arrive("from-m2.twl", league_packet_write(board_packet(M2, 8, {{"Bo", 41}})));

    league_result r = m1.run();
    EXPECT_EQ(r.applied, 1);
    EXPECT_EQ(r.set_aside, 1);   // members take packets from the hub alone
    EXPECT_EQ(m1.rows_of(HUB), rows{"Hal=30"});
    EXPECT_EQ(m1.rows_of(M2), rows{"Bo=40"});
    // Its own rows come from its players table (markup gone, deleted players left out).
    EXPECT_EQ(m1.rows_of(M1), rows{"Annie=55"});

    // The packet it queued for the hub is its own board alone, under a rising count.
    const std::string flow = read_file(fs::path(m1.s.outbound) / league_flow_name(HUB));
    league_packet sent;
    std::string why;
    ASSERT_TRUE(league_packet_read(read_file(flow.substr(1, flow.size() - 2)), &sent, &why)) << why;
    EXPECT_FALSE(sent.standings);
    ASSERT_EQ(sent.rows.size(), 1u);
    EXPECT_EQ(sent.rows[0].alias, "Annie");
    m1.run();
    const std::string flow2 = read_file(fs::path(m1.s.outbound) / league_flow_name(HUB));
    ASSERT_GT(flow2.size(), flow.size());
    league_packet next;
    ASSERT_TRUE(league_packet_read(read_file(flow2.substr(flow.size() + 1,
                                                          flow2.size() - flow.size() - 2)),
                                   &next, &why)) << why;
    EXPECT_GT(next.seq, sent.seq);
}

TEST(LeagueExchange, LeavesTheFlowFileAloneWhileBinkdIsBusyWithTheNode)
{
    board m1(M1, false);
    ASSERT_FALSE(m1.dir.empty());
    write_file(fs::path(m1.s.outbound) / "00010064.bsy", "4242\n");
    league_result r = m1.run();
    EXPECT_EQ(r.queued, 0);
    EXPECT_FALSE(fs::exists(fs::path(m1.s.outbound) / league_flow_name(HUB)));
    EXPECT_TRUE(m1.files("leagueout").empty());
    EXPECT_TRUE(fs::exists(fs::path(m1.s.outbound) / "00010064.bsy"));
    ASSERT_FALSE(r.lines.empty());
    EXPECT_NE(r.lines.back().find("binkd is busy with 21:1/100"), std::string::npos);
}
