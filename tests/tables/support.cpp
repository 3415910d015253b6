// The table tests' helpers: scratch directories, a small players table, walks and checks.
#include "support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tt {

// One list for the whole program: messages carry over from test to test until reset_engine empties
// it.
std::vector<std::string> reports;

scratch::scratch() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/tw-tables-XXXXXX";
    dir = mkdtemp(tmpl);
}

scratch::~scratch() {
    // Closes every open table, not just those in dir, before the files go.
    tb_close_all();
    std::filesystem::remove_all(dir);
}

void reset_engine() {
    tb_close_all();
    tb_init();
    tb_set_report([](const char* m) { reports.push_back(m); });
    // Cleared last, so messages from the close and init above don't count against the test.
    reports.clear();
}

void make_players(const std::string& base) {
    tb_field_def f[] = {{"p_name", 'C', 12, 0}, {"p_score", 'N', 10, 0}, {"p_node", 'N', 3, 0}};
    tb_tag_def g[] = {{"p_name", "p_name", 0}, {"p_score", "p_score", 1}};
    ASSERT_EQ(tb_create(base.c_str(), f, 3, g, 2), 0) << tb_error_text();
}

tb_table* open_ok(const std::string& base, const tb_open_options& how) {
    tb_table* t = tb_open_with(base.c_str(), how);
    // EXPECT, since ASSERT's bare return won't compile in a function returning a value; callers
    // must check for null themselves.
    EXPECT_NE(t, nullptr) << tb_error_text();
    return t;
}

void add_player(tb_table* t, const char* name, int score) {
    ASSERT_EQ(tb_append_start(t), 0);
    tb_blank(t);
    fld_assign(tb_field_get(t, "p_name"), name);
    fld_assign_long(tb_field_get(t, "p_score"), score);
    ASSERT_EQ(tb_append(t), 0) << tb_error_text();
}

std::vector<std::string> walk(tb_table* t) {
    std::vector<std::string> out;
    tb_field* n = tb_field_get(t, "p_name");
    tb_field* s = tb_field_get(t, "p_score");
    // Follows whichever tag is selected and leaves the table at its end.
    for (tb_top(t); !tb_eof(t); tb_skip(t, 1)) {
        char b[40];
        fld_ncpy(n, b, sizeof b);
        out.push_back(std::string(tb_trim(b)) + ":" + std::to_string(fld_long(s)));
    }
    return out;
}

void copy_file(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    // copy_file carries permissions over too, so a read-only source would otherwise give a copy
    // the tests can't write.
    std::filesystem::permissions(to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::vector<std::string> check(const std::string& base) {
    std::vector<std::string> faults;
    tb_check(base.c_str(), faults);
    return faults;
}

}  // namespace tt
