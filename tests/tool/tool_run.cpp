// Helpers of the table tool's tests: run the tool, make scratch directories, fill tables.
#include "tool/tool_run.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tables/tables.h"

// Runs programs as child processes and drives the table engine inside the test process, so that a
// test can fill a table by one route and inspect it by the other. run_tool puts the TW_TOOL_BIN
// path in front of the arguments and hands over to run_program, which forks, waits and returns the
// status with both outputs. append_players and delete_records share open_shared, stop at the first
// engine call that fails, and close the table before they return, so a later tool run does not
// meet it still open here.
tool_result run_tool(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv_s = {TW_TOOL_BIN};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    return run_program(dir, argv_s);
}

tool_result run_program(const std::string& dir, std::vector<std::string> argv_s) {
    // The capture files have fixed names, so runs that share dir must follow one another; two at
    // once would overwrite each other's output.
    const std::string out_path = dir + "/.tool.out", err_path = dir + "/.tool.err";
    std::vector<char*> argv;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) _exit(127);
        dup2(o, 1);
        dup2(e, 2);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails, so a program that cannot be started comes back as status
        // 127, not -1. _exit leaves the stdio buffers copied from the test process unflushed.
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // Both files are read after the wait, when the output is complete, and before they are
    // unlinked.
    tool_result r{WIFEXITED(st) ? WEXITSTATUS(st) : -1, read_file(out_path), read_file(err_path)};
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return r;
}

std::string make_scratch() {
    char tmpl[] = "/tmp/tw_tool_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "";
}

void remove_scratch(const std::string& dir) {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

std::vector<std::string> cells_of(const std::string& line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Within quotes a doubled quote stands for one, and ++i steps over the second: "a ""b"",
        // c" in quotes gives the single cell a "b", c.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            out.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

namespace {

tb_table* open_shared(const std::string& base) {
    tb_init();
    tb_table* t = tb_open_with(base.c_str(), {.lock_attempts = 50});
    EXPECT_NE(t, nullptr) << "cannot open " << base << ": " << tb_error_text();
    return t;
}

}  // namespace

bool append_players(const std::string& base, const std::vector<player_row>& rows) {
    tb_table* t = open_shared(base);
    if (!t) return false;
    tb_field* name = tb_field_get(t, "p_name");
    tb_field* alias = tb_field_get(t, "p_alias");
    tb_field* score = tb_field_get(t, "p_score");
    bool ok = name && alias && score;
    // A refused append ends the loop, but the rows before it stay in the table.
    for (size_t i = 0; ok && i < rows.size(); ++i) {
        tb_append_start(t);
        tb_blank(t);
        fld_assign(name, rows[i].name);
        fld_assign(alias, rows[i].alias);
        fld_assign_long(score, static_cast<int32_t>(rows[i].score));
        ok = tb_append(t) == 0;
    }
    EXPECT_TRUE(ok) << tb_error_text();
    tb_close(t);
    return ok;
}

bool delete_records(const std::string& base, const std::vector<long>& recnos) {
    tb_table* t = open_shared(base);
    if (!t) return false;
    bool ok = true;
    for (long r : recnos) ok = ok && tb_go(t, r) == 0 && tb_delete(t) == 0;
    ok = ok && tb_flush(t) == 0;
    EXPECT_TRUE(ok) << tb_error_text();
    tb_close(t);
    return ok;
}
