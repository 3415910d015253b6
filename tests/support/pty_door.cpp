// The pty harness: fork a program onto a fresh pseudo-terminal, pump its output into a screen
// model, type keys at it, drop its carrier, and reap it. Every wait is a poll() with a deadline.
#include "support/pty_door.h"

#include "cp437/cp437.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>


// A local console's UTF-8 as the CP437 cells it stands for; a sequence cut by the read waits.
static void feed_utf8(pty_door* d, const unsigned char* data, size_t len)
{
    // Bytes held back from the previous read come first, so decoding resumes at the start of the
    // cut sequence.
    std::string& in = d->utf8_pending;
    in.append(reinterpret_cast<const char*>(data), len);
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        // The lead byte gives the length: 0x41 is 1, 0xC3 is 2, 0xE2 is 3, 0xF0 is 4. A stray
        // continuation byte (0x80 to 0xBF) counts as 1 and passes through unchanged.
        const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (i + n > in.size())
            break;
        if (n == 1) {
            out += char(c);
        } else {
            // The shift leaves the lead byte's payload bits: mask 0x1F for two bytes, 0x0F for
            // three, 0x07 for four. E2 94 80 starts as 2, becomes 0x94, then 0x2500, a horizontal
            // box line.
            uint32_t u = c & (0x3F >> (n - 1));
            for (size_t k = 1; k < n; k++)
                u = (u << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
            const int ch = dk_cp437_from_unicode(u);
            // A character without a CP437 code still yields one byte, so the columns after it do
            // not shift.
            out += ch < 0 ? '?' : char(ch);
        }
        i += n;
    }
    in.erase(0, i);
    dk_screen_feed(&d->screen, reinterpret_cast<const unsigned char*>(out.data()), out.size());
}

namespace {

// The monotonic clock does not jump when the system time is set. Its values are only good for
// differences and deadlines.
long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Never negative, because poll() takes a negative timeout as "wait for ever".
int left_ms(long long deadline)
{
    long long left = deadline - now_ms();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Reaps the program if it has ended; true once it is reaped.
bool try_reap(pty_door* d)
{
    // A reaped process number can be given to another process, so it must not be waited for again.
    if (d->reaped)
        return true;
    if (d->pid < 0)
        return false;
    int st = 0;
    pid_t r = waitpid(d->pid, &st, WNOHANG);
    if (r == d->pid) {
        // The raw wait status; pty_wait_exit decodes it.
        d->status = st;
        d->reaped = true;
        // The pidfd of an ended process stays readable, so keeping it would make each later poll
        // return at once.
        if (d->pidfd >= 0) {
            close(d->pidfd);
            d->pidfd = -1;
        }
        return true;
    }
    return false;
}

// Reads everything that is readable now, without waiting.
bool drain(pty_door* d)
{
    bool got = false;
    unsigned char buf[8192];
    // Ends only because pty_start made the master non-blocking; otherwise the read after the last
    // byte would hang.
    while (d->master >= 0 && !d->eof) {
        ssize_t n = read(d->master, buf, sizeof buf);
        if (n > 0) {
            // raw keeps the bytes as they arrived, even when the screen gets them converted from
            // UTF-8; pty_wait_raw searches this copy.
            d->raw.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
            if (d->utf8)
                feed_utf8(d, buf, static_cast<size_t>(n));
            else
                dk_screen_feed(&d->screen, buf, static_cast<size_t>(n));
            d->sends++;
            d->last_output_ms = now_ms();
            got = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // EIO: every slave descriptor is closed (the program and its children are gone).
        d->eof = true;
    }
    return got;
}

// Waits up to timeout_ms for output (or the end of the program), then drains.
bool wait_some(pty_door* d, int timeout_ms, short extra_events = 0)
{
    // Watching the terminal and the process together wakes the wait for output as well as for a
    // silent exit.
    pollfd fds[2];
    nfds_t n = 0;
    if (d->master >= 0 && !d->eof)
        fds[n++] = {d->master, static_cast<short>(POLLIN | extra_events), 0};
    if (d->pidfd >= 0 && !d->reaped)
        fds[n++] = {d->pidfd, POLLIN, 0};
    if (n == 0) {
        // Nothing to watch but a program without a pidfd: look again shortly.
        if (!d->reaped && d->pid >= 0 && timeout_ms > 0)
            poll(nullptr, 0, timeout_ms < 20 ? timeout_ms : 20);
        try_reap(d);
        return false;
    }
    int t = timeout_ms;
    if (d->pidfd < 0 && !d->reaped && (t < 0 || t > 20))
        t = 20;  // no pidfd on this kernel: check on the program every 20 ms
    int r = poll(fds, n, t);
    if (r < 0 && errno != EINTR)
        return false;
    // Reports only whether output came. A false result can mean timeout or exit, so callers look
    // at reaped and eof themselves.
    bool got = drain(d);
    try_reap(d);
    return got;
}

std::string screen_row(const pty_door* d, int row)
{
    return dk_screen_text(&d->screen, row, 1, 80);
}

}  // namespace

pty_door::pty_door()
{
    dk_screen_reset(&screen);
}

// Kills and reaps a program that is still running, so a test that returns early leaves no child
// behind.
pty_door::~pty_door()
{
    pty_stop(this);
}

bool pty_start(pty_door* d, const pty_options& o, std::string* why)
{
    // The message is built before the close, which could change errno.
    auto fail = [&](const char* what) {
        if (why)
            *why = std::string(what) + ": " + std::strerror(errno);
        if (d->master >= 0) {
            close(d->master);
            d->master = -1;
        }
        return false;
    };
    if (d->pid >= 0 || d->master >= 0)
        pty_stop(d);
    dk_screen_reset(&d->screen);
    d->raw.clear();
    d->sends = 0;
    d->eof = false;
    d->reaped = false;
    d->status = -1;
    d->utf8 = o.utf8_screen;
    d->utf8_pending.clear();

    // O_NOCTTY keeps the terminal from becoming the test process's own. O_CLOEXEC keeps the master
    // out of the program; if it held a copy, closing ours in pty_hangup would not hang up the
    // line.
    d->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (d->master < 0)
        return fail("posix_openpt");
    // The slave side cannot be opened until it is unlocked.
    if (grantpt(d->master) != 0 || unlockpt(d->master) != 0)
        return fail("grantpt/unlockpt");
    char slave_name[128];
    if (ptsname_r(d->master, slave_name, sizeof slave_name) != 0)
        return fail("ptsname_r");
    int slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        return fail("open slave");
    // Size and mode are set before the fork, so the program finds them in place from its first
    // look.
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(o.rows);
    ws.ws_col = static_cast<unsigned short>(o.cols);
    ioctl(slave, TIOCSWINSZ, &ws);
    if (o.raw) {
        termios t{};
        if (tcgetattr(slave, &t) == 0) {
            // Raw mode turns off echo, line editing and newline translation, so keys and output
            // pass byte for byte.
            cfmakeraw(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
    }

    // Everything the child needs is built before fork: only async-signal-safe calls after it.
    std::vector<std::string> argv_s = o.wrapper;
    // A wrapper's words come first, so it is what gets executed, with the program as its argument;
    // with no wrapper argv[0] is the program.
    argv_s.push_back(o.program);
    argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
    // These pointers lead into the strings of argv_s, which must not change or go away before the
    // exec. envp depends on env_s in the same way.
    std::vector<char*> argv;
    for (auto& s : argv_s)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    // An inherited variable that o.env also sets is left out, so the name appears once: with
    // "TZ=UTC" given, an inherited TZ is dropped.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : o.env)
            if (x.substr(0, x.find('=')) == name)
                replaced = true;
        if (!replaced)
            env_s.push_back(entry);
    }
    env_s.insert(env_s.end(), o.env.begin(), o.env.end());
    std::vector<char*> envp;
    for (auto& s : env_s)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(slave);
        return fail("fork");
    }
    if (pid == 0) {
        // A session leader without a terminal is what TIOCSCTTY needs. It also makes the process
        // number the group number, on which pty_stop relies.
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2)
            close(slave);
        // Ignored signals and the blocked mask survive an exec, so the program would inherit them
        // from the test runner and might not notice a hangup.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // By now pty_start may have returned true in the parent, so a bad directory shows only as
        // exit status 126 and a failed exec as 127.
        if (!o.dir.empty() && chdir(o.dir.c_str()) != 0)
            _exit(126);
        environ = envp.data();  // so that the PATH search sees the extra PATH, if any
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held the slave open, reading the master would never give EIO and drain
    // would never see the end.
    close(slave);
    d->pid = pid;
    int fl = fcntl(d->master, F_GETFL);
    fcntl(d->master, F_SETFL, fl | O_NONBLOCK);
#ifdef SYS_pidfd_open
    // Stays negative on a kernel without this call; wait_some then looks for the exit by polling.
    d->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    // Quiet time counts from the start, so pty_wait_quiet does not succeed before the program has
    // had its chance to write.
    d->last_output_ms = now_ms();
    return true;
}

// Returns how many bytes the terminal took, not how many the program has read. Fewer than
// keys.size() means timeout, a write error or an ended program.
size_t pty_send(pty_door* d, const std::string& keys, int timeout_ms)
{
    size_t done = 0;
    long long deadline = now_ms() + timeout_ms;
    while (done < keys.size() && d->master >= 0) {
        ssize_t n = write(d->master, keys.data() + done, keys.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
        // The program's input queue is full: read its output while it catches up.
        if (left_ms(deadline) == 0 || d->reaped)
            break;
        // Waits for output too: a program blocked on writing to a full terminal would not get
        // round to reading its keys.
        pollfd fds[1] = {{d->master, static_cast<short>(POLLIN | POLLOUT), 0}};
        int t = left_ms(deadline);
        poll(fds, 1, t > 50 ? 50 : t);  // POLLOUT on a pty master may not wake: look every 50 ms
        drain(d);
        try_reap(d);
    }
    drain(d);
    return done;
}

// Output that is already there returns at once; otherwise there is a single wait.
bool pty_pump(pty_door* d, int timeout_ms)
{
    if (drain(d))
        return true;
    return wait_some(d, timeout_ms);
}

// Waits until `ok` holds, reading output as it comes; checks once more after the program ended.
template <typename Pred>
static bool wait_until(pty_door* d, int timeout_ms, Pred ok)
{
    // One deadline for the whole wait, so a steady trickle of output cannot extend it.
    long long deadline = now_ms() + timeout_ms;
    drain(d);
    for (;;) {
        // Tested before the end and the deadline, so even a timeout of 0 sees what has already
        // arrived.
        if (ok())
            return true;
        // Both conditions are needed: a program may close its terminal and run on, or end with
        // output still unread.
        bool silent = d->eof || d->master < 0;
        if (silent && (d->reaped || d->pid < 0))
            return false;  // nothing more can arrive
        int left = left_ms(deadline);
        if (left == 0)
            return false;
        wait_some(d, left);
    }
}

bool pty_wait_text(pty_door* d, const std::string& text, int timeout_ms)
{
    return wait_until(d, timeout_ms, [&] { return pty_screen_has(d, text); });
}

bool pty_wait_text_at(pty_door* d, int row, int col, const std::string& text, int timeout_ms)
{
    return wait_until(d, timeout_ms, [&] {
        // Compares as many cells as text has bytes, so each character has to be a single byte.
        return pty_text(d, row, col, static_cast<int>(text.size())) == text;
    });
}

// A caller that notes raw.size() before sending keys can pass it as from, and older output will
// not match. Offsets hold until the next pty_start clears raw.
bool pty_wait_raw(pty_door* d, const std::string& text, int timeout_ms, size_t from)
{
    return wait_until(d, timeout_ms, [&] {
        return d->raw.size() >= from && d->raw.find(text, from) != std::string::npos;
    });
}

// Quiet is measured from the last output, which may lie before the call: after 200 ms of silence,
// a quiet_ms of 150 returns true at once.
bool pty_wait_quiet(pty_door* d, int quiet_ms, int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    drain(d);
    for (;;) {
        long long quiet_until = d->last_output_ms + quiet_ms;
        long long now = now_ms();
        if (now >= quiet_until)
            return true;
        if (now >= deadline)
            return false;
        // With quiet_ms 150 and timeout_ms 1000, output at 900 ms would need quiet until 1050. The
        // wait ends at 1000 instead and the result is false.
        long long until = quiet_until < deadline ? quiet_until : deadline;
        if (d->eof || d->master < 0) {
            // No more output can come: it is quiet as soon as the quiet time has passed.
            if (quiet_until <= deadline) {
                poll(nullptr, 0, static_cast<int>(quiet_until - now));
                return true;
            }
            poll(nullptr, 0, static_cast<int>(deadline - now));
            return false;
        }
        wait_some(d, static_cast<int>(until - now));
    }
}

std::string pty_text(const pty_door* d, int row, int col, int len)
{
    return dk_screen_text(&d->screen, row, col, len);
}

std::string pty_row(const pty_door* d, int row)
{
    return screen_row(d, row);
}

int pty_attr(const pty_door* d, int row, int col)
{
    return dk_screen_attr(&d->screen, row, col);
}

// The screen model counts from 0, callers from 1.
void pty_cursor(const pty_door* d, int* row, int* col)
{
    *row = d->screen.row + 1;
    *col = d->screen.col + 1;
}

std::string pty_dump(const pty_door* d)
{
    std::string out;
    for (int r = 1; r <= 25; ++r) {
        std::string line = dk_screen_line(&d->screen, r);
        char tag[8];
        std::snprintf(tag, sizeof tag, "%2d|", r);
        out += tag + line + "\n";
    }
    return out;
}

bool pty_screen_has(const pty_door* d, const std::string& text)
{
    int row = 0, col = 0;
    return dk_screen_find(&d->screen, text, &row, &col) == 1;
}

void pty_hangup(pty_door* d)
{
    // Output not yet read is lost with the master, so it is collected first.
    drain(d);
    if (d->master >= 0) {
        // Closing the last master descriptor hangs up the terminal, and the kernel sends SIGHUP to
        // the session leader, the program. It still has to be reaped, by pty_wait_exit or
        // pty_stop.
        close(d->master);
        d->master = -1;
    }
}

// Reaches the program alone, not its children as pty_stop does.
void pty_signal(pty_door* d, int sig)
{
    if (d->pid > 0 && !d->reaped)
        kill(d->pid, sig);
}

// Gives the exit code, or 128 plus the signal number: death by SIGKILL (9) gives 137. On timeout
// the result is -1 and the program keeps running.
int pty_wait_exit(pty_door* d, int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    while (!try_reap(d)) {
        if (d->pid < 0)
            return -1;
        int left = left_ms(deadline);
        if (left == 0)
            return -1;
        // Output is read during the wait, as a program stuck on a full terminal could not finish.
        wait_some(d, left);
    }
    drain(d);
    if (WIFEXITED(d->status))
        return WEXITSTATUS(d->status);
    if (WIFSIGNALED(d->status))
        return 128 + WTERMSIG(d->status);
    return -1;
}

void pty_stop(pty_door* d)
{
    if (d->pid > 0 && !d->reaped) {
        // The program leads its own session and process group: take its children with it.
        kill(-d->pid, SIGKILL);
        // Needed when the child has not yet reached setsid: its group does not exist then and the
        // call above finds nothing.
        kill(d->pid, SIGKILL);
        int st = 0;
        // Blocks until the killed program is reaped, so no zombie stays; an interrupted wait is
        // repeated.
        while (waitpid(d->pid, &st, 0) < 0 && errno == EINTR) {
        }
        d->status = st;
        d->reaped = true;
    }
    if (d->pidfd >= 0) {
        close(d->pidfd);
        d->pidfd = -1;
    }
    // The screen and raw are left as they are, so a test can still inspect them after the stop.
    if (d->master >= 0) {
        close(d->master);
        d->master = -1;
    }
}
