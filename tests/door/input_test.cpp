// Key and line input: keys and where they came from, answers out of a list, line entry with its
// echo, limits and editing keys, and the emptying of type-ahead.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/support.h"

namespace {

struct Input : ::testing::Test {
    void SetUp() override
    {
        kit_test_begin(KIT_PLAIN);
        dk_ring_clear();
    }
    void TearDown() override
    {
        dk_ring_clear();
        kit_test_end();
    }
};

TEST_F(Input, GetKeyTakesWaitingKeysAndTellsWhereTheyCameFrom)
{
    EXPECT_EQ(dk_get_key(0), 0);   // nothing waiting, no wait
    dk_ring_put('L', 1);
    kit_test_input("r\xff");       // the caller's, still on the line
    EXPECT_EQ(dk_get_key(1), 'L');
    EXPECT_EQ(dk_kit.keys.last_local, 1);
    EXPECT_EQ(dk_get_key(1), 'r');
    EXPECT_EQ(dk_kit.keys.last_local, 0);
    EXPECT_EQ(dk_get_key(0), 0xFF);
    EXPECT_EQ(dk_get_key(0), 0);
}

TEST_F(Input, GetAnswerReturnsTheFirstMatchAsWrittenInTheList)
{
    struct {
        std::string keys;
        char want;
    } cases[] = {
        {"Y", 'y'},          // first match in the list, ignoring case
        {"\r", '\r'},        // Enter gives the carriage return of the list
        {"xq!N", 'n'},       // keys not in the list are dropped silently
        {"\n", '\n'},
    };
    for (const auto& c : cases) {
        dk_ring_clear();
        kit_test_input(c.keys);
        EXPECT_EQ(dk_get_answer("yYnN\n\r"), c.want) << c.keys;
        EXPECT_EQ(kit_sent(), "");   // nothing echoed
    }
    // A local key 0 takes the next key as its scan code (0x31 is "1" as a byte): no answer.
    dk_ring_put(0, 1);
    dk_ring_put(0x31, 1);
    dk_ring_put('2', 1);
    EXPECT_EQ(dk_get_answer("12"), '2');
    // A list that cannot be answered does not wait forever.
    EXPECT_EQ(dk_get_answer(""), 0);
    EXPECT_EQ(dk_get_answer(nullptr), 0);
}

TEST_F(Input, InputStrEditsEchoesAndKeepsItsLimits)
{
    struct {
        const char* what;
        std::string keys;
        int max;
        unsigned char low, high;
        std::string want, echo;
    } cases[] = {
        {"plain line", "Dusty Rhodes\r", 12, ' ', 'z', "Dusty Rhodes", "Dusty Rhodes\n\r"},
        {"13th character ignored, backspace and Enter still work", "abcdefghijklm\bX\r", 12, ' ', 'z',
         "abcdefghijkX", "abcdefghijkl\b \bX\n\r"},
        {"backspace on an empty line", "\b\ba\r", 12, ' ', 'z', "a", "a\n\r"},
        {"outside the range", "a\x01{~\x1f" "b\r", 12, ' ', 'z', "ab", "ab\n\r"},
        {"range compared as unsigned bytes", "\xe9\xff\r", 12, ' ', 0xFE, "\xe9", "\xe9\n\r"},
        {"high bytes outside a low range", "\xe9x\r", 12, ' ', 'z', "x", "x\n\r"},
        {"DEL erases where it cannot be typed", "ab\x7f\r", 12, ' ', 'z', "a", "ab\b \b\n\r"},
        {"DEL typed where the range holds it", "a\x7f\r", 12, ' ', 0xFF, "a\x7f", "a\x7f\n\r"},
        {"a caller's arrow key types nothing", "a\x1b[Db\x1bOA\r", 12, ' ', 'z', "ab", "ab\n\r"},
        {"escape alone", "a\x1b" "b\x1b\r", 12, ' ', 'z', "ab", "ab\n\r"},
        {"maximum 0", "abc\r", 0, ' ', 'z', "", "\n\r"},
    };
    for (const auto& c : cases) {
        dk_ring_clear();
        kit_test_clear_sent();
        kit_test_input(c.keys);
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        dk_input_str(buf, c.max, c.low, c.high);
        EXPECT_EQ(std::string(buf), c.want) << c.what;
        EXPECT_EQ(kit_sent(), c.echo) << c.what;
    }
}

TEST_F(Input, InputStrEchoesLocallyAndSkipsLocalExtendedKeys)
{
    dk_ring_put('o', 1);
    dk_ring_put(0, 1);            // a local extended key: 0 then the scan code
    dk_ring_put(0x4B, 1);         // left arrow, "K" as a byte
    dk_ring_put('k', 1);
    dk_ring_put(13, 1);
    char buf[13];
    dk_input_str(buf, 12, ' ', 'z');
    EXPECT_STREQ(buf, "ok");
    EXPECT_EQ(dk_screen_text(&dk_local_screen, 1, 1, 3), "ok ");
    EXPECT_EQ(dk_local_screen.row, 1);   // LF CR: next row, first column
    EXPECT_EQ(dk_local_screen.col, 0);
}

TEST_F(Input, ClearKeybufferEmptiesTheRingAndTheLine)
{
    dk_ring_put('a', 0);
    dk_ring_put('b', 1);
    kit_test_input("type-ahead");
    dk_clear_keybuffer();
    EXPECT_EQ(dk_get_key(0), 0);
    kit_test_input("n");
    EXPECT_EQ(dk_get_key(0), 'n');
}

}  // namespace
