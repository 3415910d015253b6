// The table engine against SQLite in its fastest comparable setting, with LMDB beside them as
// the anchor of what a read can cost, on one players table of a million records, all in the same
// run and interleaved round by round: seek by name (callers' names, the same through an open
// with a 16 MB page cache, a row of long uniform names and a row on a table of 10,000), the
// first 16 of the descending score tag, update a score and flush, append with three tags, pack
// with reindex against a copy of the table file, check against reindex, the heap.
//   usage: bench_tables_vs_sqlite [DIR] [RECORDS] [ROUNDS] [--big N]
//          (default: new dir in /tmp, 1000000, 14; --big 4000000 adds the seek and the pack on a
//          table of N records, which takes a few minutes more to set up)
//
// SQLite runs with WAL, synchronous=NORMAL, a 256 MB cache, a 1 GB mapping and prepared
// statements; appends are also set against synchronous=OFF, durable updates against FULL.
// LMDB holds the records by number and the two keys in databases of their own, without sync
// except for the durable update. Every figure is the median of the rounds; a ratio is ours /
// SQLite, shown as the median of the rounds' ratios with their lowest and highest, and the
// median of ours / LMDB after it.
#include <fcntl.h>
#include <lmdb.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tables/admin.h"
#include "tables/tables.h"
#include "schema/schema.h"

// ---- A counting allocator: the engine's C++ heap, current and peak --------------------------

// Atomic: a pack takes its keys on several threads, each allocating as it goes.
namespace {
std::atomic<size_t> heap_now{0}, heap_peak{0};
}

// Out of line: inlined into the vectors' code, the size word before each block trips the
// compiler's bounds warning.
__attribute__((noinline)) void* operator new(size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t*>(p) = n;
    const size_t now = heap_now.fetch_add(n) + n;
    size_t peak = heap_peak.load();
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + 16;
}
void* operator new[](size_t n) { return operator new(n); }
__attribute__((noinline)) void operator delete(void* p) noexcept {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    heap_now.fetch_sub(*reinterpret_cast<size_t*>(base));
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

size_t heap_in_use() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Names as callers give them: a first and a last name, 12 to 24 characters, mixed case, each
// one different (the last names are made of three-letter syllables, so no two spell alike).
const char* const kFirst[] = {
    "James", "Mary", "Robert", "Patricia", "Michael", "Jennifer", "William", "Linda", "David",
    "Elizabeth", "Richard", "Barbara", "Joseph", "Susan", "Thomas", "Jessica", "Charles", "Sarah",
    "Christopher", "Karen", "Daniel", "Nancy", "Matthew", "Lisa", "Anthony", "Betty", "Mark",
    "Margaret", "Donald", "Sandra", "Steven", "Ashley", "Paul", "Kimberly", "Andrew", "Emily",
    "Joshua", "Donna", "Kenneth", "Michelle", "Kevin", "Dorothy", "Brian", "Carol", "George",
    "Amanda", "Edward", "Melissa", "Ronald", "Deborah", "Timothy", "Stephanie", "Jason",
    "Rebecca", "Jeffrey", "Sharon", "Ryan", "Laura", "Jacob", "Cynthia", "Gary", "Kathleen"};
const char* const kSyllable[] = {"son", "ber", "ton", "ley", "ham", "dal", "ric", "wel",
                                 "for", "gan", "ker", "lin", "ros", "vid", "ard", "ell",
                                 "kin", "nor", "ott", "pat", "qui", "ste", "tur", "ude",
                                 "ver", "wor", "yat", "zel", "bra", "cla", "dru", "fen"};
constexpr long kFirstNames = sizeof kFirst / sizeof kFirst[0];

std::string caller_name(long i) {
    const long k = (i * 7919) % 10000019;   // scrambled, and one to one below that prime
    const std::string first = kFirst[k % kFirstNames];
    long rest = k / kFirstNames;
    std::string last;
    const int fewest = first.size() < 5 ? 3 : 2;   // 12 characters at least
    for (int syllables = 0; syllables < fewest || rest > 0; ++syllables) {
        last += kSyllable[rest % 32];
        rest /= 32;
    }
    last[0] = char(last[0] - 'a' + 'A');
    const bool mc = k % 7 == 0 && first.size() + last.size() + 3 <= 24;
    return first + (mc ? " Mc" : " ") + last;
}

// The uniform names the bench used first: 29 characters, alike but for seven digits.
std::string long_name(long i) {
    char b[40];
    std::snprintf(b, sizeof b, "Rider %07ld of the Long Trail", (i * 7919) % 10000019);
    return b;
}

using name_fn = std::string (*)(long);
name_fn player_name = caller_name;
std::string player_alias(long i) {
    char b[32];
    std::snprintf(b, sizeof b, "tw%08ld", i % 100000000);
    return b;
}
long player_score(long i) { return (i * 2654435761L) % 1000003; }

// The game's players table, as the game makes it.
const schema_table& players_table() { return *schema_find(schema_players.table); }

void die(const std::string& what) {
    std::fprintf(stderr, "bench: %s\n", what.c_str());
    std::exit(1);
}

std::string player_record(long i, name_fn name = player_name) {
    char b[256];
    std::snprintf(b, sizeof b, " %-35.35s%-12.12s%10ld%10ld%3d%4d%2d%2d%5d%10ld",
                  name(i).c_str(), player_alias(i).c_str(), i, player_score(i), 3, 2026,
                  12, 22, 0, i % 377);
    return b;
}

// The table is filled by writing records straight into the file after the header and then
// building the index with one reindex: setting up a million records is not what is measured.
void build_ours(const std::string& base, long n, name_fn name = player_name) {
    const schema_table& p = players_table();
    if (tb_create(base.c_str(), p.fields.data(), int(p.fields.size()), p.tags.data(),
                  int(p.tags.size())) != 0)
        die("tb_create: " + std::string(tb_error_text()));
    std::fstream f(base + ".dbf", std::ios::in | std::ios::out | std::ios::binary);
    unsigned char h[32];
    f.read(reinterpret_cast<char*>(h), 32);
    const long header_len = h[8] | (h[9] << 8);
    f.seekp(header_len);
    std::string chunk;
    for (long i = 1; i <= n; ++i) {
        chunk += player_record(i, name);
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

sqlite3* build_sqlite(const std::string& path, long n, name_fn player_name = caller_name) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("sqlite3_open");
    sql(db, "PRAGMA journal_mode=WAL");
    sql(db, "PRAGMA cache_size=-262144");
    sql(db, "PRAGMA mmap_size=1073741824");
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
    sql(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sql(db, "PRAGMA synchronous=NORMAL");
    return db;
}

// ---- LMDB: records by number, the name and the descending score as keys of their own ----------

struct lmdb_side {
    MDB_env* env = nullptr;
    MDB_dbi recs = 0, by_name = 0, by_score = 0;
    MDB_txn* reader = nullptr;   // reset and renewed around each read, as a reader that stays would
};

void lmdb_ok(int rc, const char* what) {
    if (rc != MDB_SUCCESS) die(std::string("lmdb: ") + what + ": " + mdb_strerror(rc));
}

MDB_val val(const void* p, size_t n) { return MDB_val{n, const_cast<void*>(p)}; }

void be32(unsigned char* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

uint32_t unbe32(const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

long score_of(const void* rec) {   // the record's p_score, 10 characters from byte 58
    char b[11];
    std::memcpy(b, static_cast<const char*>(rec) + 58, 10);
    b[10] = 0;
    return std::atol(b);
}

// The score key: highest first, then by record number.
void score_key(unsigned char* k, long score, uint32_t recno) {
    be32(k, uint32_t(2000000 - score));
    be32(k + 4, recno);
}

void lmdb_put_player(lmdb_side& l, MDB_txn* txn, uint32_t recno, const std::string& rec, unsigned flags) {
    unsigned char k[8];
    be32(k, recno);
    MDB_val key = val(k, 4), data = val(rec.data(), rec.size());
    lmdb_ok(mdb_put(txn, l.recs, &key, &data, flags), "put record");
    const std::string name = player_name(recno);
    MDB_val nk = val(name.data(), name.size()), nv = val(k, 4);
    lmdb_ok(mdb_put(txn, l.by_name, &nk, &nv, 0), "put name");
    unsigned char sk[8];
    score_key(sk, score_of(rec.data()), recno);
    MDB_val skv = val(sk, 8), sv = val(k, 4);
    lmdb_ok(mdb_put(txn, l.by_score, &skv, &sv, 0), "put score");
}

lmdb_side build_lmdb(const std::string& dir, long n) {
    lmdb_side l;
    std::filesystem::create_directories(dir);
    for (const char* f : {"/data.mdb", "/lock.mdb"}) std::filesystem::remove(dir + f);
    lmdb_ok(mdb_env_create(&l.env), "env");
    mdb_env_set_maxdbs(l.env, 4);
    mdb_env_set_mapsize(l.env, size_t(n / 1000000 + 1) * (size_t(1) << 30) * 2);
    lmdb_ok(mdb_env_open(l.env, dir.c_str(), MDB_NOSYNC | MDB_NOTLS, 0600), "open");
    MDB_txn* txn;
    lmdb_ok(mdb_txn_begin(l.env, nullptr, 0, &txn), "begin");
    lmdb_ok(mdb_dbi_open(txn, "recs", MDB_CREATE, &l.recs), "recs");
    lmdb_ok(mdb_dbi_open(txn, "by_name", MDB_CREATE, &l.by_name), "by_name");
    lmdb_ok(mdb_dbi_open(txn, "by_score", MDB_CREATE, &l.by_score), "by_score");
    for (long i = 1; i <= n; ++i) lmdb_put_player(l, txn, uint32_t(i), player_record(i), MDB_APPEND);
    lmdb_ok(mdb_txn_commit(txn), "commit");
    mdb_env_sync(l.env, 1);
    lmdb_ok(mdb_txn_begin(l.env, nullptr, MDB_RDONLY, &l.reader), "reader");
    mdb_txn_reset(l.reader);
    return l;
}

tb_table* open_ours(const std::string& base, int exclusive, size_t cache_bytes = tb_cache_bytes_default) {
    tb_init();
    tb_open_options how{.exclusive = exclusive, .read_only = 0, .auto_open = 1};
    how.cache_bytes = cache_bytes;
    tb_table* t = tb_open_with(base.c_str(), how);
    if (!t) die("tb_open: " + std::string(tb_error_text()));
    return t;
}

// The big page cache of the seek row beside the default one: of the order of the name tag's
// pages at a million players.
constexpr size_t kHeldBytes = 16u << 20;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One compared operation: each round times a batch of ours and a batch of SQLite's, the order
// alternating from round to round, so that both see the same state of the machine.
struct compared {
    const char* what;
    const char* unit;      // "us" per operation or "s" per run
    const char* peer_name; // what the peer column is
    double target;         // highest acceptable median ratio; 0: shown, no target
    std::function<double()> ours, peer;   // each returns its figure for one batch
    std::vector<double> o, p, r;
    std::function<double()> anchor = nullptr;   // LMDB's figure, where it has the operation
    std::vector<double> a = {}, ra = {};
};

void run_rounds(std::vector<compared>& ops, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        for (compared& c : ops) {
            double a, b, l = 0;
            if (round % 2 == 0) { a = c.ours(); b = c.peer(); if (c.anchor) l = c.anchor(); }
            else { if (c.anchor) l = c.anchor(); b = c.peer(); a = c.ours(); }
            c.o.push_back(a);
            c.p.push_back(b);
            c.r.push_back(a / b);
            if (c.anchor) { c.a.push_back(l); c.ra.push_back(a / l); }
        }
    }
}

void print(const compared& c) {
    const double ratio = median(c.r);
    const auto [lo, hi] = std::minmax_element(c.r.begin(), c.r.end());
    std::printf("%-36s ours %9.3f %s  %-7s %9.3f %s  ratio %6.3f (%.3f-%.3f)", c.what, median(c.o),
                c.unit, c.peer_name, median(c.p), c.unit, ratio, *lo, *hi);
    if (c.anchor) std::printf("  lmdb %8.3f %s (ours/lmdb %5.2f)", median(c.a), c.unit, median(c.ra));
    if (c.target > 0) std::printf("  target <= %.1f %s", c.target, ratio <= c.target ? "met" : "MISSED");
    std::printf("\n");
}

// Heap held by the engine after opening the table and doing a visit's reads on it.
size_t visit_heap(const std::string& base, long n, long seeks, size_t cache_bytes = tb_cache_bytes_default) {
    const size_t before = heap_in_use();
    const size_t cpp_before = heap_now;
    tb_table* t = open_ours(base, 0, cache_bytes);
    tb_tag* by_name = tb_tag_get(t, schema_players.name);
    tb_select(t, by_name);
    for (long i = 1; i <= seeks; ++i) tb_seek(t, player_name(1 + (i * 4099) % n).c_str());
    tb_select(t, tb_tag_get(t, schema_players.score));
    tb_top(t);
    tb_skip(t, 15);
    const size_t held = heap_in_use() - before;
    const size_t cpp_held = heap_now - cpp_before;
    tb_close(t);
    return held > cpp_held ? held : cpp_held;
}

// The copy a pack is held against: the table file copied as cp copies it (copy_file_range,
// read and write where that is refused), then synced.
double copy_file(const std::string& from, const std::string& to) {
    auto t0 = clock_type::now();
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) die("copy: open");
    struct stat st;
    fstat(in, &st);
    off_t left = st.st_size;
    while (left > 0) {
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
        if (n <= 0) {
            static char buf[1 << 20];
            ssize_t r = read(in, buf, sizeof buf);
            if (r <= 0 || write(out, buf, size_t(r)) != r) die("copy: write");
            n = r;
        }
        left -= n;
    }
    if (fsync(out) != 0) die("copy: fsync");
    close(in);
    close(out);
    double s = seconds_since(t0);
    unlink(to.c_str());
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> pos;
    long big = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--big") == 0 && i + 1 < argc) big = std::atol(argv[++i]);
        else pos.push_back(argv[i]);
    }
    std::string dir = pos.size() > 0 ? pos[0] : "";
    const long n = pos.size() > 1 ? std::atol(pos[1].c_str()) : 1000000;
    const int rounds = pos.size() > 2 ? std::atoi(pos[2].c_str()) : 14;
    if (dir.empty()) {
        char tmpl[] = "/tmp/tw_bench_XXXXXX";
        if (!mkdtemp(tmpl)) die("mkdtemp");
        dir = tmpl;
    }
    std::filesystem::create_directories(dir);
    const std::string base = dir + "/players", small = dir + "/small", longer = dir + "/longnames";
    for (const std::string& b : {base, small, longer}) {
        std::filesystem::remove(b + ".dbf");
        std::filesystem::remove(b + ".cdx");
    }
    for (const char* db : {"/players.sqlite", "/longnames.sqlite", "/small.sqlite"})
        for (const char* f : {"", "-wal", "-shm"}) std::filesystem::remove(dir + db + f);
    tb_init();

    std::printf("players table of %ld records in %s, %d rounds\n", n, dir.c_str(), rounds);
    auto t0 = clock_type::now();
    build_ours(base, n);
    std::printf("set-up: ours %.2f s (file written, then reindex)", seconds_since(t0));
    t0 = clock_type::now();
    sqlite3* db = build_sqlite(dir + "/players.sqlite", n);
    std::printf(", sqlite %.2f s (one transaction, then three indexes)", seconds_since(t0));
    t0 = clock_type::now();
    lmdb_side lm = build_lmdb(dir + "/lmdb", n);
    std::printf(", lmdb %.2f s\n", seconds_since(t0));
    build_ours(longer, n, long_name);
    sqlite3* db_long = build_sqlite(dir + "/longnames.sqlite", n, long_name);
    // A table of the size most boards have, whose index a door holds whole.
    const long small_n = 10000;
    build_ours(small, small_n);
    sqlite3* db_small = build_sqlite(dir + "/small.sqlite", small_n);
    std::printf("names: first and last, 12-24 characters (\"%s\", \"%s\"); the long-name row: \"%s\"\n",
                caller_name(1).c_str(), caller_name(2).c_str(), long_name(1).c_str());
    std::printf("sqlite: WAL, 256 MB cache, 1 GB mmap, prepared statements; synchronous as named\n");

    std::mt19937 rng(42);
    std::uniform_int_distribution<long> pick(1, n);
    std::vector<std::string> names, long_names, small_names;
    std::uniform_int_distribution<long> pick_small(1, small_n);
    for (int i = 0; i < 20000; ++i) {
        const long r = pick(rng);
        names.push_back(player_name(r));
        long_names.push_back(long_name(r));
        small_names.push_back(player_name(pick_small(rng)));
    }

    tb_table* t = open_ours(base, 0);
    tb_field* f_score = tb_field_get(t, schema_players.score);
    tb_field* f_name = tb_field_get(t, schema_players.name);
    tb_tag* by_name = tb_tag_get(t, schema_players.name);
    tb_tag* by_score = tb_tag_get(t, schema_players.score);
    tb_field* fields[10];
    for (int i = 0; i < 10; ++i)
        fields[i] = tb_field_get(t, players_table().fields[size_t(i)].name);
    sqlite3_stmt* sel = prepare(db, "SELECT p_score FROM players WHERE p_name=?");
    sqlite3_stmt* top = prepare(db, "SELECT p_name, p_score FROM players ORDER BY p_score DESC LIMIT 16");
    sqlite3_stmt* upd = prepare(db, "UPDATE players SET p_score=p_score+1 WHERE p_name=?");
    sqlite3_stmt* ins = prepare(db, "INSERT INTO players VALUES(?,?,?,?,3,0,0,0,0,0)");
    long sum = 0;
    long next_append = n + 1, next_append_peer = n + 1;
    size_t upd_at = 0, upd_at_peer = 0;

    tb_table* tl = open_ours(longer, 0);
    tb_field* fl_score = tb_field_get(tl, schema_players.score);
    tb_select(tl, tb_tag_get(tl, schema_players.name));
    sqlite3_stmt* sel_long = prepare(db_long, "SELECT p_score FROM players WHERE p_name=?");
    tb_table* ts = open_ours(small, 0);
    tb_field* fs_score = tb_field_get(ts, schema_players.score);
    tb_select(ts, tb_tag_get(ts, schema_players.name));
    sqlite3_stmt* sel_small = prepare(db_small, "SELECT p_score FROM players WHERE p_name=?");

    auto seek_in = [&](tb_table* x, tb_field* score, const std::vector<std::string>& which) {
        auto s = clock_type::now();
        for (const std::string& nm : which)
            if (tb_seek(x, nm.c_str()) != 0) die("ours: seek missed a name");
            else sum += fld_long(score);
        return seconds_since(s) * 1e6 / double(which.size());
    };
    auto ours_seek = [&] { tb_select(t, by_name); return seek_in(t, f_score, names); };
    auto sqlite_seek = [&](sqlite3_stmt* q, const std::vector<std::string>& which) {
        auto s = clock_type::now();
        for (const std::string& nm : which) {
            sqlite3_bind_text(q, 1, nm.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(q) != SQLITE_ROW) die("sqlite: seek missed a name");
            sum += sqlite3_column_int64(q, 0);
            sqlite3_reset(q);
        }
        return seconds_since(s) * 1e6 / double(which.size());
    };
    auto peer_seek = [&] { return sqlite_seek(sel, names); };
    auto lmdb_seek = [&] {
        auto s = clock_type::now();
        for (const std::string& nm : names) {
            lmdb_ok(mdb_txn_renew(lm.reader), "renew");
            MDB_val k = val(nm.data(), nm.size()), v;
            if (mdb_get(lm.reader, lm.by_name, &k, &v) != MDB_SUCCESS) die("lmdb: seek missed a name");
            MDB_val rk = v, rv;
            if (mdb_get(lm.reader, lm.recs, &rk, &rv) != MDB_SUCCESS) die("lmdb: no record");
            sum += score_of(rv.mv_data);
            mdb_txn_reset(lm.reader);
        }
        return seconds_since(s) * 1e6 / double(names.size());
    };
    const int pages = 2000;
    auto ours_top = [&] {
        tb_select(t, by_score);
        auto s = clock_type::now();
        for (int p = 0; p < pages; ++p) {
            tb_top(t);
            tb_look_ahead(t, 16, nullptr);   // the page's skips in one look, as the standings take them
            for (int i = 0; i < 16 && !tb_eof(t); ++i) {
                sum += fld_long(f_score) + fld_str(f_name)[0];
                tb_skip(t, 1);
            }
        }
        return seconds_since(s) * 1e6 / pages;
    };
    auto lmdb_top = [&] {
        auto s = clock_type::now();
        for (int p = 0; p < pages; ++p) {
            lmdb_ok(mdb_txn_renew(lm.reader), "renew");
            MDB_cursor* cur;
            lmdb_ok(mdb_cursor_open(lm.reader, lm.by_score, &cur), "cursor");
            MDB_val k, v;
            int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST);
            for (int i = 0; i < 16 && rc == MDB_SUCCESS; ++i) {
                MDB_val rv;
                if (mdb_get(lm.reader, lm.recs, &v, &rv) != MDB_SUCCESS) die("lmdb: no record");
                sum += score_of(rv.mv_data) + static_cast<const char*>(rv.mv_data)[1];
                rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT);
            }
            mdb_cursor_close(cur);
            mdb_txn_reset(lm.reader);
        }
        return seconds_since(s) * 1e6 / pages;
    };
    auto peer_top = [&] {
        auto s = clock_type::now();
        for (int p = 0; p < pages; ++p) {
            while (sqlite3_step(top) == SQLITE_ROW)
                sum += sqlite3_column_int64(top, 1) + sqlite3_column_text(top, 0)[0];
            sqlite3_reset(top);
        }
        return seconds_since(s) * 1e6 / pages;
    };
    // Update a score and flush: the caller's record after a scoring letter.
    auto ours_update = [&](int count, bool durable) {
        tb_select(t, by_name);
        auto s = clock_type::now();
        for (int i = 0; i < count; ++i) {
            const std::string& nm = names[upd_at++ % names.size()];
            if (tb_seek(t, nm.c_str()) != 0) die("ours: update seek");
            fld_assign_long(f_score, fld_long(f_score) + 1);
            if ((durable ? tb_sync(t) : tb_flush(t)) != 0) die("ours: flush");
        }
        return seconds_since(s) * 1e6 / count;
    };
    auto peer_update = [&](int count, const char* sync) {
        sql(db, sync);
        auto s = clock_type::now();
        for (int i = 0; i < count; ++i) {
            const std::string& nm = names[upd_at_peer++ % names.size()];
            sqlite3_bind_text(upd, 1, nm.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(upd) != SQLITE_DONE) die("sqlite: update");
            sqlite3_reset(upd);
        }
        double us = seconds_since(s) * 1e6 / count;
        sql(db, "PRAGMA synchronous=NORMAL");
        return us;
    };
    // LMDB's update: the record by name, its score raised, its score key moved, one commit.
    size_t upd_at_lmdb = 0;
    long next_append_lmdb = n + 1;
    auto lmdb_update = [&](int count, bool durable) {
        mdb_env_set_flags(lm.env, MDB_NOSYNC, durable ? 0 : 1);
        auto s = clock_type::now();
        for (int i = 0; i < count; ++i) {
            const std::string& nm = names[upd_at_lmdb++ % names.size()];
            MDB_txn* w;
            lmdb_ok(mdb_txn_begin(lm.env, nullptr, 0, &w), "begin");
            MDB_val k = val(nm.data(), nm.size()), v, rv;
            if (mdb_get(w, lm.by_name, &k, &v) != MDB_SUCCESS) die("lmdb: update seek");
            const uint32_t recno = unbe32(v.mv_data);
            unsigned char rk[4];
            be32(rk, recno);
            MDB_val rkey = val(rk, 4);
            if (mdb_get(w, lm.recs, &rkey, &rv) != MDB_SUCCESS) die("lmdb: no record");
            std::string rec(static_cast<const char*>(rv.mv_data), rv.mv_size);
            const long score = score_of(rec.data());
            char b[24];
            std::snprintf(b, sizeof b, "%10ld", score + 1);
            rec.replace(58, 10, b, 10);
            MDB_val nv = val(rec.data(), rec.size());
            lmdb_ok(mdb_put(w, lm.recs, &rkey, &nv, 0), "put record");
            unsigned char sk[8];
            score_key(sk, score, recno);
            MDB_val old_key = val(sk, 8);
            mdb_del(w, lm.by_score, &old_key, nullptr);
            score_key(sk, score + 1, recno);
            MDB_val new_key = val(sk, 8), sv = val(rk, 4);
            lmdb_ok(mdb_put(w, lm.by_score, &new_key, &sv, 0), "put score");
            lmdb_ok(mdb_txn_commit(w), "commit");
        }
        double us = seconds_since(s) * 1e6 / count;
        mdb_env_set_flags(lm.env, MDB_NOSYNC, 1);
        return us;
    };
    auto lmdb_append = [&] {
        auto s = clock_type::now();
        for (int k = 0; k < 2000; ++k, ++next_append_lmdb) {
            MDB_txn* w;
            lmdb_ok(mdb_txn_begin(lm.env, nullptr, 0, &w), "begin");
            lmdb_put_player(lm, w, uint32_t(next_append_lmdb), player_record(next_append_lmdb), MDB_APPEND);
            lmdb_ok(mdb_txn_commit(w), "commit");
        }
        return seconds_since(s) * 1e6 / 2000;
    };
    // Append with three tags, one record at a time as new callers arrive.
    const int appends = 2000;
    auto ours_append = [&] {
        auto s = clock_type::now();
        for (int k = 0; k < appends; ++k, ++next_append) {
            const long i = next_append;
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
        return seconds_since(s) * 1e6 / appends;
    };
    auto peer_append = [&](const char* sync) {
        sql(db, sync);
        auto s = clock_type::now();
        for (int k = 0; k < appends; ++k, ++next_append_peer) {
            const long i = next_append_peer;
            const std::string name = player_name(i), alias = player_alias(i);
            sqlite3_bind_text(ins, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, alias.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(ins, 3, i);
            sqlite3_bind_int64(ins, 4, player_score(i));
            if (sqlite3_step(ins) != SQLITE_DONE) die("sqlite: insert");
            sqlite3_reset(ins);
        }
        double us = seconds_since(s) * 1e6 / appends;
        sql(db, "PRAGMA synchronous=NORMAL");
        return us;
    };

    std::vector<compared> visit = {
        {"seek by name", "us", "sqlite", 0.5, ours_seek, peer_seek, {}, {}, {}, lmdb_seek},
        {"seek by name, long uniform names", "us", "sqlite", 0.5, [&] { return seek_in(tl, fl_score, long_names); },
         [&] { return sqlite_seek(sel_long, long_names); }, {}, {}, {}},
        {"seek by name, 10000 records", "us", "sqlite", 0.5, [&] { return seek_in(ts, fs_score, small_names); },
         [&] { return sqlite_seek(sel_small, small_names); }, {}, {}, {}},
        {"first 16 by descending score", "us", "sqlite", 0.5, ours_top, peer_top, {}, {}, {}, lmdb_top},
        {"update+flush vs WAL NORMAL", "us", "sqlite", 0.5, [&] { return ours_update(1000, false); },
         [&] { return peer_update(1000, "PRAGMA synchronous=NORMAL"); }, {}, {}, {},
         [&] { return lmdb_update(1000, false); }},
        {"update+durable flush vs WAL FULL", "us", "sqlite", 1.5, [&] { return ours_update(100, true); },
         [&] { return peer_update(100, "PRAGMA synchronous=FULL"); }, {}, {}, {},
         [&] { return lmdb_update(100, true); }},
        {"append, three tags, vs NORMAL", "us", "sqlite", 0.5, ours_append,
         [&] { return peer_append("PRAGMA synchronous=NORMAL"); }, {}, {}, {}, lmdb_append},
        {"append, three tags, vs OFF", "us", "sqlite", 1.0, ours_append,
         [&] { return peer_append("PRAGMA synchronous=OFF"); }, {}, {}, {}},
    };
    // One round unrecorded first: both sides' caches warm.
    run_rounds(visit, 1);
    for (compared& c : visit) { c.o.clear(); c.p.clear(); c.r.clear(); }
    run_rounds(visit, rounds);
    // The same seeks through an open whose page cache is of the order of the name tag (SQLite's
    // side has its 256 MB). Its rounds come after the writes: another open's update moves the
    // counter, and a cache it empties is refilled by the next batch whatever its size.
    char held_what[64];
    std::snprintf(held_what, sizeof held_what, "seek by name, %zu MB page cache", kHeldBytes >> 20);
    tb_table* th = open_ours(base, 0, kHeldBytes);
    tb_field* fh_score = tb_field_get(th, schema_players.score);
    tb_select(th, tb_tag_get(th, schema_players.name));
    std::vector<compared> held = {{held_what, "us", "sqlite", 0.5, [&] { return seek_in(th, fh_score, names); },
                                   peer_seek, {}, {}, {}, lmdb_seek}};
    run_rounds(held, 1);
    for (compared& c : held) { c.o.clear(); c.p.clear(); c.r.clear(); c.a.clear(); c.ra.clear(); }
    run_rounds(held, rounds);
    tb_close(th);
    tb_close(t);
    tb_close(tl);
    tb_close(ts);
    for (sqlite3_stmt* s : {sel, top, upd, ins, sel_long, sel_small}) sqlite3_finalize(s);
    sqlite3_close(db_long);
    sqlite3_close(db_small);
    mdb_txn_abort(lm.reader);
    mdb_env_close(lm.env);
    print(visit[0]);
    print(held[0]);
    for (size_t i = 1; i < visit.size(); ++i) print(visit[i]);

    // Pack with reindex against a copy of the table file: each round deletes one record in a
    // hundred first, as after a season of removals, then packs; the copy is of the table as it
    // stands before the pack.
    size_t pack_peak = 0;
    long kept = 0;
    auto pack_row = [&](const char* what, const std::string& table) {
        return compared{what, "s ", "cp", 3.0,
         [&, table] {
             tb_table* x = open_ours(table, 1);
             for (long r = 1; r <= tb_reccount(x); r += 100) {
                 tb_go(x, r);
                 tb_delete(x);
             }
             tb_flush(x);
             heap_peak = heap_now.load();
             const size_t peak_base = heap_now;
             auto s = clock_type::now();
             if (tb_pack(x) != 0) die("pack: " + std::string(tb_error_text()));
             double secs = seconds_since(s);
             pack_peak = std::max(pack_peak, heap_peak - peak_base);
             kept = tb_reccount(x);
             tb_close(x);
             return secs;
         },
         [&, table] { return copy_file(table + ".dbf", dir + "/copy.dbf"); }, {}, {}, {}};
    };
    std::vector<compared> whole = {
        pack_row("pack+reindex vs cp+fsync of the .dbf", base),
        {"check vs reindex", "s ", "reindex", 2.0,
         [&] {
             std::vector<std::string> faults;
             auto s = clock_type::now();
             if (tb_check(base.c_str(), faults) != 0) die("check: " + (faults.empty() ? "" : faults[0]));
             return seconds_since(s);
         },
         [&] {
             auto s = clock_type::now();
             if (tb_reindex_file(base.c_str()) != 0) die("reindex: " + std::string(tb_error_text()));
             return seconds_since(s);
         }, {}, {}, {}},
    };
    run_rounds(whole, std::max(2, rounds / 4));
    for (const compared& c : whole) print(c);
    std::printf("%-36s %ld records kept; engine heap peak during pack %.1f MB (target <= 64)\n", "",
                kept, pack_peak / 1048576.0);
    sqlite3_close(db);

    if (big > 0) {
        const std::string huge = dir + "/big";
        std::filesystem::remove(huge + ".dbf");
        std::filesystem::remove(huge + ".cdx");
        for (const char* f : {"", "-wal", "-shm"}) std::filesystem::remove(dir + "/big.sqlite" + f);
        t0 = clock_type::now();
        build_ours(huge, big);
        sqlite3* db_big = build_sqlite(dir + "/big.sqlite", big);
        std::printf("%ld records: set up in %.1f s\n", big, seconds_since(t0));
        std::uniform_int_distribution<long> pick_big(1, big);
        std::vector<std::string> big_names;
        for (int i = 0; i < 20000; ++i) big_names.push_back(player_name(pick_big(rng)));
        tb_table* tb = open_ours(huge, 0);
        tb_field* fb_score = tb_field_get(tb, schema_players.score);
        tb_select(tb, tb_tag_get(tb, schema_players.name));
        sqlite3_stmt* sel_big = prepare(db_big, "SELECT p_score FROM players WHERE p_name=?");
        char seek_what[64], pack_what[64];
        std::snprintf(seek_what, sizeof seek_what, "seek by name, %ld records", big);
        std::snprintf(pack_what, sizeof pack_what, "pack+reindex vs cp+fsync, %ld", big);
        std::vector<compared> at_big = {
            {seek_what, "us", "sqlite", 0.5, [&] { return seek_in(tb, fb_score, big_names); },
             [&] { return sqlite_seek(sel_big, big_names); }, {}, {}, {}}};
        run_rounds(at_big, rounds);
        tb_close(tb);
        sqlite3_finalize(sel_big);
        sqlite3_close(db_big);
        at_big.push_back(pack_row(pack_what, huge));
        pack_peak = 0;
        std::vector<compared> pack_big(at_big.end() - 1, at_big.end());
        run_rounds(pack_big, std::max(2, rounds / 4));
        print(at_big[0]);
        print(pack_big[0]);
        std::printf("%-36s engine heap peak during pack %.1f MB (target <= 64)\n", "", pack_peak / 1048576.0);
    }

    // Heap against table size: the engine's page cache fills as a visit reaches more pages, so
    // the same reads are measured on a small table and, after more and more seeks, on the big one.
    const size_t heap_small = visit_heap(small, small_n, 100000);
    const size_t heap_big[3] = {visit_heap(base, n, 2000), visit_heap(base, n, 20000),
                                visit_heap(base, n, 100000)};
    const double table_mb = std::filesystem::file_size(base + ".dbf") / 1048576.0;
    const bool flat = heap_big[2] <= heap_big[1] + 256 * 1024 && heap_big[2] < 2.5 * 1048576;
    std::printf("%-36s 10000 records: %.0f KB; %ld records after 2000, 20000, 100000 seeks:\n"
                "%-36s %.0f KB, %.0f KB, %.0f KB (table %.0f MB) %s\n",
                "heap held by an open table", heap_small / 1024.0, n, "", heap_big[0] / 1024.0,
                heap_big[1] / 1024.0, heap_big[2] / 1024.0, table_mb,
                flat ? "bounded, does not grow with the table" : "GROWS");
    const size_t heap_held[3] = {visit_heap(base, n, 2000, kHeldBytes), visit_heap(base, n, 20000, kHeldBytes),
                                 visit_heap(base, n, 100000, kHeldBytes)};
    // The budget counts the pages' bytes; their map and the decoded nodes come on top (about a
    // tenth more when the cache is full).
    std::printf("%-36s %.0f KB, %.0f KB, %.0f KB with a %zu MB page cache %s\n", "", heap_held[0] / 1024.0,
                heap_held[1] / 1024.0, heap_held[2] / 1024.0, kHeldBytes >> 20,
                heap_held[2] <= kHeldBytes + (kHeldBytes >> 2) ? "(its pages within the budget, their map beside)"
                                                             : "OVER ITS BUDGET");
    if (sum == 42) std::printf(" ");   // keeps the reads from being optimised away
    std::printf("files left in %s\n", dir.c_str());
    return 0;
}
