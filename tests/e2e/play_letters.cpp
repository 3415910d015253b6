// Phrase play under a pty: hits in either case, misses, repeats, a solved and a lost phrase, the
// question after them, the last phrase of the day, and quitting in mid-phrase; after each exit
// the caller's record holds what the visit earned.
#include <csignal>

#include "e2e/play_common.h"

namespace {

const std::vector<play_phrase> kThree = {
    {1, 5, "Eve sees me"},
    {2, 5, "Dry gulch"},
    {3, 5, "Go west"},
};

const game_player kSam = {.name = "Sam Sysop", .alias = "Sam", .score = 100, .year = 2026,
                          .month = 6, .day = 18, .tries = 3};

TEST(PlayLetters, ADayOfThreePhrasesFromFirstLetterToTheStandings)
{
    play_dir g;
    ASSERT_TRUE(play_set_phrases(g.path, kThree));
    ASSERT_TRUE(gamefix_add_players(g.path, {kSam}));
    pty_door d;
    ASSERT_TRUE(play_start(&d, g.path));
    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    EXPECT_EQ(play_player(g.path, "Sam Sysop").node, 1);   // marked while in the game

    // One press of either case reveals every E, a point each; the phrase keeps its own case.
    ASSERT_TRUE(play_key(&d, "e"));
    EXPECT_EQ(pty_text(&d, 22, 1, 11), "E_e _ee_ _e");
    EXPECT_EQ(pty_text(&d, 11, 59, 18), "Points:        105");
    EXPECT_EQ(pty_attr(&d, 19, 5), 7);
    ASSERT_TRUE(play_key(&d, "E"));
    EXPECT_EQ(pty_text(&d, 11, 59, 18), "Points:        105");
    EXPECT_EQ(pty_text(&d, 13, 59, 18), "Misses Allowed:  4");

    // A miss costs one of the misses allowed, once.
    ASSERT_TRUE(play_key(&d, "z"));
    EXPECT_EQ(pty_text(&d, 13, 59, 18), "Misses Allowed:  3");
    EXPECT_EQ(pty_attr(&d, 19, 26), 7);
    ASSERT_TRUE(play_key(&d, "Z"));
    EXPECT_EQ(pty_text(&d, 13, 59, 18), "Misses Allowed:  3");

    // Solved: the bonus message, then the question.
    ASSERT_TRUE(play_key(&d, "v"));
    ASSERT_TRUE(play_key(&d, "S"));
    pty_send(&d, "m");
    ASSERT_TRUE(play_at_question(&d)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 20, 1, 48), "Congratulations! You've earned a 5 point bonus! ");
    EXPECT_EQ(pty_attr(&d, 20, 1), 12);
    EXPECT_EQ(pty_text(&d, 22, 1, 11), "Eve sees me");
    EXPECT_EQ(pty_text(&d, 11, 59, 18), "Points:        114");   // the bonus shown at once
    pty_send(&d, "y");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 11, 59, 18), "Points:        114");
    EXPECT_EQ(pty_text(&d, 10, 59, 18), "Number:          2");
    EXPECT_EQ(pty_text(&d, 12, 59, 18), "Phrases  left:   1");
    EXPECT_EQ(pty_text(&d, 22, 1, 10), "___ _____ ");
    EXPECT_EQ(pty_attr(&d, 19, 26), 11);   // every letter open again
    EXPECT_EQ(pty_text(&d, 20, 1, 10), "          ");

    // Lost: four misses, and the whole phrase in bright cyan.
    ASSERT_TRUE(play_key(&d, "q"));
    ASSERT_TRUE(play_key(&d, "x"));
    ASSERT_TRUE(play_key(&d, "z"));
    pty_send(&d, "j");
    ASSERT_TRUE(play_at_question(&d)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 22, 1, 9), "Dry gulch");
    EXPECT_EQ(pty_attr(&d, 22, 1), 11);
    EXPECT_EQ(pty_text(&d, 13, 59, 18), "Misses Allowed:  0");
    pty_send(&d, "\r");   // Enter is Yes
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 12, 59, 18), "Phrases  left:   0");

    // The last phrase of the day: no question, the end-of-day message, the standings, 10.
    for (const char* k : {"g", "o", "w", "e", "s"})
        ASSERT_TRUE(play_key(&d, k));
    pty_send(&d, "t");
    ASSERT_TRUE(pty_wait_text_at(&d, 21, 1, "That's all for today! Try again tomorrow!", 8000))
        << pty_dump(&d);
    EXPECT_FALSE(pty_screen_has(&d, "Would you like"));
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11));
    pty_send(&d, " ");
    ASSERT_TRUE(pty_wait_text_at(&d, 2, 30, "Tumbleweed Trail Scores", 8000)) << pty_dump(&d);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11));
    pty_send(&d, " ");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);

    const game_player p = play_player(g.path, "Sam Sysop");
    EXPECT_EQ(p.score, 100 + 9 + 5 + 6 + 5);
    EXPECT_EQ(p.tries, 0);
    EXPECT_EQ(p.cat1, 3);
    EXPECT_EQ(p.node, 0);
}

// "5" in mid-phrase, "No" at the question and a dropped line in mid-phrase all end at once
// with the points kept and the phrase used; only "No" shows the standings. A door its BBS kills
// outright (SIGKILL, as some do when the caller drops) runs no exit at all, and still keeps
// every point the screen showed: only the node mark is left behind.
TEST(PlayLetters, QuitDeclineHangUpOrKillKeepsThePoints)
{
    enum how { quit_key, decline, hang_up, killed };
    struct end_case {
        how way;
        const char* what;
        int status;
        long score;
        int node;
    };
    const end_case cases[] = {
        {quit_key, "5 in mid-phrase", 10, 105, 0},
        {decline, "No at the question", 10, 100 + 9 + 5, 0},
        {hang_up, "carrier lost in mid-phrase", 1, 105, 0},
        {killed, "killed in mid-phrase", 128 + SIGKILL, 105, 1},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.what);
        play_dir g;
        ASSERT_TRUE(play_set_phrases(g.path, kThree));
        ASSERT_TRUE(gamefix_add_players(g.path, {kSam}));
        pty_options o = gamefix_door(g.path, {"DORINFO1.DEF", "1"}, kPlayDay);
        pty_door d;
        ASSERT_TRUE(pty_start(&d, o));
        ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
        pty_send(&d, " ");
        ASSERT_TRUE(play_at_loop(&d));
        ASSERT_TRUE(play_key(&d, "e"));
        if (c.way == decline) {
            for (const char* k : {"v", "s"})
                ASSERT_TRUE(play_key(&d, k));
            pty_send(&d, "m");
            ASSERT_TRUE(play_at_question(&d)) << pty_dump(&d);
            pty_send(&d, "n");
            ASSERT_TRUE(pty_wait_text_at(&d, 2, 30, "Tumbleweed Trail Scores", 8000));
            ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11));
            pty_send(&d, " ");
        } else if (c.way == quit_key) {
            pty_send(&d, "5");
        } else if (c.way == hang_up) {
            pty_hangup(&d);
        } else {
            pty_signal(&d, SIGKILL);
        }
        EXPECT_EQ(pty_wait_exit(&d, 8000), c.status) << pty_dump(&d);
        if (c.way == quit_key) {
            EXPECT_FALSE(pty_screen_has(&d, "Tumbleweed Trail Scores"));
        }
        const game_player p = play_player(g.path, "Sam Sysop");
        EXPECT_EQ(p.score, c.score);
        EXPECT_EQ(p.tries, 2);
        EXPECT_EQ(p.cat1, 1);
        EXPECT_EQ(p.node, c.node);
    }
}

}  // namespace
