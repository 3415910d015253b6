// The command line as a BBS gives it: the node by the standard conversion, the configuration
// file named only by exactly three arguments (seen through its "Insider" line), the drop-file
// path cut at 59 characters, and the mode words in any case.
#include <filesystem>
#include <fstream>

#include "e2e/play_common.h"

namespace {

namespace fs = std::filesystem;

void write_file(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string dorinfo(const std::string& first, const std::string& last)
{
    return "Test BBS\r\nSam\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\n" + first + "\r\n" +
           last + "\r\nTestville\r\n1\r\n100\r\n60\r\n-1\r\n";
}

// Node and configuration: the node stored while in the game, and whether the day's phrases were
// refilled on a same-day visit (the first insider's privilege, named only in OTHER.CFG).
TEST(PlayCmdline, NodeAndConfigurationFileFromTheArguments)
{
    struct cmd_case {
        std::vector<std::string> args;
        int node;
        const char* left;
    };
    const cmd_case cases[] = {
        {{"DORINFO1.DEF", "7"}, 7, "Phrases  left:   0"},
        {{"DORINFO1.DEF", "0"}, 0, "Phrases  left:   0"},
        {{"DORINFO1.DEF", "3", "OTHER.CFG"}, 3, "Phrases  left:   2"},
        {{"DORINFO1.DEF", "3", "OTHER.CFG", "more"}, 3, "Phrases  left:   0"},
    };
    for (const cmd_case& c : cases) {
        SCOPED_TRACE(c.args.size() == 2 ? c.args[1] : std::to_string(c.args.size()) + " args");
        play_dir g;
        ASSERT_TRUE(gamefix_add_players(g.path, {{.name = "Sam Sysop", .alias = "Sam",
                                                   .year = 2026, .month = 6, .day = 18,
                                                   .tries = 1}}));
        write_file(g.path + "/OTHER.CFG", "; another node's file\r\nInsider Sam Sysop\r\n");
        pty_door d;
        ASSERT_TRUE(play_start(&d, g.path, kPlayDay, c.args));
        ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
        pty_send(&d, " ");
        ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
        EXPECT_EQ(pty_text(&d, 12, 59, 18), c.left);
        EXPECT_EQ(play_player(g.path, "Sam Sysop").node, c.node);
        pty_send(&d, "5");
        EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
        EXPECT_EQ(play_player(g.path, "Sam Sysop").node, 0);
    }
}

// A node the door cannot read as a number is refused before anything starts: status 64 and the
// text it was given, for the drop-file start and the sysop editor alike.
TEST(PlayCmdline, ANodeThatIsNoNumberIsRefused)
{
    const std::vector<std::vector<std::string>> cases = {
        {"DORINFO1.DEF", "abc"}, {"DORINFO1.DEF", "99999999999"}, {"DORINFO1.DEF", "-3"},
        {"DORINFO1.DEF", "7x"},  {"DORINFO1.DEF", "32768"},       {"DORINFO1.DEF", ""},
        {"sysop", "x1"},
    };
    play_dir g;
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args[0] + " '" + args[1] + "'");
        pty_door d;
        ASSERT_TRUE(play_start(&d, g.path, kPlayDay, args));
        EXPECT_EQ(pty_wait_exit(&d, 8000), 64) << pty_dump(&d);
        EXPECT_NE(d.raw.find("the node number must be a whole number from 0 to 32767, not '" +
                             args[1] + "'"),
                  std::string::npos)
            << d.raw;
    }
    EXPECT_TRUE(gamefix_players(g.path).empty()) << "nothing started, nobody recorded";
}

// Started outside its game directory, the door names the table it looked for and the directory
// it looked in, and the screen keeps it after the end: 196, the engine's status for an open.
TEST(PlayCmdline, AStartOutsideTheGameDirectoryNamesTheDirectory)
{
    play_dir g;
    const std::string elsewhere = g.path + "/elsewhere";
    fs::create_directory(elsewhere);
    pty_door d;
    ASSERT_TRUE(pty_start(&d, gamefix_door(elsewhere, {g.path + "/DORINFO1.DEF", "1"}, kPlayDay)));
    for (int tries = 0; tries < 8 && pty_wait_exit(&d, 1500) == -1; ++tries)
        pty_send(&d, " ");   // the report waits a while for the sysop's key
    EXPECT_EQ(pty_wait_exit(&d, 1000), 196) << pty_dump(&d);
    std::string screen;
    for (int row = 1; row <= 25; ++row)
        screen += pty_row(&d, row);
    EXPECT_NE(screen.find("players.dbf: no such table in " + elsewhere + " (error -60)"),
              std::string::npos)
        << pty_dump(&d);
}

// A long path is never cut: with node 1's directory 59 characters long, node 12's drop file
// (one character longer) gives node 12's caller, not node 1's.
TEST(PlayCmdline, DropFilePathIsNeverCut)
{
    play_dir g;
    const std::string node1 = g.path + "/" + std::string(59 - g.path.size() - 1 - 6, 'd') + "/node1";
    ASSERT_EQ(node1.size(), 59u);
    fs::create_directories(node1 + "2");
    write_file(node1 + "/DORINFO1.DEF", dorinfo("Node", "One"));
    write_file(node1 + "2/DORINFO1.DEF", dorinfo("Node", "Twelve"));
    ASSERT_TRUE(gamefix_add_players(g.path, {{.name = "Node Twelve", .alias = "Twelve", .year = 2026,
                                               .month = 6, .day = 18, .tries = 0}}));
    pty_door d;
    ASSERT_TRUE(play_start(&d, g.path, kPlayDay, {node1 + "2/DORINFO1.DEF", "12"}));
    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);   // a known caller: no ANSI question
    pty_send(&d, " ");
    ASSERT_TRUE(pty_wait_text_at(&d, 15, 5, "You have played all your turns", 8000))
        << pty_dump(&d);
    pty_stop(&d);
}

// No arguments: a local start on the configuration's LocalMode, the sysop as the caller, node 0,
// and no status line on row 25.
TEST(PlayCmdline, NoArgumentsIsALocalStart)
{
    play_dir g;
    fs::remove(g.path + "/DORINFO1.DEF");
    write_file(g.path + "/WQL.CFG", "LocalMode\r\nSysopName Sam Sysop\r\n");
    ASSERT_TRUE(gamefix_add_players(g.path, {{.name = "Sam Sysop", .alias = "Sam", .year = 2026,
                                               .month = 6, .day = 18, .tries = 3, .node = 4}}));
    pty_door d;
    ASSERT_TRUE(play_start(&d, g.path, kPlayDay, {}));
    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    EXPECT_EQ(play_player(g.path, "Sam Sysop").node, 0);
    EXPECT_EQ(pty_row(&d, 25), std::string(80, ' '));
    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
    EXPECT_EQ(play_player(g.path, "Sam Sysop").tries, 2);
}

// The first "Insider" of the configuration lists the players' names with the hidden key.
TEST(PlayCmdline, FirstInsiderSeesNamesWithTheHiddenKey)
{
    play_dir g;
    write_file(g.path + "/WQL.CFG", "Insider Sam Sysop ; the trail boss\r\nInsider Dee Puty\r\n");
    ASSERT_TRUE(gamefix_add_players(g.path, {{.name = "Sam Sysop", .alias = "Sam", .year = 2026,
                                               .month = 6, .day = 18, .tries = 3},
                                              {.name = "Rita Rider", .alias = "Rita",
                                               .score = 9}}));
    pty_door d;
    ASSERT_TRUE(play_start(&d, g.path));
    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    pty_send(&d, "}");
    ASSERT_TRUE(pty_wait_text_at(&d, 2, 30, "Tumbleweed Trail Scores", 8000)) << pty_dump(&d);
    // The title comes before the rows: wait for the row, do not only look once.
    EXPECT_TRUE(pty_wait_text(&d, "Rita Rider", 8000)) << pty_dump(&d);
    pty_stop(&d);
}

TEST(PlayCmdline, ModeWordsInAnyCase)
{
    play_dir g;
    {
        pty_door d;
        ASSERT_TRUE(play_start(&d, g.path, kPlayDay, {"SySoP"}));
        ASSERT_TRUE(pty_wait_text(&d, "Sysop User Editor", 8000)) << pty_dump(&d);
        pty_stop(&d);
    }
    {
        pty_door d;
        ASSERT_TRUE(play_start(&d, g.path, kPlayDay, {"MAINT", "x"}));
        EXPECT_EQ(pty_wait_exit(&d, 15000), 10) << pty_dump(&d);
        EXPECT_FALSE(pty_screen_has(&d, "ANSI"));   // no play start
    }
    EXPECT_TRUE(gamefix_live(gamefix_players(g.path)).empty());
}

}  // namespace
