// The key wait seen from outside: the test door on a pty sleeps in the kernel while it waits (no
// wake-ups without a deadline), answers a key at once, and what it printed before a way out
// that is not the kit's own still reaches the caller.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "door/minidoor_run.h"

namespace {

// Voluntary context switches so far: each time the process went to sleep, so each wake-up from
// a sleep shows as one more.
long sleeps_of(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

TEST(KeyWait, AnIdleDoorSleepsUntilAKeyAndAnswersIt)
{
    minidoor d;
    std::string dir = minidoor_dir("idle-wait");
    minidoor_write(dir + "/DOOR32.SYS", door32(0, 0, 115200, 30));
    ASSERT_TRUE(minidoor_start(d, dir, {}));
    ASSERT_TRUE(minidoor_expect(d, "FACTS")) << d.out;
    // Let it settle into its wait, then watch it for longer than any short poll cap would allow.
    usleep(200 * 1000);
    long before = sleeps_of(d.pid);
    ASSERT_GE(before, 0);
    usleep(1300 * 1000);
    EXPECT_EQ(sleeps_of(d.pid) - before, 0) << "the door woke while nothing was due";
    minidoor_send(d, "k");
    EXPECT_TRUE(minidoor_expect(d, "KEY 107 [k]\r\n")) << d.out;
    minidoor_send(d, "x");   // exit(7) behind the kit's back
    EXPECT_EQ(minidoor_wait(d), 7);
    EXPECT_NE(d.out.find("KEY 120 [x]\r\nBYE\r\n"), std::string::npos)
        << "the report of the key and the hook's farewell were lost: " << d.out;
}

}  // namespace
