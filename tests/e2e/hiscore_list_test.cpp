// The high scorers at resets as a caller opens them from the play menu (key 2): the notice when
// there are none, removed without a repaint, and pages of sixteen with the continue question.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/play_common.h"
#include "support/gamefix.h"
#include "support/pty_door.h"

namespace {

// Drives the door through a pseudo-terminal and judges it by screen cells, attributes and raw
// output. The fixture puts one player in the game directory, and play() then starts the door and
// brings it to the play menu. Whatever a test needs on disk is therefore checked or added before
// play(). After a key, the tests wait for the cursor to reach the next prompt before they read the
// screen.
const char* const kWhen = "2026-06-15 20:00:00";

struct hiscore_list : game_dir_test {
    void SetUp() override
    {
        game_dir_test::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the player would be added to a directory that may not exist.
        if (HasFatalFailure())
            return;
        game_player me;
        me.name = "Sam Sysop";
        me.alias = "Sammy";
        me.score = 42;
        me.year = 2026;
        me.month = 6;
        me.day = 15;
        me.tries = 3;
        ASSERT_TRUE(gamefix_add_players(dir, {me}));
    }
    // Past the title screen to the play screen's key wait.
    void play()
    {
        std::string why;
        ASSERT_TRUE(pty_start(&d, gamefix_door(dir, {"DORINFO1.DEF", "1"}, kWhen), &why)) << why;
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
        pty_send(&d, " ");
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 20, 78)) << pty_dump(&d);
    }
};

TEST_F(hiscore_list, NoneYetShowsTheNoticeAndRemovesItWithoutARepaint)
{
    ASSERT_TRUE(gamefix_hiscorers(dir).empty()) << "the shipped table starts empty";
    play();
    std::vector<std::string> before;
    for (int row = 1; row <= 22; ++row)
        before.push_back(pty_row(&d, row));

    // Output before this offset already holds the title line from the first paint, so the search
    // at the end has to start here.
    const size_t mark = d.raw.size();
    pty_send(&d, "2");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 19, 60, 9), "NONE YET!");
    // The mask drops the three background bits: 0x80 is the blink bit and 0x0c is light red.
    EXPECT_EQ(pty_attr(&d, 19, 60) & 0x8f, 0x8c) << "flashing light red";
    EXPECT_EQ(pty_text(&d, 23, 1, 10), "Any Key...");
    pty_send(&d, "x");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 20, 78)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 19, 60, 10), std::string(10, ' '));
    for (int row = 1; row <= 22; ++row) {
        if (row == 19)
            continue;
        EXPECT_EQ(pty_row(&d, row), before[row - 1]) << "row " << row;
    }
    // A repaint would send the play screen's title line again.
    EXPECT_EQ(d.raw.find("Tumbleweed Trail", mark), std::string::npos);
    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
}

TEST_F(hiscore_list, SeventeenLeadersBringTheContinueQuestionThenTheRepaint)
{
    std::vector<game_hiscorer> leaders;
    for (int i = 1; i <= 17; ++i) {
        char alias[16];
        std::snprintf(alias, sizeof alias, "Leader %02d", i);
        // Scores fall from 1700 for leader 1 to 100 for leader 17, and i % 12 + 1 stays within 1
        // to 12, so leader 1 is dated 2/1/2025.
        leaders.push_back({alias, (18 - i) * 100L, 2025, i % 12 + 1, i});
    }
    ASSERT_TRUE(gamefix_add_hiscorers(dir, leaders));
    play();

    pty_send(&d, "2");
    ASSERT_TRUE(pty_wait_text_at(&d, 2, 28, "High Scorers at Resets", 8000)) << pty_dump(&d);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 16)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 4, 18, 7), "Player:");
    EXPECT_EQ(pty_text(&d, 4, 35, 11), "High Score:");
    EXPECT_EQ(pty_text(&d, 4, 50, 13), "Date of Play:");
    EXPECT_EQ(pty_text(&d, 5, 18, 9), "Leader 01");
    EXPECT_EQ(pty_text(&d, 5, 35, 10), "      1700");
    EXPECT_EQ(pty_text(&d, 5, 50, 10), " 2/ 1/2025");
    EXPECT_EQ(pty_text(&d, 20, 18, 9), "Leader 16");
    EXPECT_EQ(pty_text(&d, 23, 1, 15), "Continue? (Y)/N");

    pty_send(&d, "y");
    // Rows 5 to 20 hold sixteen leaders, so the seventeenth starts again at row 5, where Leader 01
    // stood.
    ASSERT_TRUE(pty_wait_text_at(&d, 5, 18, "Leader 17", 8000)) << pty_dump(&d);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 5, 35, 10), "       100");
    EXPECT_EQ(pty_text(&d, 23, 1, 10), "Any Key...");
    pty_send(&d, " ");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 20, 78)) << pty_dump(&d);
    EXPECT_FALSE(pty_screen_has(&d, "High Scorers at Resets")) << "the play screen is repainted";
    EXPECT_EQ(gamefix_hiscorers(dir).size(), 17u) << "listing changes nothing";
}

}  // namespace
