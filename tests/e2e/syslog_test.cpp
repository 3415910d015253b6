// What the sysop's system log holds: a line for each visit's end (node, caller, alias, points
// before and after, phrases played, how it ended), one for each maintenance run, and the note
// that LocalMode overrode a BBS's drop file. The door runs with the log's stand-in preloaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/play_common.h"
#include "support/gamefix.h"
#include "support/pty_door.h"

namespace {

namespace fs = std::filesystem;

struct syslog_lines : ::testing::Test {
    play_dir g;
    std::string log;
    pty_door d;
    void SetUp() override
    {
        ASSERT_FALSE(g.path.empty());
        log = g.path + "/syslog.txt";
        ASSERT_TRUE(play_set_phrases(g.path, {{1, 5, "Eve sees me"}, {2, 5, "Go on"}}));
        ASSERT_TRUE(gamefix_add_players(g.path, {{.name = "Sam Sysop", .alias = "Sam", .score = 40,
                                                   .year = 2026, .month = 6, .day = 18, .tries = 3}}));
    }
    void start(const std::vector<std::string>& args = {"DORINFO1.DEF", "4"})
    {
        ASSERT_TRUE(pty_start(&d, play_logged(gamefix_door(g.path, args, kPlayDay), log)));
    }
};

TEST_F(syslog_lines, AVisitsEndHowEverItEnds)
{
    struct ending {
        const char* name;
        bool hang_up;            // the caller's line dropped at the play loop; else key 5
        const char* line;
    };
    const ending cases[] = {
        {"quit", false, "visit ended on node 4: caller Sam Sysop, alias Sam, points 40 -> 40, "
                        "phrases played 1, the game's own end (status 10)"},
        {"carrier", true, "visit ended on node 4: caller Sam Sysop, alias Sam, points 40 -> 40, "
                          "phrases played 1, carrier lost (status 1)"},
    };
    for (const ending& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        start();
        ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
        pty_send(&d, " ");
        ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
        if (c.hang_up) {
            pty_hangup(&d);
            EXPECT_EQ(pty_wait_exit(&d, 8000), 1);
        } else {
            pty_send(&d, "5");
            EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
        }
        pty_stop(&d);
        const std::string got = play_read_file(log);
        EXPECT_NE(got.find(c.line), std::string::npos) << got;
    }
}

TEST_F(syslog_lines, AMaintenanceRunsStepsAndOutcome)
{
    ASSERT_TRUE(pty_start(&d, play_logged(gamefix_door(g.path, {"maint"}, kPlayDay), log)));
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10) << pty_dump(&d);
    const std::string got = play_read_file(log);
    EXPECT_NE(got.find("maintenance pack: reset no, pack done, web pages done; complete, status 10"),
              std::string::npos)
        << got;
}

TEST_F(syslog_lines, LocalModeOverridingADropFileIsNoted)
{
    std::ofstream(g.path + "/WQL.CFG", std::ios::app | std::ios::binary)
        << "\r\nLocalMode\r\nSysopName Sam Sysop\r\n";
    start();
    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
    const std::string got = play_read_file(log);
    EXPECT_NE(got.find("LocalMode in WQL.CFG overrides the drop file DORINFO1.DEF: the visit is "
                       "the sysop's, on the local console"),
              std::string::npos)
        << got;
}

// The door goes on without a keyword it does not know or a value it cannot take, and says each
// once in the sysop's log.
TEST_F(syslog_lines, AConfigurationFaultIsLoggedOnce)
{
    std::ofstream(g.path + "/WQL.CFG", std::ios::app | std::ios::binary)
        << "\r\nChrset UTF8\r\nInactivityTimeout ten\r\nChrset UTF8\r\n";
    start();
    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
    const std::string got = play_read_file(log);
    const auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = got.find(text); at != std::string::npos; at = got.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("WQL.CFG: unknown keyword Chrset (did you mean Charset?); the line is passed over"), 1u)
        << got;
    EXPECT_EQ(count("WQL.CFG: InactivityTimeout ten: no number in it; the setting is left as it was"), 1u)
        << got;
}

}  // namespace
