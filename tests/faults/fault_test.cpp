// The table engine under injected I/O faults: the writer and the table tool run with the iofault
// shim preloaded, failing the Nth write, sync, truncate or rename that reaches a table or index,
// for every N an operation makes, as ENOSPC, EIO or a short write. After each run the operation
// must have said so, the table must open, the check must pass or name the damage, a reindex must
// mend what it names, and every record flushed before the fault must hold its flushed value.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tables/tables.h"

namespace fs = std::filesystem;

namespace {

// --- Running programs, with or without the shim ---

struct fault {
    long after;          // calls that pass before the first failing one
    std::string mode;    // enospc, eio, short; power: the machine stops at that call
    bool once;
    unsigned seed = 0;   // power: which unsynced writes reach the disk
    long long read_at = -1;   // a table's byte that no read can have (a bad sector), or none
};

struct run_result {
    int status = -1;     // exit status; -1 when it did not exit (crashed, killed)
    int signal = 0;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs argv with its output caught in files under scratch. With a log path the shim is
// preloaded and writes its log there; with a fault as well, it fails calls.
run_result run(const std::string& scratch, const std::vector<std::string>& argv_s,
               const std::string& log = "", const fault* f = nullptr) {
    const std::string out_path = scratch + "/.out", err_path = scratch + "/.err";
    if (!log.empty()) unlink(log.c_str());
    std::vector<std::string> args = argv_s;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) _exit(127);
        dup2(o, 1);
        dup2(e, 2);
        for (const char* v : {"LD_PRELOAD", "IOFAULT_AFTER", "IOFAULT_MODE", "IOFAULT_ONCE", "IOFAULT_LOG", "IOFAULT_SEED",
                              "IOFAULT_READ_AT"})
            unsetenv(v);
        if (!log.empty()) {
            setenv("LD_PRELOAD", TW_IOFAULT_LIB, 1);
            setenv("IOFAULT_LOG", log.c_str(), 1);
        }
        if (f) {
            setenv("IOFAULT_AFTER", std::to_string(f->after).c_str(), 1);
            setenv("IOFAULT_MODE", f->mode.c_str(), 1);
            setenv("IOFAULT_ONCE", f->once ? "1" : "0", 1);
            if (f->seed) setenv("IOFAULT_SEED", std::to_string(f->seed).c_str(), 1);
            if (f->read_at >= 0) setenv("IOFAULT_READ_AT", std::to_string(f->read_at).c_str(), 1);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    run_result r;
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    return r;
}

run_result tool(const std::string& scratch, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TW_TOOL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(scratch, argv);
}

// One line of the shim's log: a call that reached a table or index file.
struct call {
    long seq = 0;
    std::string what, file;
    long size = 0, result = 0;
    long long off = 0;
    bool faulted() const { return result < 0 || ((what == "pwrite" || what == "write" || what == "writev") && result < size); }
    std::string text() const {
        std::string s = "call " + std::to_string(seq) + " " + what;
        if (size) s += " of " + std::to_string(size) + " bytes";
        if (off >= 0 && what != "fsync" && what != "fdatasync") s += (what == "ftruncate" ? " to " : " at ") + std::to_string(off);
        return s + " on " + fs::path(file).filename().string();
    }
};

std::vector<call> read_log(const std::string& path) {
    std::vector<call> calls;
    std::istringstream in(slurp(path));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        call c;
        l >> c.seq >> c.what >> c.size >> c.off >> c.result;
        std::getline(l >> std::ws, c.file);
        calls.push_back(c);
    }
    return calls;
}

// --- The players table, read back through the engine ---

struct row {
    std::string name, alias;
    long score = 0;
    bool deleted = false;
    bool operator==(const row&) const = default;
};

std::string show(const row& r) {
    return "'" + r.name + "' '" + r.alias + "' " + std::to_string(r.score) + (r.deleted ? " deleted" : "");
}

std::string trimmed(const char* s) {
    std::string t = s;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

void quiet(const char*) {}

// Every record in record order; false (why set) when the table does not open shared.
bool read_players(const std::string& base, std::vector<row>& rows, std::string& why) {
    tb_init();
    tb_set_report(quiet);
    rows.clear();
    tb_table* t = tb_open_with(base.c_str(), {.read_only = 1, .lock_attempts = 20});
    if (!t) { why = tb_error_text(); return false; }
    tb_field* n = tb_field_get(t, "p_name");
    tb_field* a = tb_field_get(t, "p_alias");
    tb_field* s = tb_field_get(t, "p_score");
    for (long r = 1; n && a && s && r <= tb_reccount(t); r++) {
        if (tb_go(t, r) != 0) break;
        rows.push_back({trimmed(fld_str(n)), trimmed(fld_str(a)), long(fld_long(s)), tb_deleted(t) != 0});
    }
    bool ok = tb_error() == 0 && long(rows.size()) == tb_reccount(t);
    if (!ok) why = tb_error_text();
    tb_close(t);
    return ok;
}

// Walks each tag and compares it with the records: every record once, keys in the tag's order.
// A second opinion beside the check, so that damage the check misses shows up.
std::string tags_agree(const std::string& base, const std::vector<row>& rows) {
    tb_init();
    tb_set_report(quiet);
    tb_table* t = tb_open_with(base.c_str(), {.read_only = 1});
    if (!t) return std::string("does not open: ") + tb_error_text();
    std::string bad;
    for (const char* tag : {"p_name", "p_alias", "p_score"}) {
        tb_tag* g = tb_tag_get(t, tag);
        tb_select(t, g);
        std::vector<long> seen;
        for (int rc = tb_top(t); g && rc == 0 && !tb_eof(t) && seen.size() <= rows.size(); rc = tb_skip(t, 1))
            seen.push_back(tb_recno(t));
        std::vector<long> sorted = seen;
        std::sort(sorted.begin(), sorted.end());
        bool whole = sorted.size() == rows.size();
        for (size_t i = 0; whole && i < sorted.size(); i++) whole = sorted[i] == long(i + 1);
        bool ordered = true;
        for (size_t i = 1; whole && i < seen.size(); i++) {
            const row& p = rows[size_t(seen[i - 1] - 1)];
            const row& c = rows[size_t(seen[i] - 1)];
            if (tag[2] == 'n') ordered = ordered && p.name <= c.name;
            else if (tag[2] == 'a') ordered = ordered && p.alias <= c.alias;
            else ordered = ordered && p.score >= c.score;
        }
        if (!g || !whole || !ordered)
            bad += std::string(" tag ") + tag + (!g ? " missing" : !whole ? " lacks records or names some twice" : " out of order");
    }
    if (tb_error() != 0) bad += std::string(" engine: ") + tb_error_text();
    tb_close(t);
    return bad;
}

// The most records any tag lacks (walked as stored, before any repair); -1 when a tag names a
// record twice or one the table does not have.
long most_lacking(const std::string& base, long records) {
    tb_init();
    tb_set_report(quiet);
    tb_table* t = tb_open_with(base.c_str(), {.read_only = 1});
    if (!t) return -1;
    long most = 0;
    for (const char* tag : {"p_name", "p_alias", "p_score"}) {
        tb_select(t, tb_tag_get(t, tag));
        std::vector<bool> seen(size_t(records) + 1, false);
        long n = 0;
        for (int rc = tb_top(t); rc == 0 && !tb_eof(t) && most >= 0; rc = tb_skip(t, 1)) {
            long r = tb_recno(t);
            if (r < 1 || r > records || seen[size_t(r)]) most = -1;
            else { seen[size_t(r)] = true; n++; }
        }
        if (most >= 0) most = std::max(most, records - n);
    }
    tb_close(t);
    return most;
}

// --- The operations swept ---

enum class op_kind { append, update, pack, reindex, create };

struct operation {
    const char* name;
    op_kind kind;
};

// The fault sweep's base: a players table of at least 40 records, four of them deleted, built
// once without the shim; each run works on a fresh copy. It is made just long enough that the
// swept appends grow the index by a page (a leaf split), so that the growth is swept too.
constexpr int base_records = 40, base_most = 400;
const std::vector<long> base_deleted = {3, 7, 11, 19};
constexpr int appends = 6, update_first = 20, updates = 6;

struct writer_report {
    std::map<long, row> flushed;   // record number -> value read back after its flush
    std::map<long, row> synced;    // the same, as it stood at the last "synced"
    long in_flight = -1;           // the record written when the run stopped (0: an append)
};

writer_report parse_writer(const std::string& out) {
    writer_report w;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("writing ", 0) == 0) { w.in_flight = std::atol(line.c_str() + 8); continue; }
        if (line == "synced") { w.synced = w.flushed; continue; }
        if (line.rfind("flushed ", 0) != 0) continue;
        std::vector<std::string> cells;
        std::istringstream l(line.substr(8));
        for (std::string c; std::getline(l, c, '\t');) cells.push_back(c);
        if (cells.size() != 5) continue;
        w.flushed[std::atol(cells[0].c_str())] = {cells[1], cells[2], std::atol(cells[3].c_str()), cells[4] == "1"};
        w.in_flight = -1;
    }
    return w;
}

// A known fault of the engine: the problem text and the failing call that show it. Each is
// reported on the test's output instead of failing it, until the engine mends it.
struct known {
    const char* problem;   // part of the problem's text
    const char* call;      // part of the first failed call's text
    const char* why;
};
const std::vector<known> known_faults = {
};

// The check's words for the bytes an append left past the counted records when the count did
// not reach the header: no index damage, so a reindex leaves them, and the next append reuses them.
bool only_tail(const std::string& check_out) {
    std::istringstream lines(check_out);
    bool tail = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("follow the last counted record") != std::string::npos) tail = true;
        else if (line.find("fault found") == std::string::npos && line.find("faults found") == std::string::npos) return false;
    }
    return tail;
}

class FaultSweep : public testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/tw_faults_XXXXXX";
        root = mkdtemp(tmpl) ? tmpl : "";
        ASSERT_FALSE(root.empty());
        pristine = root + "/pristine";
        run_result c = tool(root, {"create", pristine});
        ASSERT_EQ(c.status, 0) << c.err;
        run_result a = run(root, {TW_FAULT_WRITER, "append", pristine + "/players", std::to_string(base_records), "Base"});
        ASSERT_EQ(a.status, 0) << a.err;
        // One more base record at a time until the swept appends grow the index.
        const std::string probe = root + "/probe", log = root + "/calls.log";
        for (int n = base_records;; n++) {
            ASSERT_LT(n, base_most) << "the appends never grow the index";
            std::error_code ec;
            fs::remove_all(probe, ec);
            fs::copy(pristine, probe);
            run(root, {TW_FAULT_WRITER, "append", probe + "/players", std::to_string(appends), "New"}, log);
            bool grows = false;
            for (const call& c : read_log(log)) grows = grows || c.what == "ftruncate" || c.what == "fallocate";
            if (grows) break;
            run_result more = run(root, {TW_FAULT_WRITER, "append", pristine + "/players", "1", "Base" + std::to_string(n + 1)});
            ASSERT_EQ(more.status, 0) << more.err;
        }
        std::vector<std::string> del = {TW_FAULT_WRITER, "delete", pristine + "/players"};
        for (long r : base_deleted) del.push_back(std::to_string(r));
        run_result d = run(root, del);
        ASSERT_EQ(d.status, 0) << d.err;
        std::string why;
        ASSERT_TRUE(read_players(pristine + "/players", base_rows, why)) << why;
        ASSERT_GE(base_rows.size(), size_t(base_records));
        pristine_dbf = slurp(pristine + "/players.dbf");
        pristine_cdx = slurp(pristine + "/players.cdx");
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }

    // A fresh copy of the base players table in root/run.
    std::string fresh_dir() {
        const std::string dir = root + "/run";
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::create_directories(dir);
        fs::copy_file(pristine + "/players.dbf", dir + "/players.dbf");
        fs::copy_file(pristine + "/players.cdx", dir + "/players.cdx");
        return dir;
    }

    std::vector<std::string> command(const operation& op, const std::string& dir) {
        const std::string base = dir + "/players";
        switch (op.kind) {
        case op_kind::append: return {TW_FAULT_WRITER, "append", base, std::to_string(appends), "New"};
        case op_kind::update: return {TW_FAULT_WRITER, "update", base, std::to_string(update_first), std::to_string(updates)};
        case op_kind::pack: return {TW_TOOL_BIN, "pack", base};
        case op_kind::reindex: return {TW_TOOL_BIN, "reindex", base};
        case op_kind::create: return {TW_TOOL_BIN, "create", dir + "/made"};
        }
        return {};
    }

    // What the records must hold after the run (and any repair); problems appended.
    void check_records(const operation& op, const std::vector<row>& rows, const writer_report& w,
                       bool packed, bool torn_said, std::vector<std::string>& problems) {
        auto mismatch = [&](long r, const row& want, const std::string& got) {
            problems.push_back("record " + std::to_string(r) + " holds " + got + ", expected " + show(want));
        };
        if (op.kind == op_kind::pack && packed) {
            std::vector<row> live;
            for (const row& r : base_rows) if (!r.deleted) live.push_back(r);
            if (rows != live) problems.push_back("the packed table lost or changed live records");
            return;
        }
        size_t expect = base_rows.size();
        if (op.kind == op_kind::append) {
            expect += w.flushed.size();
            // The append under way may have reached the file whole; it was never flushed.
            if (rows.size() == expect + 1 && w.in_flight == 0) {
                const row& extra = rows.back();
                if (extra.name.rfind("New ", 0) != 0 || extra.deleted)
                    problems.push_back("the append under way left record " + std::to_string(rows.size()) + " holding " + show(extra));
                expect++;
            }
        }
        if (rows.size() != expect) {
            problems.push_back("the table holds " + std::to_string(rows.size()) + " records, expected " + std::to_string(expect));
            return;
        }
        for (size_t i = 0; i < rows.size(); i++) {
            const long r = long(i + 1);
            const row& got = rows[i];
            if (auto f = w.flushed.find(r); f != w.flushed.end()) {
                if (got != f->second) mismatch(r, f->second, show(got));
            } else if (r <= long(base_rows.size())) {
                const row& old = base_rows[i];
                row updated = old;
                updated.alias = "upd" + std::to_string(r);
                updated.score += 1000;
                bool in_flight = op.kind == op_kind::update && r == w.in_flight;
                // A rewrite cut short whose old image could not be put back either (the disk
                // refuses every write from then on) may leave the record torn; the engine must
                // then have said so. Every other record holds its old or its new value.
                bool torn_reported = in_flight && torn_said;
                if (got != old && !(in_flight && got == updated) && !torn_reported)
                    mismatch(r, old, show(got) + (in_flight ? " (the record under way)" : ""));
            }
        }
    }

    // One faulted run of op and everything that must hold after it.
    std::vector<std::string> one_run(const operation& op, const fault& f, std::vector<call>& calls, std::string& outcome) {
        std::vector<std::string> problems;
        const std::string dir = fresh_dir();
        const std::string base = dir + "/players", log = root + "/calls.log";
        run_result r = run(root, command(op, dir), log, &f);
        calls = read_log(log);
        bool fault_given = false, short_completed = false;
        std::string first_failed_call;
        for (const call& c : calls) {
            if (!c.faulted()) continue;
            if (first_failed_call.empty()) first_failed_call = c.text();
            if (f.mode == "short" && f.once && c.result >= 0) short_completed = true;
            else fault_given = true;
        }
        if (!fault_given && !short_completed) problems.push_back("the shim failed no call");
        if (r.status < 0) problems.push_back("crashed (signal " + std::to_string(r.signal) + ")");
        else if (r.status == 0 && fault_given) problems.push_back("reported success");
        else if (r.status != 0 && !fault_given && short_completed)
            problems.push_back("a short write whose rest went through was reported as an error: " + r.err);
        else if (r.status != 0 && r.err.empty()) problems.push_back("failed without a message");
        // A flush the disk refused is told with the disk's reason, not only that it failed.
        const bool flush_failed = first_failed_call.find(" fsync ") != std::string::npos ||
                                  first_failed_call.find(" fdatasync ") != std::string::npos;
        const char* disk_reason = f.mode == "eio" ? "Input/output error" : "No space left on device";
        if (r.status > 0 && flush_failed && r.err.find(disk_reason) == std::string::npos)
            problems.push_back("a refused flush told without the disk's reason: " + r.err);
        outcome = r.status == 0 ? "succeeded" : "reported the error";

        // A file built beside a table or index to replace it is named after it: "players.cdx.Xq3..".
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string n = e.path().filename().string();
            for (char& ch : n) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            if (n.find(".dbf.") != std::string::npos || n.find(".cdx.") != std::string::npos)
                problems.push_back("left " + e.path().filename().string() + " behind");
        }

        if (op.kind == op_kind::create) {
            std::error_code ec;
            if (r.status != 0 && fs::exists(dir + "/made", ec))
                for (const auto& e : fs::directory_iterator(dir + "/made"))
                    problems.push_back("a failed create left " + e.path().filename().string());
            return problems;
        }

        const std::string dbf = slurp(base + ".dbf"), cdx = slurp(base + ".cdx");
        const bool dbf_old = dbf == pristine_dbf, cdx_old = cdx == pristine_cdx;
        bool packed = !dbf_old, tail_left = false;
        if (r.status != 0 && op.kind == op_kind::reindex && !(dbf_old && cdx_old))
            problems.push_back("a failed reindex changed the table or its index");
        // A pack renames the index first, the table last, and swaps the old index back when the
        // table's rename fails; only when that swap fails as well (every call failing from the
        // table's rename on) may the old table be left with the new index, which the check must
        // then name.
        const bool pack_last_step = op.kind == op_kind::pack && !f.once && dbf_old && !cdx_old &&
                                    first_failed_call.find(" rename on players.dbf") != std::string::npos;
        if (r.status != 0 && op.kind == op_kind::pack && !(dbf_old && cdx_old) && !pack_last_step)
            problems.push_back(std::string("a failed pack left ") + (dbf_old ? "the old table with a changed index"
                                                                              : cdx_old ? "the packed table with the old index"
                                                                                        : "both files changed"));

        std::vector<row> rows;
        std::string why;
        if (!read_players(base, rows, why)) problems.push_back("the table does not open: " + why);

        // An index that could not grow is left as it was: at most the keys of the record under
        // way are missing, never a split leaf's worth.
        if (first_failed_call.find("fallocate") != std::string::npos || first_failed_call.find("ftruncate") != std::string::npos)
            if (long lost = most_lacking(base, long(rows.size())); lost < 0 || lost > 1)
                problems.push_back("a failed growth of the index cost a tag " + std::to_string(lost) + " records (-1: named a record wrongly)");

        run_result ck = tool(root, {"check", base});
        if (pack_last_step && ck.status != 1)
            problems.push_back("the check did not name the old table left with the packed table's index");
        if (ck.status == 0) {
            if (std::string bad = tags_agree(base, rows); !bad.empty())
                problems.push_back("the check passed a damaged index:" + bad);
        } else if (ck.status == 1 && ck.err.empty()) {
            outcome += ", check named the damage";
            std::istringstream lines(ck.out);
            for (std::string line; std::getline(lines, line);)
                if (line.find("players.") == std::string::npos) problems.push_back("check output names no file: " + line);
            run_result ri = tool(root, {"reindex", base});
            run_result ck2 = tool(root, {"check", base});
            if (ri.status == 0 && ck2.status == 1 && only_tail(ck2.out)) {
                outcome += ", a tail the next append reuses";
                tail_left = true;
            } else if (ri.status != 0 || ck2.status != 0) {
                problems.push_back("reindex did not mend what the check named: " + ck.out + " / " + ri.err + ck2.out);
            } else {
                outcome += ", reindex mended it";
            }
            if (!read_players(base, rows, why)) problems.push_back("the table does not open after the reindex: " + why);
            else if (std::string bad = tags_agree(base, rows); !bad.empty())
                problems.push_back("the reindexed index disagrees with the records:" + bad);
        } else {
            problems.push_back("check could not read the table: " + ck.out + ck.err);
        }
        const bool torn_said = r.err.find("it may hold part of each") != std::string::npos;
        if (torn_said && f.once)
            problems.push_back("a record was left torn by a fault that allowed putting it back: " + r.err);
        check_records(op, rows, parse_writer(r.out), packed, torn_said, problems);
        if (tail_left) {
            run_result more = run(root, {TW_FAULT_WRITER, "append", base, "1", "After"});
            run_result ck3 = tool(root, {"check", base});
            if (more.status != 0 || ck3.status != 0)
                problems.push_back("the next append did not take over the tail: " + more.err + ck3.out);
        }
        return problems;
    }

    void sweep(const operation& op) {
        // A run without faults counts the calls the operation makes, and must be sound.
        const std::string log = root + "/calls.log";
        const std::string dir = fresh_dir();
        run_result clean = run(root, command(op, dir), log);
        ASSERT_EQ(clean.status, 0) << clean.err;
        const std::vector<call> all = read_log(log);
        ASSERT_FALSE(all.empty());
        if (op.kind != op_kind::create) {
            run_result ck = tool(root, {"check", dir + "/players"});
            ASSERT_EQ(ck.status, 0) << ck.out;
        }
        std::map<std::string, int> outcomes;
        std::map<const known*, std::pair<int, std::string>> noted;   // runs showing it, the first
        int runs = 0;
        for (const char* mode : {"enospc", "eio", "short"})
            for (bool once : {false, true})
                for (long n = 0; n < long(all.size()); n++) {
                    fault f{n, mode, once};
                    std::vector<call> calls;
                    std::string outcome;
                    const std::vector<std::string> problems = one_run(op, f, calls, outcome);
                    runs++;
                    outcomes[outcome]++;
                    std::string failed = "no call failed";
                    for (const call& c : calls) if (c.faulted()) { failed = c.text(); break; }
                    const std::string label = std::string(op.name) + " N=" + std::to_string(n) + " " + mode +
                                              (once ? " once" : "") + " (" + failed + ")";
                    for (const std::string& p : problems) {
                        const known* k = nullptr;
                        for (const known& kf : known_faults)
                            if (p.find(kf.problem) != std::string::npos && failed.find(kf.call) != std::string::npos) k = &kf;
                        if (k) {
                            auto& [count, first] = noted[k];
                            if (!count++) first = label + ": " + p;
                        } else {
                            ADD_FAILURE() << label << ": " << p;
                        }
                    }
                }
        std::printf("%s: %d calls swept, %d runs:", op.name, int(all.size()), runs);
        for (const auto& [o, n] : outcomes) std::printf(" %d %s;", n, o.c_str());
        std::printf("\n");
        for (const auto& [k, seen] : noted)
            std::printf("  known engine fault, in %d runs: %s\n    first: %s\n", seen.first, k->why, seen.second.c_str());
    }

    // One run of op that loses power at call n: afterwards the table opens, whatever the check
    // names a reindex mends, and nothing synced is lost.
    std::vector<std::string> power_run(const operation& op, long n, unsigned seed, std::string& outcome) {
        std::vector<std::string> problems;
        const std::string dir = fresh_dir(), base = dir + "/players";
        fault f{n, "power", false, seed};
        run_result r = run(root, command(op, dir), root + "/calls.log", &f);
        if (r.signal != SIGKILL) problems.push_back("the power did not go (status " + std::to_string(r.status) + ")");
        std::vector<row> rows;
        std::string why;
        if (!read_players(base, rows, why)) {
            problems.push_back("the table does not open: " + why);
            outcome = "does not open";
            return problems;
        }
        run_result ck = tool(root, {"check", base});
        outcome = "opened";
        if (ck.status == 1 && ck.err.empty()) {
            run_result ri = tool(root, {"reindex", base});
            run_result ck2 = tool(root, {"check", base});
            if (ri.status == 0 && ck2.status == 1 && only_tail(ck2.out)) outcome += ", check named damage, a tail left";
            else if (ri.status != 0 || ck2.status != 0)
                problems.push_back("reindex did not mend what the check named: " + ck.out + " / " + ri.err + ck2.out);
            else outcome += ", check named damage, reindex mended it";
            if (!read_players(base, rows, why)) problems.push_back("the table does not open after the reindex: " + why);
        } else if (ck.status != 0) {
            problems.push_back("check could not read the table: " + ck.out + ck.err);
        } else if (std::string bad = tags_agree(base, rows); !bad.empty()) {
            problems.push_back("the check passed a damaged index:" + bad);
        }
        // What was on the disk before the run (the base) or synced during it is all there.
        if (op.kind == op_kind::pack || op.kind == op_kind::reindex) {
            std::vector<row> live, now;
            for (const row& b : base_rows) if (!b.deleted) live.push_back(b);
            for (const row& x : rows) if (!x.deleted) now.push_back(x);
            if (now != live) problems.push_back("live records lost or changed by the " + std::string(op.name));
            return problems;
        }
        const writer_report w = parse_writer(r.out);
        for (const auto& [recno, want] : w.synced)
            if (recno > long(rows.size()) || rows[size_t(recno - 1)] != want)
                problems.push_back("synced record " + std::to_string(recno) + " is not there as synced" +
                                   (recno > long(rows.size()) ? "" : ": " + show(rows[size_t(recno - 1)])));
        for (size_t i = 0; i < base_rows.size(); i++) {
            const long recno = long(i + 1);
            const bool touched = op.kind == op_kind::update && recno >= update_first && recno < update_first + updates;
            if (!touched && (i >= rows.size() || rows[i] != base_rows[i]))
                problems.push_back("record " + std::to_string(recno) + ", untouched by the run, changed");
        }
        return problems;
    }

    // Power lost at every call of op, with several draws of the writes that reach the disk.
    void power_sweep(const operation& op, int runs_wanted, std::map<std::string, int>& figures) {
        const std::string log = root + "/calls.log";
        run_result clean = run(root, command(op, fresh_dir()), log);
        ASSERT_EQ(clean.status, 0) << clean.err;
        const long calls = long(read_log(log).size());
        ASSERT_GT(calls, 0);
        const int draws = std::max(1, int((runs_wanted + calls - 1) / calls));
        std::map<std::string, int> outcomes;
        int runs = 0;
        for (long n = 0; n < calls; n++)
            for (int d = 1; d <= draws; d++) {
                std::string outcome;
                for (const std::string& p : power_run(op, n, unsigned(n * 1000 + d), outcome))
                    ADD_FAILURE() << op.name << " power lost at call " << n << " (draw " << d << "): " << p;
                outcomes[outcome]++;
                figures[std::string(op.name) + ": " + outcome]++;
                runs++;
            }
        std::printf("%s: power lost at each of %ld calls, %d draws each, %d runs:", op.name, calls, draws, runs);
        for (const auto& [o, k] : outcomes) std::printf(" %d %s;", k, o.c_str());
        std::printf("\n");
    }

    static std::string root, pristine, pristine_dbf, pristine_cdx;
    static std::vector<row> base_rows;
};

std::string FaultSweep::root, FaultSweep::pristine, FaultSweep::pristine_dbf, FaultSweep::pristine_cdx;
std::vector<row> FaultSweep::base_rows;

TEST_F(FaultSweep, AppendWithThreeTags) { sweep({"append", op_kind::append}); }
TEST_F(FaultSweep, UpdateAndFlush) { sweep({"update", op_kind::update}); }
TEST_F(FaultSweep, Pack) { sweep({"pack", op_kind::pack}); }
TEST_F(FaultSweep, Reindex) { sweep({"reindex", op_kind::reindex}); }
TEST_F(FaultSweep, Create) { sweep({"create", op_kind::create}); }

// About 1,000 power losses: at every call of appends and updates (the game's flushes, with the
// syncs of the exit), of a pack and of a reindex.
TEST_F(FaultSweep, PowerLoss) {
    std::map<std::string, int> figures;
    for (const operation& op : {operation{"append", op_kind::append}, operation{"update", op_kind::update},
                                operation{"pack", op_kind::pack}, operation{"reindex", op_kind::reindex}})
        power_sweep(op, 250, figures);
}

// The mount point that holds path: the longest mount point of /proc/self/mountinfo that is a
// whole-component prefix of it.
std::string mount_point_of(const std::string& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line, best = "/";
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devs, root, point;
        fields >> id >> parent >> devs >> root >> point;
        const bool prefix = path.compare(0, point.size(), point) == 0 &&
                            (path.size() == point.size() || path[point.size()] == '/' || point == "/");
        if (prefix && point.size() > best.size()) best = point;
    }
    return best;
}

// A disk that is really full, not one the shim pretends: a small tmpfs in a mount namespace of
// the test's own (root only; skipped elsewhere), the table's file given room ahead and the rest
// of the disk filled, so that the index is the file that finds no space as it grows.
// An open taken with a sync at every flush waits for the disk at each of the writer's flushes; one
// without waits only where the writer syncs (every second record and at the end).
TEST_F(FaultSweep, SyncEveryFlushIsTheOpensOwn) {
    const std::string log = root + "/calls.log";
    for (const bool every : {true, false}) {
        SCOPED_TRACE(every ? "sync at every flush" : "a flush without a sync");
        const std::string base = fresh_dir() + "/players";
        std::vector<std::string> argv = {TW_FAULT_WRITER, "update", base, std::to_string(update_first), std::to_string(updates)};
        if (every) argv.insert(argv.begin() + 1, "--sync-every-flush");
        const run_result r = run(root, argv, log);
        ASSERT_EQ(r.status, 0) << r.err;
        long table_syncs = 0;
        for (const call& c : read_log(log))
            if ((c.what == "fdatasync" || c.what == "fsync") && fs::path(c.file).filename() == "players.dbf") table_syncs++;
        EXPECT_EQ(table_syncs, every ? updates : updates / 2);
    }
}

// A table whose disk cannot give back some of its records (a bad sector two thirds in): the
// check says it could not read them instead of naming as damage the keys it did not see, and a
// pack (at this size its copy runs on several threads) fails saying why, leaves nothing of its
// own behind, and the table and its index are as they were. Once the sector reads again, both
// succeed.
TEST(BadSector, ACheckAndAPackThatCannotReadSayWhyAndChangeNothing) {
    char tmpl[] = "/tmp/tw_sector_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl, game = root + "/g", base = game + "/phrase", source = root + "/phrases.txt";
    ASSERT_EQ(tool(root, {"create", game}).status, 0);
    {
        std::ofstream out(source);
        for (int i = 1; i <= 33000; i++) out << "Phrase number " << i << " of the trail\n";
    }
    run_result im = tool(root, {"import-phrases", base, source});
    ASSERT_EQ(im.status, 0) << im.err;
    const std::string dbf = slurp(base + ".dbf"), cdx = slurp(base + ".cdx");
    ASSERT_GT(dbf.size(), 32u);
    const auto le16 = [&](size_t at) { return size_t(uint8_t(dbf[at])) | size_t(uint8_t(dbf[at + 1])) << 8; };
    fault bad{-1, "eio", false};
    bad.read_at = (long long)(le16(8) + le16(10) * 22000 + 3);
    const std::string log = root + "/calls.log", eio = strerror(EIO);
    const auto names = [&] {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(game)) v.push_back(e.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::vector<std::string> files = names();

    run_result ck = run(root, {TW_TOOL_BIN, "check", base}, log, &bad);
    EXPECT_EQ(ck.status, 1) << ck.err;
    EXPECT_NE(ck.err.find("phrase.dbf: cannot read records from "), std::string::npos) << ck.err;
    EXPECT_NE(ck.err.find(eio), std::string::npos) << ck.err;
    EXPECT_EQ(ck.out, "") << "damage named that was never read";

    run_result pk = run(root, {TW_TOOL_BIN, "pack", base}, log, &bad);
    EXPECT_EQ(pk.status, 1) << pk.err;
    EXPECT_NE(pk.err.find("phrase.dbf: cannot read records from "), std::string::npos) << pk.err;
    EXPECT_NE(pk.err.find(eio), std::string::npos) << pk.err;
    EXPECT_EQ(names(), files);
    EXPECT_TRUE(slurp(base + ".dbf") == dbf);
    EXPECT_TRUE(slurp(base + ".cdx") == cdx);

    run_result again = tool(root, {"pack", base});
    EXPECT_EQ(again.status, 0) << again.err;
    run_result clean = tool(root, {"check", base});
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    std::error_code ec;
    fs::remove_all(root, ec);
}

TEST(DiskFull, IndexGrowthOnAFullDiskIsReported) {
    char tmpl[] = "/tmp/tw_full_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl, report = root + "/report";
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string disk = root + "/disk";
        mkdir(disk.c_str(), 0755);
        std::ofstream out(report);
        // Only the mount that holds the disk is made private: in a chroot "/" need not be a
        // mount point, and making it private then fails even for root.
        const auto refused = [&](const char* what) {
            out << what << ": " << strerror(errno) << "\n";
            out.close();
            _exit(77);
        };
        if (unshare(CLONE_NEWNS) != 0) refused("no mount namespace of its own (needs root)");
        if (mount("none", mount_point_of(root).c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            refused(("cannot make " + mount_point_of(root) + " private").c_str());
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) refused("cannot mount a tmpfs");
        const std::string base = disk + "/g/players";
        run_result c = tool(root, {"create", disk + "/g"});
        run_result a = run(root, {TW_FAULT_WRITER, "append", base, "30", "Base"});
        if (c.status != 0 || a.status != 0) { out << "setup failed: " << c.err << a.err << "\n"; _exit(1); }
        // Room for the table's records ahead of time (the size stays), then nothing left.
        const int fd = open((base + ".dbf").c_str(), O_RDWR);
        const bool room = fd >= 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 96 * 1024) == 0;
        if (fd >= 0) close(fd);
        const int fill = open((disk + "/fill").c_str(), O_WRONLY | O_CREAT, 0644);
        std::vector<char> block(4096, 'x');
        while (fill >= 0 && write(fill, block.data(), block.size()) > 0) {}
        if (fill >= 0) close(fill);
        if (!room) { out << "no room could be reserved\n"; _exit(1); }
        run_result w = run(root, {TW_FAULT_WRITER, "append", base, "600", "New"});
        out << "status " << w.status << " signal " << w.signal << "\n";
        if (w.status == 0) out << "problem: 600 appends on a full disk reported success\n";
        if (w.status > 0 && w.err.empty()) out << "problem: failed without a message\n";
        unlink((disk + "/fill").c_str());
        std::vector<row> rows;
        std::string why;
        if (!read_players(base, rows, why)) out << "problem: the table does not open: " << why << "\n";
        run_result ck = tool(root, {"check", base});
        if (ck.status == 1) {
            run_result ri = tool(root, {"reindex", base});
            run_result ck2 = tool(root, {"check", base});
            if (ri.status != 0 || (ck2.status != 0 && !only_tail(ck2.out)))
                out << "problem: reindex did not mend " << ck.out << ri.err << ck2.out << "\n";
            read_players(base, rows, why);
        } else if (ck.status != 0) {
            out << "problem: check could not read the table: " << ck.err << "\n";
        }
        const writer_report wr = parse_writer(w.out);
        for (const auto& [r, want] : wr.flushed)
            if (r > long(rows.size()) || rows[size_t(r - 1)] != want)
                out << "problem: flushed record " << r << " is not there as flushed\n";
        out.close();
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    const std::string got = slurp(report);
    std::error_code ec;
    fs::remove_all(root, ec);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 77) GTEST_SKIP() << "no small tmpfs here: " << got;
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << got;
    // A writer killed by SIGBUS means the index grew without its blocks reserved.
    EXPECT_EQ(got.rfind("status -1", 0), std::string::npos) << "the writer crashed on the full disk: " << got;
    EXPECT_EQ(got.find("problem:"), std::string::npos) << got;
}

}  // namespace
