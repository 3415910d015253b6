// The table engine against SQLite on one players table of a million records, in the same run:
// seek by name, the first 16 of the descending score tag, append with three tags, update a
// score and flush, pack with reindex, and the engine's heap against the table's size.
//   usage: bench_tables_vs_sqlite [DIR] [RECORDS]   (default: a new directory under /tmp, 1000000)
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tables/admin.h"
#include "tables/tables.h"

// ---- A counting allocator: the engine's C++ heap, current and peak --------------------------

namespace {
size_t heap_now = 0, heap_peak = 0;
}

void* operator new(size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    heap_now += n;
    if (heap_now > heap_peak) heap_peak = heap_now;
    return static_cast<char*>(p) + 16;
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    heap_now -= *reinterpret_cast<size_t*>(base);
    std::free(base);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Both allocators: C++ objects counted above, and malloc's own heap (the engine's C-style buffers).
size_t heap_in_use() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

std::string player_name(long i) {
    char b[40];
    std::snprintf(b, sizeof b, "Rider %07ld of the Long Trail", (i * 7919) % 10000019);
    return b;
}
std::string player_alias(long i) {
    char b[32];
    std::snprintf(b, sizeof b, "tw%08ld", i % 100000000);
    return b;
}
long player_score(long i) { return (i * 2654435761L) % 1000003; }

const tb_field_def player_fields[] = {
    {"p_name", 'C', 35, 0},  {"p_alias", 'C', 12, 0}, {"p_number", 'N', 10, 0},
    {"p_score", 'N', 10, 0}, {"p_tries", 'N', 3, 0},  {"p_year", 'N', 4, 0},
    {"p_month", 'N', 2, 0},  {"p_day", 'N', 2, 0},    {"p_node", 'N', 5, 0},
    {"p_cat1", 'N', 10, 0},
};
const tb_tag_def player_tags[] = {
    {"p_name", "P_NAME", 0}, {"p_alias", "P_ALIAS", 0}, {"p_score", "P_SCORE", 1}};

void die(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

// The record as the table stores it: deletion flag, then the fields blank-padded or right-aligned.
std::string player_record(long i) {
    char b[256];
    std::snprintf(b, sizeof b, " %-35.35s%-12.12s%10ld%10ld%3d%4d%2d%2d%5d%10ld",
                  player_name(i).c_str(), player_alias(i).c_str(), i, player_score(i), 3, 2026,
                  12, 22, 0, i % 377);
    return b;
}

// The table is filled by writing records straight into the file after the header and then
// building the index with one reindex: setting up a million records is not what is measured.
void build_ours(const std::string& base, long n) {
    if (tb_create(base.c_str(), player_fields, 10, player_tags, 3) != 0)
        die("tb_create: " + std::string(tb_error_text()));
    std::fstream f(base + ".dbf", std::ios::in | std::ios::out | std::ios::binary);
    unsigned char h[32];
    f.read(reinterpret_cast<char*>(h), 32);
    const long header_len = h[8] | (h[9] << 8);
    f.seekp(header_len);
    std::string chunk;
    for (long i = 1; i <= n; ++i) {
        chunk += player_record(i);
        if (chunk.size() > (1 << 20) || i == n) {
            f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            chunk.clear();
        }
    }
    f.put('\x1A');
    const unsigned char count[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(n >> 16),
                                    static_cast<unsigned char>(n >> 24)};
    f.seekp(4);
    f.write(reinterpret_cast<const char*>(count), 4);
    f.close();
    if (tb_reindex_file(base.c_str()) != 0) die("reindex: " + std::string(tb_error_text()));
}

void sql(sqlite3* db, const char* text) {
    char* err = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &err) != SQLITE_OK) die(std::string(text) + ": " + err);
}

sqlite3_stmt* prepare(sqlite3* db, const char* text) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, text, -1, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    return s;
}

sqlite3* build_sqlite(const std::string& path, long n) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("sqlite3_open");
    sql(db, "PRAGMA synchronous=OFF");
    sql(db, "CREATE TABLE players(p_name TEXT, p_alias TEXT, p_number INT, p_score INT, "
            "p_tries INT, p_year INT, p_month INT, p_day INT, p_node INT, p_cat1 INT)");
    sql(db, "BEGIN");
    sqlite3_stmt* ins = prepare(db, "INSERT INTO players VALUES(?,?,?,?,3,2026,12,22,0,?)");
    for (long i = 1; i <= n; ++i) {
        const std::string name = player_name(i), alias = player_alias(i);
        sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, alias.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(ins, 3, i);
        sqlite3_bind_int64(ins, 4, player_score(i));
        sqlite3_bind_int64(ins, 5, i % 377);
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sql(db, "COMMIT");
    sql(db, "CREATE INDEX p_name ON players(p_name)");
    sql(db, "CREATE INDEX p_alias ON players(p_alias)");
    sql(db, "CREATE INDEX p_score ON players(p_score DESC)");
    return db;
}

tb_table* open_ours(const std::string& base, int exclusive) {
    tb_init();
    tb_lib.exclusive = exclusive;
    tb_lib.read_only = 0;
    tb_lib.lock_attempts = -1;
    tb_error_clear();
    tb_table* t = tb_open(base.c_str());
    if (!t) die("tb_open: " + std::string(tb_error_text()));
    return t;
}

struct result {
    const char* what;
    double ours, peer;   // microseconds an operation, or seconds for the pack
    double limit;        // highest acceptable ratio ours/peer; 0: absolute limit on ours
    double absolute;     // seconds, when limit is 0; both 0: compared, no target
};

void print(const result& r) {
    if (r.limit == 0 && r.absolute == 0) {
        std::printf("%-34s ours %9.2f us  sqlite %9.2f us  ratio %5.2f (no target)\n", r.what, r.ours,
                    r.peer, r.ours / r.peer);
    } else if (r.limit > 0) {
        const double ratio = r.ours / r.peer;
        std::printf("%-34s ours %9.2f us  sqlite %9.2f us  ratio %5.2f (target <= %.1f) %s\n", r.what,
                    r.ours, r.peer, ratio, r.limit, ratio <= r.limit ? "met" : "MISSED");
    } else {
        std::printf("%-34s ours %9.3f s   sqlite %9.3f s   (target < %.1f s) %s\n", r.what, r.ours,
                    r.peer, r.absolute, r.ours < r.absolute ? "met" : "MISSED");
    }
}

// Operations that a visit does, timed on both; returns the results in order.
std::vector<result> run_visits(const std::string& base, sqlite3* db, long n) {
    std::vector<result> out;
    std::mt19937 rng(42);
    std::uniform_int_distribution<long> pick(1, n);
    const int seeks = 100000;
    std::vector<std::string> names;
    for (int i = 0; i < seeks; ++i) names.push_back(player_name(pick(rng)));

    tb_table* t = open_ours(base, 0);
    tb_field* f_score = tb_field_get(t, "p_score");
    tb_field* f_name = tb_field_get(t, "p_name");
    tb_tag* by_name = tb_tag_get(t, "p_name");
    tb_tag* by_score = tb_tag_get(t, "p_score");

    // Seek by name.
    long found = 0;
    tb_select(t, by_name);
    auto t0 = clock_type::now();
    for (const std::string& nm : names)
        if (tb_seek(t, nm.c_str()) == 0) found += fld_long(f_score) >= 0;
    const double ours_seek = seconds_since(t0) * 1e6 / seeks;
    if (found != seeks) die("ours: seek missed names");
    sqlite3_stmt* sel = prepare(db, "SELECT p_score FROM players WHERE p_name=?");
    found = 0;
    t0 = clock_type::now();
    for (const std::string& nm : names) {
        sqlite3_bind_text(sel, 1, nm.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(sel) == SQLITE_ROW) found += sqlite3_column_int64(sel, 0) >= 0;
        sqlite3_reset(sel);
    }
    const double peer_seek = seconds_since(t0) * 1e6 / seeks;
    sqlite3_finalize(sel);
    if (found != seeks) die("sqlite: seek missed names");
    out.push_back({"seek by name", ours_seek, peer_seek, 1.0, 0});

    // The first 16 of the descending score tag: the standings' first page.
    const int pages = 20000;
    long sum = 0;
    tb_select(t, by_score);
    t0 = clock_type::now();
    for (int p = 0; p < pages; ++p) {
        tb_top(t);
        for (int i = 0; i < 16 && !tb_eof(t); ++i) {
            sum += fld_long(f_score) + fld_str(f_name)[0];
            tb_skip(t, 1);
        }
    }
    const double ours_top = seconds_since(t0) * 1e6 / pages;
    sqlite3_stmt* top = prepare(db, "SELECT p_name, p_score FROM players ORDER BY p_score DESC LIMIT 16");
    t0 = clock_type::now();
    for (int p = 0; p < pages; ++p) {
        while (sqlite3_step(top) == SQLITE_ROW)
            sum += sqlite3_column_int64(top, 1) + sqlite3_column_text(top, 0)[0];
        sqlite3_reset(top);
    }
    const double peer_top = seconds_since(t0) * 1e6 / pages;
    sqlite3_finalize(top);
    out.push_back({"first 16 by descending score", ours_top, peer_top, 0, 0});

    // Update a score and flush: the caller's record after a phrase.
    const int updates = 5000;
    tb_select(t, by_name);
    t0 = clock_type::now();
    for (int i = 0; i < updates; ++i) {
        if (tb_seek(t, names[i].c_str()) != 0) die("ours: update seek");
        fld_assign_long(f_score, fld_long(f_score) + 1);
        tb_flush(t);
    }
    const double ours_upd = seconds_since(t0) * 1e6 / updates;
    // Our flush waits for the disk (fdatasync), so the like-for-like peer is SQLite's update
    // committed at its default synchronous=FULL; the figure without syncing is shown beside it.
    sqlite3_stmt* upd = prepare(db, "UPDATE players SET p_score=p_score+1 WHERE p_name=?");
    double peer_upd[2];
    for (int sync = 0; sync < 2; ++sync) {
        sql(db, sync == 0 ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
        t0 = clock_type::now();
        for (int i = 0; i < updates; ++i) {
            sqlite3_bind_text(upd, 1, names[i].c_str(), -1, SQLITE_STATIC);
            sqlite3_step(upd);
            sqlite3_reset(upd);
        }
        peer_upd[sync] = seconds_since(t0) * 1e6 / updates;
    }
    sqlite3_finalize(upd);
    out.push_back({"update a score and flush (FULL)", ours_upd, peer_upd[0], 1.0, 0});
    out.push_back({"  the same, sqlite synchronous=OFF", ours_upd, peer_upd[1], 0, 0});

    // Append with three tags, one record at a time as new callers arrive.
    const int appends = 20000;
    tb_field* fields[10];
    for (int i = 0; i < 10; ++i) fields[i] = tb_field_get(t, player_fields[i].name);
    t0 = clock_type::now();
    for (long i = n + 1; i <= n + appends; ++i) {
        tb_append_start(t);
        tb_blank(t);
        fld_assign(fields[0], player_name(i).c_str());
        fld_assign(fields[1], player_alias(i).c_str());
        fld_assign_long(fields[2], static_cast<int32_t>(i));
        fld_assign_long(fields[3], static_cast<int32_t>(player_score(i)));
        fld_assign_long(fields[4], 3);
        if (tb_append(t) != 0) die("ours: append: " + std::string(tb_error_text()));
    }
    tb_flush(t);
    const double ours_app = seconds_since(t0) * 1e6 / appends;
    sqlite3_stmt* ins = prepare(db, "INSERT INTO players VALUES(?,?,?,?,3,0,0,0,0,0)");
    t0 = clock_type::now();
    for (long i = n + 1; i <= n + appends; ++i) {
        const std::string name = player_name(i), alias = player_alias(i);
        sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 2, alias.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(ins, 3, i);
        sqlite3_bind_int64(ins, 4, player_score(i));
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    const double peer_app = seconds_since(t0) * 1e6 / appends;
    sqlite3_finalize(ins);
    out.push_back({"append with three tags", ours_app, peer_app, 2.0, 0});
    tb_close(t);
    if (sum == 42) std::printf(" ");   // keeps the reads from being optimised away
    return out;
}

// Heap held by the engine after opening the table and doing a visit's reads on it.
size_t visit_heap(const std::string& base, long n, long seeks) {
    const size_t before = heap_in_use();
    const size_t cpp_before = heap_now;
    tb_table* t = open_ours(base, 0);
    tb_tag* by_name = tb_tag_get(t, "p_name");
    tb_select(t, by_name);
    for (long i = 1; i <= seeks; ++i) tb_seek(t, player_name(1 + (i * 4099) % n).c_str());
    tb_select(t, tb_tag_get(t, "p_score"));
    tb_top(t);
    tb_skip(t, 15);
    const size_t held = heap_in_use() - before;
    const size_t cpp_held = heap_now - cpp_before;
    tb_close(t);
    return held > cpp_held ? held : cpp_held;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "";
    const long n = argc > 2 ? std::atol(argv[2]) : 1000000;
    if (dir.empty()) {
        char tmpl[] = "/tmp/tw_bench_XXXXXX";
        if (!mkdtemp(tmpl)) die("mkdtemp");
        dir = tmpl;
    }
    std::filesystem::create_directories(dir);
    const std::string base = dir + "/players", small = dir + "/small";
    for (const std::string& b : {base, small}) {
        std::filesystem::remove(b + ".dbf");
        std::filesystem::remove(b + ".cdx");
    }
    std::filesystem::remove(dir + "/players.sqlite");
    tb_init();

    std::printf("players table of %ld records in %s\n", n, dir.c_str());
    auto t0 = clock_type::now();
    build_ours(base, n);
    std::printf("set-up: ours %.2f s (file written, then reindex)", seconds_since(t0));
    t0 = clock_type::now();
    sqlite3* db = build_sqlite(dir + "/players.sqlite", n);
    std::printf(", sqlite %.2f s (one transaction, then three indexes)\n", seconds_since(t0));

    for (const result& r : run_visits(base, db, n)) print(r);

    // Pack with reindex: one record in a hundred deleted first, as after a season of removals.
    {
        tb_table* t = open_ours(base, 1);
        for (long r = 1; r <= tb_reccount(t); r += 100) {
            tb_go(t, r);
            tb_delete(t);
        }
        tb_flush(t);
        heap_peak = heap_now;
        const size_t peak_base = heap_now;
        t0 = clock_type::now();
        if (tb_pack(t) != 0) die("pack: " + std::string(tb_error_text()));
        const double ours_pack = seconds_since(t0);
        const size_t pack_peak = heap_peak - peak_base;
        const long kept = tb_reccount(t);
        tb_close(t);
        sql(db, "DELETE FROM players WHERE rowid % 100 = 1");
        t0 = clock_type::now();
        sql(db, "VACUUM");
        const double peer_pack = seconds_since(t0);
        print({"pack with reindex (vs VACUUM)", ours_pack, peer_pack, 0, 3.0});
        std::printf("%-34s %ld records kept; engine C++ heap peak during pack %.1f MB\n", "",
                    kept, pack_peak / 1048576.0);
    }
    sqlite3_close(db);

    // Heap against table size: the engine's page cache fills as a visit reaches more pages, so
    // the same reads are measured on a small table and, after more and more seeks, on the big one.
    build_ours(small, 10000);
    const size_t heap_small = visit_heap(small, 10000, 100000);
    const size_t heap_big[3] = {visit_heap(base, n, 2000), visit_heap(base, n, 20000),
                                visit_heap(base, n, 100000)};
    const double table_mb = std::filesystem::file_size(base + ".dbf") / 1048576.0;
    const bool flat = heap_big[2] <= heap_big[1] + 256 * 1024 && heap_big[2] < table_mb * 1048576 / 10;
    std::printf("%-34s 10000 records: %.0f KB; %ld records after 2000, 20000, 100000 seeks:\n"
                "%-34s %.0f KB, %.0f KB, %.0f KB (table %.0f MB) %s\n",
                "heap held by an open table", heap_small / 1024.0, n, "", heap_big[0] / 1024.0,
                heap_big[1] / 1024.0, heap_big[2] / 1024.0, table_mb,
                flat ? "bounded, does not grow with the table" : "GROWS");
    std::printf("files left in %s\n", dir.c_str());
    return 0;
}
