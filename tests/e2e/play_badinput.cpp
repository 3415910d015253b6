// Hostile and broken input under a pty: every byte at the play loop and at the question, a
// 64 KB burst of type-ahead, phrases without letters or with bytes above 127, missing messages,
// a players table that cannot be opened, and a phrase table lost in mid-visit.
#include <filesystem>

#include "e2e/play_common.h"

namespace {

const game_player kSam = {.name = "Sam Sysop", .alias = "Sam", .score = 100, .year = 2026,
                          .month = 6, .day = 18, .tries = 3};

bool into_play(pty_door* d, const std::string& dir)
{
    return play_start(d, dir) && play_at_title(d) && pty_send(d, " ") == 1 && play_at_loop(d);
}

bool meaningful_in_play(int b)
{
    return (b >= '1' && b <= '5') || b == '}' || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}

TEST(PlayBadInput, EveryByteAtTheLoopAndTheQuestionAndABurstChangeNothing)
{
    play_dir g;
    ASSERT_TRUE(play_set_phrases(g.path, {{1, 5, "Go"}, {2, 5, "Happy trails"}}));
    ASSERT_TRUE(gamefix_add_players(g.path, {kSam}));
    pty_door d;
    ASSERT_TRUE(into_play(&d, g.path)) << pty_dump(&d);

    // One byte at a time: the loop discards type-ahead before each key it waits for.
    for (int b = 0; b < 256; ++b) {
        if (meaningful_in_play(b))
            continue;
        ASSERT_TRUE(play_key(&d, std::string(1, static_cast<char>(b)))) << "byte " << b;
    }
    EXPECT_EQ(pty_text(&d, 22, 1, 3), "__ ");
    EXPECT_EQ(pty_text(&d, 11, 59, 18), "Points:        100");
    EXPECT_EQ(pty_text(&d, 13, 59, 18), "Misses Allowed:  4");
    EXPECT_EQ(pty_text(&d, 19, 1, 26), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");

    // A caller who is not the first insider: "}" only redraws the phrase line.
    ASSERT_TRUE(play_key(&d, "}"));
    EXPECT_FALSE(pty_screen_has(&d, "Tumbleweed Trail Scores"));

    // 64 KB of type-ahead that means nothing here, then play goes on.
    std::string burst;
    for (int i = 0; burst.size() < 65536; ++i)
        burst.push_back("#!?.,-+=[]{|~^&*()<>/\\\"'0 6789"[i % 30]);
    EXPECT_EQ(pty_send(&d, burst, 20000), burst.size());
    ASSERT_TRUE(pty_wait_quiet(&d, 500, 20000));
    ASSERT_TRUE(play_key(&d, "g"));
    pty_send(&d, "o");
    ASSERT_TRUE(play_at_question(&d)) << pty_dump(&d);

    // At the question every byte but its answers is ignored, all of them at once.
    std::string junk;
    for (int b = 0; b < 256; ++b)
        if (std::string("yYnN\r\n").find(static_cast<char>(b)) == std::string::npos)
            junk.push_back(static_cast<char>(b));
    pty_send(&d, junk);
    ASSERT_TRUE(pty_wait_quiet(&d, 500, 5000));
    EXPECT_EQ(pty_text(&d, 21, 1, 34), "Would you like to try another one?");
    pty_send(&d, "n");
    ASSERT_TRUE(pty_wait_text_at(&d, 2, 30, "Tumbleweed Trail Scores", 8000)) << pty_dump(&d);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11));
    pty_send(&d, " ");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
    // A record not found reads as 0 points: the name says which of the two a failure was.
    const game_player p = play_player(g.path, "Sam Sysop");
    EXPECT_EQ(p.name, "Sam Sysop") << "no live record for the caller";
    EXPECT_EQ(p.score, 100 + 2 + 5);
}

// A phrase without letters is shown whole and solved by the first letter, which also counts as
// a miss; bytes above 127 are shown as they are, markup characters as typed, and control bytes,
// which would move the caller's cursor, as blanks.
TEST(PlayBadInput, PhraseWithoutLettersOrWithHighBytes)
{
    const std::string odd = "\xE9\xE9 1995 -- 2026! `@` 8%";
    play_dir g;
    ASSERT_TRUE(play_set_phrases(g.path, {{1, 5, odd}, {2, 5, "Caf\x82 ol\xA0\x1b\x07!"}}));
    ASSERT_TRUE(gamefix_add_players(g.path, {kSam}));
    pty_door d;
    ASSERT_TRUE(into_play(&d, g.path)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 22, 1, static_cast<int>(odd.size())), odd);
    pty_send(&d, "a");
    ASSERT_TRUE(play_at_question(&d)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 20, 1, 16), "Congratulations!");
    EXPECT_EQ(pty_text(&d, 13, 59, 18), "Misses Allowed:  2");   // 24 characters allow 3
    pty_send(&d, "y");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 22, 1, 11), "___\x82 __\xA0  !");
    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
    EXPECT_EQ(play_player(g.path, "Sam Sysop").score, 105);
}

// A phrase field holding 85 characters plays its first 79: they fill row 22 to column 79, and
// one letter revealing all of them earns 79 points and the bonus.
TEST(PlayBadInput, LongPhrasePlaysItsFirst79Characters)
{
    play_dir g;
    ASSERT_TRUE(play_set_phrases(g.path, {{1, 5, std::string(85, 'a')}, {2, 5, "Go"}}));
    ASSERT_TRUE(gamefix_add_players(g.path, {kSam}));
    pty_door d;
    ASSERT_TRUE(into_play(&d, g.path)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 22, 1, 80), std::string(79, '_') + " ");
    EXPECT_EQ(pty_text(&d, 13, 59, 18), "Misses Allowed:  2");
    pty_send(&d, "A");
    ASSERT_TRUE(play_at_question(&d)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 22, 1, 80), std::string(79, 'a') + " ");
    pty_send(&d, "n");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
    pty_send(&d, " ");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
    EXPECT_EQ(play_player(g.path, "Sam Sysop").score, 100 + 79 + 5);
}

// Without any message texts the screens go on without them: the alias prompt is a bare field.
TEST(PlayBadInput, MissingMessagesPrintNothingAndPlayGoesOn)
{
    play_dir g("Newt Comer");
    ASSERT_TRUE(gamefix_empty_table(g.path, "talk"));
    pty_door d;
    ASSERT_TRUE(play_start(&d, g.path));
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 4, 34)) << pty_dump(&d);
    pty_send(&d, "y");
    ASSERT_TRUE(pty_wait_quiet(&d, 300, 5000));
    pty_send(&d, "Newt\r");
    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
    EXPECT_EQ(pty_text(&d, 13, 19, 20), std::string(20, ' '));
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
    EXPECT_EQ(play_player(g.path, "Newt Comer").alias, "Newt");
}

TEST(PlayBadInput, PlayersTableThatCannotBeOpenedEndsWith196)
{
    play_dir g;
    std::filesystem::remove(g.path + "/players.dbf");
    std::filesystem::remove(g.path + "/PLAYERS.DBF");
    pty_door d;
    ASSERT_TRUE(play_start(&d, g.path));
    EXPECT_EQ(pty_wait_exit(&d, 15000), 196) << pty_dump(&d);
    EXPECT_FALSE(std::filesystem::exists(g.path + "/players.dbf"));
    EXPECT_FALSE(std::filesystem::exists(g.path + "/PLAYERS.DBF"));
}

// Removes a table's files (any case of the name) from the game directory.
void remove_table(const std::string& dir, const std::string& table)
{
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        for (char& c : n)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (n == table + ".dbf" || n == table + ".cdx")
            std::filesystem::remove(e.path());
    }
}

// A table opened for a moment in mid-visit is gone: the visit ends with the library's status,
// and the exit hook still writes the caller's record with the points already earned.
TEST(PlayBadInput, TableLostInMidVisitKeepsThePoints)
{
    struct lost_case {
        const char* table;
        bool solve_first;   // the phrase table is opened again for the next phrase
        const char* key;
        long score;
    };
    const lost_case cases[] = {
        {"phrase", true, "y", 100 + 2 + 5},
        {"hiscore", false, "2", 100 + 1},
    };
    for (const lost_case& c : cases) {
        SCOPED_TRACE(c.table);
        play_dir g;
        ASSERT_TRUE(play_set_phrases(g.path, {{1, 5, "Go"}, {2, 5, "Happy trails"}}));
        ASSERT_TRUE(gamefix_add_players(g.path, {kSam}));
        pty_door d;
        ASSERT_TRUE(into_play(&d, g.path)) << pty_dump(&d);
        ASSERT_TRUE(play_key(&d, "g"));
        if (c.solve_first) {
            pty_send(&d, "o");
            ASSERT_TRUE(play_at_question(&d)) << pty_dump(&d);
        }
        remove_table(g.path, c.table);
        pty_send(&d, c.key);
        EXPECT_EQ(pty_wait_exit(&d, 15000), 196) << pty_dump(&d);
        const game_player p = play_player(g.path, "Sam Sysop");
        EXPECT_EQ(p.score, c.score);
        EXPECT_EQ(p.tries, 2);
        EXPECT_EQ(p.node, 0);
    }
}

}  // namespace
