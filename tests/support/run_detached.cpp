// Runs a program as a scheduler or a packaging step would: a session of its own, no terminal
// anywhere, its output gathered, and a time limit.
#include "support/run_detached.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

run_result run_detached(std::vector<std::string> argv, const std::string& cwd, int timeout_ms,
                        const std::vector<std::string>& env)
{
    run_result r;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return r;
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0)
                r.output.append(buf, size_t(n));
        }
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            char buf[4096];
            for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
                r.output.append(buf, size_t(n));
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >
            timeout_ms) {
            // The whole session goes: a program that forked (binkd's session under its client
            // manager) would otherwise keep its connection open after the limit.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
    }
    close(out[0]);
    return r;
}
