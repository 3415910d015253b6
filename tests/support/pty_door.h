// The pty harness of the end-to-end tests: runs a program on a fresh pseudo-terminal, as a BBS
// does, and keeps what the caller would see (a screen model fed with every byte) and the raw bytes.
//
// Usage:
//     pty_door d;
//     pty_options o;
//     o.program = TW_DOOR_BIN;  o.args = {"DOOR.SYS", "1"};  o.dir = game_dir;
//     o.env = gamefix_fake_clock("2026-06-18 12:00:00");  (from support/gamefix.h)
//     ASSERT_TRUE(pty_start(&d, o));
//     ASSERT_TRUE(pty_wait_text(&d, "Any Key", 5000));      // anywhere on the screen
//     pty_send(&d, "y");
//     EXPECT_TRUE(pty_wait_text_at(&d, 23, 1, "Continue?", 5000));
//     EXPECT_EQ(pty_text(&d, 5, 10, 12), "Tumbleweed T");     // row, col from 1, length
//     pty_hangup(&d);                                         // the caller's carrier drops
//     EXPECT_EQ(pty_wait_exit(&d, 5000), 1);
// Every wait has a timeout; a pty_door going out of scope kills and reaps a program still running.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "door/screen.h"

struct pty_options {
    std::string program;               // path of the program (looked up in PATH if it has no "/")
    std::vector<std::string> args;     // its arguments, without argv[0]
    std::string dir;                   // working directory; empty keeps the test's own
    std::vector<std::string> env;      // extra "NAME=value" entries over the test's environment
    std::vector<std::string> wrapper;  // a command put in front, e.g. {"faketime", "@2026-06-18 12:00:00"}
    int rows = 25, cols = 80;          // the pty's window size
    bool raw = false;                  // start the pty raw instead of with a BBS's cooked defaults
    // The program draws a local console (UTF-8): the screen model is fed its CP437 letters.
    bool utf8_screen = false;
};

struct pty_door {
    pid_t pid = -1;                    // the program (its own session and group), -1 before start
    int master = -1;                   // our side of the pty; -1 once closed (carrier dropped)
    int pidfd = -1;                    // readable when the program ends (pidfd_open), or -1
    dk_screen screen{};                // everything received, as the caller's screen shows it
    std::string raw;                   // everything received, byte for byte
    size_t sends = 0;                  // number of read() results received, for the curious
    long long last_output_ms = 0;      // monotonic time of the last byte received
    bool eof = false;                  // the slave side is closed by everybody
    int status = -1;                   // wait status once reaped
    bool reaped = false;
    bool utf8 = false;                 // pty_options::utf8_screen
    std::string utf8_pending;          // the start of a UTF-8 sequence not yet whole

    pty_door();
    ~pty_door();
    pty_door(const pty_door&) = delete;
    pty_door& operator=(const pty_door&) = delete;
};

// Starts the program on a new pty as its stdin, stdout, stderr and controlling terminal.
// false (with the reason in *why when given) when the pty or the fork failed; a program that
// cannot be executed exits with status 127.
bool pty_start(pty_door* d, const pty_options& o, std::string* why = nullptr);

// Sends bytes as the caller typing them; keeps reading the program's output meanwhile so that a
// long paste cannot deadlock. Returns the number of bytes written (less on timeout or hang-up).
size_t pty_send(pty_door* d, const std::string& keys, int timeout_ms = 5000);

// Reads what has arrived, waiting up to timeout_ms for the first byte; true when anything came.
bool pty_pump(pty_door* d, int timeout_ms);

// Waits until the text shows anywhere on the screen (within one row).
bool pty_wait_text(pty_door* d, const std::string& text, int timeout_ms);
// Waits until the text shows at (row, col), counted from 1.
bool pty_wait_text_at(pty_door* d, int row, int col, const std::string& text, int timeout_ms);
// Waits until the raw bytes received from offset `from` on contain the text.
bool pty_wait_raw(pty_door* d, const std::string& text, int timeout_ms, size_t from = 0);
// Waits until nothing has arrived for quiet_ms (true), or timeout_ms passed (false).
bool pty_wait_quiet(pty_door* d, int quiet_ms, int timeout_ms);

// The screen as the caller sees it: len cells from (row, col), a whole row of 80, the attribute
// at a cell, the cursor (row, col from 1), every row joined with "\n" (for failure messages).
std::string pty_text(const pty_door* d, int row, int col, int len);
std::string pty_row(const pty_door* d, int row);
int pty_attr(const pty_door* d, int row, int col);
void pty_cursor(const pty_door* d, int* row, int* col);
std::string pty_dump(const pty_door* d);
// true when the text shows anywhere on the screen now.
bool pty_screen_has(const pty_door* d, const std::string& text);

// Closes our side of the pty: the program's carrier is gone (it gets SIGHUP as a session leader).
void pty_hangup(pty_door* d);
// Sends a signal to the program.
void pty_signal(pty_door* d, int sig);
// Waits for the program to end, reading its output meanwhile. Returns its exit status, 128 + the
// signal number when a signal ended it, or -1 when it still runs after timeout_ms.
int pty_wait_exit(pty_door* d, int timeout_ms);
// Kills a program still running and its process group (SIGKILL), reaps it, closes the pty.
void pty_stop(pty_door* d);
