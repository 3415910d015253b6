// The local console: the screen model dk_local_screen drawn on a terminal that is not the
// caller's line, with the status line on rows 24 and 25, and the sysop's keyboard. In local mode
// the terminal the door runs on is both console and caller; under a BBS whose caller is on stdio
// there is normally no separate console, and one is used only when TW_CONSOLE names a terminal.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "door/door.h"
#include "door/kit.h"
#include "door/render.h"
#include "door/screen.h"
#include "sys/sys.h"

namespace {
struct console_state {
    int in = -1;                // the sysop's keyboard
    int out = -1;               // the terminal the local screen is drawn on
    int owned = 0;              // we opened the terminal (TW_CONSOLE) and close it at the end
    int raw = 0;
    termios saved{};
    int keyboard_tty = 0;       // the keyboard is a terminal (a person can press a key)
    int keyboard_gone = 0;      // it reached its end or hung up: no longer read
    dk_render_state screen_state{};
    dk_render_state status_state{};
    dk_screen status{};         // rows 24 and 25 hold the status line
    std::string status_text;    // what the status rows last showed
    // The terminal's window, followed on SIGWINCH; a full repaint after a resize, a full clear
    // of the screen or a redraw asked for, since a reflowed or cleared terminal no longer shows
    // what the renderer believes.
    int rows = 0, cols = 0;
    int size_known = 0;
    unsigned clears_seen = 0;
    int repaint = 0;
    std::string note;           // the "too small" note the last row shows
};
console_state con;
}

// Raw mode for the sysop's terminal, so that keys arrive one at a time without echo and ^C is a
// key rather than a signal that would end the door without its exit work.
static void console_raw(int fd)
{
    if (!isatty(fd) || tcgetattr(fd, &con.saved) != 0)
        return;
    termios t = con.saved;
    t.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);  // bytes as typed
    t.c_oflag &= ~tcflag_t(OPOST);      // the renderer places every cell itself
    t.c_cflag |= CS8;
    t.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG | IEXTEN);   // no echo, no lines, no signals
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) == 0)
        con.raw = 1;
}

// The terminal of TW_CONSOLE, refused when it is the caller's own pty.
static int open_named_console(const char* path)
{
    int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat mine {}, caller {};
    int line_fd =
        dk_kit.current_line.poll_fd ? dk_kit.current_line.poll_fd(dk_kit.current_line.self) : -1;
    if (!isatty(fd) || fstat(fd, &mine) != 0 ||
        (line_fd >= 0 && fstat(line_fd, &caller) == 0 && S_ISCHR(caller.st_mode) &&
         caller.st_rdev == mine.st_rdev)) {
        close(fd);
        return -1;
    }
    return fd;
}

void dk_console_open(void)
{
    if (con.in >= 0 || con.out >= 0)
        return;
    if (dk_kit.drop.baud == 0) {
        con.in = 0;
        con.out = isatty(1) ? 1 : -1;
    } else if (const char* path = getenv("TW_CONSOLE"); path && path[0]) {
        int fd = open_named_console(path);
        if (fd >= 0) {
            con.in = con.out = fd;
            con.owned = 1;
        }
    }
    if (con.in >= 0) {
        con.keyboard_tty = isatty(con.in);
        console_raw(con.in);
    }
    dk_render_init(&con.screen_state);
    dk_render_init(&con.status_state);
}

int dk_console_key_fd(void)
{
    return con.keyboard_gone ? -1 : con.in;
}

void dk_console_keyboard_gone(void)
{
    con.keyboard_gone = 1;
}

int dk_local_keyboard(void)
{
    return con.in >= 0 && con.keyboard_tty && !con.keyboard_gone;
}

// --- drawing ---

void dk_status_compose(std::string* text);   // status.cpp

void dk_local_repaint(void)
{
    con.repaint = 1;
}

// 1 when everything must be drawn afresh: the window changed, the screen was cleared whole, or a
// repaint was asked for.
static int window_changed(void)
{
    int full = 0;
    if (dk_kit.signal_winch) {
        dk_kit.signal_winch = 0;
        con.size_known = 0;
    }
    if (!con.size_known) {
        con.size_known = 1;
        winsize ws{};
        con.rows = DK_SCREEN_ROWS;
        con.cols = DK_SCREEN_COLS;
        if (ioctl(con.out, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
            con.rows = ws.ws_row;
            con.cols = ws.ws_col;
        }
        full = 1;
    }
    if (dk_local_screen.clears != con.clears_seen) {
        con.clears_seen = dk_local_screen.clears;
        full = 1;
    }
    if (con.repaint) {
        con.repaint = 0;
        full = 1;
    }
    return full;
}

// A window smaller than the screen shows what fits, and its last row says so.
static void draw_note(int full)
{
    char text[96];
    snprintf(text, sizeof text, " Window %dx%d is too small: the door's screen is %dx%d ", con.cols,
             con.rows, DK_SCREEN_COLS, DK_SCREEN_ROWS);
    std::string shown(text);
    // The last cell stays unwritten, so that no terminal scrolls on reaching it.
    if (shown.size() > size_t(con.cols - 1))
        shown.resize(size_t(con.cols > 1 ? con.cols - 1 : 0));
    if (!full && shown == con.note)
        return;
    con.note = shown;
    std::string out = "\x1b[" + std::to_string(con.rows) + ";1H\x1b[0;30;47m" + shown + "\x1b[K";
    dk_write_all(con.out, reinterpret_cast<const unsigned char*>(out.data()), out.size(), 0);
    // The terminal's cursor is on the note now: the next draw puts it back.
    con.screen_state.placed = 0;
}

void dk_console_draw(void)
{
    if (con.out < 0)
        return;
    const int full = window_changed();
    const int small = con.rows < DK_SCREEN_ROWS || con.cols < DK_SCREEN_COLS;
    if (full) {
        static const char clear[] = "\x1b[0m\x1b[2J";
        dk_write_all(con.out, reinterpret_cast<const unsigned char*>(clear), sizeof clear - 1, 0);
        const int rows = small ? con.rows - 1 : con.rows;
        dk_render_window(&con.screen_state, rows, con.cols);
        dk_render_window(&con.status_state, rows, con.cols);
        con.status_text.clear();
        con.note.clear();
    }
    if (small)
        draw_note(full);
    if (dk_kit.status_style == DK_STATUS_NONE) {
        dk_render(&con.screen_state, &dk_local_screen, con.out, 1, 25);
        return;
    }
    std::string text;
    dk_status_compose(&text);
    if (text != con.status_text) {
        con.status_text = text;
        dk_screen_reset(&con.status);
        dk_screen_goto(&con.status, 24, 1);
        dk_screen_set_attr(&con.status, 0x70);
        dk_screen_fill(&con.status, 2, 80, 0x70);
        // Two rows, each placed with goto so that no line end scrolls; the last cell of row 25
        // stays blank so that no terminal scrolls on reaching it.
        dk_screen_feed(&con.status, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size() < 80 ? text.size() : 80);
        if (text.size() > 80) {
            dk_screen_goto(&con.status, 25, 1);
            dk_screen_feed(&con.status, reinterpret_cast<const unsigned char*>(text.data()) + 80,
                           text.size() - 80 < 79 ? text.size() - 80 : 79);
        }
        dk_screen_goto(&con.status, dk_local_screen.row + 1, dk_local_screen.col + 1);
    }
    dk_render(&con.status_state, &con.status, con.out, 24, 25);
    // The caller's output is drawn last so that the terminal's cursor ends where the caller's is.
    dk_render(&con.screen_state, &dk_local_screen, con.out, 1, 23);
}

void dk_console_redraw(void)
{
    con.repaint = 1;
    dk_console_draw();
}

void dk_console_window(const char* text)
{
    // Drawn straight into the local screen model: the caller never sees it.
    int len = int(strlen(text));
    if (len > 70)
        len = 70;
    int w = len + 4, left = (80 - w) / 2 + 1, top = 11;
    uint8_t attr = 0x1F;   // bright white on blue
    dk_screen_set_attr(&dk_local_screen, attr);
    for (int r = 0; r < 3; r++) {
        dk_screen_goto(&dk_local_screen, top + r, left);
        std::string row(size_t(w), ' ');
        if (r == 1)
            row.replace(2, size_t(len), text, size_t(len));
        row[0] = r == 0 ? char(218) : r == 2 ? char(192) : char(179);
        row[size_t(w) - 1] = r == 0 ? char(191) : r == 2 ? char(217) : char(179);
        if (r != 1)
            for (int i = 1; i < w - 1; i++)
                row[size_t(i)] = char(196);
        dk_screen_feed(&dk_local_screen, reinterpret_cast<const unsigned char*>(row.data()),
                       row.size());
    }
    dk_console_draw();
}

void dk_console_close(void)
{
    dk_screen_set_attr(&dk_local_screen, 7);
    if (con.out >= 0) {
        static const char reset_clear[] = "\x1b[0m\x1b[2J\x1b[H\x1b[?25h";
        static const char reset_keep[] = "\x1b[0m\x1b[?25h\x1b[25;1H\r\n";
        if (dk_control.dk_clear_on_exit) {
            dk_screen_clear(&dk_local_screen);
            dk_write_all(con.out, reinterpret_cast<const unsigned char*>(reset_clear),
                         sizeof reset_clear - 1, 0);
        } else {
            dk_console_draw();
            dk_write_all(con.out, reinterpret_cast<const unsigned char*>(reset_keep),
                         sizeof reset_keep - 1, 0);
        }
    }
    if (con.raw) {
        tcsetattr(con.in, TCSANOW, &con.saved);
        con.raw = 0;
    }
    if (con.owned && con.in >= 0)
        close(con.in);
    con.in = con.out = -1;
    con.owned = 0;
}

// --- messages for the other layers ---

static void to_syslog(const char* text, sys_log_level level = SYS_LOG_ERR)
{
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    sys_log(level, "%s", line.c_str());
}

void dk_local_message(const char* text)
{
    if (!text)
        return;
    if (con.out < 0) {
        to_syslog(text);
        return;
    }
    // Shown on the local screen model only; a lone LF starts a new line at column 1.
    std::string shown;
    for (const char* p = text; *p; p++) {
        if (*p == '\n' && (p == text || p[-1] != '\r'))
            shown += '\r';
        shown += *p;
    }
    dk_screen_feed(&dk_local_screen, reinterpret_cast<const unsigned char*>(shown.data()),
                   shown.size());
    dk_console_draw();
}

// 1 when descriptor 2 is the caller's line itself (a BBS that runs the door on one pty for all
// three): what the door has to say to the sysop must not reach the caller there.
static int stderr_is_callers(void)
{
    if (!dk_kit.current_line.name || std::strcmp(dk_kit.current_line.name, "stdio") != 0)
        return 0;
    struct stat err {}, in {}, out {};
    if (fstat(2, &err) != 0)
        return 1;   // nowhere to write anyway
    const auto same = [&](const struct stat& s) { return s.st_dev == err.st_dev && s.st_ino == err.st_ino; };
    return (fstat(0, &in) == 0 && same(in)) || (fstat(1, &out) == 0 && same(out));
}

void dk_sysop_message(const char* text)
{
    if (!text)
        return;
    to_syslog(text);
    if (con.out >= 0) {
        dk_local_message(text);
        // It stays on the terminal after the program ends.
        dk_control.dk_clear_on_exit = 0;
        return;
    }
    if (stderr_is_callers())
        return;
    std::string line = text;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    for (char& c : line)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f)
            c = '?';
    dk_write_all(2, reinterpret_cast<const unsigned char*>(line.data()), line.size(), 0);
}

void dk_console_log(const char* text)
{
    if (text)
        to_syslog(text);
}

void dk_log_notice(const char* text)
{
    if (text)
        to_syslog(text, SYS_LOG_NOTICE);
}

void dk_console_critical(const char* text)
{
    to_syslog(text);
    if (isatty(1))
        dk_write_all(1, reinterpret_cast<const unsigned char*>(text), strlen(text), 0);
}

int dk_local_wait_key(int seconds)
{
    if (!dk_local_keyboard())
        return -1;
    dk_line_flush();
    int64_t end = dk_now_ms() + int64_t(seconds < 0 ? 0 : seconds) * 1000;
    for (;;) {
        int64_t left = end - dk_now_ms();
        if (left < 0)
            return -1;
        pollfd p{con.in, POLLIN, 0};
        int r = poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        unsigned char c;
        if (read(con.in, &c, 1) == 1)
            return c;
        return -1;
    }
}
