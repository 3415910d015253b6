// Housekeeping in process, against the capture line: the caller's bytes into the key ring with
// the stop and pause marks, the sysop's keyboard switch, and the minute countdown's warnings.
#include <gtest/gtest.h>

#include "door/support.h"

namespace {

TEST(Kernel, CallerBytesReachTheRingWithStopAndPauseMarks)
{
    struct mark_case {
        std::string typed;
        int stop, pause;
    };
    const mark_case cases[] = {
        {"a", 0, 0}, {"S", 1, 0}, {"s", 1, 0}, {"\x03", 1, 0}, {"\x0b", 1, 0}, {"\x18", 1, 0},
        {"P", 0, 1}, {"p", 0, 1}, {"xSp", 1, 1},
    };
    for (const mark_case& c : cases) {
        kit_test_begin(KIT_ANSI);
        dk_ring_clear();
        dk_kit.pending_stop = dk_kit.pending_pause = 0;
        kit_test_input(c.typed);
        dk_kernel();
        std::string got;
        unsigned char k;
        int local = 1;
        while (dk_ring_get(&k, &local)) {
            got += char(k);
            EXPECT_EQ(local, 0);
        }
        EXPECT_EQ(got, c.typed);
        EXPECT_EQ(dk_kit.pending_stop, c.stop) << c.typed;
        EXPECT_EQ(dk_kit.pending_pause, c.pause) << c.typed;
    }
    kit_test_end();
}

TEST(Kernel, CallerKeyboardOffDropsWhatTheCallerTypes)
{
    kit_test_begin(KIT_ANSI);
    dk_ring_clear();
    dk_kit.caller_keyboard_off = 1;
    kit_test_input("abc");
    dk_kernel();
    EXPECT_EQ(dk_ring_count(), 0);
    EXPECT_TRUE(kit_test.input.empty()) << "the bytes are taken off the line all the same";
    dk_kit.caller_keyboard_off = 0;
    kit_test_input("d");
    dk_kernel();
    EXPECT_EQ(dk_ring_count(), 1);
    dk_ring_clear();
    kit_test_end();
}

TEST(Kernel, MinuteCountdownWarnsAtThreeOrFewer)
{
    kit_test_begin(KIT_ANSI);
    dk_kernel();   // starts the clock if no earlier test did
    dk_control.user_timelimit = 5;
    const int64_t start = dk_kit.start_ms;

    // Pretend the minutes went by: the count is taken from the visit's clock.
    dk_kit.start_ms = dk_now_ms() - 61000 - (dk_now_ms() - start) / 60000 * 60000;
    kit_test_clear_sent();
    dk_kernel();
    EXPECT_EQ(dk_control.user_timelimit, 4);
    EXPECT_EQ(kit_sent(), "") << "four minutes left: no warning yet";

    dk_kit.start_ms -= 60000;
    dk_kernel();
    EXPECT_EQ(dk_control.user_timelimit, 3);
    EXPECT_EQ(kit_sent(),
              "\n\rWARNING: You only have 3 minute(s) remaining for this session.\n\r\n\r");

    // Two minutes at once (a long screen file): both are taken, one warning with what is left.
    kit_test_clear_sent();
    dk_kit.start_ms -= 120000;
    dk_kernel();
    EXPECT_EQ(dk_control.user_timelimit, 1);
    EXPECT_EQ(kit_sent(),
              "\n\rWARNING: You only have 1 minute(s) remaining for this session.\n\r\n\r");
    kit_test_end();
}

}  // namespace

// Every change of the time left is held to 0 to a day, whoever makes it: the drop file, a custom
// line, the sysop's arrow keys, the maximum door time, the passing minutes, the exit.
TEST(Kernel, TimeLeftIsHeldToADay)
{
    struct time_case {
        int16_t before;
        bool set;       // dk_time_set(minutes), else dk_time_add(minutes)
        long minutes;
        int16_t after;
    };
    const time_case cases[] = {
        {30, true, 90, 90},     {30, true, -5, 0},      {30, true, 2000, 1440},
        {60, false, 30, 90},    {1440, false, 1, 1440}, {3, false, -10, 0},
        {0, false, -1, 0},      {1439, false, 5, 1440}, {30, true, 1L << 40, 1440},
    };
    for (const time_case& c : cases) {
        dk_control.user_timelimit = c.before;
        if (c.set)
            dk_time_set(c.minutes);
        else
            dk_time_add(c.minutes);
        EXPECT_EQ(dk_control.user_timelimit, c.after)
            << c.before << (c.set ? " set " : " add ") << c.minutes;
    }
}
