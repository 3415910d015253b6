// Game directories for the end-to-end tests: copies of the built gamedir whose tables are filled
// and read back through the table engine, in the test process, with the directory made current.
#include "support/gamefix.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tables/admin.h"
#include "tables/tables.h"

namespace fs = std::filesystem;

namespace {

// The engine opens tables by base name in the current directory.
struct in_dir {
    // The directory that was current before; the destructor goes back to it only when ok is true.
    fs::path saved;
    bool ok = false;
    // Both filesystem calls use the error_code form, so a missing directory shows as ok == false
    // and not as an exception. The current directory belongs to the whole process: while an in_dir
    // lives, relative paths anywhere in the test program resolve inside dir.
    explicit in_dir(const std::string& dir)
    {
        std::error_code ec;
        saved = fs::current_path(ec);
        if (ec)
            return;
        fs::current_path(dir, ec);
        ok = !ec;
    }
    // Callers declare the in_dir before they open a table, so this runs on return, after their
    // tb_close.
    ~in_dir()
    {
        std::error_code ec;
        if (ok)
            fs::current_path(saved, ec);
    }
};

// Initialises the engine once per process, but clears its error on each call. The fixtures judge
// success by tb_error() == 0, so an error left by an earlier fixture would otherwise fail the next
// one.
void lib_ready()
{
    static bool done = false;
    if (!done) {
        tb_init();
        done = true;
    }
    tb_error_clear();
    tb_set_report([](const char* message) { std::fprintf(stderr, "gamefix: %s\n", message); });
}

// A field that is not found reads as empty text, which a caller cannot tell from a blank field.
std::string field_text(tb_table* t, const char* name)
{
    tb_field* f = tb_field_get(t, name);
    if (f == nullptr)
        return "";
    char buf[256];
    fld_ncpy(f, buf, sizeof buf);
    // Character fields in a dbf are padded with blanks to their full width; untrimmed, an alias
    // read back would not equal the string that was written.
    tb_trim(buf);
    return buf;
}

long field_long(tb_table* t, const char* name)
{
    tb_field* f = tb_field_get(t, name);
    return f == nullptr ? 0 : static_cast<long>(fld_long(f));
}

void set_text(tb_table* t, const char* name, const std::string& v)
{
    if (tb_field* f = tb_field_get(t, name))
        fld_assign(f, v.c_str());
}

// v must fit in 32 bits: on a platform with 64-bit long, 3000000000 would be stored as
// -1294967296.
void set_long(tb_table* t, const char* name, long v)
{
    if (tb_field* f = tb_field_get(t, name))
        fld_assign_long(f, static_cast<int32_t>(v));
}

}  // namespace

// The caller owns the directory returned and hands it to gamefix_remove. An empty string means
// that nothing was left behind to use.
std::string gamefix_copy_from(const std::string& gamedir, const std::string& caller,
                              std::string* why)
{
    const fs::path from = gamedir;
    // mkdtemp overwrites the six X in place, so this must be a writable array. gamefix_remove
    // tests for the same prefix: change both together.
    char tmpl[] = "/tmp/tw-game-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        if (why) *why = "mkdtemp failed";
        return "";
    }
    std::error_code ec;
    // The target already exists, so the contents of gamedir land directly in it and not in a
    // subdirectory.
    fs::copy(from, tmpl, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
        if (why) *why = "cannot copy " + from.string() + ": " + ec.message();
        // This reuses ec, so the message above has to be built first.
        fs::remove_all(tmpl, ec);
        return "";
    }
    // Splits at the first space: "Sam Sysop" gives "Sam" and "Sysop", "Mary Ann Lee" gives "Mary"
    // and "Ann Lee", and "Sam" alone gives "Sam" and an empty last name.
    const std::string first = caller.substr(0, caller.find(' '));
    const std::string last =
        caller.find(' ') == std::string::npos ? "" : caller.substr(caller.find(' ') + 1);
    // Replaces any drop file that came with the copy. Values are told apart by line position, so
    // an empty last name still writes its blank eighth line and the later ones keep their places.
    std::ofstream drop(fs::path(tmpl) / "DORINFO1.DEF", std::ios::binary);
    drop << "Test BBS\r\nSam\r\nSysop\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\n"
         << first << "\r\n" << last << "\r\nTestville\r\n1\r\n100\r\n60\r\n-1\r\n";
    return tmpl;
}

void gamefix_remove(const std::string& dir)
{
    // rfind from position 0 can match only at the start, so this is a prefix test. Any other path
    // is left alone, as is the empty string of a failed copy.
    if (dir.empty() || dir.rfind("/tmp/tw-game-", 0) != 0)
        return;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// No engine call in the loop is checked on its own; the verdict comes from tb_error() after it.
bool gamefix_add_players(const std::string& dir, const std::vector<game_player>& players)
{
    in_dir here(dir);
    if (!here.ok)
        return false;
    lib_ready();
    tb_table* t = tb_open("players");
    if (t == nullptr)
        return false;
    for (const game_player& p : players) {
        tb_append_start(t);
        // Blanking has to precede the setters, which it would otherwise undo; fields not set below
        // stay blank.
        tb_blank(t);
        set_text(t, "p_name", p.name);
        set_text(t, "p_alias", p.alias);
        set_long(t, "p_number", p.number);
        set_long(t, "p_score", p.score);
        set_long(t, "p_tries", p.tries);
        set_long(t, "p_year", p.year);
        set_long(t, "p_month", p.month);
        set_long(t, "p_day", p.day);
        set_long(t, "p_node", p.node);
        set_long(t, "p_cat1", p.cat1);
        tb_append(t);
        // Marked only after the append, so a deleted player still takes its place in record order.
        if (p.deleted)
            tb_delete(t);
    }
    // Taken before the close and tested again after it, so that a failure while closing counts
    // too.
    bool ok = tb_error() == 0;
    tb_close(t);
    return ok && tb_error() == 0;
}

// Same sequence as gamefix_add_players, without deletion marks.
bool gamefix_add_hiscorers(const std::string& dir, const std::vector<game_hiscorer>& leaders)
{
    in_dir here(dir);
    if (!here.ok)
        return false;
    lib_ready();
    tb_table* t = tb_open("hiscore");
    if (t == nullptr)
        return false;
    for (const game_hiscorer& h : leaders) {
        tb_append_start(t);
        tb_blank(t);
        set_text(t, "d_alias", h.alias);
        set_long(t, "d_score", h.score);
        set_long(t, "d_year", h.year);
        set_long(t, "d_month", h.month);
        set_long(t, "d_day", h.day);
        tb_append(t);
    }
    bool ok = tb_error() == 0;
    tb_close(t);
    return ok && tb_error() == 0;
}

bool gamefix_empty_table(const std::string& dir, const std::string& table)
{
    in_dir here(dir);
    if (!here.ok)
        return false;
    lib_ready();
    // Packing rewrites the table, hence the exclusive open. Release a gamefix_hold on the same
    // table first.
    tb_table* t = tb_open_with(table.c_str(), {.exclusive = 1});
    if (t == nullptr)
        return false;
    // Deleting only marks a record, so the walk can step on from it; records go away in the pack.
    for (tb_top(t); !tb_eof(t); tb_skip(t, 1))
        tb_delete(t);
    tb_pack(t);
    bool ok = tb_error() == 0;
    tb_close(t);
    return ok;
}

// Overwrites the first record and never appends one, so it returns false on a maint table that
// gamefix_empty_table has emptied.
bool gamefix_set_maint_date(const std::string& dir, game_date date)
{
    in_dir here(dir);
    if (!here.ok)
        return false;
    lib_ready();
    tb_table* t = tb_open("maint");
    if (t == nullptr)
        return false;
    tb_top(t);
    if (tb_eof(t)) {
        tb_close(t);
        return false;
    }
    set_long(t, "m_year", date.year);
    set_long(t, "m_month", date.month);
    set_long(t, "m_day", date.day);
    // Flushed before the error is read, so that a failed write shows in the result.
    tb_flush(t);
    bool ok = tb_error() == 0;
    tb_close(t);
    return ok;
}

// An empty vector stands for an empty table as well as for a directory or table that could not be
// opened.
std::vector<game_player> gamefix_players(const std::string& dir)
{
    std::vector<game_player> out;
    in_dir here(dir);
    if (!here.ok)
        return out;
    lib_ready();
    tb_table* t = tb_open_with("players", {.read_only = 1});
    if (t == nullptr)
        return out;
    // No tag selected means record order, the order in which gamefix_add_players appended.
    tb_select(t, nullptr);
    for (tb_top(t); !tb_eof(t); tb_skip(t, 1)) {
        game_player p;
        p.name = field_text(t, "p_name");
        p.alias = field_text(t, "p_alias");
        p.number = field_long(t, "p_number");
        p.score = field_long(t, "p_score");
        p.tries = static_cast<int>(field_long(t, "p_tries"));
        p.year = static_cast<int>(field_long(t, "p_year"));
        p.month = static_cast<int>(field_long(t, "p_month"));
        p.day = static_cast<int>(field_long(t, "p_day"));
        p.node = static_cast<int>(field_long(t, "p_node"));
        p.cat1 = field_long(t, "p_cat1");
        p.deleted = tb_deleted(t) != 0;
        out.push_back(p);
    }
    tb_close(t);
    return out;
}

// game_hiscorer has no deleted flag, so a record marked deleted would look like the others here.
std::vector<game_hiscorer> gamefix_hiscorers(const std::string& dir)
{
    std::vector<game_hiscorer> out;
    in_dir here(dir);
    if (!here.ok)
        return out;
    lib_ready();
    tb_table* t = tb_open_with("hiscore", {.read_only = 1});
    if (t == nullptr)
        return out;
    tb_select(t, nullptr);
    for (tb_top(t); !tb_eof(t); tb_skip(t, 1)) {
        game_hiscorer h;
        h.alias = field_text(t, "d_alias");
        h.score = field_long(t, "d_score");
        h.year = static_cast<int>(field_long(t, "d_year"));
        h.month = static_cast<int>(field_long(t, "d_month"));
        h.day = static_cast<int>(field_long(t, "d_day"));
        out.push_back(h);
    }
    tb_close(t);
    return out;
}

// All zeros when the table cannot be opened or has no record, the same as a stored date of zeros.
game_date gamefix_maint_date(const std::string& dir)
{
    game_date d;
    in_dir here(dir);
    if (!here.ok)
        return d;
    lib_ready();
    tb_table* t = tb_open_with("maint", {.read_only = 1});
    if (t == nullptr)
        return d;
    tb_top(t);
    if (!tb_eof(t)) {
        d.year = static_cast<int>(field_long(t, "m_year"));
        d.month = static_cast<int>(field_long(t, "m_month"));
        d.day = static_cast<int>(field_long(t, "m_day"));
    }
    tb_close(t);
    return d;
}

std::string gamefix_leader(const std::string& dir)
{
    std::string alias;
    in_dir here(dir);
    if (!here.ok)
        return alias;
    lib_ready();
    tb_table* t = tb_open_with("players", {.read_only = 1});
    if (t == nullptr)
        return alias;
    // The tag's order alone decides who leads; no scores are compared here.
    tb_select(t, tb_tag_get(t, "p_score"));
    // The loop header does all the work: it stops at the first record not marked deleted. The end
    // is tested first, and if it is reached the alias stays empty.
    for (tb_top(t); !tb_eof(t) && tb_deleted(t); tb_skip(t, 1)) {
    }
    if (!tb_eof(t))
        alias = field_text(t, "p_alias");
    tb_close(t);
    return alias;
}

// Owns one open table. The header only declares the type, so tests can do no more than pass the
// pointer back.
struct gamefix_hold {
    tb_table* table = nullptr;
};

// The directory change ends on return, while the table stays open. The caller must pass the result
// to gamefix_release exactly once; null means the table was not opened.
gamefix_hold* gamefix_hold_table(const std::string& dir, const std::string& table)
{
    in_dir here(dir);
    if (!here.ok)
        return nullptr;
    lib_ready();
    tb_table* t = tb_open(table.c_str());
    if (t == nullptr)
        return nullptr;
    tb_top(t);
    return new gamefix_hold{t};
}

// Null is accepted, so the result of a failed gamefix_hold_table can be passed on unchecked.
void gamefix_release(gamefix_hold* hold)
{
    if (hold == nullptr)
        return;
    tb_close(hold->table);
    delete hold;
}

std::vector<std::string> gamefix_check(const std::string& dir)
{
    std::vector<std::string> faults;
    in_dir here(dir);
    if (!here.ok) {
        faults.push_back("cannot enter " + dir);
        return faults;
    }
    lib_ready();
    for (const char* name : {"phrase", "players", "hiscore", "talk", "maint"}) {
        // File names are case-sensitive here, so both spellings are tried. A table that is absent
        // is skipped and not reported as a fault.
        if (!fs::exists(std::string(name) + ".dbf") && !fs::exists(std::string(name) + ".DBF"))
            continue;
        // The engine gets the list itself to report into; only a negative result, a check that
        // could not run, is handled here.
        int n = tb_check(name, faults);
        if (n < 0)
            faults.push_back(std::string(name) + ": cannot be checked");
    }
    return faults;
}

bool gamefix_sysop_name(const std::string& dir, const std::string& name)
{
    const fs::path cfg = fs::path(dir) / "WQL.CFG";
    // The line breaks on both sides make the search match a whole line: "Sam" is not found in
    // "SysopName Samuel". The leading one also starts a new line when the file does not end with
    // one.
    const std::string line = "\r\nSysopName " + name + "\r\n";
    std::ifstream in(cfg, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find(line) != std::string::npos)
        return true;
    std::ofstream out(cfg, std::ios::app | std::ios::binary);
    out << line;
    return bool(out);
}

// Only fills in options; nothing runs until pty_start. Without libfaketime the door gets no clock
// setting and runs on the real time.
pty_options gamefix_door_of(const std::string& program, const std::string& dir,
                            const std::vector<std::string>& args, const std::string& when)
{
    pty_options o;
    o.program = program;
    o.args = args;
    o.dir = dir;
    o.env = {"TZ=UTC"};
    for (const std::string& e : gamefix_fake_clock(when))
        o.env.push_back(e);
    return o;
}

// The first directory that holds the library wins. pty_start drops inherited variables of the same
// names, so an LD_PRELOAD or ASAN_OPTIONS of the test process is replaced, not extended.
std::vector<std::string> gamefix_fake_clock(const std::string& when)
{
    // libfaketime preloaded into the door itself. Its wrapper program would fork the door and
    // take the signals and exit status meant for it, and it keeps a semaphore named after its
    // process number that a killed wrapper leaves behind for a later one ("sem_open: File
    // exists" under a parallel test run).
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu",
                            "/usr/lib64", "/usr/lib"}) {
        const std::string lib = std::string(dir) + "/faketime/libfaketime.so.1";
        if (fs::exists(lib))
            // "@": the clock starts at that moment and runs, as a caller's clock does.
            return {"LD_PRELOAD=" + lib, "FAKETIME=@" + when,
                    // verify_asan_link_order: the sanitizer runtime must otherwise come first
                    // among preloaded libraries. allocator_release_to_os_interval_ms=-1: the
                    // sanitizer's allocator then never reads the clock. It reads it when it first
                    // fills a size class, holding that class's lock; libfaketime's first
                    // clock_gettime sets itself up and allocates a dlsym error text; when that
                    // text is the first of its class, filling the class calls libfaketime again,
                    // which allocates in the same class and waits on the held lock for ever. An
                    // earlier error text that holds the program's path fills the class first only
                    // when the path is 30 to 46 bytes long: hence the hang at other lengths.
                    "ASAN_OPTIONS=verify_asan_link_order=0:allocator_release_to_os_interval_ms=-1"};
    }
    return {};
}

bool gamefix_wait_key_wait(pty_door* d, int row, int col, int timeout_ms)
{
    const int step = 50;
    // Counts rounds, not real time: 8000 allows 160 looks. A round is shorter when output is
    // already there, and longer when it goes on to wait for quiet.
    for (int waited = 0; waited < timeout_ms; waited += step) {
        int r = 0, c = 0;
        pty_pump(d, step);
        pty_cursor(d, &r, &c);
        if (r == row && c == col && pty_wait_quiet(d, 150, 1000)) {
            // Output that came during the quiet wait may have moved the cursor, so it is read
            // again.
            pty_cursor(d, &r, &c);
            if (r == row && c == col)
                return true;
        }
        // Tested after the position, so a door that ended with its cursor there can still count as
        // a match.
        if (d->reaped || d->eof)
            return false;
    }
    return false;
}

std::vector<game_player> gamefix_live(const std::vector<game_player>& all)
{
    std::vector<game_player> out;
    for (const game_player& p : all)
        if (!p.deleted)
            out.push_back(p);
    return out;
}
