// The table tool's shared pieces: one function per command, and the table-name and error helpers
// they all use.
#pragma once

#include <string>
#include <vector>

#include "tables/admin.h"

// Each command takes its own arguments (the command word removed) and returns the exit status:
// 0 done, 1 any fault (already reported on stderr).
int cmd_create(const std::vector<std::string>& args);
int cmd_import_phrases(const std::vector<std::string>& args);
int cmd_import_talk(const std::vector<std::string>& args);
int cmd_dump(const std::vector<std::string>& args);
int cmd_check(const std::vector<std::string>& args);
int cmd_reindex(const std::vector<std::string>& args);
int cmd_pack(const std::vector<std::string>& args);
int cmd_web(const std::vector<std::string>& args);
int cmd_league(const std::vector<std::string>& args);

// "dir/players.dbf" and "dir/players" both name the table "dir/players".
std::string table_base(const std::string& arg);
// Prints "tumbleweed-tables: " and the message on stderr; returns 1 for use as an exit status.
int fail(const std::string& message);
// True when any of args is "--help" or "-h"; the caller then prints its usage.
bool wants_help(const std::vector<std::string>& args);
// Sets the engine up for the tool: a wait of about five seconds at most for a lock held elsewhere,
// and the engine's reports kept for the command's own message (engine_error) instead of printed;
// the command's opens take its tables exclusively and/or read-only as given (tool_open).
void tool_lib_init(int exclusive, int read_only);
// How the command's opens take a table, as tool_lib_init was told.
const tb_open_options& tool_open();
// Opens the table by base name; on failure reports why (naming the table) and returns nullptr.
tb_table* open_table(const std::string& base);
// The engine's text for its recorded error, or a fallback naming the error number.
std::string engine_error();
