// A new caller's first visit under a pty: the ANSI question, the alias attempts and their
// messages, and the record the visit leaves in the players table.
#include "e2e/play_common.h"

namespace {

// Types an alias at the prompt of message 1 (row 13) and waits for the door to take the line.
void type_alias(pty_door* d, const std::string& alias)
{
    ASSERT_TRUE(pty_wait_quiet(d, 200, 5000));
    pty_send(d, alias + "\r");
}

TEST(PlayNewCaller, AliasAttemptsThenRecordWithNextNumberTodayAndThreePhrases)
{
    play_dir g("Slim Pickens");
    ASSERT_FALSE(g.path.empty());
    ASSERT_TRUE(gamefix_add_players(g.path, {{.name = "Dusty Rhodes", .alias = "Dustdevil",
                                               .score = 40, .number = 7}}));
    const long counter = play_counter(g.path);
    ASSERT_GE(counter, 0);

    pty_door d;
    ASSERT_TRUE(play_start(&d, g.path));
    ASSERT_TRUE(pty_wait_text_at(&d, 2, 1, "You have ANSI if you see this little smiley guy:",
                                 8000)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 3, 1, 60),
              "Tumbleweed Trail requires you have ANSI graphics. Continue? ");
    EXPECT_EQ(pty_attr(&d, 3, 1), 13);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 4, 34));
    pty_send(&d, "y");

    // Too short, taken outright, and a prefix of a stored alias: each refused with its message.
    ASSERT_TRUE(pty_wait_text_at(&d, 13, 1, "Howdy, stranger!", 8000)) << pty_dump(&d);
    type_alias(&d, "x");
    ASSERT_TRUE(pty_wait_text_at(&d, 14, 1, "That's mighty short", 5000)) << pty_dump(&d);
    type_alias(&d, "Dustdevil");
    ASSERT_TRUE(pty_wait_text_at(&d, 14, 1, "Somebody's already riding", 5000)) << pty_dump(&d);
    type_alias(&d, "  ");
    ASSERT_TRUE(pty_wait_text_at(&d, 14, 1, "Now hold on there.", 5000)) << pty_dump(&d);
    type_alias(&d, "Dust");
    ASSERT_TRUE(pty_wait_text_at(&d, 14, 1, "Somebody's already riding", 5000)) << pty_dump(&d);
    type_alias(&d, "Slim");

    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);

    const game_player p = play_player(g.path, "Slim Pickens");
    EXPECT_EQ(p.alias, "Slim");
    EXPECT_EQ(p.number, counter + 1);
    EXPECT_EQ(play_counter(g.path), counter + 1);
    EXPECT_EQ(p.score, 0);
    EXPECT_EQ(p.tries, 2);   // 3 for the day, one drawn
    EXPECT_EQ(p.cat1, 1);
    EXPECT_EQ(p.node, 0);
    EXPECT_EQ(p.year, 2026);
    EXPECT_EQ(p.month, 6);
    EXPECT_EQ(p.day, 18);
    EXPECT_TRUE(gamefix_check(g.path).empty());
}

// A caller whose name only begins a stored name is new; "No" to the question leaves with 10 and
// no record, and so does a fifth alias that is too short.
TEST(PlayNewCaller, PrefixNameIsNewAndLeavingEarlyCreatesNothing)
{
    struct leave_case {
        const char* what;
        std::vector<std::string> aliases;   // empty: answer No to the ANSI question
    };
    const leave_case cases[] = {
        {"declines the ANSI question", {}},
        {"five aliases too short", {"a", "", "b", " ", "c"}},
    };
    for (const leave_case& c : cases) {
        SCOPED_TRACE(c.what);
        play_dir g("Dusty");
        ASSERT_TRUE(gamefix_add_players(g.path, {{.name = "Dusty Rhodes", .alias = "Dust"}}));
        pty_door d;
        ASSERT_TRUE(play_start(&d, g.path));
        ASSERT_TRUE(gamefix_wait_key_wait(&d, 4, 34)) << pty_dump(&d);
        if (c.aliases.empty()) {
            pty_send(&d, "n");
        } else {
            pty_send(&d, "\r");
            ASSERT_TRUE(pty_wait_text_at(&d, 13, 1, "Howdy, stranger!", 8000));
            for (const std::string& a : c.aliases)
                type_alias(&d, a);
        }
        EXPECT_EQ(pty_wait_exit(&d, 8000), 10) << pty_dump(&d);
        const auto live = gamefix_live(gamefix_players(g.path));
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].name, "Dusty Rhodes");
    }
}

}  // namespace
