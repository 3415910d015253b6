// The visit's ends, seen from outside as a BBS sees them: the test door on a pty, its errorlevel,
// how often its exit hook ran, what the caller was told, and the terminal left as it was found.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <thread>

#include "door/minidoor_run.h"

namespace {

// Each test passes its own name. Minutes are the time left in the drop file, and 0 makes a session
// that is over when it starts.
std::string game_dir(const std::string& name, int minutes = 30)
{
    std::string d = minidoor_dir(name);
    minidoor_write(d + "/DOOR32.SYS", door32(0, 0, 115200, minutes));
    return d;
}

// Starts the door on a pty in its own directory and waits for it to be ready.
void start_ready(minidoor& d, const std::string& dir, minidoor_opts o = {})
{
    // A failed ASSERT leaves only this helper, so the calling test still goes on to its own
    // checks.
    ASSERT_TRUE(minidoor_start(d, dir, o));
    // From here on the door is known to be running, so a hang-up or signal does not hit it during
    // its start.
    ASSERT_TRUE(minidoor_expect(d, "READY")) << d.out;
}

enum class drop { close_pty, close_pipe, sighup, sigterm };

struct carrier_case {
    // Becomes part of the directory name and of the gtest name, which allows only letters, digits
    // and underscores.
    const char* name;
    drop how;
};

class CarrierLoss : public ::testing::TestWithParam<carrier_case> {};

TEST_P(CarrierLoss, EndsWithErrorlevelOneAndTheHookOnce)
{
    const carrier_case& c = GetParam();
    minidoor d;
    minidoor_opts o;
    // The kind of line has to be chosen before the start; the switch below only breaks it.
    o.pipes = c.how == drop::close_pipe;
    o.controlling_tty = c.how == drop::sighup;
    start_ready(d, game_dir(std::string("carrier-") + c.name), o);
    switch (c.how) {
    case drop::close_pty:
    // Both are hung up by the same call, and the pipes option set above makes the difference.
    case drop::close_pipe:
        minidoor_hang_up(d);
        break;
    case drop::sighup:
        kill(d.pid, SIGHUP);
        break;
    case drop::sigterm:
        kill(d.pid, SIGTERM);
        break;
    }
    // Waited for first, because the hook may run until the door has ended and would be counted too
    // early.
    EXPECT_EQ(minidoor_wait(d), 1);
    EXPECT_EQ(minidoor_hooks(d), 1);
    EXPECT_EQ(minidoor_read(d.dir + "/stderr.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(Door, CarrierLoss,
                         ::testing::Values(carrier_case{"pty", drop::close_pty},
                                           carrier_case{"pipe", drop::close_pipe},
                                           carrier_case{"sighup", drop::sighup},
                                           carrier_case{"sigterm", drop::sigterm}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DoorExit, TimeUsedUpEndsWithThreeAfterTheMessage)
{
    minidoor d;
    // Not start_ready: with no time left the door ends by itself, and READY is not something to
    // wait for.
    ASSERT_TRUE(minidoor_start(d, game_dir("timeup", 0), {}));
    EXPECT_EQ(minidoor_wait(d), 3);
    EXPECT_NE(d.out.find("\n\rSorry, you have used up of your time for this session.\n\r\n\r"),
              std::string::npos) << d.out;
    EXPECT_EQ(minidoor_hooks(d), 1);
}

TEST(DoorExit, InactivityWarnsOnceThenEndsWithFour)
{
    minidoor d;
    minidoor_opts o;
    // The limit is shorter than the five seconds of the warning, so the warning is already due
    // when the quiet spell begins.
    o.env = {{"MINIDOOR_INACTIVITY", "2"}};
    start_ready(d, game_dir("inactive"), o);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(minidoor_wait(d), 4);
    auto took = std::chrono::steady_clock::now() - t0;
    // The clock starts when READY has been seen, a little after the door's own, so the bound stays
    // half a second below the limit of 2.
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    const std::string warning =
        "\n\rWARNING: Inactivity timeout in 5 seconds, press a key now to remain online.\n\r\n\r";
    size_t w = d.out.find(warning);
    ASSERT_NE(w, std::string::npos) << d.out;
    // The search starts one character after the first hit, so only a second warning can be found.
    EXPECT_EQ(d.out.find(warning, w + 1), std::string::npos) << "warned twice in one quiet spell";
    EXPECT_NE(d.out.find("\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r"),
              std::string::npos);
    EXPECT_EQ(minidoor_hooks(d), 1);
}

TEST(DoorExit, GameExitRestoresTheCallersTerminal)
{
    minidoor d;
    std::string dir = game_dir("game-exit");
    ASSERT_TRUE(minidoor_start(d, dir, {}));
    termios before{};
    // Taken before the wait for READY, because by then the modes are the door's own, as `during`
    // shows.
    ASSERT_EQ(tcgetattr(d.master, &before), 0);
    ASSERT_TRUE(minidoor_expect(d, "READY"));
    termios during{};
    ASSERT_EQ(tcgetattr(d.master, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ECHO | ICANON | ISIG)) << "the caller's pty is not raw";
    minidoor_send(d, "q");
    ASSERT_TRUE(minidoor_expect(d, "BYE\r\n")) << "the hook's farewell reaches a live line";
    // The modes come back after the hook, when the line closes: read them once the door has
    // ended but is not yet reaped, while this end of the pty is still open.
    siginfo_t info{};
    // At most 500 rounds of 10 ms, 5 seconds in all. WNOWAIT leaves the ended door unreaped, so
    // minidoor_wait can still collect its status.
    for (int i = 0; i < 500; i++) {
        // With WNOHANG waitid also returns 0 while the door is still running; a si_pid of 0 is
        // what tells the two apart.
        info.si_pid = 0;
        if (waitid(P_PID, id_t(d.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(info.si_pid, d.pid) << "the door did not end";
    termios after{};
    ASSERT_EQ(tcgetattr(d.master, &after), 0);
    // Reaped only after the modes have been read; 10 is the door's own status for "q".
    EXPECT_EQ(minidoor_wait(d), 10);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(minidoor_hooks(d), 1);
}

TEST(DoorExit, AnExitBehindTheKitsBackKeepsItsStatusAndRunsTheHook)
{
    minidoor d;
    start_ready(d, game_dir("atexit"));
    minidoor_send(d, "x");
    // The status has to come through as 7, with none of the kit's own in its place.
    EXPECT_EQ(minidoor_wait(d), 7);
    EXPECT_EQ(minidoor_hooks(d), 1);
}

// A start that finds no caller ends at once, before the hook, with the path it looked at and
// the reason on the sysop's screen and on stderr (which some BBS packages keep in their log).
TEST(DoorExit, RefusedStartsNameThePathAndTheReason)
{
    struct refusal {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string arg;   // the path given, under the game directory; "" for none
        std::string why;   // after "(drop) file: ", with DIR for the game directory
    };
    const refusal cases[] = {
        {"nodrop", {}, "", "no path given and no drop file in the current directory (DIR)"},
        // The BBS names XTRN.DAT but wrote DOOR.SYS beside it.
        {"xtrn-missing", {{"DOOR.SYS", "COM0:\n0\n8\n1\n"}}, "XTRN.DAT",
         "DIR/XTRN.DAT: No such file or directory; its directory holds DOOR.SYS, which was not read"},
        {"xtrn-own-format", {{"XTRN.DAT", "BOB RIDER\nTumble Town\nSysop\nGuru\n"}}, "XTRN.DAT",
         "DIR/XTRN.DAT: its 4 lines fit no drop-file format (DOOR.SYS, DOOR32.SYS, DORINFOn.DEF, "
         "CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS)"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = minidoor_dir(std::string("refused-") + c.name);
        for (const auto& [file, text] : c.files)
            minidoor_write(dir + "/" + file, text);
        minidoor_opts o;
        if (!c.arg.empty())
            o.args = {dir + "/" + c.arg};
        minidoor d;
        ASSERT_TRUE(minidoor_start(d, dir, o));
        EXPECT_EQ(minidoor_wait(d), 0);
        std::string why = c.why;
        why.replace(why.find("DIR"), 3, dir);
        const std::string line = "Critical Error: Unable to read door information (drop) file: " + why + ".";
        EXPECT_NE(d.out.find(line), std::string::npos) << d.out;
        EXPECT_EQ(d.out.find("READY"), std::string::npos);
        EXPECT_EQ(minidoor_hooks(d), 0);
        EXPECT_EQ(minidoor_read(d.dir + "/stderr.txt"), line + "\n");
    }
}

}  // namespace
