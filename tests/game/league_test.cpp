// The league below the door: packets written and read back, the reader refusing what is not a
// whole, authenticated packet of the league, the calendar, the keywords checked, and the
// exchange on real game directories (newest standings win, duplicates and late packets change
// nothing, strangers, forgeries and damaged packets are set aside, membership and seasons as the
// hub decides, binkd's busy flags, the league's folders as links and FIFOs).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
const std::string K1 = "secret-of-m1-0123456789", K2 = "secret-of-m2-9876543210";
const std::vector<league_link> kHubLinks = {{M1, K1}, {M2, K2}};
// The last date the reader is to accept, one day after the 20260601 that the test packets carry:
// 20260602 passes and 20260603 is refused.
constexpr int32_t kLatest = 20260602;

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

// The count of players is 2 whatever rows the packet later gets, so the packets with one or seven
// rows also show that the reader does not hold this number against the rows.
league_board board_line(const league_addr& a, uint64_t seq, const std::string& name)
{
    league_board b;
    b.addr = a;
    b.seq = seq;
    b.date = 20260601;
    b.players = 2;
    b.name = name;
    b.sysop = "Sam Sysop";
    b.location = "Tucson, AZ";
    return b;
}

// Builds what a board sends about itself: one count serves both the packet and its board line, and
// every row belongs to the sender. standings is left at its default, so a test that plays the hub
// has to set it.
league_packet board_packet(const league_addr& from, uint64_t seq,
                           const std::vector<std::pair<std::string, int64_t>>& players)
{
    league_packet p;
    p.league = "Trail League";
    p.from = from;
    p.from_name = "Board " + std::to_string(from.node);
    p.seq = seq;
    p.date = 20260601;
    p.boards.push_back(board_line(from, seq, p.from_name));
    for (const auto& [alias, score] : players)
        p.rows.push_back({from, alias, score, 20260530});
    return p;
}

// A valid packet's text with its body changed and the MAC made right again, so that the
// reader's later checks are the ones that must refuse it.
std::string remac(const std::string& body, const std::string& secret = K1)
{
    return body + league_mac_line(body, secret);
}

std::string body_of(const std::string& packet)
{
    // The cut is at the last "mac ", so the body keeps its final newline and a test can append
    // more lines before remac() closes it again.
    return packet.substr(0, packet.rfind("mac "));
}

}  // namespace

TEST(LeaguePacket, WrittenAndReadBackWhole)
{
    // The count lies a little under 2^63 - 1, and the second alias holds a percent sign, a byte
    // above 0x7f, spaces and backquotes, which a careless line format would mangle. The escape
    // \x82 ends before the t because t is not a hex digit.
    league_packet p = board_packet(M1, 9000000000000000000ull, {{"Annie", 120}, {"50% \x82t `x`", 7}});
    p.standings = true;
    p.season = {12, 20260501};
    p.boards.push_back(board_line(M2, 9, "Dry Gulch \x82 BBS"));
    p.boards.back().sysop = "";
    // The empty sysop and the literal dash must both come back as they were. A writer that put a
    // dash for an empty field and left a real dash as it is would make the two alike.
    p.boards.back().location = "-";
    p.rows.push_back({M2, "Zed", 2147483647, 0});
    p.champions.push_back({1, M2, 300, "Dry Gulch", "Zed"});
    const std::string text = league_packet_write(p, K1);
    // The loop variable is unsigned because plain char may be signed, and byte 0x82 would then be
    // reported as -126 instead of 130.
    for (unsigned char c : text)
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << int(c);
    EXPECT_EQ(text.find(K1), std::string::npos);

    league_packet back;
    std::string why;
    // One link is enough although the packet also names M2, since the sender's secret covers the
    // whole text. Other boards are accepted here because standings is set; a board's own packet
    // may not carry them.
    ASSERT_TRUE(league_packet_read(text, {{M1, K1}}, kLatest, &back, &why)) << why;
    EXPECT_EQ(back.league, p.league);
    EXPECT_EQ(back.from, p.from);
    EXPECT_EQ(back.from_name, p.from_name);
    EXPECT_TRUE(back.standings);
    EXPECT_EQ(back.seq, 9000000000000000000ull);
    EXPECT_EQ(back.season.number, 12u);
    EXPECT_EQ(back.season.start, 20260501);
    ASSERT_EQ(back.boards.size(), 2u);
    EXPECT_EQ(back.boards[0].location, "Tucson, AZ");
    EXPECT_EQ(back.boards[0].players, 2);
    EXPECT_EQ(back.boards[1].name, "Dry Gulch \x82 BBS");
    EXPECT_EQ(back.boards[1].sysop, "");
    EXPECT_EQ(back.boards[1].location, "-");
    ASSERT_EQ(back.rows.size(), 3u);
    EXPECT_EQ(back.rows[1].alias, "50% \x82t `x`");
    EXPECT_EQ(back.rows[2].score, 2147483647);
    ASSERT_EQ(back.champions.size(), 1u);
    EXPECT_EQ(back.champions[0].alias, "Zed");
    EXPECT_EQ(back.champions[0].board, M2);
}

TEST(LeaguePacket, RefusesWhatIsNotAWholeAuthenticatedPacket)
{
    const std::string good = league_packet_write(board_packet(M1, 42, {{"Annie", 120}}), K1);
    const std::string body = body_of(good);
    // Turns 120 into 920 and leaves the old MAC line in place, so this case fails at the MAC
    // itself, unlike those made by replaced().
    std::string flipped = good;
    flipped[good.find("120")] = '9';
    // Swaps the first occurrence in the body and adds a fitting MAC. The text sought must be
    // there: find() would otherwise give npos and replace() would throw out_of_range.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string b = body;
        b.replace(b.find(from), from.size(), to);
        return remac(b);
    };
    // Each case names a piece of the expected reason, so a packet refused at the wrong check still
    // fails the test. Numeric limits are tried one step past: 2147483648 is INT32_MAX + 1 and
    // 9223372036854775808 is 2^63.
    const struct {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"a changed score", flipped, "MAC does not verify"},
        {"made with another link's secret", league_packet_write(board_packet(M1, 42, {}), K2),
         "MAC does not verify"},
        {"from a board with no link", league_packet_write(board_packet(STRANGER, 4, {}), K1),
         "it comes from 21:1/999"},
        {"no MAC line", body, "cut short"},
        {"cut in the middle", good.substr(0, good.size() / 2), "cut short"},
        {"empty", "", "not a league packet"},
        {"version 1", "TWLEAGUE 1\nleague Trail League\nend 00000000\n", "version 1"},
        {"not ours", replaced("TWLEAGUE 2", "PKT 2"), "not a league packet"},
        {"header out of order", replaced("kind board\nseq", "seq"), "expected the 'kind'"},
        {"unknown line", remac(body + "x 1\n"), "unknown kind"},
        {"player of no board", remac(body + "p 21:1/102 5 0 Zed\n"), "does not name"},
        {"board's packet of two boards",
         replaced("b 21:1/101", "b 21:1/102 1 0 0 Other - -\nb 21:1/101"), "it alone"},
        {"board after players", remac(body + "b 21:1/102 1 0 0 Late - -\n"), "after the players"},
        {"alias longer than the prompt takes", replaced("Annie", "Annie%20Oakleys"), "not valid"},
        {"alias byte the prompt refuses", replaced("Annie", "Ann{e"), "not valid"},
        {"alias of a control byte", replaced("Annie", "Ann%01e"), "not valid"},
        {"bad escape", replaced("Annie", "Ann%4"), "not valid"},
        {"score above the game's", replaced(" 120 ", " 2147483648 "), "not valid"},
        {"negative score", replaced(" 120 ", " -1 "), "not valid"},
        {"February 31st", replaced(" 20260530 ", " 20260231 "), "not valid"},
        {"February 29th of a common year", replaced(" 20260530 ", " 20270229 "), "not valid"},
        {"a date after tomorrow", replaced(" 20260530 ", " 20260603 "), "not valid"},
        {"month 13", replaced(" 20260530 ", " 20261301 "), "not valid"},
        {"count 0", replaced("seq 42", "seq 0"), "'seq' line"},
        {"count past 63 bits", replaced("seq 42", "seq 9223372036854775808"), "'seq' line"},
        {"a point address", replaced("from 21:1/101", "from 21:1/101.5"), "sender"},
        {"another board's line alone", remac(body.substr(0, body.find("b 21:1/101")) +
                                              "b 21:1/102 42 20260601 2 Board - -\n"),
         "it alone"},
        {"oversized", std::string(LEAGUE_PACKET_MAX + 1, 'x'), "larger"},
    };
    for (const auto& c : cases) {
        league_packet p;
        std::string why;
        EXPECT_FALSE(league_packet_read(c.text, kHubLinks, kLatest, &p, &why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
    // Tomorrow is not after tomorrow, and a leap day is a day.
    for (const char* date : {" 20260602 ", " 20240229 "}) {
        league_packet p;
        std::string why;
        EXPECT_TRUE(league_packet_read(replaced(" 20260530 ", date), kHubLinks, kLatest, &p, &why))
            << date << ": " << why;
    }
}

TEST(LeagueCalendar, RealDaysAndTheirSuccessorsToTheYear9999)
{
    // Dates are yyyymmdd numbers, so 10101 is 1 January of year 1. 20000229 is real because 2000
    // divides by 400, and 20380120 lies just past the last day a signed 32-bit time_t can hold.
    for (int32_t d : {20260228, 20240229, 20000229, 20380119, 20380120, 21000228, 99991231, 10101})
        EXPECT_TRUE(league_real_date(d)) << d;
    // 2100 and 1900 divide by 100 but not by 400, so neither has a 29 February. 100000101 would be
    // in year 10000, past the end of the range.
    for (int32_t d : {20260229, 21000229, 19000229, 20260431, 20260001, 20261301, 20260100, 0,
                      100000101})
        EXPECT_FALSE(league_real_date(d)) << d;
    // From 28 February one day leads to the 29th in 2024 but to 1 March in 2100. At the top the
    // sum holds: 99991231 plus 5 days is still 99991231, not a date with a five-digit year.
    const struct {
        int32_t from;
        int days;
        int32_t to;
    } steps[] = {{20380119, 1, 20380120}, {20380119, 2, 20380121}, {20991231, 1, 21000101},
                 {21000228, 1, 21000301}, {20240228, 1, 20240229}, {20260525, 7, 20260601},
                 {20261231, 365, 20271231}, {99991230, 1, 99991231}, {99991231, 5, 99991231}};
    for (const auto& s : steps)
        EXPECT_EQ(league_add_days(s.from, s.days), s.to) << s.from << " + " << s.days;
}

TEST(LeagueConfig, AbsentByDefaultAndCheckedAsAWhole)
{
    // The keywords are stored in the global league_cfg, which other tests use too, so it is
    // cleared both before and after.
    league_reset();
    EXPECT_FALSE(league_any());
    EXPECT_FALSE(league_keyword("Insider", "Trail Boss"));
    EXPECT_FALSE(league_any());

    // The extra blanks between address and secret must not end up in the secret. The table below
    // keeps a pointer into this string, so the string has to live as long as the table.
    const std::string member_line = "21:1/101   " + K1;
    // Keywords match whatever their letter case, and the @league suffix is accepted without
    // becoming part of the address compared later. LeagueMember adds a line each time instead of
    // replacing the one before.
    const char* const base[][2] = {{"leaguename", "Trail League"},
                                   {"LEAGUEADDRESS", "21:1/100@league"},
                                   {"LeagueHub", "21:1/100"},
                                   {"LeagueMember", member_line.c_str()},
                                   {"LeagueMember", "21:1/100"},   // the hub itself: not a member
                                   {"LeagueOutbound", "/var/spool/ftn/outb"},
                                   {"LeagueInbound", "/var/spool/ftn/inb"},
                                   {"LeagueSeason", "14 days"}};
    for (const auto& kv : base)
        EXPECT_TRUE(league_keyword(kv[0], kv[1]));
    league_setup s;
    std::string why;
    // league_keyword() stores the values, and league_check() judges them together and fills s. The
    // board counts as the hub because LeagueAddress and LeagueHub give the same address.
    ASSERT_TRUE(league_check(league_cfg, &s, &why)) << why;
    EXPECT_TRUE(s.is_hub);
    EXPECT_EQ(s.self, HUB);
    ASSERT_EQ(s.members.size(), 1u);
    EXPECT_EQ(s.members[0].addr, M1);
    EXPECT_EQ(s.members[0].secret, K1);
    EXPECT_EQ(s.board, "21:1/100");   // no LeagueBoard: the address stands for the name
    EXPECT_EQ(s.season.kind, league_schedule::DAYS);
    EXPECT_EQ(s.season.days, 14);
    EXPECT_EQ(s.busy_seconds, 12 * 3600);

    const std::string long_name(61, 'n');
    // The secret here has 12 characters, which is too few. Its text is easy to recognise, so the
    // loop can make sure that no message repeats it.
    const std::string short_secret = "21:1/102 tooshort" + std::string(4, 'x');
    const struct {
        const char* keyword;
        const char* value;
        const char* reason;
    } faults[] = {
        {"LeagueInbound", "", "LeagueInbound is not given"},
        {"LeagueAddress", "21:1", "LeagueAddress '21:1'"},
        {"LeagueHub", "0:1/100", "LeagueHub '0:1/100'"},
        {"LeagueMember", "1/101", "LeagueMember '1/101'"},
        {"LeagueMember", "21:1/102", "LeagueMember 21:1/102 needs a secret"},
        {"LeagueMember", short_secret.c_str(), "LeagueMember 21:1/102 needs a secret"},
        {"LeagueMember", member_line.c_str(), "given twice"},
        {"LeagueKey", K2.c_str(), "LeagueKey is for a member"},
        {"LeagueName", long_name.c_str(), "longer than 60"},
        {"LeagueSeason", "fortnightly", "LeagueSeason 'fortnightly'"},
        {"LeagueSeason", "0 days", "LeagueSeason '0 days'"},
        {"LeagueBusyHours", "0", "LeagueBusyHours '0'"},
    };
    // Each fault is laid over the good settings and taken off again, so that the message can come
    // from that fault alone. LeagueMember lines add up, and one left behind would make the next
    // cases fail for its own reason.
    for (const auto& f : faults) {
        const league_settings saved = league_cfg;
        league_keyword(f.keyword, f.value);
        EXPECT_FALSE(league_check(league_cfg, &s, &why)) << f.keyword;
        EXPECT_NE(why.find(f.reason), std::string::npos) << why;
        EXPECT_EQ(why.find("tooshort"), std::string::npos) << why;
        EXPECT_EQ(why.find(K2), std::string::npos) << why;
        league_cfg = saved;
    }

    // A member needs its link's secret, and has no seasons of its own.
    league_keyword("LeagueAddress", "21:1/101");
    // Changing the address alone turns the hub into a member, as LeagueHub still says 21:1/100;
    // the leftover LeagueMember lines are no fault. Faults come out one at a time: first the
    // missing key, then, once it is given, the season.
    EXPECT_FALSE(league_check(league_cfg, &s, &why));
    EXPECT_NE(why.find("LeagueKey is not given"), std::string::npos) << why;
    league_keyword("LeagueKey", K1.c_str());
    EXPECT_FALSE(league_check(league_cfg, &s, &why));
    EXPECT_NE(why.find("LeagueSeason is for the hub"), std::string::npos) << why;
    // An empty value puts a setting back to not given, as it does for LeagueInbound among the
    // faults.
    league_keyword("LeagueSeason", "");
    league_keyword("LeagueBusyHours", "2");
    ASSERT_TRUE(league_check(league_cfg, &s, &why)) << why;
    EXPECT_FALSE(s.is_hub);
    EXPECT_EQ(s.key, K1);
    EXPECT_EQ(s.busy_seconds, 7200);
    league_reset();
}

// The table tool reads the league's keywords from the file itself, the door through its own
// configuration reader: the same bytes must give both the same settings.
TEST(LeagueConfig, TheToolReadsTheFileAsTheDoorDoes)
{
    // 300 characters take the line well past 256, where both readers must cut it at the same
    // place.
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
    // The process id in the name keeps two test runs at the same time out of each other's files.
    const std::string dir = fs::temp_directory_path() / ("tw-leaguecfg-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The hook is global, so the old one is kept and put back at the end for the tests that
    // follow.
    const auto saved_extra = dk_control.dk_config_extra;
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        write_file(dir + "/WQL.CFG", f.text);
        league_reset();
        std::string why;
        ASSERT_TRUE(league_read_config(dir + "/WQL.CFG", &why)) << why;
        // This has to be a copy: the door's pass fills the same league_cfg again, and a reference
        // would end up compared with itself.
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
    // league_cfg still holds the door's reading of the last file: the NUL became a space in the
    // board's name, the tab counted as a blank, and the text after the semicolon was dropped from
    // the hub line.
    EXPECT_EQ(league_cfg.hub_text, "21:1/100");
    EXPECT_TRUE(league_cfg.member_text.empty());
    write_file(dir + "/WQL.CFG", files[0].text);
    std::string why;
    ASSERT_TRUE(league_read_config(dir + "/WQL.CFG", &why));
    EXPECT_EQ(league_cfg.inbound, "/var/in");
    write_file(dir + "/WQL.CFG", files[1].text);
    league_reset();
    ASSERT_TRUE(league_read_config(dir + "/WQL.CFG", &why));
    // The 256 characters include the keyword and its blank, 15 in all, which leaves 241 for the
    // path. The surplus is thrown away and not read as a line of its own, and the hub line after
    // it still counts.
    EXPECT_EQ(league_cfg.outbound.size(), 256u - std::string("LeagueOutbound ").size());
    EXPECT_EQ(league_cfg.hub_text, "21:1/100");
    dk_control.dk_config_extra = saved_extra;
    league_reset();
    fs::remove_all(dir);
}

namespace {

// A board's game directory with its own binkd directories, set up for the league.
struct board {
    // The copied game directory, removed by the destructor. A copy of a board would remove the
    // same directory a second time, so boards are passed by reference.
    std::string dir;
    league_setup s;
    // gamefix_copy() reports failure by an empty path, and a constructor cannot use the ASSERT
    // macros, so each test that makes a board checks dir before going on. The setup is filled in
    // directly, without league_keyword() or league_check().
    explicit board(const league_addr& self, bool hub)
    {
        std::string why;
        dir = gamefix_copy("Sam Sysop", &why);
        fs::create_directories(fs::path(dir) / "bk/out");
        fs::create_directories(fs::path(dir) / "bk/in");
        s.name = "Trail League";
        s.self = self;
        s.board = "Board " + std::to_string(self.node);
        s.sysop = "Sysop " + std::to_string(self.node);
        s.location = "Town " + std::to_string(self.node);
        s.hub = HUB;
        s.is_hub = hub;
        // The hub holds one secret for each member, while a member has the single key of its link
        // with the hub, equal to the one the hub lists for it.
        if (hub)
            s.members = kHubLinks;
        else
            s.key = self == M1 ? K1 : K2;
        s.outbound = dir + "/bk/out";
        s.inbound = dir + "/bk/in";
    }
    ~board() { gamefix_remove(dir); }
    // The text is written as given, so a test can drop in damaged or forged packets as well as
    // good ones. It is looked at when run() is next called.
    void arrive(const std::string& name, const std::string& text)
    {
        write_file(fs::path(s.inbound) / name, text);
    }
    // Runs one exchange: it takes in what arrived and queues packets for the links. EXPECT is used
    // because a failed ASSERT returns without a value, which does not compile in a function that
    // must return one.
    league_result run()
    {
        league_result r;
        std::string why;
        EXPECT_TRUE(league_exchange(dir, s, &r, &why)) << why;
        return r;
    }
    // The league table's players of one board, "alias=score" in score order.
    std::vector<std::string> rows_of(const league_addr& b)
    {
        std::vector<std::string> out;
        std::vector<league_standing> rows;
        std::string why;
        EXPECT_TRUE(league_read_standings(dir, &rows, &why)) << why;
        // The rows keep the order that league_read_standings() gives, so comparing them with a
        // list checks the order too.
        for (const league_standing& r : rows)
            if (r.board == b)
                out.push_back(r.alias + "=" + std::to_string(r.score));
        return out;
    }
    league_view view()
    {
        league_view v;
        std::string why;
        EXPECT_TRUE(league_read_view(dir, &v, &why)) << why;
        return v;
    }
    // A folder that does not exist gives an empty list, the same as an empty folder. The names are
    // sorted because directory_iterator promises no order.
    std::vector<std::string> files(const std::string& sub)
    {
        std::vector<std::string> names;
        if (fs::exists(fs::path(dir) / sub))
            for (const auto& e : fs::directory_iterator(fs::path(dir) / sub))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string log() { return read_file(fs::path(dir) / "league.log"); }
    // The newest packet queued for `to`, read with that link's secret.
    league_packet sent_to(const league_addr& to, const std::string& secret)
    {
        const std::string flow = read_file(fs::path(s.outbound) / league_flow_name(to));
        league_packet p;
        std::string why;
        // Each line is ^ and a full path, the newest last. In "^/a\n^/b\n", 8 bytes long, the
        // search back from 6 finds 4, and substr(5, 2) gives /b without its newline. On an empty
        // file size() - 2 wraps round, nothing is found and an empty packet is returned.
        const size_t start = flow.rfind('^', flow.size() - 2);
        EXPECT_NE(start, std::string::npos) << flow;
        if (start == std::string::npos)
            return p;
        // Reads the packet as its receiver would, with this board as the one link. The far latest
        // date keeps a packet dated today from being refused.
        EXPECT_TRUE(league_packet_read(read_file(flow.substr(start + 1, flow.size() - start - 2)),
                                       {{s.self, secret}}, 99991231, &p, &why))
            << why;
        return p;
    }
    // What this board sent the hub last, as it arrives in the hub's inbound.
    void hand_to(board& other, const std::string& name, const std::string& secret)
    {
        // This board must have run before, so that a packet is queued, and the other board takes
        // it in at its own next run(). Writing it again with the same secret puts it under the
        // file name the test wants.
        league_packet p = sent_to(other.s.self, secret);
        other.arrive(name, league_packet_write(p, secret));
    }
};

using rows = std::vector<std::string>;

}  // namespace

TEST(LeagueExchange, HubTakesTheNewestStandingsOnceAndSetsAsideStrangers)
{
    board hub(HUB, true);
    ASSERT_FALSE(hub.dir.empty());
    ASSERT_TRUE(gamefix_add_players(hub.dir, {{"Hal Hub", "Hal", 30}}));
    // Of the five packets, count 10 is applied. The same text again and count 5 are stale,
    // although the older one has the higher score, and the stranger's and the damaged one are set
    // aside. The count decides, not the score.
    const std::string m1_new = league_packet_write(board_packet(M1, 10, {{"Annie", 50}}), K1);
    hub.arrive("a-new.twl", m1_new);
    hub.arrive("a-new.twl.1", m1_new);   // binkd's name for a second file of the same name
    hub.arrive("c-old.twl", league_packet_write(board_packet(M1, 5, {{"Annie", 999}}), K1));
    hub.arrive("d-stranger.twl", league_packet_write(board_packet(STRANGER, 11, {{"Eve", 1}}), K1));
    std::string damaged = league_packet_write(board_packet(M2, 3, {{"Bo", 5}}), K2);
    // The first Bo in the text may be the start of Board 102 and not the player. Either way a byte
    // under the MAC has changed, which is what this case needs.
    damaged[damaged.find("Bo")] = 'X';
    hub.arrive("e-damaged.twl", damaged);
    hub.arrive("notes.txt", "not a league packet, and not ours to touch");

    league_result r = hub.run();
    EXPECT_EQ(r.applied, 1);
    EXPECT_EQ(r.stale, 2);
    EXPECT_EQ(r.set_aside, 2);
    // One packet for each member: M2 gets one too, although nothing it sent was applied.
    EXPECT_EQ(r.queued, 2);
    EXPECT_EQ(hub.rows_of(M1), rows{"Annie=50"});
    EXPECT_EQ(hub.rows_of(HUB), rows{"Hal=30"});
    EXPECT_TRUE(hub.rows_of(STRANGER).empty());
    EXPECT_TRUE(hub.rows_of(M2).empty());
    // The packets leave the inbound whether they were applied, stale or set aside, and the file
    // that is not a packet by its name stays.
    EXPECT_EQ(hub.files("bk/in"), (rows{"notes.txt"}));
    EXPECT_EQ(hub.files("leaguebad"), (rows{"d-stranger.twl", "e-damaged.twl"}));
    const std::string log = hub.log();
    EXPECT_NE(log.find("set aside d-stranger.twl: it comes from 21:1/999"), std::string::npos) << log;
    EXPECT_NE(log.find("set aside e-damaged.twl: its MAC does not verify"), std::string::npos) << log;
    for (const std::string& k : {K1, K2})
        EXPECT_EQ(log.find(k), std::string::npos);


    // Each member's flow file names its own packet by full path, to be deleted once sent, made
    // with that member's secret, and the packet carries the whole league and the boards' details.
    for (const league_link& m : kHubLinks) {
        const std::string flow = read_file(fs::path(hub.s.outbound) / league_flow_name(m.addr));
        ASSERT_EQ(flow.substr(0, 2), "^/") << flow;
        league_packet p = hub.sent_to(m.addr, m.secret);
        EXPECT_TRUE(p.standings);
        EXPECT_EQ(p.from, HUB);
        // The two rows are Hal from the hub's own players table and Annie from M1. A league in
        // which no new season was ever started is in season 1.
        EXPECT_EQ(p.rows.size(), 2u);
        EXPECT_EQ(p.season.number, 1u);
        ASSERT_FALSE(p.boards.empty());
        EXPECT_EQ(p.boards.back().sysop, "Sysop 100");
        EXPECT_EQ(p.boards.back().location, "Town 100");
    }

    // A run later with the same packets again, and one out of order: nothing moves twice.
    hub.arrive("f-again.twl", m1_new);
    // The hub holds count 10 by now. Count 12 is applied and 10 is a repeat, while 11 is stale
    // beside 12 although it is above what the last run stored.
    hub.arrive("g-newer.twl", league_packet_write(board_packet(M1, 12, {{"Annie", 70}}), K1));
    hub.arrive("h-between.twl", league_packet_write(board_packet(M1, 11, {{"Annie", 60}}), K1));
    r = hub.run();
    EXPECT_EQ(r.applied, 1);
    EXPECT_EQ(r.stale, 2);
    EXPECT_EQ(hub.rows_of(M1), rows{"Annie=70"});
    // A board's name with bytes a terminal takes as commands reaches the log and the tool's
    // lines as '?'.
    league_packet odd = board_packet(M2, 4, {{"Bo", 5}});
    odd.boards[0].name = "Mesa\x90Verde";
    hub.arrive("m2-odd.twl", league_packet_write(odd, K2));
    hub.run();
    // Taking M2's link away makes the run report the board by its stored name, which is where the
    // odd byte would come out. The run before this was needed to store that name.
    hub.s.members = {{M1, K1}};
    r = hub.run();
    hub.s.members = kHubLinks;
    ASSERT_FALSE(r.lines.empty());
    EXPECT_NE(r.lines.front().find("dropped 21:1/102 (Mesa?Verde)"), std::string::npos) << r.lines.front();
    EXPECT_NE(hub.log().find("(Mesa?Verde)"), std::string::npos);
    EXPECT_TRUE(gamefix_check(hub.dir).empty());
}

TEST(LeagueExchange, AMemberCannotWriteForAnotherBoardNorFreezeOne)
{
    board hub(HUB, true);
    ASSERT_FALSE(hub.dir.empty());
    hub.arrive("a.twl", league_packet_write(board_packet(M2, 3, {{"Bo", 40}}), K2));
    hub.run();
    ASSERT_EQ(hub.rows_of(M2), rows{"Bo=40"});

    // M1, with its own secret, writes as M2, or as itself carrying M2's rows.
    league_packet as_m2 = board_packet(M2, 2147483647, {{"Fake", 999999}});
    // The secret is chosen by the address the packet claims, so one that says M2 is checked with
    // K2 and fails. Had it been taken, its count of 2147483647 would have made M2's own next
    // packets stale.
    hub.arrive("b-forged.twl", league_packet_write(as_m2, K1));
    league_packet carrying = board_packet(M1, 5, {{"Ann", 1}});
    carrying.boards.push_back(board_line(M2, 2147483647, "Board 102"));
    // The MAC is right and the sender is truthful here, so the second board line must be what
    // refuses it. The whole packet goes, M1's own row included.
    hub.arrive("c-carrying.twl", league_packet_write(carrying, K1));
    league_result r = hub.run();
    EXPECT_EQ(r.set_aside, 2);
    EXPECT_EQ(hub.rows_of(M2), rows{"Bo=40"});
    EXPECT_NE(hub.log().find("set aside b-forged.twl: its MAC does not verify with the secret of 21:1/102"),
              std::string::npos) << hub.log();
    EXPECT_NE(hub.log().find("set aside c-carrying.twl: a board's packet must name the sending board"),
              std::string::npos) << hub.log();

    // A board's own count gone wrong (a hand edit): its later packets are passed over until the
    // hub's sysop forgets the board; then it starts again from a low count.
    hub.arrive("d-huge.twl", league_packet_write(board_packet(M2, 9223372036854775807ull, {{"Bo", 41}}), K2));
    hub.arrive("e-next.twl", league_packet_write(board_packet(M2, 4, {{"Bo", 42}}), K2));
    hub.run();
    EXPECT_EQ(hub.rows_of(M2), rows{"Bo=41"});
    bool found = false;
    std::string why;
    // Forgetting removes the stored count along with the rows, which is why count 5 is accepted
    // afterwards. For a board the league does not hold the call still succeeds, and found is
    // false.
    ASSERT_TRUE(league_forget(hub.dir, M2, &found, &why)) << why;
    EXPECT_TRUE(found);
    EXPECT_TRUE(hub.rows_of(M2).empty());
    hub.arrive("f-again.twl", league_packet_write(board_packet(M2, 5, {{"Bo", 43}}), K2));
    hub.run();
    EXPECT_EQ(hub.rows_of(M2), rows{"Bo=43"});
    ASSERT_TRUE(league_forget(hub.dir, STRANGER, &found, &why)) << why;
    EXPECT_FALSE(found);
}

TEST(LeagueExchange, MemberTakesTheHubsLeagueButKeepsItsOwnRows)
{
    board m1(M1, false);
    ASSERT_FALSE(m1.dir.empty());
    // The alias is stored with markup, and the league must show plain Annie. The deleted player
    // has the higher score, 99, so leaving it in would show in the rows and in the count of
    // players.
    ASSERT_TRUE(gamefix_add_players(m1.dir, {{"Ann Archer", "`b r`Annie", 55},
                                             {"Old Timer", "Gone", 99, 2026, 1, 1, 0, 0, 0, 0, true}}));
    league_packet p = board_packet(HUB, 20, {{"Hal", 30}});
    p.standings = true;
    p.season = {1, 20260501};
    // The hub's view of M1 has Annie at 1 and the count 1900000000. The row must lose to the 55 in
    // M1's own players table, but the count must be heeded, since M1's next packet has to go above
    // it.
    p.boards.push_back(board_line(M1, 1900000000, "Board 101 as the hub saw it"));
    p.boards.push_back(board_line(M2, 7, "Board 102"));
    p.rows.push_back({M1, "Annie", 1, 0});
    p.rows.push_back({M2, "Bo", 40, 20260531});
    m1.arrive("hub.twl", league_packet_write(p, K1));
    m1.arrive("from-m2.twl", league_packet_write(board_packet(M2, 8, {{"Bo", 41}}), K1));

    league_result r = m1.run();
    EXPECT_EQ(r.applied, 1);
    EXPECT_EQ(r.set_aside, 1);   // members take packets from the hub alone
    EXPECT_EQ(m1.rows_of(HUB), rows{"Hal=30"});
    EXPECT_EQ(m1.rows_of(M2), rows{"Bo=40"});
    // Its own rows come from its players table (markup gone, deleted players left out).
    EXPECT_EQ(m1.rows_of(M1), rows{"Annie=55"});

    // The packet it queued for the hub is its own board alone, under a count above the one the
    // hub last took from it, not the clock.
    league_packet sent = m1.sent_to(HUB, K1);
    EXPECT_FALSE(sent.standings);
    ASSERT_EQ(sent.rows.size(), 1u);
    EXPECT_EQ(sent.rows[0].alias, "Annie");
    // 1900000000 + 1: the hub passes over a packet at or below the count it holds, so a member
    // without a count of its own goes on from the hub's figure. Each further run adds 1.
    EXPECT_EQ(sent.seq, 1900000001u);
    EXPECT_EQ(sent.season.number, 1u);
    EXPECT_EQ(sent.boards[0].players, 1);
    m1.run();
    EXPECT_EQ(m1.sent_to(HUB, K1).seq, 1900000002u);

    // The hub's next packet no longer names M2: M2 goes from this board's league.
    p.seq = 21;
    // M2's line and row were pushed last, so these two calls take out M2 alone. The count was
    // raised to 21 because a second packet at 20 would be stale.
    p.boards.pop_back();
    p.rows.pop_back();
    m1.arrive("hub2.twl", league_packet_write(p, K1));
    m1.run();
    EXPECT_TRUE(m1.rows_of(M2).empty());
    EXPECT_NE(m1.log().find("dropped 21:1/102 (Board 102): the hub no longer names it"),
              std::string::npos) << m1.log();
    EXPECT_EQ(m1.view().boards.size(), 2u);
}

TEST(LeagueExchange, TheHubDropsABoardWhoseMemberLineWentAndTakesItBack)
{
    board hub(HUB, true);
    ASSERT_FALSE(hub.dir.empty());
    hub.arrive("a.twl", league_packet_write(board_packet(M2, 3, {{"Bo", 40}, {"Cy", 2}}), K2));
    hub.run();
    ASSERT_EQ(hub.rows_of(M2).size(), 2u);

    // One of the two links is gone, so one packet is queued. The drop happens at the next run
    // without any packet from M2 to set it off.
    hub.s.members = {{M1, K1}};
    league_result r = hub.run();
    EXPECT_TRUE(hub.rows_of(M2).empty());
    EXPECT_EQ(r.queued, 1);
    EXPECT_NE(hub.log().find("dropped 21:1/102 (Board 102): no LeagueMember line names it (2 player(s))"),
              std::string::npos) << hub.log();
    // Leaving M2 out of this packet is how the news travels, since a member drops a board that the
    // hub no longer names.
    const league_packet to_m1 = hub.sent_to(M1, K1);
    for (const league_board& b : to_m1.boards)
        EXPECT_FALSE(b.addr == M2);
    // Its packets are set aside while it is out; back in, its next one is taken.
    hub.arrive("b.twl", league_packet_write(board_packet(M2, 4, {{"Bo", 41}}), K2));
    hub.run();
    EXPECT_TRUE(hub.rows_of(M2).empty());
    // The packet with count 4 was set aside, not held back for M2's return, so the row that
    // appears now is the 42 of count 5.
    hub.s.members = kHubLinks;
    hub.arrive("c.twl", league_packet_write(board_packet(M2, 5, {{"Bo", 42}}), K2));
    hub.run();
    EXPECT_EQ(hub.rows_of(M2), rows{"Bo=42"});
}

TEST(LeagueExchange, ANewSeasonKeepsTheChampionsAndCountsFromZeroOnEveryBoard)
{
    board hub(HUB, true), m1(M1, false);
    ASSERT_FALSE(hub.dir.empty());
    ASSERT_FALSE(m1.dir.empty());
    ASSERT_TRUE(gamefix_add_players(hub.dir, {{"Hal Hub", "Hal", 30}}));
    ASSERT_TRUE(gamefix_add_players(m1.dir, {{"Ann Archer", "Ann", 55}, {"Bea Bell", "Bea", 20}}));
    // Season 1: m1's packet reaches the hub, the hub's reaches m1.
    m1.run();
    m1.hand_to(hub, "m1-1.twl", K1);
    hub.run();
    // m1 runs once more after taking this, which leaves it with a second packet of season 1 in its
    // queue. That one serves later as the late packet.
    hub.hand_to(m1, "hub-1.twl", K1);
    m1.run();
    ASSERT_EQ(m1.rows_of(HUB), rows{"Hal=30"});

    std::vector<std::string> lines;
    std::string why;
    // The places go by score over the whole league: 55 and 20 from m1, 30 from the hub between
    // them. From here the league counts what a player has above the score at the change, so Hal's
    // 30 becomes 0.
    ASSERT_TRUE(league_new_season(hub.dir, hub.s, &lines, &why)) << why;
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("season 2 started; champions of season 1: 1. Ann (Board 101) 55, "
                                "2. Hal (Board 100) 30, 3. Bea (Board 101) 20"),
              std::string::npos) << lines.back();
    EXPECT_FALSE(league_new_season(m1.dir, m1.s, &lines, &why));   // a member's is the hub's

    // The hub's rows start again; m1's packet of season 1 is passed over.
    m1.hand_to(hub, "m1-old.twl", K1);
    hub.run();
    EXPECT_EQ(hub.rows_of(HUB), rows{"Hal=0"});
    EXPECT_TRUE(hub.rows_of(M1).empty());
    EXPECT_NE(hub.log().find("passed over m1-old.twl from 21:1/101: of season 1, while the league is in season 2"),
              std::string::npos) << hub.log();
    // m1 follows: its players count from what they had, the champions are shown on both.
    hub.hand_to(m1, "hub-2.twl", K1);
    m1.run();
    // Both players stand at 0, and a tie has no order to rely on, so the rows are sorted before
    // they are compared.
    rows zero = m1.rows_of(M1);
    std::sort(zero.begin(), zero.end());
    EXPECT_EQ(zero, (rows{"Ann=0", "Bea=0"}));
    const league_view v = m1.view();
    EXPECT_EQ(v.season.number, 2u);
    ASSERT_EQ(v.champions.size(), 3u);
    EXPECT_EQ(v.champions[0].alias, "Ann");
    const std::string page = league_page(v, "Trail League", "now");
    EXPECT_NE(page.find("Champions of season 1"), std::string::npos);
    // Points earned now count; a reset of m1's own game counts from zero again.
    ASSERT_TRUE(gamefix_empty_table(m1.dir, "players"));
    // Ann had 55 when the season began, so 60 counts as 5. Bea's 4 is below the 20 she had, so her
    // base falls to zero and she gets 4 instead of -16.
    ASSERT_TRUE(gamefix_add_players(m1.dir, {{"Ann Archer", "Ann", 60}, {"Bea Bell", "Bea", 4}}));
    m1.run();
    EXPECT_EQ(m1.rows_of(M1), (rows{"Ann=5", "Bea=4"}));
    m1.hand_to(hub, "m1-2.twl", K1);
    hub.run();
    EXPECT_EQ(hub.rows_of(M1), (rows{"Ann=5", "Bea=4"}));

    // The schedule: a season of 7 days ends on the run a week after its start.
    hub.s.season = {league_schedule::DAYS, 1};
    league_result r = hub.run();
    (void)r;
    EXPECT_EQ(hub.view().season.number, 2u);   // started today: not yet over
}

TEST(LeagueExchange, TheBoardsRankByTotalAndByBestFive)
{
    board hub(HUB, true);
    ASSERT_FALSE(hub.dir.empty());
    // Seven players of 10 lead by total (70), one of 60 by best five.
    std::vector<std::pair<std::string, int64_t>> seven;
    // Seven riders of 10 give M1 70 in total but 50 from its best five, while Bo gives M2 60 both
    // ways, so the two rankings disagree about first place.
    for (int i = 0; i < 7; ++i)
        seven.push_back({"Rider" + std::to_string(i), 10});
    hub.arrive("a.twl", league_packet_write(board_packet(M1, 3, seven), K1));
    hub.arrive("b.twl", league_packet_write(board_packet(M2, 3, {{"Bo", 60}}), K2));
    hub.run();
    const league_view v = hub.view();
    ASSERT_EQ(v.boards.size(), 3u);
    // The boards are expected in the order of their totals. The hub has no players but is still
    // listed, with zeros and the third rank in both.
    const struct {
        league_addr addr;
        int64_t total, best5;
        int rank_total, rank_best5;
    } want[] = {{M1, 70, 50, 1, 2}, {M2, 60, 60, 2, 1}, {HUB, 0, 0, 3, 3}};
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(v.boards[i].board.addr, want[i].addr) << i;
        EXPECT_EQ(v.boards[i].total, want[i].total) << i;
        EXPECT_EQ(v.boards[i].best5, want[i].best5) << i;
        EXPECT_EQ(v.boards[i].rank_total, want[i].rank_total) << i;
        EXPECT_EQ(v.boards[i].rank_best5, want[i].rank_best5) << i;
    }
}

TEST(LeagueExchange, TheBoardsTableRanksBoardsByTheirPlayers)
{
    // The view is filled by hand, so the page is checked alone, with no game directory or exchange
    // behind it.
    league_view v;
    v.boards.push_back({board_line(M1, 1, "Dry <Gulch>"), 150, 120, 7, 1, 1});
    v.boards.push_back({board_line(HUB, 1, "Hub Corral"), 60, 60, 2, 2, 2});
    v.rows.push_back({M1, "Board 101", "Ann&Co", 51, 20260230});
    const std::string page = league_page(v, "Trail League", "now");
    // The first three literals join into one string, so those cells must follow each other
    // exactly. The 2 is the player count set by board_line(). Names go into HTML, hence &lt; for <
    // and &amp; for &.
    for (const char* s : {"<td class=\"name\">Dry &lt;Gulch&gt;</td><td>Sam Sysop</td><td>Tucson, AZ</td>"
                          "<td>21:1/101</td><td class=\"num\">2</td><td class=\"num\">150</td>"
                          "<td class=\"num\">120</td><td class=\"num\">1</td>",
                          "<td class=\"name\">Ann&amp;Co</td>"})
        EXPECT_NE(page.find(s), std::string::npos) << s << "\n" << page;
    // A date that is no day is not written as one.
    EXPECT_EQ(page.find("2026-02-30"), std::string::npos);
}

TEST(LeagueExchange, BinkdsBusyFlagIsWaitedForWhileItsBinkdLivesAndTakenOverWhenNot)
{
    board m1(M1, false);
    ASSERT_FALSE(m1.dir.empty());
    // The flag is named after the hub's net and node in hexadecimal, four digits each: net 1 gives
    // 0001 and node 100 gives 0064.
    const fs::path bsy = fs::path(m1.s.outbound) / "00010064.bsy";
    // A live process's flag (this test's own) is left alone.
    write_file(bsy, std::to_string(getpid()) + "\n");
    league_result r = m1.run();
    // Nothing half done may remain while the link is busy: no packet in leagueout and no flow file
    // that names one.
    EXPECT_EQ(r.queued, 0);
    EXPECT_FALSE(fs::exists(fs::path(m1.s.outbound) / league_flow_name(HUB)));
    EXPECT_TRUE(m1.files("leagueout").empty());
    EXPECT_TRUE(fs::exists(bsy));
    ASSERT_FALSE(r.lines.empty());
    EXPECT_NE(r.lines.back().find("binkd is busy with 21:1/100"), std::string::npos);

    // A gone process's flag, and one older than the limit, are taken over and the log says so.
    pid_t gone = fork();
    // _exit() ends the child without running the exit handlers it shares with the test program.
    // waitpid() then reaps it; before that its id would still belong to a zombie and look alive.
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    write_file(bsy, std::to_string(gone) + "\n");
    r = m1.run();
    EXPECT_EQ(r.queued, 1);
    EXPECT_NE(m1.log().find("took over " + m1.s.outbound + "/00010064.bsy: the binkd that made it "
                            "(process " + std::to_string(gone) + ") is gone"),
              std::string::npos) << m1.log();
    write_file(bsy, std::to_string(getpid()) + "\n");
    // The flag names this live process again, so age has to be the reason for taking it over. 13
    // hours is past the 12 that the configuration gives by default.
    const timespec old[2] = {{std::time(nullptr) - 13 * 3600, 0}, {std::time(nullptr) - 13 * 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, bsy.c_str(), old, 0), 0);
    r = m1.run();
    EXPECT_EQ(r.queued, 1);
    EXPECT_NE(m1.log().find("00010064.bsy: it is 13 hours old"), std::string::npos) << m1.log();
    EXPECT_FALSE(fs::exists(bsy));
}

TEST(LeagueExchange, LinksAndFifosInTheLeaguesFoldersAreRefusedAtOnce)
{
    board m1(M1, false);
    ASSERT_FALSE(m1.dir.empty());
    const fs::path elsewhere = fs::path(m1.dir) / "elsewhere";
    fs::create_directories(elsewhere);
    // If the run followed either link, its files would turn up in elsewhere, which is checked to
    // be still empty afterwards.
    fs::create_directory_symlink(elsewhere, fs::path(m1.dir) / "leagueout");
    fs::create_directory_symlink(elsewhere, fs::path(m1.dir) / "leaguebad");
    // A blocking open of a FIFO waits until the other end is opened too, and nothing in this test
    // does that.
    ASSERT_EQ(mkfifo((fs::path(m1.dir) / "league.log").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((fs::path(m1.s.inbound) / "a-fifo.twl").c_str(), 0600), 0);
    league_result r = m1.run();   // would hang on the FIFOs if it opened them for blocking
    EXPECT_EQ(r.queued, 0);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(fs::path(m1.s.outbound) / league_flow_name(HUB)));
    // The refusal is looked for in the result's lines because league.log is a FIFO here, and
    // reading it through log() would hang the test itself.
    bool said = false;
    for (const std::string& line : r.lines)
        said = said || line.find("leagueout: it is not a folder") != std::string::npos;
    EXPECT_TRUE(said);
    EXPECT_TRUE(fs::is_fifo(fs::path(m1.s.inbound) / "a-fifo.twl"));   // cannot go aside either
}

TEST(LeagueExchange, NewFilesTakeTheModeOfThePlayersTable)
{
    board m1(M1, false);
    ASSERT_FALSE(m1.dir.empty());
    const fs::path players = fs::path(m1.dir) / "players.dbf";
    ASSERT_TRUE(fs::exists(players));
    // 0640 differs from the 0644 that a common umask of 022 gives new files, so a match shows that
    // the mode came from the table.
    ASSERT_EQ(chmod(players.c_str(), 0640), 0);
    // A packet cut short gives the run something to set aside, so that leaguebad gets made; the
    // packet for the hub does the same for leagueout.
    m1.arrive("bad.twl", "TWLEAGUE 2\n");
    m1.run();
    for (const char* f : {"league.dbf", "league.cdx", "league.log", "league.lck"}) {
        struct stat st;
        ASSERT_EQ(stat((fs::path(m1.dir) / f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0640u) << f;
    }
    for (const char* d : {"leagueout", "leaguebad"}) {
        struct stat st;
        ASSERT_EQ(stat((fs::path(m1.dir) / d).c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 0777, 0770u) << d;   // binkd's user, in the group, deletes from it
    }
}
