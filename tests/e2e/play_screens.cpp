// The title screen and the play screen as the caller sees them, with the shipped art and without
// it: every text at its row and column, the panels' numbers right-aligned, the alphabet and the
// hidden phrase.
#include <filesystem>
#include <fstream>

#include "e2e/play_common.h"

namespace {

TEST(PlayScreens, TitleAndPlayScreenWithAndWithoutArt)
{
    for (bool art : {true, false}) {
        SCOPED_TRACE(art ? "with the screen files" : "without the screen files");
        play_dir g;
        ASSERT_TRUE(play_set_phrases(g.path, {{1, 5, "Eve sees me"}}));
        ASSERT_TRUE(gamefix_add_players(g.path, {{.name = "Sam Sysop", .alias = "Sam",
                                                   .score = 123456, .year = 2026, .month = 6,
                                                   .day = 18, .tries = 3}}));
        if (!art) {
            std::filesystem::remove(g.path + "/TUMBLE.ANS");
            std::filesystem::remove(g.path + "/RAMBLE.ANS");
        }
        pty_door d;
        ASSERT_TRUE(play_start(&d, g.path));
        ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
        EXPECT_EQ(pty_text(&d, 10, 26, 27), "Tumbleweed Trail 1S 6/18/95");
        EXPECT_EQ(pty_attr(&d, 10, 26), 10);
        EXPECT_EQ(pty_text(&d, 13, 19, 23), "Guess the trail sayings");
        EXPECT_EQ(pty_text(&d, 1, 26, 14), "Game Started: ");
        EXPECT_EQ(pty_text(&d, 18, 20, 15), "Trail art drawn");
        EXPECT_EQ(d.screen.cell[8][0].ch, art ? 0xDF : ' ');   // the title art's horizon

        pty_send(&d, "\r");
        ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
        EXPECT_EQ(pty_text(&d, 7, 1, 17), "Tumbleweed Trail ");
        EXPECT_EQ(pty_attr(&d, 7, 1), 13);
        const char* const menu[5] = {"(1) Scores", "(2) Hi Reset Scores", "(3) Instructions",
                                     "(4) Redraw", "(5) Quit Back to BBS"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(pty_text(&d, 9 + i, 1, static_cast<int>(std::string(menu[i]).size())),
                      menu[i]);
            EXPECT_EQ(pty_attr(&d, 9 + i, 2), 11);   // the key in bright cyan
        }
        EXPECT_EQ(pty_text(&d, 10, 59, 22), "Number:          1    ");
        EXPECT_EQ(pty_text(&d, 11, 59, 22), "Points:     123456    ");
        EXPECT_EQ(pty_text(&d, 12, 59, 22), "Phrases  left:   2    ");
        EXPECT_EQ(pty_text(&d, 13, 59, 22), "Misses Allowed:  4    ");
        EXPECT_EQ(pty_attr(&d, 11, 59), 11);
        EXPECT_EQ(pty_attr(&d, 11, 76), 10);
        EXPECT_EQ(pty_text(&d, 19, 1, 27), "ABCDEFGHIJKLMNOPQRSTUVWXYZ ");
        EXPECT_EQ(pty_attr(&d, 19, 1), 11);
        EXPECT_EQ(pty_text(&d, 22, 1, 12), "___ ____ __ ");
        EXPECT_EQ(pty_attr(&d, 22, 1), 15);
        EXPECT_EQ(d.screen.cell[7][0].ch, art ? 0xB0 : ' ');   // the play art's ground

        // Redraw rebuilds the same screen; the help text pauses at each screenful.
        ASSERT_TRUE(play_key(&d, "4"));
        EXPECT_EQ(pty_text(&d, 22, 1, 12), "___ ____ __ ");
        EXPECT_EQ(pty_text(&d, 11, 59, 18), "Points:     123456");
        pty_send(&d, "3");
        ASSERT_TRUE(pty_wait_text(&d, "HOW TO PLAY", 8000)) << pty_dump(&d);
        ASSERT_TRUE(pty_wait_quiet(&d, 300, 5000));
        EXPECT_FALSE(pty_screen_has(&d, "Happy trails, partner!"));   // not past the first page
        pty_send(&d, "=");                                              // the rest non-stop
        ASSERT_TRUE(pty_wait_text(&d, "Happy trails, partner!", 8000)) << pty_dump(&d);
        // The text scrolled to the screen's end: the prompt under its last line.
        ASSERT_TRUE(pty_wait_text_at(&d, 25, 1, "Any Key...", 8000)) << pty_dump(&d);
        EXPECT_EQ(pty_text(&d, 24, 3, 22), "Happy trails, partner!");
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 25, 11));
        pty_send(&d, " ");
        ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
        EXPECT_EQ(pty_text(&d, 7, 1, 16), "Tumbleweed Trail");
        EXPECT_EQ(pty_text(&d, 22, 1, 12), "___ ____ __ ");

        pty_send(&d, "5");
        EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
    }
}

// A help text of exactly three pages: one pause after each of the first two, none after the
// last line, and "Any Key..." under the last line without covering any of the text.
TEST(PlayScreens, HelpOfExactlyThreePagesEndsWithAnyKeyUnderItsLastLine)
{
    play_dir g;
    ASSERT_TRUE(play_set_phrases(g.path, {{1, 5, "Eve sees me"}}));
    ASSERT_TRUE(gamefix_add_players(g.path, {{.name = "Sam Sysop", .alias = "Sam", .score = 5,
                                               .year = 2026, .month = 6, .day = 18, .tries = 3}}));
    // The caller's screen is 23 lines when the drop file does not say: 21 lines a page.
    {
        std::ofstream help(g.path + "/P_HELP.TXT", std::ios::binary | std::ios::trunc);
        for (int i = 1; i <= 63; ++i)
            help << "Help line " << i << "\r\n";
    }
    pty_door d;
    ASSERT_TRUE(play_start(&d, g.path));
    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
    pty_send(&d, "\r");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    pty_send(&d, "3");
    for (int page = 1; page <= 2; ++page) {
        ASSERT_TRUE(pty_wait_text(&d, "Continue? [Y/n/=]", 8000)) << page << pty_dump(&d);
        ASSERT_TRUE(pty_wait_quiet(&d, 200, 5000));
        pty_send(&d, "y");
        ASSERT_TRUE(pty_wait_quiet(&d, 200, 5000));
    }
    ASSERT_TRUE(pty_wait_text(&d, "Help line 63", 8000)) << pty_dump(&d);
    ASSERT_TRUE(pty_wait_text(&d, "Any Key...", 8000)) << pty_dump(&d);
    ASSERT_TRUE(pty_wait_quiet(&d, 300, 5000));
    EXPECT_FALSE(pty_screen_has(&d, "Continue? [Y/n/=]")) << pty_dump(&d);
    int last_row = 0, last_col = 0, key_row = 0, key_col = 0;
    ASSERT_TRUE(dk_screen_find(&d.screen, "Help line 63", &last_row, &last_col)) << pty_dump(&d);
    ASSERT_TRUE(dk_screen_find(&d.screen, "Any Key...", &key_row, &key_col)) << pty_dump(&d);
    EXPECT_EQ(key_row, last_row + 1) << pty_dump(&d);
    EXPECT_EQ(key_col, 1);
    EXPECT_TRUE(pty_screen_has(&d, "Help line 62")) << pty_dump(&d);
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
}

}  // namespace
