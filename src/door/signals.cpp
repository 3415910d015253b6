// The kit's signals: SIGHUP and SIGTERM mean the caller is gone, SIGWINCH that the local console's
// window changed, SIGPIPE is ignored so that a write to a dead line fails with EPIPE instead of
// killing the door. The handlers only set a flag
// and wake the housekeeping's poll() through a self-pipe; the exit runs in ordinary code.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "door/kit.h"

static int wake_pipe[2] = {-1, -1};

// Wakes the kit's poll; only what is async-signal-safe, and errno as the interrupted code left it.
static void wake_from_signal(void)
{
    int saved = errno;
    if (wake_pipe[1] >= 0) {
        char b = 1;
        // A full pipe already holds a wake-up; nothing is lost when this write fails.
        [[maybe_unused]] ssize_t n = write(wake_pipe[1], &b, 1);
    }
    errno = saved;
}

static void on_hangup(int)
{
    dk_kit.signal_hangup = 1;
    wake_from_signal();
}

// The local console's window changed size: redrawn at the next draw.
static void on_winch(int)
{
    dk_kit.signal_winch = 1;
    wake_from_signal();
}

void dk_signals_install(void)
{
    static int installed = 0;
    if (installed)
        return;
    installed = 1;
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;

    struct sigaction sa {};
    sa.sa_handler = on_hangup;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocked read or write returns EINTR, so the hang-up is seen at once.
    sa.sa_flags = 0;
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    // A resize interrupts no read or write of the tables or the line: they simply go on.
    struct sigaction winch {};
    winch.sa_handler = on_winch;
    sigemptyset(&winch.sa_mask);
    winch.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &winch, nullptr);

    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);
}

int dk_signal_fd(void)
{
    return wake_pipe[0];
}

void dk_signal_drain(void)
{
    if (wake_pipe[0] < 0)
        return;
    char buf[64];
    while (read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}
