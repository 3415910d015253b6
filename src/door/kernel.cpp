// Housekeeping: the checks that keep a visit going, run inside every output block and key wait
// (carrier, inactivity, the minute countdown, local keys, the caller's bytes, time up), and
// dk_wait, which blocks in poll() until a key or the next deadline so an idle door costs nothing.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <poll.h>

#include "door/charset.h"
#include "door/door.h"
#include "door/kit.h"

static int64_t last_activity_ms = 0;
static int inactivity_was = 0;      // dk_inactivity at the last run: 0 -> on restarts the count
static int inactivity_warned = 0;   // the warning was shown in this quiet spell
static int minutes_taken = 0;       // minutes taken off user_timelimit since the start
static int64_t last_draw_ms = 0;
// When the caller's line and the sysop's keyboard were last read (see dk_kernel_output).
static int64_t last_read_ms = -1;

int64_t dk_now_ms(void)
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void dk_note_activity(void)
{
    last_activity_ms = dk_now_ms();
    inactivity_warned = 0;
}

// A kit counted as started without dk_start_rest (the in-process tests) starts its clock here.
static void start_clock(int64_t now)
{
    if (dk_kit.start_ms == 0) {
        dk_kit.start_ms = now;
        last_activity_ms = now;
    }
}

static void tell(const char* text)
{
    dk_disp_str(text);
}

static void check_inactivity(int64_t now)
{
    int limit = dk_control.dk_inactivity;
    if (limit <= 0) {
        inactivity_was = 0;
        return;
    }
    if (inactivity_was <= 0) {
        // The limit was just switched on: the quiet spell starts now.
        last_activity_ms = now;
        inactivity_warned = 0;
    }
    inactivity_was = limit;
    int64_t quiet = now - last_activity_ms;
    if (quiet > int64_t(limit) * 1000) {
        tell("\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r");
        dk_exit(DK_EXIT_INACTIVE, 1);
    }
    // The wording says 5 seconds although the warning comes dk_kit.cfg.inactive_warning seconds
    // ahead.
    if (!inactivity_warned && quiet >= (int64_t(limit) - dk_kit.cfg.inactive_warning) * 1000) {
        inactivity_warned = 1;
        tell("\n\rWARNING: Inactivity timeout in 5 seconds, press a key now to remain online.\n\r\n\r");
    }
}

static void count_minutes(int64_t now)
{
    int due = int((now - dk_kit.start_ms) / 60000);
    if (due <= minutes_taken)
        return;
    dk_time_add(-(due - minutes_taken));
    minutes_taken = due;
    if (dk_control.user_timelimit <= 3) {
        char text[100];
        snprintf(text, sizeof text,
                 "\n\rWARNING: You only have %d minute(s) remaining for this session.\n\r\n\r",
                 dk_control.user_timelimit < 0 ? 0 : int(dk_control.user_timelimit));
        tell(text);
    }
}

static void take_caller_bytes(void)
{
    unsigned char buf[256];
    // Bounded, so that a caller flooding the line cannot keep the housekeeping from returning.
    for (int round = 0; round < 16 && dk_kit.current_line.receive; round++) {
        long n = dk_kit.current_line.receive(dk_kit.current_line.self, buf, sizeof buf);
        if (n < 0) {
            dk_kit.line_lost = 1;
            dk_exit(DK_EXIT_CARRIER, 0);
        }
        if (n == 0)
            return;
        dk_note_activity();
        // A short read took all there was: asking again would only find nothing.
        const bool more = size_t(n) == sizeof buf;
        if (!dk_kit.caller_keyboard_off) {
            unsigned char keys[sizeof buf + 16];
            dk_take_caller_keys(keys, dk_probe_filter(buf, n, keys));
        }
        if (!more)
            return;
    }
}

static void housekeeping(int read_now)
{
    static int running = 0;
    dk_ensure_started();
    if (running || dk_kit.exiting || !dk_kit.started || dk_kit.starting)
        return;
    struct guard {
        guard() { running = 1; }
        ~guard() { running = 0; }
    } g;

    // 1. Carrier: a hang-up signal or a line found dead. No message: nobody would read it.
    if (dk_kit.signal_hangup || dk_kit.line_lost)
        dk_exit(DK_EXIT_CARRIER, 0);

    int64_t now = dk_now_ms();
    start_clock(now);
    check_inactivity(now);   // 2.
    count_minutes(now);      // 3.
    if (read_now || now - last_read_ms >= 1) {
        last_read_ms = now;
        dk_console_keys();   // 4. the sysop's keys
        take_caller_bytes(); // 5.
    }

    // 6. Time up.
    if (dk_control.user_timelimit < 1) {
        tell("\n\rSorry, you have used up of your time for this session.\n\r\n\r");
        dk_exit(DK_EXIT_TIMEUP, 0);
    }

    // The local picture follows the output, but not at every block of a long screen file.
    if (now - last_draw_ms >= 40) {
        dk_console_draw();
        last_draw_ms = now;
    }
}

void dk_kernel(void)
{
    housekeeping(1);
}

void dk_kernel_output(void)
{
    housekeeping(0);
}

// How long the door may sleep before a check falls due: the next minute of the countdown, the
// inactivity warning and the inactivity limit.
static int64_t next_deadline_ms(int64_t now)
{
    int64_t next = dk_kit.start_ms + int64_t(minutes_taken + 1) * 60000;
    int limit = dk_control.dk_inactivity;
    if (limit > 0) {
        int64_t base = inactivity_was > 0 ? last_activity_ms : now;
        if (!inactivity_warned) {
            int64_t warn = base + (int64_t(limit) - dk_kit.cfg.inactive_warning) * 1000;
            if (warn < next)
                next = warn;
        }
        int64_t end = base + int64_t(limit) * 1000 + 1;
        if (end < next)
            next = end;
    }
    return next - now;
}

void dk_wait(int timeout_ms)
{
    dk_ensure_started();
    if (dk_kit.exiting)
        return;
    // What the caller is to see before answering leaves now, in one write; a line found lost
    // here ends the visit.
    dk_line_flush();
    dk_console_draw();
    last_draw_ms = dk_now_ms();

    pollfd fds[3];
    int n = 0;
    int line_fd =
        dk_kit.current_line.poll_fd ? dk_kit.current_line.poll_fd(dk_kit.current_line.self) : -1;
    if (line_fd >= 0)
        fds[n++] = pollfd{line_fd, POLLIN, 0};
    int key_fd = dk_console_key_fd();
    if (key_fd >= 0 && key_fd != line_fd)
        fds[n++] = pollfd{key_fd, POLLIN, 0};
    int sig_fd = dk_signal_fd();
    if (sig_fd >= 0)
        fds[n++] = pollfd{sig_fd, POLLIN, 0};

    start_clock(dk_now_ms());
    int64_t wait = next_deadline_ms(dk_now_ms());
    if (timeout_ms >= 0 && timeout_ms < wait)
        wait = timeout_ms;
    if (wait < 0)
        wait = 0;
    if (wait > INT_MAX)
        wait = INT_MAX;
    int woke = dk_kit.signal_hangup ? 0 : poll(fds, nfds_t(n), int(wait));
    // The wake-up pipe holds a byte only after a signal; reading it at every wake would be a
    // system call for nothing.
    if (dk_kit.signal_hangup || (woke > 0 && sig_fd >= 0 && fds[n - 1].revents))
        dk_signal_drain();
    dk_kernel();
}
