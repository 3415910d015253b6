// The game's five tables as the game expects them (fields, widths, tags) and the create command
// that makes them, with the maint table's single record, in a directory.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sys/sys.h"
#include "tool.h"

const std::vector<game_table>& game_tables() {
    static const std::vector<game_table> tables = {
        {"phrase",
         {{"ph_number", 'N', 6, 0}, {"ph_phrase", 'C', 100, 0}, {"ph_cat", 'N', 3, 0}},
         {{"ph_number", "PH_NUMBER", 0}}},
        {"players",
         {{"p_name", 'C', 35, 0},
          {"p_alias", 'C', 12, 0},
          {"p_number", 'N', 10, 0},
          {"p_score", 'N', 10, 0},
          {"p_tries", 'N', 3, 0},
          {"p_year", 'N', 4, 0},
          {"p_month", 'N', 2, 0},
          {"p_day", 'N', 2, 0},
          {"p_node", 'N', 5, 0},
          {"p_cat1", 'N', 10, 0}},
         // p_name and p_alias hold the plain field values: the game seeks them exactly as typed.
         {{"p_name", "P_NAME", 0}, {"p_alias", "P_ALIAS", 0}, {"p_score", "P_SCORE", 1}}},
        {"hiscore",
         {{"d_alias", 'C', 12, 0},
          {"d_day", 'N', 2, 0},
          {"d_month", 'N', 2, 0},
          {"d_year", 'N', 4, 0},
          {"d_score", 'N', 10, 0}},
         {{"d_score", "D_SCORE", 1}}},
        {"talk", {{"t_number", 'N', 5, 0}, {"t_talk", 'C', 100, 0}}, {{"t_number", "T_NUMBER", 0}}},
        {"maint",
         {{"m_year", 'N', 4, 0}, {"m_month", 'N', 2, 0}, {"m_day", 'N', 2, 0},
          {"m_flag10a", 'N', 10, 0}},
         {}},
    };
    return tables;
}

namespace {

const char* const create_usage =
    "usage: tumbleweed-tables create DIR\n"
    "\n"
    "Makes the game's five tables in DIR (created when missing): phrase, players, hiscore,\n"
    "talk and maint, each a .dbf with its .cdx, the maint table holding its one record\n"
    "(game not started yet, no player numbers issued). Refuses, and touches nothing, when\n"
    "any of the files is already there in any letter case.\n";

bool make_dirs(const std::string& dir) {
    std::string part;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
        if (i < dir.size()) part += dir[i];
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The maint table starts with one record: no start date (m_day 0) and no player numbers issued.
bool seed_maint(const std::string& base) {
    tb_table* t = open_table(base);
    if (!t) return false;
    const char* names[] = {"m_year", "m_month", "m_day", "m_flag10a"};
    tb_append_start(t);
    tb_blank(t);
    for (const char* n : names) {
        tb_field* f = tb_field_get(t, n);
        if (f) fld_assign_long(f, 0);
    }
    const bool ok = tb_error() == 0 && tb_append(t) == 0 && tb_flush(t) == 0;
    if (!ok) fail("cannot write the maint record to " + base + ".dbf: " + engine_error());
    tb_close(t);
    return ok;
}

}  // namespace

int cmd_create(const std::vector<std::string>& args) {
    if (wants_help(args)) {
        std::fputs(create_usage, stdout);
        return 0;
    }
    if (args.size() != 1) {
        std::fputs(create_usage, stderr);
        return 1;
    }
    std::string dir = args[0];
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!make_dirs(dir)) return fail("cannot make the directory " + dir + ": " + std::strerror(errno));

    for (const game_table& g : game_tables())
        for (const char* ext : {".dbf", ".cdx"}) {
            const std::string there = sys_find_dos_name(dir, std::string(g.name) + ext);
            if (!there.empty()) return fail(there + " is already there; nothing was created");
        }

    tool_lib_init(0, 0);
    std::vector<std::string> made;
    bool ok = true;
    for (const game_table& g : game_tables()) {
        const std::string base = dir + "/" + g.name;
        tb_error_clear();
        const int rc = tb_create(base.c_str(), g.fields.data(), static_cast<int>(g.fields.size()),
                                 g.tags.data(), static_cast<int>(g.tags.size()));
        if (rc != 0) {
            fail("cannot create " + base + ".dbf: " + engine_error());
            ok = false;
            break;
        }
        made.push_back(base);
        if (std::strcmp(g.name, "maint") == 0 && !seed_maint(base)) {
            ok = false;
            break;
        }
    }
    tb_close_all();
    if (!ok) {
        // A half-made set would be refused by the next create and half-work in the game.
        for (const std::string& base : made) {
            std::remove((base + ".dbf").c_str());
            std::remove((base + ".cdx").c_str());
        }
        return 1;
    }
    std::printf("created phrase, players, hiscore, talk and maint in %s\n", dir.c_str());
    return 0;
}
