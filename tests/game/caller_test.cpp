// The caller's score and phrases left: the saturating sum at the 32-bit ends, and each named
// operation on a players record at its bounds, read back from the file.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "share/share.h"
#include "support/gamefix.h"
#include "tables/tables.h"

namespace {

TEST(CallerRecord, PointsHoldAtTheEndsOfTheRange)
{
    struct sum_case {
        int32_t value, add, sum;
    };
    // Past either end the sum stays at that end instead of wrapping: INT32_MAX - 2 plus 5 gives
    // INT32_MAX, and INT32_MIN plus -1 gives INT32_MIN. INT32_MIN plus INT32_MAX is in range and
    // gives a plain -1.
    const sum_case cases[] = {
        {0, 5, 5},
        {INT32_MAX - 2, 5, INT32_MAX},
        {INT32_MAX, 1, INT32_MAX},
        {INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MIN, -1, INT32_MIN},
        {INT32_MIN, INT32_MAX, -1},
        {-7, 5, -2},
    };
    for (const sum_case& c : cases)
        EXPECT_EQ(wql_add_sat(c.value, c.add), c.sum) << c.value << " + " << c.add;
}

TEST(CallerRecord, EachOperationKeepsItsBoundsInTheFile)
{
    struct op_case {
        long score;
        int tries;
        void (*op)();
        long score_after;
        int tries_after;
    };
    // A lambda without captures converts to the plain function pointer op. Both fields are
    // compared afterwards, so an operation that changed the wrong one would show.
    const op_case cases[] = {
        {INT32_MAX - 2, 3, [] { caller_add_points(5); }, INT32_MAX, 3},
        {INT32_MAX, 3, [] { caller_add_points(1); }, INT32_MAX, 3},
        {-7, 3, [] { caller_add_points(5); }, -2, 3},   // a score edited below 0
        {INT32_MAX, 3, [] { caller_clear_points(); }, 0, 3},
        {10, 1, [] { caller_use_phrase(); }, 10, 0},
        {10, 0, [] { caller_use_phrase(); }, 10, -1},   // none left: below 0, no wrap
        {10, -5, [] { caller_use_phrase(); }, 10, -6},
        {10, -4, [] { caller_refill_day(3); }, 10, 3},     // a new day's allowance
        {10, -4, [] { caller_refill_day(-1); }, 10, -4},   // the variant sets none
        {10, 2, [] { caller_refill_day(0); }, 10, 0},
    };

    std::string why;
    const std::string dir = gamefix_copy("Sam Sysop", &why);
    ASSERT_FALSE(dir.empty()) << why;
    ASSERT_TRUE(gamefix_empty_table(dir, "players"));
    std::vector<game_player> players;
    // Players are added in the order of the cases, one each, so that record n of the table belongs
    // to cases[n - 1]. The later walk and the comparison by index both rest on this.
    for (const op_case& c : cases) {
        game_player p;
        p.name = p.alias = "Player " + std::to_string(players.size() + 1);
        p.score = c.score;
        p.tries = c.tries;
        players.push_back(p);
    }
    ASSERT_TRUE(gamefix_add_players(dir, players));

    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // openplayer() is given no path, so the test moves into the copied game directory first, and
    // goes back once the tables are closed.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    tb_init();
    openplayer();
    long recno = 1;
    for (const op_case& c : cases) {
        ASSERT_EQ(tb_go(game.tables.dbf_players, recno++), 0);
        c.op();
        tb_flush(game.tables.dbf_players);
    }
    // The tables are closed before the read back, so the values compared come from the file. The
    // handle is global and outlives the test, hence the null.
    tb_close_all();
    game.tables.dbf_players = nullptr;
    ASSERT_EQ(chdir(saved), 0);

    const std::vector<game_player> back = gamefix_players(dir);
    ASSERT_EQ(back.size(), std::size(cases));
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].score, cases[i].score_after) << back[i].alias;
        EXPECT_EQ(back[i].tries, cases[i].tries_after) << back[i].alias;
    }
    gamefix_remove(dir);
}

}   // namespace
