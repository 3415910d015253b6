// Helpers of the table tool's tests: a scratch directory, running the real tool binary with its
// output captured, and filling a players table through the engine as the game would.
#pragma once

#include <string>
#include <vector>

struct tool_result {
    int status;        // exit status, or -1 when the tool did not exit normally
    std::string out;   // what it printed on stdout
    std::string err;   // and on stderr
};

// Runs TW_TOOL_BIN with the arguments; output goes through files in dir.
tool_result run_tool(const std::string& dir, const std::vector<std::string>& args);
// Runs any program (looked up on PATH) the same way; argv[0] is the program.
tool_result run_program(const std::string& dir, std::vector<std::string> argv);
// A fresh directory under /tmp, and its removal.
std::string make_scratch();
void remove_scratch(const std::string& dir);
void write_file(const std::string& path, const std::string& text);
std::string read_file(const std::string& path);
// The lines of text, without their endings.
std::vector<std::string> lines_of(const std::string& text);
// The cells of one CSV line of the tool's dump, quotes undone.
std::vector<std::string> cells_of(const std::string& line);

struct player_row {
    const char* name;
    const char* alias;
    long score;
};
// Appends the rows to the players table at base (dir/players) through the engine; returns false
// and records a test failure when the engine refuses.
bool append_players(const std::string& base, const std::vector<player_row>& rows);
// Marks the records with these record numbers deleted, as the sysop editor does.
bool delete_records(const std::string& base, const std::vector<long>& recnos);
