// A new caller's first visit under a pty: the ANSI question, the alias attempts and their
// messages, and the record the visit leaves in the players table.
#include <algorithm>
#include <filesystem>
#include <fstream>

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
    ASSERT_TRUE(pty_wait_text_at(&d, 3, 1,
                                 "Tumbleweed Trail requires you have ANSI graphics. Continue?",
                                 5000)) << pty_dump(&d);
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

// A CP437 door behind a BBS that converts the door's output for a UTF-8 caller but passes the
// caller's keys on unconverted: "ë" arrives as C3 AB and is stored as the one letter ë.
TEST(PlayNewCaller, AUtf8LetterTypedToACp437DoorIsItsLetter)
{
    play_dir g("Zoe Rider");
    ASSERT_FALSE(g.path.empty());
    pty_door d;
    ASSERT_TRUE(play_start(&d, g.path, kPlayDay, {"--charset=CP437", "DORINFO1.DEF", "1"}));
    ASSERT_TRUE(pty_wait_text_at(&d, 3, 1,
                                 "Tumbleweed Trail requires you have ANSI graphics. Continue?",
                                 8000)) << pty_dump(&d);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 4, 34));
    pty_send(&d, "y");
    ASSERT_TRUE(pty_wait_text_at(&d, 13, 1, "Howdy, stranger!", 8000)) << pty_dump(&d);
    type_alias(&d, "Zo\xc3\xab");
    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
    EXPECT_NE(d.raw.find("Zo\x89"), std::string::npos) << "the echo, one CP437 letter";
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
    EXPECT_EQ(play_player(g.path, "Zoe Rider").alias, "Zo\x89");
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

// Every byte at the ANSI question and at the alias prompt: the question takes only its answers,
// the alias only blanks to "z" and CP437's accented letters, twelve of them at most.
TEST(PlayNewCaller, EveryByteAtTheQuestionAndTheAliasPrompt)
{
    play_dir g("Odd Byte");
    pty_door d;
    ASSERT_TRUE(play_start(&d, g.path));
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 4, 34)) << pty_dump(&d);
    std::string junk;
    for (int b = 0; b < 256; ++b)
        if (std::string("yYnN\r\n").find(static_cast<char>(b)) == std::string::npos)
            junk.push_back(static_cast<char>(b));
    pty_send(&d, junk);
    ASSERT_TRUE(pty_wait_quiet(&d, 300, 5000));
    EXPECT_EQ(pty_text(&d, 4, 1, 14), "(Y)es or (N)o?");
    pty_send(&d, "Y");
    ASSERT_TRUE(pty_wait_text_at(&d, 13, 1, "Howdy, stranger!", 8000)) << pty_dump(&d);
    ASSERT_TRUE(pty_wait_quiet(&d, 300, 5000));
    std::string typed;
    for (int b = 0; b < 32; ++b)
        if (b != '\r' && b != '\n')
            typed.push_back(static_cast<char>(b));
    const auto accented = [](int b) { return (b >= 0x80 && b <= 0x9A) || (b >= 0xA0 && b <= 0xA5); };
    for (int b = 123; b < 256; ++b)
        if (!accented(b))
            typed.push_back(static_cast<char>(b));
    typed += "\x80\x9a\xa0\xa5";   // the ends of the two runs of accented letters
    for (int b = 32; b <= 122; ++b)
        typed.push_back(static_cast<char>(b));
    pty_send(&d, typed + "\r");
    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
    EXPECT_EQ(play_player(g.path, "Odd Byte").alias, "\x80\x9a\xa0\xa5 !\"#$%&'");
}

// Two nodes taking on new callers at the same moment draw different player numbers.
TEST(PlayNewCaller, TwoNodesAtOnceGetDifferentNumbers)
{
    play_dir g("Nobody Here");
    const long counter = play_counter(g.path);
    const char* const names[2][2] = {{"Ann", "Able"}, {"Bob", "Baker"}};
    pty_door d[2];
    for (int i = 0; i < 2; ++i) {
        const std::string node = g.path + "/node" + std::to_string(i + 1);
        std::filesystem::create_directories(node);
        std::ofstream(node + "/DORINFO1.DEF", std::ios::binary)
            << "Test BBS\r\nSam\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\n" << names[i][0]
            << "\r\n" << names[i][1] << "\r\nTestville\r\n1\r\n100\r\n60\r\n-1\r\n";
        ASSERT_TRUE(play_start(&d[i], g.path, kPlayDay, {node, std::to_string(i + 1)}));
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(gamefix_wait_key_wait(&d[i], 4, 34)) << pty_dump(&d[i]);
        pty_send(&d[i], "y");
    }
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(pty_wait_text_at(&d[i], 13, 1, "Howdy, stranger!", 8000));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(pty_wait_quiet(&d[i], 200, 5000));
    pty_send(&d[0], std::string(names[0][0]) + "\r");
    pty_send(&d[1], std::string(names[1][0]) + "\r");
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(play_at_title(&d[i])) << pty_dump(&d[i]);
        pty_send(&d[i], " ");
        ASSERT_TRUE(play_at_loop(&d[i])) << pty_dump(&d[i]);
        pty_send(&d[i], "5");
        EXPECT_EQ(pty_wait_exit(&d[i], 8000), 10);
    }
    const long a = play_player(g.path, "Ann Able").number;
    const long b = play_player(g.path, "Bob Baker").number;
    EXPECT_NE(a, b);
    EXPECT_EQ(std::min(a, b), counter + 1);
    EXPECT_EQ(std::max(a, b), counter + 2);
    EXPECT_EQ(play_counter(g.path), counter + 2);
    EXPECT_TRUE(gamefix_check(g.path).empty());
}

}  // namespace
