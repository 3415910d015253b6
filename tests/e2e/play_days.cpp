// The day's allowance across visits, the caller's running order through the phrase table with
// its wrap-around, and a phrase table that belongs to another variant.
#include "e2e/play_common.h"

namespace {

game_player sam(int year, int month, int day, int tries, long cat1 = 0)
{
    return {.name = "Sam Sysop", .alias = "Sam", .score = 50, .year = year, .month = month,
            .day = day, .tries = tries, .cat1 = cat1};
}

const std::vector<play_phrase> kGapped = {
    {1, 5, "Ride for the brand"},
    {2, 5, "Happy trails"},
    {3, 5, "Saddle up"},
    {5, 5, "Never reached"},
};

// A returning caller keeps the phrases left on the same day and gets three again on any other
// date, an earlier one too (the clock set back).
TEST(PlayDays, PhrasesLeftKeptTheSameDayRefilledOnAnother)
{
    struct day_case {
        const char* what;
        game_player before;
        const char* when;
        const char* left;   // the panel once the first phrase is drawn
    };
    const day_case cases[] = {
        {"same day, one left", sam(2026, 6, 18, 1), "2026-06-18 20:00:00", "Phrases  left:   0"},
        {"the next day", sam(2026, 6, 18, 0), "2026-06-19 08:00:00", "Phrases  left:   2"},
        {"an earlier day", sam(2026, 6, 18, 0), "2026-06-17 08:00:00", "Phrases  left:   2"},
        {"same year and day, another month", sam(2026, 5, 18, 1), "2026-06-18 08:00:00",
         "Phrases  left:   2"},
    };
    for (const day_case& c : cases) {
        SCOPED_TRACE(c.what);
        play_dir g;
        ASSERT_TRUE(play_set_phrases(g.path, kGapped));
        ASSERT_TRUE(gamefix_add_players(g.path, {c.before}));
        pty_door d;
        ASSERT_TRUE(play_start(&d, g.path, c.when));
        ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
        pty_send(&d, " ");
        ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
        EXPECT_EQ(pty_text(&d, 12, 59, 18), c.left);
        pty_send(&d, "5");
        EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
    }
}

// No phrase left today, or a count below zero (a record edited by hand), lets the caller see the
// title, the message and the standings, and draws nothing.
TEST(PlayDays, NoPhraseLeftShowsTheTitleThenTheStandings)
{
    for (int tries : {0, -1}) {
        SCOPED_TRACE(tries);
        play_dir g;
        ASSERT_TRUE(play_set_phrases(g.path, kGapped));
        ASSERT_TRUE(gamefix_add_players(g.path, {sam(2026, 6, 18, tries, 2)}));
        pty_door d;
        ASSERT_TRUE(play_start(&d, g.path));
        ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
        pty_send(&d, " ");
        ASSERT_TRUE(pty_wait_text_at(
            &d, 15, 5, "You have played all your turns for the day. Try again tomorrow.", 8000))
            << pty_dump(&d);
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11));
        pty_send(&d, " ");
        ASSERT_TRUE(pty_wait_text_at(&d, 2, 30, "Tumbleweed Trail Scores", 8000)) << pty_dump(&d);
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11));
        pty_send(&d, " ");
        EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
        EXPECT_EQ(d.raw.find("Hi Reset Scores"), std::string::npos);   // no play screen
        const game_player p = play_player(g.path, "Sam Sysop");
        EXPECT_EQ(p.tries, tries);
        EXPECT_EQ(p.cat1, 2);
        EXPECT_EQ(p.node, 0);
    }
}

// The next number after the last one drawn; at the first missing number the sequence starts
// again from the first record, with the number set to 1.
TEST(PlayDays, RunningOrderWrapsAtTheFirstMissingNumber)
{
    struct wrap_case {
        long cat1;
        const char* number;
        const char* shown;
    };
    const wrap_case cases[] = {
        {0, "Number:          1", "____ ___ ___ _____"},
        {1, "Number:          2", "_____ ______"},
        {3, "Number:          1", "____ ___ ___ _____"},   // 4 is missing, 5 never reached
    };
    for (const wrap_case& c : cases) {
        SCOPED_TRACE(c.cat1);
        play_dir g;
        ASSERT_TRUE(play_set_phrases(g.path, kGapped));
        ASSERT_TRUE(gamefix_add_players(g.path, {sam(2026, 6, 18, 3, c.cat1)}));
        pty_door d;
        ASSERT_TRUE(play_start(&d, g.path));
        ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
        pty_send(&d, " ");
        ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
        EXPECT_EQ(pty_text(&d, 10, 59, 18), c.number);
        EXPECT_EQ(pty_text(&d, 22, 1, static_cast<int>(std::string(c.shown).size())), c.shown);
        pty_send(&d, "5");
        EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
    }
}

// A table whose first phrase carries another variant's id, or an empty one, is refused with
// the warning when the phrase is drawn; the caller's record is left sound.
TEST(PlayDays, PhraseTableOfAnotherVariantOrEmptyEndsWithTheWarning)
{
    const std::vector<play_phrase> other = {{1, 3, "Not our game"}, {2, 5, "Happy trails"}};
    for (bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty table" : "variant 3 table");
        play_dir g;
        ASSERT_TRUE(play_set_phrases(g.path, empty ? std::vector<play_phrase>{} : other));
        ASSERT_TRUE(gamefix_add_players(g.path, {sam(2026, 6, 18, 3)}));
        pty_door d;
        ASSERT_TRUE(play_start(&d, g.path));
        ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
        pty_send(&d, " ");
        ASSERT_TRUE(pty_wait_text_at(&d, 14, 1, "WARNING WARNING WARNING!!!! This DATABASE has "
                                                "been corrupted.", 8000)) << pty_dump(&d);
        EXPECT_TRUE(pty_wait_text_at(&d, 16, 1, "WILL CEASE PROGRAM.", 5000));
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11));
        pty_send(&d, " ");
        EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
        const game_player p = play_player(g.path, "Sam Sysop");
        EXPECT_EQ(p.score, 50);
        EXPECT_EQ(p.node, 0);
        EXPECT_TRUE(gamefix_check(g.path).empty());
    }
}

}  // namespace
