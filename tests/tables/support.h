// Shared helpers of the table engine's tests: a scratch directory per test, a players-like
// table made with the engine's own create, and reading a tag's walk as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/admin.h"
#include "tables/tables.h"

namespace tt {

// A fresh directory under the system's temporary directory, removed with its contents.
struct scratch {
    std::string dir;
    scratch();
    ~scratch();
    std::string path(const std::string& name) const { return dir + "/" + name; }
};

// The engine as a fresh run finds it (no table open, no error recorded), with its reports
// collected in `reports` instead of printed.
void reset_engine();
extern std::vector<std::string> reports;

// players(name C12, score N10, node N3) with tags NAME (ascending) and SCORE (descending).
void make_players(const std::string& base);
tb_table* open_ok(const std::string& base, const tb_open_options& how = {});
void add_player(tb_table* t, const char* name, int score);
// The records in the selected order, as "name:score" (names trimmed).
std::vector<std::string> walk(tb_table* t);
void copy_file(const std::string& from, const std::string& to);
std::vector<std::string> check(const std::string& base);

}  // namespace tt
