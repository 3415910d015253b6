// The standings as a caller and the sysop see them: pages of sixteen in the box, the continue
// question, deleted players passed over, the caller's own row, and names over the score columns.
// Opened from the sysop editor (S by alias, } by name), which returns to the editor afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/play_common.h"
#include "support/gamefix.h"
#include "support/pty_door.h"

namespace {

const char* const kWhen = "2026-06-15 12:00:00";

std::string two(int n)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// n players with scores n*100 down to 100, aliases "Rider 01".. in score order.
std::vector<game_player> riders(int n)
{
    std::vector<game_player> out;
    for (int i = 1; i <= n; ++i) {
        game_player p;
        p.name = "Rider Number " + two(i);
        p.alias = "Rider " + two(i);
        p.score = (n - i + 1) * 100;
        p.month = 6;
        p.day = i % 28 + 1;
        out.push_back(p);
    }
    return out;
}

struct standings : game_dir_test {

    void open_editor()
    {
        std::string why;
        ASSERT_TRUE(pty_start(&d, gamefix_sysop_door(dir, kWhen), &why)) << why;
        ASSERT_TRUE(pty_wait_text(&d, "Sysop User Editor", 8000)) << pty_dump(&d);
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 22, 1)) << pty_dump(&d);
    }
    // Presses a key at the editor and waits for the listing's first page.
    void list(const std::string& key)
    {
        pty_send(&d, key);
        ASSERT_TRUE(pty_wait_text_at(&d, 2, 30, "Tumbleweed Trail Scores", 8000)) << pty_dump(&d);
        // The page ends with "Any Key..." or the continue question; the cursor waits after it.
        ASSERT_TRUE(pty_wait_quiet(&d, 200, 8000));
        const bool last = pty_text(&d, 23, 1, 10) == "Any Key...";
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, last ? 11 : 16)) << pty_dump(&d);
    }
    void back_to_editor()
    {
        ASSERT_TRUE(pty_wait_text(&d, "Sysop User Editor", 8000)) << pty_dump(&d);
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 22, 1)) << pty_dump(&d);
    }
};

TEST_F(standings, SixteenFillOnePageAndADeletedLeaderIsNeverListed)
{
    std::vector<game_player> players = riders(16);
    game_player ghost;
    ghost.name = "Ghost Rider";
    ghost.alias = "Ghost";
    ghost.score = 99999;
    ghost.deleted = true;
    players.insert(players.begin() + 3, ghost);
    ASSERT_TRUE(gamefix_add_players(dir, players));

    open_editor();
    list("S");
    EXPECT_EQ(pty_text(&d, 4, 18, 7), "Player:");
    EXPECT_EQ(pty_text(&d, 4, 35, 12), "     Points:");
    EXPECT_EQ(pty_text(&d, 4, 50, 12), "Last Played:");
    EXPECT_EQ(pty_text(&d, 5, 18, 8), "Rider 01");
    EXPECT_EQ(pty_text(&d, 5, 35, 10), "      1600");
    EXPECT_EQ(pty_text(&d, 5, 50, 10), " 6/ 2/2026");
    EXPECT_EQ(pty_text(&d, 20, 18, 8), "Rider 16");
    EXPECT_EQ(pty_text(&d, 20, 35, 10), "       100");
    EXPECT_FALSE(pty_screen_has(&d, "Ghost")) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 23, 1, 10), "Any Key...");
    EXPECT_FALSE(pty_screen_has(&d, "Continue?"));

    pty_send(&d, " ");
    back_to_editor();
    pty_send(&d, "q");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
}

TEST_F(standings, SeventeenthBringsTheContinueQuestionAndNEndsAtOnce)
{
    ASSERT_TRUE(gamefix_add_players(dir, riders(17)));
    open_editor();

    list("s");
    EXPECT_EQ(pty_text(&d, 23, 1, 15), "Continue? (Y)/N");
    EXPECT_EQ(pty_text(&d, 20, 18, 8), "Rider 16");
    pty_send(&d, "\r");   // any key but N goes on
    ASSERT_TRUE(pty_wait_text_at(&d, 5, 18, "Rider 17", 8000)) << pty_dump(&d);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 5, 35, 10), "       100");
    EXPECT_EQ(pty_row(&d, 6).find_first_not_of(" \xb3"), std::string::npos) << pty_row(&d, 6);
    EXPECT_EQ(pty_text(&d, 23, 1, 10), "Any Key...");
    pty_send(&d, "x");
    back_to_editor();

    list("S");
    pty_send(&d, "n");
    back_to_editor();
    EXPECT_FALSE(pty_screen_has(&d, "Rider 17"));
}

TEST_F(standings, CallersRowIsLightCyanAndALongerNameIsNot)
{
    game_player me, longer, other;
    me.name = "Sam Sysop";         me.alias = "Sammy"; me.score = 300; me.month = 7; me.day = 4;
    longer.name = "Sam Sysopson";  longer.alias = "Sonny"; longer.score = 500;
    other.name = "Other Rider";    other.alias = "Otto";  other.score = 400;
    ASSERT_TRUE(gamefix_add_players(dir, {me, longer, other}));
    open_editor();

    list("S");
    ASSERT_EQ(pty_text(&d, 5, 18, 5), "Sonny");
    ASSERT_EQ(pty_text(&d, 7, 18, 5), "Sammy");
    EXPECT_EQ(pty_attr(&d, 5, 18), 15);
    EXPECT_EQ(pty_attr(&d, 6, 18), 15);
    EXPECT_EQ(pty_attr(&d, 7, 18), 11);
    EXPECT_EQ(pty_attr(&d, 7, 35 + 9), 11);
    EXPECT_EQ(pty_text(&d, 7, 50, 10), " 7/ 4/2026");
}

TEST_F(standings, NamesRunUnderTheScoreAndTheDate)
{
    game_player p;
    p.name = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghi";   // 35 characters, the field's width
    p.alias = "Alpha";
    p.score = 12345;
    p.month = 12;
    p.day = 25;
    p.year = 2025;
    ASSERT_TRUE(gamefix_add_players(dir, {p}));
    open_editor();

    list("}");
    EXPECT_EQ(pty_text(&d, 5, 18, 17), "ABCDEFGHIJKLMNOPQ");   // characters 1 to 17
    EXPECT_EQ(pty_text(&d, 5, 35, 10), "     12345");          // over characters 18 to 27
    EXPECT_EQ(pty_text(&d, 5, 45, 5), "bcdef");                // characters 28 to 32
    EXPECT_EQ(pty_text(&d, 5, 50, 10), "12/25/2025");          // over characters 33 on
    EXPECT_EQ(pty_text(&d, 5, 60, 3), "   ");
    EXPECT_FALSE(pty_screen_has(&d, "Alpha"));
}

// A caller with no phrase left today sees the standings once more as the visit ends, and the
// program leaves without painting the play screen behind them.
TEST_F(standings, AtTheEndOfAVisitTheListingIsNotFollowedByARepaint)
{
    game_player me;
    me.name = "Sam Sysop";
    me.alias = "Sammy";
    me.score = 77;
    me.month = 6;
    me.day = 15;    // today: no refill
    me.tries = 0;
    ASSERT_TRUE(gamefix_add_players(dir, {me}));
    std::string why;
    ASSERT_TRUE(pty_start(&d, gamefix_door(dir, {"DORINFO1.DEF", "1"}, kWhen), &why)) << why;
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);   // the title screen
    pty_send(&d, " ");
    ASSERT_TRUE(pty_wait_text(&d, "You have played all your turns", 8000)) << pty_dump(&d);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
    pty_send(&d, " ");
    ASSERT_TRUE(pty_wait_text_at(&d, 5, 18, "Sammy", 8000)) << pty_dump(&d);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
    EXPECT_EQ(pty_attr(&d, 5, 18), 11);
    const size_t mark = d.raw.size();
    pty_send(&d, " ");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
    EXPECT_EQ(d.raw.find("Quit Back to BBS", mark), std::string::npos) << "no play screen";
}

}  // namespace
