// check, reindex and pack: find what is wrong with a table and its index, rebuild the index from
// the records, and remove deleted records for good.
#include <cstdio>
#include <string>
#include <vector>

#include <strings.h>

#include "schema/schema.h"
#include "sys/sys.h"
#include "tool.h"

namespace {

// Examines, rebuilds or shrinks one existing table, named by its path. Each command takes its
// single argument through one_table, sets up the library, and leaves the main work to one engine
// call. cmd_check adds a second pass, layout_faults, which compares the table with the schema and
// appends to the same list of faults. cmd_reindex works from the path alone, while cmd_pack opens
// the table itself and must close it on every way out after that.
const char* const check_usage =
    "usage: tumbleweed-tables check TABLE\n"
    "\n"
    "Reads TABLE and its index without changing them: the header against the file size,\n"
    "every index page the tags reach, and each tag's keys against the records (in order,\n"
    "none missing, none extra). Prints each fault found and exits with status 1 when\n"
    "there is one; 'reindex' mends a damaged index. A tag it cannot read (collated,\n"
    "bitmap) or whose keys it cannot compute is named as not fully checked. One of the\n"
    "game's tables (phrase, players, hiscore, talk, maint, league) is also checked for\n"
    "every field and tag the game reads, with the game's type and width.\n";

const char* const reindex_usage =
    "usage: tumbleweed-tables reindex TABLE\n"
    "\n"
    "Rebuilds every tag of TABLE's index from the records, keeping the tags' definitions;\n"
    "works also when the index is damaged. Needs the table to itself: close the game on\n"
    "every node first.\n";

const char* const pack_usage =
    "usage: tumbleweed-tables pack TABLE\n"
    "\n"
    "Removes the records marked deleted from TABLE for good and rebuilds its index.\n"
    "Needs the table to itself: close the game on every node first.\n";

// Takes exactly one TABLE argument; prints usage and returns false otherwise.
bool one_table(const std::vector<std::string>& args, const char* usage, std::string& base) {
    if (args.size() != 1) {
        std::fputs(usage, stderr);
        return false;
    }
    base = table_base(args[0]);
    return true;
}

// The fields and tags the game reads that the table, opened from base, lacks or holds in another
// type or width: one fault each, naming the file. Nothing for a table that is not the game's.
void layout_faults(const std::string& base, std::vector<std::string>& faults) {
    const std::string name = sys_base_part(base);
    const schema_table* want = schema_find(name.c_str());
    // The league table is looked up on its own, and only when schema_find does not know the name.
    if (want == nullptr && strcasecmp(name.c_str(), schema_league.table) == 0) want = &schema_league_table();
    if (want == nullptr) return;
    tb_table* t = tb_open_with(base.c_str(), tool_open());
    if (t == nullptr) {
        tb_error_clear();
        return;
    }
    const std::string dbf = name + ".dbf", cdx = name + ".cdx";
    // Walks the schema's list, not the table's, so extra fields in the table are not faults. Names
    // are compared without regard to case; type and width must both match exactly.
    for (const tb_field_def& f : want->fields) {
        tb_field* have = nullptr;
        for (int i = 0; i < tb_field_count(t) && have == nullptr; ++i)
            if (strcasecmp(fld_name(tb_field_at(t, i)), f.name) == 0) have = tb_field_at(t, i);
        // Reads like "C 30", and serves both messages below.
        const std::string kind = std::string(1, f.type) + " " + std::to_string(f.width);
        if (have == nullptr)
            faults.push_back(dbf + ": no field " + f.name + " (" + kind + "), which the game reads");
        else if (fld_type(have) != f.type || fld_len(have) != f.width)
            faults.push_back(dbf + ": field " + f.name + " is " + std::string(1, fld_type(have)) + " " +
                             std::to_string(fld_len(have)) + ", the game's is " + kind);
    }
    // As with the fields, extra tags are passed over. Both descending flags are reduced to true or
    // false before they are compared, so two different nonzero values count as the same direction.
    for (const tb_tag_def& g : want->tags) {
        tb_tag* have = nullptr;
        for (int i = 0; i < tb_tag_count(t) && have == nullptr; ++i)
            if (strcasecmp(tag_name(tb_tag_at(t, i)), g.name) == 0) have = tb_tag_at(t, i);
        if (have == nullptr)
            faults.push_back(cdx + ": no tag " + g.name + ", which the game orders by");
        else if ((tag_descending(have) != 0) != (g.descending != 0))
            faults.push_back(cdx + ": tag " + g.name + " is " +
                             (tag_descending(have) ? "descending" : "ascending") + ", the game's is " +
                             (g.descending ? "descending" : "ascending"));
    }
    tb_close(t);
    tb_error_clear();
}

}  // namespace

int cmd_check(const std::vector<std::string>& args) {
    if (wants_help(args)) {
        std::fputs(check_usage, stdout);
        return 0;
    }
    std::string base;
    if (!one_table(args, check_usage, base)) return 1;
    tool_lib_init(0, 1);
    std::vector<std::string> faults, skipped;
    tb_error_clear();
    int n = tb_check(base.c_str(), faults, &skipped, tool_open().lock_attempts);
    // A negative result means that the check could not be made; otherwise n is the number of
    // faults, and zero is a good result.
    if (n < 0) {
        // Not even opened: the reason goes where errors go, naming the table as given.
        fail("cannot check " + base + ".dbf: " + (faults.empty() ? engine_error() : faults[0]));
        // Starts at 1 because faults[0], when there is one, is already part of the message above.
        for (size_t i = 1; i < faults.size(); ++i) fail(faults[i]);
        return 1;
    }
    // Marks where the engine's faults end, so that only those added by layout_faults are counted
    // on top of n. With 3 entries before and 5 after, n grows by 2.
    const size_t engine_faults = faults.size();
    layout_faults(base, faults);
    n += static_cast<int>(faults.size() - engine_faults);
    for (const std::string& f : faults) std::printf("%s\n", f.c_str());
    for (const std::string& s : skipped) std::printf("%s\n", s.c_str());
    // Tags that were not fully checked are mentioned but do not change the exit status: with no
    // fault and two such tags, the last line ends "no fault found in what was checked (2 tags not
    // fully checked)" and the status is 0.
    const std::string scope = skipped.empty() ? "" : " in what was checked (" + std::to_string(skipped.size()) +
                                                         (skipped.size() == 1 ? " tag" : " tags") + " not fully checked)";
    if (n > 0) {
        std::printf("%s.dbf: %d fault%s found%s\n", base.c_str(), n, n == 1 ? "" : "s", scope.c_str());
        return 1;
    }
    std::printf("%s.dbf: no fault found%s\n", base.c_str(), scope.c_str());
    return 0;
}

int cmd_reindex(const std::vector<std::string>& args) {
    if (wants_help(args)) {
        std::fputs(reindex_usage, stdout);
        return 0;
    }
    std::string base;
    if (!one_table(args, reindex_usage, base)) return 1;
    tool_lib_init(1, 0);
    tb_error_clear();
    // Takes the path, so no table is open in this function and a failure leaves nothing to close.
    if (tb_reindex_file(base.c_str()) != 0)
        return fail("cannot reindex " + base + ".dbf: " + engine_error());
    std::printf("%s.cdx rebuilt\n", base.c_str());
    return 0;
}

int cmd_pack(const std::vector<std::string>& args) {
    if (wants_help(args)) {
        std::fputs(pack_usage, stdout);
        return 0;
    }
    std::string base;
    if (!one_table(args, pack_usage, base)) return 1;
    tool_lib_init(1, 0);
    tb_table* t = open_table(base);
    if (!t) return 1;
    tb_error_clear();
    // Must be read before tb_pack, because the number removed is worked out as the difference: 120
    // before and 113 after prints 7 removed, 113 kept.
    const long before = tb_reccount(t);
    if (tb_pack(t) != 0 || tb_error() != 0) {
        // Copied before the table is closed, so that an error from the close cannot take the place
        // of the reason for the failed pack.
        const std::string why = engine_error();
        tb_close(t);
        return fail("cannot pack " + base + ".dbf: " + why);
    }
    const long after = tb_reccount(t);
    // Success is reported only once the close has gone through as well, so its result is checked
    // here, unlike on the failure path above.
    if (tb_close(t) != 0) return fail("cannot close " + base + ".dbf: " + engine_error());
    std::printf("%s.dbf packed: %ld deleted records removed, %ld kept\n", base.c_str(),
                before - after, after);
    return 0;
}
