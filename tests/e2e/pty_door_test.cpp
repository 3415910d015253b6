// The pty harness itself, against small shell programs: what lands where on the screen, keys
// typed, a dropped carrier, signals and exit statuses.
#include <gtest/gtest.h>

#include <signal.h>

#include "support/pty_door.h"

namespace {

pty_options shell(const std::string& script)
{
    pty_options o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    return o;
}

TEST(PtyDoor, TextAtPositionAndExitStatus)
{
    pty_door d;
    ASSERT_TRUE(pty_start(&d, shell("printf '\\033[2J\\033[5;10HHowdy\\033[1;33m!\\033[0m'; exit 7")));
    ASSERT_TRUE(pty_wait_text_at(&d, 5, 10, "Howdy!", 5000)) << pty_dump(&d);
    EXPECT_TRUE(pty_screen_has(&d, "Howdy"));
    EXPECT_EQ(pty_attr(&d, 5, 15), 0x0E);
    EXPECT_EQ(pty_wait_exit(&d, 5000), 7);
    EXPECT_NE(d.raw.find("\033[5;10H"), std::string::npos);
}

TEST(PtyDoor, KeysEnvironmentAndDirectory)
{
    pty_door d;
    pty_options o = shell("stty -echo; printf 'ready'; read -r x; printf '[%s|%s|%s]' \"$x\" \"$TW_X\" \"$(pwd)\"");
    o.env = {"TW_X=hello"};
    o.dir = "/tmp";
    ASSERT_TRUE(pty_start(&d, o));
    ASSERT_TRUE(pty_wait_text(&d, "ready", 5000));
    pty_send(&d, "abc\r");
    EXPECT_TRUE(pty_wait_text(&d, "[abc|hello|/tmp]", 5000)) << pty_dump(&d);
    EXPECT_EQ(pty_wait_exit(&d, 5000), 0);
}

TEST(PtyDoor, LongPasteWhileTheProgramEchoesDoesNotDeadlock)
{
    // The program writes back everything it reads: the harness must read while it writes.
    pty_door d;
    ASSERT_TRUE(pty_start(&d, shell("stty raw -echo; printf go; head -c 65536; printf '[done]'")));
    ASSERT_TRUE(pty_wait_raw(&d, "go", 5000));
    std::string paste(65536, 'x');
    EXPECT_EQ(pty_send(&d, paste, 10000), paste.size());
    EXPECT_TRUE(pty_wait_raw(&d, "[done]", 10000));
    EXPECT_EQ(pty_wait_exit(&d, 5000), 0);
    EXPECT_GE(d.raw.size(), paste.size());
}

TEST(PtyDoor, HangupSignalAndMissingProgram)
{
    {
        // The carrier drops: the session leader gets SIGHUP.
        pty_door d;
        ASSERT_TRUE(pty_start(&d, shell("printf 'up'; sleep 30")));
        ASSERT_TRUE(pty_wait_text(&d, "up", 5000));
        pty_hangup(&d);
        EXPECT_EQ(pty_wait_exit(&d, 5000), 128 + SIGHUP);
    }
    {
        pty_door d;
        ASSERT_TRUE(pty_start(&d, shell("trap 'printf caught; exit 3' TERM; printf 'up'; while :; do sleep 0.05; done")));
        ASSERT_TRUE(pty_wait_text(&d, "up", 5000));
        EXPECT_TRUE(pty_wait_quiet(&d, 100, 5000));
        EXPECT_EQ(pty_wait_exit(&d, 50), -1);  // still running: the wait gives up
        pty_signal(&d, SIGTERM);
        EXPECT_EQ(pty_wait_exit(&d, 5000), 3);
        EXPECT_NE(d.raw.find("caught"), std::string::npos);
    }
    {
        pty_door d;
        pty_options o;
        o.program = "/nonexistent/door";
        ASSERT_TRUE(pty_start(&d, o));
        EXPECT_EQ(pty_wait_exit(&d, 5000), 127);
    }
}

}  // namespace
