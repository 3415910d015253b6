// The create command: the game's five tables as the schema spells them, with the maint table's
// single record, made in a directory.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "schema/schema.h"
#include "sys/sys.h"
#include "tool.h"

namespace {

// Makes a complete set of game tables in one directory or leaves none of them behind. cmd_create
// makes the directory, looks for every file name it is about to use, and only then creates the
// tables one after another from the schema's field and tag lists. seed_maint runs as soon as the
// maint table exists. Each created table's path is remembered, so a later failure can delete the
// files made so far.
const char* const create_usage =
    "usage: tumbleweed-tables create DIR\n"
    "\n"
    "Makes the game's five tables in DIR (created when missing): phrase, players, hiscore,\n"
    "talk and maint, each a .dbf with its .cdx, the maint table holding its one record\n"
    "(game not started yet, no player numbers issued). Refuses, and touches nothing, when\n"
    "any of the files is already there in any letter case.\n";

// Makes each missing parent in turn: for "a/b" it tries "a", then "a/b". The loop runs one step
// past the last character so that the final part is made too, and a leading '/' is passed over
// because part is still empty there.
bool make_dirs(const std::string& dir) {
    std::string part;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!part.empty() && !sys_make_dir(part, 0777) && errno != EEXIST) return false;
        }
        if (i < dir.size()) part += dir[i];
    }
    // EEXIST also comes back when a plain file has the name, so stat decides whether dir really is
    // a directory.
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The maint table starts with one record: no start date (m_day 0) and no player numbers issued.
bool seed_maint(const std::string& base) {
    tb_table* t = open_table(base);
    if (!t) return false;
    const char* names[] = {schema_maint.year, schema_maint.month, schema_maint.day,
                           schema_maint.last_number};
    tb_append_start(t);
    tb_blank(t);
    for (const char* n : names) {
        tb_field* f = tb_field_get(t, n);
        if (f) fld_assign_long(f, 0);
    }
    // The results of the assignments are not looked at, so tb_error is asked first; an error there
    // stops the append.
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

    // This search ends before the first tb_create, so one leftover .cdx stops the command while no
    // table has been made yet.
    for (const schema_table& g : schema_game_tables())
        for (const char* ext : {".dbf", ".cdx"}) {
            const std::string there = sys_find_dos_name(dir, std::string(g.name) + ext);
            if (!there.empty()) return fail(there + " is already there; nothing was created");
        }

    tool_lib_init(0, 0);
    std::vector<std::string> made;
    bool ok = true;
    for (const schema_table& g : schema_game_tables()) {
        const std::string base = dir + "/" + g.name;
        tb_error_clear();
        const int rc = tb_create(base.c_str(), g.fields.data(), static_cast<int>(g.fields.size()),
                                 g.tags.data(), static_cast<int>(g.tags.size()));
        if (rc != 0) {
            fail("cannot create " + base + ".dbf: " + engine_error());
            ok = false;
            break;
        }
        // Remembered before seeding, so that a maint table whose record could not be written is
        // removed as well.
        made.push_back(base);
        if (std::strcmp(g.name, schema_maint.table) == 0 && !seed_maint(base)) {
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
