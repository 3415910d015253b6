// Runs a program as a scheduler or a packaging step would: a session of its own, no terminal
// anywhere (stdin on /dev/null), stdout and stderr gathered from one pipe, and a time limit.
#pragma once

#include <string>
#include <vector>

struct run_result {
    int status = -1;     // exit status, 128 + signal, -1 when it was still running at the limit
    std::string output;  // stdout and stderr together
};

// argv[0] is looked up in PATH; env holds extra "NAME=value" entries; an empty cwd keeps the
// test's own. A program still running after timeout_ms is killed with every process of its
// session.
run_result run_detached(std::vector<std::string> argv, const std::string& cwd, int timeout_ms,
                        const std::vector<std::string>& env = {});
