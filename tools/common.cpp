// Helpers every command of the table tool shares: table names, error reports, opening a table
// with the engine set up for a one-shot tool rather than a game visit.
#include <cstdio>
#include <string>

#include "tool.h"

namespace {

// The engine reports through a callback; the tool keeps the text for its own message so that
// every fault is told once, on stderr, with the tool's name in front.
std::string last_report;

void keep_report(const char* message) { last_report = message ? message : ""; }

tb_open_options command_open;

}  // namespace

std::string table_base(const std::string& arg) {
    if (arg.size() > 4) {
        std::string ext = arg.substr(arg.size() - 4);
        for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (ext == ".dbf") return arg.substr(0, arg.size() - 4);
    }
    return arg;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "tumbleweed-tables: %s\n", message.c_str());
    return 1;
}

bool wants_help(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

void tool_lib_init(int exclusive, int read_only) {
    tb_init();
    // About five seconds for a lock: a node holding one for longer is stuck, and the sysop should
    // hear so instead of watching a tool that never returns.
    command_open = {.exclusive = exclusive, .read_only = read_only, .auto_open = 1, .lock_attempts = 50};
    tb_set_report(keep_report);
}

const tb_open_options& tool_open() { return command_open; }

std::string engine_error() {
    const char* text = tb_error_text();
    if (text && *text) return text;
    if (!last_report.empty()) return last_report;
    return "table engine error " + std::to_string(tb_error());
}

tb_table* open_table(const std::string& base) {
    tb_error_clear();
    tb_table* t = tb_open_with(base.c_str(), command_open);
    if (!t) {
        fail("cannot open table " + base + ".dbf: " + engine_error());
        tb_error_clear();
    }
    return t;
}
