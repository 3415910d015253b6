// Removing every player from the sysop editor's reset: packed when this node has the players
// table to itself, left marked (and never shown) while another node holds it open, without an
// error report either way.
#include "e2e/play_common.h"

namespace {

TEST(PlayPlayers, ResetPacksThePlayersOrLeavesThemMarkedWhileAnotherNodeHoldsThem)
{
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "another node holds the table" : "nobody else has it open");
        play_dir g;
        ASSERT_TRUE(gamefix_add_players(g.path, {{.name = "Sam Sysop", .alias = "Sam", .score = 5},
                                                  {.name = "Rita Rider", .alias = "Rita",
                                                   .score = 9}}));
        gamefix_hold* hold = held ? gamefix_hold_table(g.path, "players") : nullptr;
        pty_door d;
        ASSERT_TRUE(play_start(&d, g.path, kPlayDay, {"sysop"}));
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 22, 1)) << pty_dump(&d);
        pty_send(&d, "r");
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 34)) << pty_dump(&d);
        pty_send(&d, "y");
        ASSERT_TRUE(pty_wait_text(&d, "The game has been reset.", 8000)) << pty_dump(&d);
        EXPECT_FALSE(pty_screen_has(&d, "error"));
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
        pty_send(&d, " ");
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 22, 1)) << pty_dump(&d);
        pty_send(&d, "Q");
        EXPECT_EQ(pty_wait_exit(&d, 8000), 10) << pty_dump(&d);
        if (hold != nullptr)
            gamefix_release(hold);
        const std::vector<game_player> all = gamefix_players(g.path);
        EXPECT_TRUE(gamefix_live(all).empty());
        EXPECT_EQ(all.size(), held ? 2u : 0u);
        EXPECT_TRUE(gamefix_check(g.path).empty());
    }
}

}  // namespace
