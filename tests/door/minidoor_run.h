// Runs the test door (tests/doorprog/minidoor) as a BBS would: in a game directory of its own,
// with its stdin/stdout on a fresh pty (or on pipes), optionally a socket passed on descriptor 3,
// and stderr captured in a file so a test can prove the kit never wrote there.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "door/screen.h"

struct minidoor_opts {
    std::vector<std::string> args;                         // after the program name
    std::vector<std::pair<std::string, std::string>> env;  // added to the environment
    int pass_fd = -1;              // handed to the door as descriptor 3
    bool controlling_tty = false;  // the pty becomes the door's controlling terminal
    bool pipes = false;            // stdin/stdout are pipes instead of a pty
};

struct minidoor {
    pid_t pid = -1;
    int master = -1;               // the caller's side: the pty master, or the pipe to stdin
    int from_door = -1;            // where the door's output arrives
    std::string out;               // everything the door wrote to the caller
    std::string dir;
    int status = -1;               // wait status once reaped
};

inline std::string minidoor_dir(const std::string& name)
{
    std::string d = std::string(TW_BINARY_DIR) + "/tests/minidoor-runs/" + name;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

// A Unix socket's path must fit in 108 bytes, which one under a deep build tree may not: a test's
// socket goes under the temporary directory instead, named after the test process, and is
// removed by the caller.
inline std::string minidoor_socket_path(const std::string& name)
{
    const std::string p = (std::filesystem::temp_directory_path() /
                           ("tw-" + std::to_string(getpid()) + "-" + name + ".sock")).string();
    std::filesystem::remove(p);
    return p;
}

inline void minidoor_write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string minidoor_read(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A DOOR32.SYS: comm type, handle, speed and minutes left as given.
inline std::string door32(int comm, int handle, long baud, int minutes)
{
    return std::to_string(comm) + "\r\n" + std::to_string(handle) + "\r\n" + std::to_string(baud) +
           "\r\nTest BBS\r\n1\r\nJOHN CALLER\r\nJohnny\r\n100\r\n" + std::to_string(minutes) +
           "\r\n1\r\n1\r\n";
}

inline bool minidoor_start(minidoor& d, const std::string& dir, const minidoor_opts& o)
{
    d.dir = dir;
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    int master = -1, slave = -1;
    if (o.pipes) {
        if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
            return false;
    } else if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return false;
    }
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        setsid();
        // The caller's side must not live on in the door, or closing it would drop nothing.
        if (master >= 0)
            close(master);
        int in = o.pipes ? in_pipe[0] : slave, out = o.pipes ? out_pipe[1] : slave;
        if (o.controlling_tty && !o.pipes)
            ioctl(slave, TIOCSCTTY, 0);
        int err = open((dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o.pass_fd >= 0)
            dup2(o.pass_fd, 3);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (int fd = 4; fd < 256; fd++)
            close(fd);
        if (chdir(dir.c_str()) != 0)
            _exit(99);
        for (auto& [k, v] : o.env)
            setenv(k.c_str(), v.c_str(), 1);
        setenv("MINIDOOR_MARKER", (dir + "/marker").c_str(), 1);
        std::vector<char*> argv;
        std::string prog = TW_MINIDOOR_BIN;
        argv.push_back(prog.data());
        std::vector<std::string> args = o.args;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(98);
    }
    d.pid = pid;
    if (o.pipes) {
        close(in_pipe[0]);
        close(out_pipe[1]);
        d.master = in_pipe[1];
        d.from_door = out_pipe[0];
    } else {
        close(slave);
        d.master = d.from_door = master;
    }
    return true;
}

// Reads what the door sends for up to ms milliseconds, or until `text` has appeared.
inline bool minidoor_expect(minidoor& d, const std::string& text, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (d.out.find(text) == std::string::npos) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                           end - std::chrono::steady_clock::now()).count());
        if (left <= 0 || d.from_door < 0)
            return false;
        pollfd p{d.from_door, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(d.from_door, buf, sizeof buf);
        if (n <= 0)
            return d.out.find(text) != std::string::npos;
        d.out.append(buf, size_t(n));
    }
    return true;
}

// What a terminal showing the door's output would show (the local console's renderer skips
// cells that did not change, so its text is read back through a screen model).
inline std::string minidoor_screen_line(const minidoor& d, const std::string& text)
{
    dk_screen s;
    dk_screen_reset(&s);
    dk_screen_feed(&s, d.out);
    int row = 0, col = 0;
    return dk_screen_find(&s, text, &row, &col) ? dk_screen_line(&s, row) : std::string();
}

// Like minidoor_expect, but for text on the screen the output draws.
inline bool minidoor_expect_screen(minidoor& d, const std::string& text, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (minidoor_screen_line(d, text).empty()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        minidoor_expect(d, std::string("\x01\x02never", 7), 20);
    }
    return true;
}

inline void minidoor_send(minidoor& d, const std::string& bytes)
{
    [[maybe_unused]] ssize_t n = write(d.master, bytes.data(), bytes.size());
}

// Closes the caller's side: the pty master (the door then reads EIO) or the stdin pipe (EOF).
inline void minidoor_hang_up(minidoor& d)
{
    if (d.from_door == d.master)
        d.from_door = -1;
    close(d.master);
    d.master = -1;
}

// Reaps the door within ms, reading its output meanwhile; the exit status, -1 on a signal death
// or a timeout (the door is then killed).
inline int minidoor_wait(minidoor& d, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        int st = 0;
        pid_t r = waitpid(d.pid, &st, WNOHANG);
        if (r == d.pid) {
            d.status = st;
            minidoor_expect(d, std::string("\x01\x02never", 7), 50);
            if (d.from_door >= 0)
                close(d.from_door);
            if (d.master >= 0 && d.master != d.from_door)
                close(d.master);
            d.from_door = d.master = -1;
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        minidoor_expect(d, std::string("\x01\x02never", 7), 20);
    }
    kill(d.pid, SIGKILL);
    waitpid(d.pid, nullptr, 0);
    return -1;
}

// How many times the door's exit hook ran.
inline int minidoor_hooks(const minidoor& d)
{
    std::string m = minidoor_read(d.dir + "/marker");
    int n = 0;
    for (size_t p = m.find("hook"); p != std::string::npos; p = m.find("hook", p + 1))
        n++;
    return n;
}
