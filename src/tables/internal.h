// The table engine's inner structures, shared by its files and by nothing outside src/tables:
// an open table, its fields and tags, a decoded index node, and the helpers every part uses
// (file access, byte-range locks, error recording, key computation, tree operations).
#pragma once

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tables/admin.h"
#include "tables/tables.h"

namespace tbi {

constexpr uint32_t kPage = 512;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// --- Error recording (settings.cpp) ---
// Records code with a message (the first error recorded wins) and shows it through the report.
int fail(int code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void as_open_failure(int before);   // recodes an error recorded during an open as TB_ERR_OPEN
// Shows a message through the report without recording an error: something done, not failed.
void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// For the check, which reads on past a fault it has described and leaves the caller's error as
// it found it: the code alone is cleared or put back, the text stays.
void forget_error();
void put_back_error(int code);

// --- Files and locks (files.cpp) ---
// DOS names on Linux: exact name first, else the smallest match ignoring case in byte order.
std::string find_file(const std::string& dir, const std::string& name);
// The index that goes with the table found at dbf_path (its stem as on disk), "" when none.
std::string find_index(const std::string& dbf_path);
bool read_at(int fd, void* buf, size_t n, uint64_t off);       // whole n bytes or false
bool write_at(int fd, const void* buf, size_t n, uint64_t off);
uint64_t file_size(int fd);
// A scratch file in dir that nothing can leave behind; its descriptor, or -1.
int scratch_file(const std::string& dir);
// Byte-range locks; type F_RDLCK/F_WRLCK/F_UNLCK. lock_range tries once (and unlocks);
// lock_range_within makes attempts tries about 0.1 s apart, -1 waiting up to the longest wait.
bool lock_range(int fd, short type, uint64_t start, uint64_t len);
bool lock_range_within(int fd, short type, uint64_t start, uint64_t len, int attempts);
// The longest a lock is waited for, whatever lock_attempts says.
constexpr int kLongestLockWaitMs = 60000;
// ": held by a write lock of process N" (or of another open) for the last lock not had; "" when
// nothing was seen in its way.
std::string lock_holder_text();
std::string base_of(const std::string& path);                  // file name without directory
// The operating system's reason for the failure just seen: a pwrite that wrote nothing at all
// leaves errno as it was, and a full disk is what makes one do so (files.cpp).
std::string reason(int err);

// Lock offsets, as FoxPro-family programs place them beyond the data (see files.cpp).
constexpr uint64_t kLockHeader = 0x7FFFFFFEu;                   // DBF header; CDX index lock
constexpr uint64_t kLockShare  = 0x7FFFFFFFu;                   // DBF: shared/exclusive open
inline uint64_t lock_record(uint32_t recno) { return kLockHeader - recno; }

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }
inline uint32_t get32be(const uint8_t* p) { return uint32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]); }
inline void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i)); }
inline void put32be(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i)); }

// --- Key expressions (keyexpr.cpp) ---
struct term {
    int field;            // index into the table's fields
    bool upper;           // UPPER()
    int trim;             // 0 none, 1 TRIM/RTRIM, 2 LTRIM, 3 ALLTRIM
    bool str;             // STR(field[,w[,d]]) of a numeric field
    int str_w, str_d;
};
struct key_expr {
    bool ok = false;      // parsed and computable
    bool numeric = false; // a single numeric field: 8-byte sortable double key
    std::vector<term> terms;
};

}  // namespace tbi

struct tb_field {
    tb_table* t;          // owning table
    char name[11];        // upper case, NUL-terminated
    char type;            // DBF type letter
    int off;              // offset inside the record (deletion flag is byte 0)
    int len;              // width in bytes
    int dec;              // decimals
    char buf[256];        // fld_str's padded copy
};

struct tb_tag {
    tb_table* t;
    std::string name;     // upper case
    std::string expr, forexpr;
    uint32_t hdr;         // file offset of the tag's 1024-byte header block
    uint32_t root;        // root node offset (re-read when the index changed)
    int klen;             // key length L
    bool desc;            // walked highest first
    bool unique;          // UNIQUE option
    int kind;             // 0 compact tag, 1 collated, 2 bitmap (the last two refused)
    bool usable;          // keys computable: seekable and maintainable
    uint8_t fill;         // trailing fill byte: blank for character keys, 0 otherwise
    tbi::key_expr ex;
    std::vector<uint8_t> rawhdr;   // header block as read, kept on rebuild
};

namespace tbi {

// One decoded CDX node. Interior entries carry the greatest (key, recno) of their child.
struct node {
    uint32_t off = kNone;
    int klen = 0;
    uint8_t fill = ' ';   // the tag's trailing fill byte
    uint16_t attr = 0;    // bit 0 root, bit 1 leaf
    uint32_t left = kNone, right = kNone;
    int n = 0;
    std::vector<uint8_t> keys;     // n * klen
    std::vector<uint32_t> rec;
    std::vector<uint32_t> child;   // interior only
    // A leaf's free bytes, entry size and record mask as last encoded or decoded; -1 unknown.
    // An insert that surely fits (see cdx_insert) spends from this instead of encoding.
    mutable int free_est = -1;
    mutable int entry_n = 0;
    mutable uint32_t recmask = 0;
    size_t counted = 0;   // bytes the cache counts for it (cdx.cpp)
    bool leaf() const { return attr & 2; }
    const uint8_t* key(int i) const { return keys.data() + size_t(i) * klen; }
    uint8_t* key(int i) { return keys.data() + size_t(i) * klen; }
    void insert(int at, const uint8_t* k, uint32_t r, uint32_t c);
    void erase(int at);
};

}  // namespace tbi

struct tb_table {
    std::string name;     // base name as given, for messages
    std::string dbf_path, cdx_path;
    std::string dbf_base, cdx_base;   // file names for messages
    int fd = -1, cfd = -1;
    bool excl = false, ro = false;
    bool read_lock = false;           // records read under their lock
    bool sync_on_flush = false;       // every flush a sync
    int lock_attempts = -1;           // how long a lock is waited for (lock_range_within)
    bool damaged = false;             // a fault was found: nothing more is written
    // The header's record count when it reaches past the end of the file (a power loss took
    // appends whose count survived): read as the records the file holds, and nothing is written
    // until a reindex mends it. 0 when the count fits.
    uint32_t count_beyond = 0;
    uint8_t version = 3;
    uint32_t hlen = 0, reclen = 0, count = 0;
    bool dated = false;               // header date written this session
    bool dbf_written = false, cdx_written = false;   // written since the last sync
    std::vector<std::unique_ptr<tb_field>> fields;
    std::vector<std::unique_ptr<tb_tag>> tags;
    tb_tag* sel = nullptr;

    std::vector<uint8_t> rec;         // current record (or the pending new one)
    std::vector<uint8_t> assigned;    // per byte of rec: 1 where an assignment changed it
    std::vector<uint8_t> staging;     // an appended record with its end mark
    uint32_t recno = 0;               // 0 at the end
    bool eof = true;
    bool changed = false;
    bool appending = false;

    // Position in the selected tag: the entry's node, index and (key, recno) as last seen.
    uint32_t pos_node = tbi::kNone;
    int pos_idx = 0;
    std::vector<uint8_t> pos_key;
    uint32_t pos_rec = 0;
    uint32_t pos_counter = 0;

    // Index state as last read under the index lock; the cache is valid for that counter only.
    uint32_t counter = 0, freehead = 0;
    uint64_t cdx_size = 0;
    bool cache_valid = false;
    std::unordered_map<uint32_t, std::unique_ptr<tbi::node>> cache;
    std::vector<std::unique_ptr<tbi::node>> spare;   // evicted nodes, reused for their storage
    std::vector<uint32_t> dirty;      // offsets of nodes changed by the running update
    std::vector<uint32_t> fresh;      // pages the running update took from the free list or growth
    std::vector<std::pair<uint32_t, uint32_t>> freed;   // pages it freed, each with its next link
    bool header_dirty = false;
    bool io_failed = false;           // a page could not be added or freed during the update
    size_t cache_bytes = 0;           // what the decoded nodes in cache take, roughly
    // Index pages as read under the lock at this counter, 512 bytes each in pages_data, found
    // by offset; interior pages are searched where they lie here, leaves scanned or decoded.
    std::unordered_map<uint32_t, uint32_t> page_slot;
    std::vector<uint32_t> slot_page;  // the offset each slot holds
    std::vector<uint8_t> pages_data;
    size_t slot_hand = 0;             // the next slot to reuse once all are taken
    size_t page_slots = tb_cache_bytes_default / tbi::kPage;   // the open's budget (cdx_set_budget)
    bool looking = false, look_missed = false;   // a walk without the lock (cdx_look_begin)
    // Where a look's descent gave way (the page it did not hold), for the descent under the lock
    // to start from while the pages it passed are still those held (same cache_gen).
    struct resume_point { tb_tag* tag = nullptr; uint32_t off = 0; int depth = 0; bool armed = false; };
    resume_point resume;
    bool first_descent = false;       // the walk's first seek_ge is yet to come
    uint64_t cache_gen = 0;           // raised whenever the held pages go
    // The entries of the skips ahead, taken in one look (tb_look_ahead): [0] is where it was
    // taken, the skips forward along sel move to [at + 1] onwards while we stand on [at].
    struct ahead_entry { uint32_t node; int idx; uint32_t rec; };
    std::vector<ahead_entry> ahead;
    std::vector<uint8_t> ahead_keys;  // ahead.size() keys of sel's length
    size_t ahead_at = 0;
    tb_tag* ahead_tag = nullptr;
    uint32_t ahead_counter = 0;
    int gate_depth = 0;               // tb_gate calls not yet ended by tb_ungate
    uint64_t hold_at = 0;             // the byte of this open's record hold, 0 for none
};

namespace tbi {

// --- DBF (dbf.cpp) ---
int dbf_parse(tb_table* t);                        // header and fields from t->fd
bool dbf_read_record(tb_table* t, uint32_t recno, uint8_t* out);
// old: the record's image before the write, put back when the write fails part way.
// end_mark: the record is the new last one, and the end-of-file mark follows it in one write.
bool dbf_write_record(tb_table* t, uint32_t recno, const uint8_t* rec, const uint8_t* old = nullptr,
                      bool end_mark = false);
bool dbf_refresh_count(tb_table* t);               // re-reads bytes 4-7, bounded by the size
bool dbf_write_count(tb_table* t, uint32_t count); // count and today's date
long field_long(const tb_field* f, const uint8_t* rec);
double field_double(const tb_field* f, const uint8_t* rec);
void field_put_long(const tb_field* f, uint8_t* rec, int64_t v);
std::vector<uint8_t> dbf_header_bytes(const std::vector<tb_field_def>& defs, bool has_cdx);

// --- Index pages (cdxpage.cpp) ---
bool decode_leaf(const uint8_t* page, int klen, uint8_t fill, node& out, std::string& why);
// A leaf's entry widths and masks, from its header.
struct leaf_form { int N, RB, DB, TB; uint32_t recmask; };
// The entries of a leaf one after another, for laying them out again: each one's key made whole
// in key (from the one before it), its record number and the shared and cut counts it was
// stored with; the page is checked as decode_leaf checks it.
struct leaf_reader {
    const uint8_t* page = nullptr;
    int L = 0, n = 0, i = 0, pos = 0, floor = 0;
    uint8_t fill = ' ';
    leaf_form form{};
    uint8_t key[256];
    uint32_t rec = 0;
    int dup = 0, trail = 0;
    bool start(const uint8_t* p, int klen, uint8_t fill_byte, std::string& why);
    bool next(std::string& why);   // entry i, while i < n
};
bool decode_interior(const uint8_t* page, int klen, node& out, std::string& why);
// A leaf searched where it lies, its entries decoded only as far as the first one not less than
// (key[0..kl), recno) (with after, past every entry with the prefix): sets idx to that entry
// (n when none) and, when there is one, its whole key into key_out and its record number.
bool scan_leaf(const uint8_t* page, int L, uint8_t fill, const uint8_t* key, int kl, uint32_t recno,
               bool after, int& idx, int& n, uint8_t* key_out, uint32_t& rec_out, std::string& why);
// Encoded size check and encoding; encode_leaf returns false when the entries do not fit.
bool leaf_fits(const node& n, uint8_t fill);
int leaf_entry_bytes(int klen, uint32_t maxrec);   // N for a leaf whose greatest recno is maxrec
// Key bytes a key costs after prev (nullptr for a leaf's first key); sets its trail count.
int leaf_key_cost(const uint8_t* prev, int ptrail, const uint8_t* k, int L, uint8_t fill, int* trail);
bool encode_leaf(const node& n, uint8_t fill, uint8_t* page);
void encode_interior(const node& n, uint8_t* page);
// A leaf laid out one entry at a time, in key order, for building whole trees: each key's bytes
// go into the page as it comes, the entries (whose width follows from the leaf's greatest record
// number) once it is finished. The page is the one encode_leaf would make of the same entries.
constexpr int kMaxLeafEntries = 244;   // (512 - 24) / 2: no key bytes, two-byte entries
struct leaf_builder {
    int L = 0;
    uint8_t fill = ' ';
    uint8_t page[kPage];
    int n = 0, pos = kPage, ptrail = 0;
    uint32_t maxrec = 0, last_rec = 0;
    uint8_t prev[256];                  // the last key added, whole
    uint32_t recs[kMaxLeafEntries];
    uint8_t dups[kMaxLeafEntries], trails[kMaxLeafEntries];
    void reset();
    // False, adding nothing, when the entry would take the page's used bytes past limit.
    bool add(const uint8_t* key, uint32_t recno, int limit);
    // The same, for a key whose counts are known: the bytes it shares with the key added last
    // (dup; none when the leaf is empty) and its trailing fill bytes (trail).
    bool add_coded(const uint8_t* key, uint32_t recno, int dup, int trail, int limit);
    void finish(uint16_t attr, uint32_t left, uint32_t right);
};
inline int interior_cap(int klen) { return 500 / (klen + 8); }
void num_key(double v, uint8_t* out8);
double num_unkey(const uint8_t* k8);

// --- Key computation (keyexpr.cpp) ---
key_expr parse_expr(tb_table* t, const std::string& text, int klen);
// The tag's key of a record, klen bytes; false when the tag's keys cannot be computed.
bool make_key(const tb_tag* g, const uint8_t* rec, uint8_t* out);

// --- Index files: page caches, lock (cdx.cpp) ---
int cdx_open(tb_table* t);                         // directory and tag headers
void cdx_set_budget(tb_table* t, size_t bytes);    // the page cache's bytes, bounded
bool cdx_lock(tb_table* t, bool write);            // takes the index lock and refreshes
void cdx_unlock(tb_table* t);
const node* get_node(tb_table* t, tb_tag* g, uint32_t off);
void drop_cache(tb_table* t);                      // every cached node goes (the storage stays)
// True when the index's counter and free list are those the cache was filled under (one read of
// the header, no lock): no change has been completed since.
bool cdx_unchanged(tb_table* t);
// A look: a walk over the pages held from earlier walks, without the index lock. Begin is false
// when nothing is held that could serve; while a look runs, a page not held and a fault met give
// way (look_gives_way) instead of reading or recording anything. End is true when the walk's
// answer stands: nothing gave way and the index shows no change completed since the pages were
// read. Otherwise the walk is made again under the lock.
bool cdx_look_begin(tb_table* t);
bool cdx_look_end(tb_table* t);
int look_gives_way(tb_table* t);
// The page at off as read under the lock at this counter (kept in the page cache), or nullptr
// with a fault recorded: out of range, or the file ends before it (cut short under us). The
// pointer holds until the next page is fetched.
const uint8_t* cdx_page(tb_table* t, tb_tag* g, uint32_t off);
// An interior page as it lies in the page cache, searched without decoding it: its entries are
// fixed-width and uncompressed. Under the index lock only; leaf pages are decoded (get_node).
struct page_view {
    const uint8_t* p = nullptr;
    int n = 0, L = 0;
    bool leaf = false;
    const uint8_t* key(int i) const { return p + 12 + size_t(i) * size_t(L + 8); }
    uint32_t rec(int i) const { return get32be(key(i) + L); }
    uint32_t child(int i) const { return get32be(key(i) + L + 4); }
};
// The page at off; false (a fault recorded) when it is out of range or an impossible interior.
bool interior_at(tb_table* t, tb_tag* g, uint32_t off, page_view& v);
// Within the file's size as last seen under the lock, through the descriptor; false beyond that
// size, when the file ends sooner (or, for writes, on a read-only open).
bool cdx_read(tb_table* t, void* dst, size_t n, uint64_t off);
bool cdx_write(tb_table* t, const void* src, size_t n, uint64_t off);
bool cdx_page_ok(tb_table* t, uint32_t off, uint32_t len);
// Records a damaged page: the table is written no more and the cache is dropped.
int cdx_corrupt(tb_table* t, const char* tag, uint32_t off, const std::string& why);

// --- Changes to a tag's tree (cdxtree.cpp) ---
int cdx_insert(tb_table* t, tb_tag* g, const uint8_t* key, uint32_t recno);
int cdx_remove(tb_table* t, tb_tag* g, const uint8_t* key, uint32_t recno);   // 1 removed, 0 absent
int cdx_commit(tb_table* t);                       // writes changed nodes, roots, counter
// Builds a complete index file image: directory and every tag, from sorted keys.
struct build_tag {
    tb_tag* g;                        // definition (raw header kept) or nullptr for a new tag
    std::vector<uint8_t> rawhdr;      // header block to write (root patched)
    int klen;
    uint8_t fill;
    std::string name;
};

// A tag's keys sorted in bounded memory (keysort.cpp): add every (key, recno), finish, then
// next() hands out the entries in tag order, each the key's klen bytes and the record number
// big-endian, until nullptr. Keys are held as their first eight bytes and the rest without its
// trailing pad bytes, so that names far shorter than their field cost what they hold. Keys are
// gathered into batches (key_batch), each sorted into a run when it fills; runs are kept in
// memory while the budget allows and go to an unnamed file in dir after that; reading merges
// the runs. Several threads may each fill batches of their own for one sorter at once.
struct key_sorter;
struct key_batch {
    struct ent {
        uint64_t pfx;    // the key's first eight bytes, as a big-endian number
        uint32_t tail;   // offset in tails: the length of the rest, then the rest
        uint32_t rec;
    };
    key_sorter* s = nullptr;
    size_t cap = 0;   // bytes it may hold before it becomes a run
    std::vector<ent> ents;
    std::vector<uint8_t> tails;
    size_t bytes() const { return ents.size() * sizeof(ent) + tails.size(); }
    bool add(const uint8_t* key, uint32_t recno);   // false when a run could not be kept
    bool flush();                                   // what it holds becomes a run of s
};

struct key_sorter {
    int klen = 0;
    size_t width = 0;
    uint8_t pad = ' ';                 // the byte a key's unheld end is made of
    uint64_t total = 0;                // entries added through add()
    std::atomic<bool> failed{false};   // a run could not be written or read
    std::atomic<int> err{0};           // why (the errno of the first failure)
    std::string dir;
    // budget: the bytes this sorter's own add() and the runs it keeps in memory may take.
    void init(int key_len, size_t budget, const std::string& in_dir, uint8_t pad_byte = ' ');
    // Runs kept in memory count against held (shared with other sorters) up to limit.
    void share_memory(std::atomic<size_t>* held, size_t limit);
    bool add(const uint8_t* key, uint32_t recno);
    // Readies the merge. With most_parts above one, a large merge is cut into that many ranges
    // of keys at the most (none smaller than what earns a merge a thread of its own), each read
    // with next_in (one thread a range, each with its own buffer for the entry) or all of them
    // in turn by next().
    bool finish(size_t most_parts = 1);
    uint64_t run_bytes() const;   // of the runs kept so far, in memory and on disk
    const uint8_t* next();
    size_t part_count() const { return parts.size(); }
    const uint8_t* next_in(size_t part, uint8_t* whole) { return merge_next(parts[part], whole); }
    ~key_sorter();

    // Internals, shared with key_batch.
    struct run {
        std::vector<uint8_t> mem;   // the run itself, or empty when it is in the file
        uint64_t at = 0, bytes = 0;
        // Every kMark-th entry of the run: its offset in the run, and a copy of it in marks
        // (at mark_pos), to cut the merge into key ranges without reading the run.
        std::vector<uint64_t> mark_at;
        std::vector<uint32_t> mark_pos;
        std::vector<uint8_t> marks;
    };
    static constexpr size_t kMark = 128;
    key_batch own;
    std::mutex mu;                 // runs, fd, spilled
    std::vector<run> runs;
    int fd = -1;
    uint64_t spilled = 0;
    std::atomic<size_t> own_held{0};
    std::atomic<size_t>* held = &own_held;
    size_t held_limit = 0;
    bool keep_run(const std::vector<key_batch::ent>& ents, const std::vector<uint8_t>& tails);
    struct cursor {
        const uint8_t* p = nullptr;
        const uint8_t* end = nullptr;
        uint64_t at = 0, left = 0;   // the part still in the file
        std::vector<uint8_t> buf;
    };
    struct head {
        uint64_t first, second;   // the key's bytes 0-7 and 8-15 (pad bytes past its end)
        uint32_t run;
        bool gone = false;        // the run has no entry left
    };
    // The merge of one range of keys (all of them, unless finish was asked to cut it) from its
    // share of every run. Each range's is read and written by its own thread at every step, so
    // no two share a cache line. The runs play a tournament: heads[r] is run r's next entry,
    // tree[0] the run whose head is least and tree[1..n) the loser of each inner match (run r
    // plays from node n + r), so that a run's next head replays only the matches on its path.
    struct alignas(64) merge_state {
        std::vector<cursor> cursors;
        std::vector<head> heads;
        std::vector<uint32_t> tree;
        int last = -1;
    };
    std::vector<merge_state> parts;
    size_t reading = 0;            // the part next() reads, when there are several
    head head_of(const merge_state& m, uint32_t run) const;
    bool before(const merge_state& m, const head& a, const head& b) const;
    bool ahead(const merge_state& m, uint32_t a, uint32_t b) const;   // run a's head before b's
    void play(merge_state& m) const;                                  // the tournament's first round
    uint64_t first_not_below(const run& r, const uint8_t* key);
    std::vector<uint8_t> out;      // the entry handed out last, whole
    // The merge on a thread of its own: blocks of whole entries handed to next().
    static constexpr size_t kBlock = 4096, kBlocks = 4;
    struct block {
        std::vector<uint8_t> e;
        size_t n = 0;
    };
    block blocks[kBlocks];
    std::thread merger;
    std::mutex qmu;
    std::condition_variable qcv;
    uint64_t produced = 0, consumed = 0;
    bool merged = false, stop = false, piped = false, have = false;
    size_t pos = 0;
    void pipe();
    const uint8_t* merge_next(merge_state& m, uint8_t* whole);   // made whole in whole
    bool open_spill();
    bool refill(cursor& c);
    size_t entry_size(const uint8_t* e) const { return 13 + e[12]; }
};

// Runs fn and returns 0, or the errno standing for the exception it threw (ENOMEM for memory
// not to be had): the work of a thread of its own fails like any other, with its reason, and
// never ends the program or leaves those waiting for it waiting.
template <class F>
int errno_thrown(F&& fn) {
    try {
        fn();
        return 0;
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    } catch (const std::system_error& e) {
        return e.code().category() == std::generic_category() && e.code().value() ? e.code().value() : EIO;
    } catch (const std::exception&) {
        return EIO;
    }
}

// Work that goes on beside the rest of a rebuild, on a thread of its own when one is to be had
// (and apart is asked), else at once here: a small table's calls stay in one order on one
// thread. It is over by wait(), or when its holder goes, whatever ends the holder's scope.
struct beside {
    std::thread th;
    void run(bool apart, const std::function<void()>& fn) {
        if (!apart) return fn();
        try {
            th = std::thread(fn);
        } catch (const std::system_error&) {
            fn();   // no thread to be had: here, then
        }
    }
    void wait() {
        if (th.joinable()) th.join();
    }
    beside() = default;
    beside(const beside&) = delete;
    beside& operator=(const beside&) = delete;
    ~beside() { wait(); }
};

// Runs fn(i) for every i below n, each on a thread of its own but the last, which the caller
// runs; returns when all are done. For work that shares nothing between its parts, such as one
// tag's keys each.
template <class F>
void each_in_parallel(size_t n, F fn) {
    std::vector<beside> threads(n > 0 ? n - 1 : 0);
    for (size_t i = 0; i + 1 < n; i++) threads[i].run(true, [&fn, i] { fn(i); });
    if (n > 0) fn(n - 1);
}

// Keys of a table's records on their way into sorters, one a tag wanted (keygather.cpp). The
// records arrive in chunks, the table read front to back; once a table is large enough to pay
// for them, a few threads take each chunk's keys while the next chunk is read, each thread a
// share of the chunk's records and every wanted tag's keys of them, into batches of its own. A
// tag's runs come from every thread, and its sorter's order does not depend on which made which.
struct key_gathering {
    struct chunk {
        std::vector<uint8_t> buf;
        const uint8_t* recs = nullptr;   // where its records begin in buf
        size_t count = 0;
        uint32_t first = 0;              // the number of its first record
    };
    static constexpr size_t kSlots = 3;  // chunks read ahead of the slowest thread, at most

    std::atomic<size_t> held{0};         // runs' bytes in memory, every tag's (outlives sorters)
    std::vector<std::unique_ptr<key_sorter>> sorters;   // one a tag, nullptr for one not wanted
    bool ok = true;
    int err = 0;   // why the first add that failed did (its thread's errno)

    // Sorters for the tags wanted, sharing budget bytes; their runs spill into dir.
    void begin(tb_table* t, const std::vector<bool>& wanted, size_t budget, const std::string& dir);
    chunk& slot();   // the chunk to fill next, once every thread is done with what it held
    // The chunk slot() gave, filled: count records from recs, numbered from first.
    void publish(const uint8_t* recs, size_t count, uint32_t first);
    void close();    // every chunk's keys taken and every batch a run; a failure's reason in err
    // Instead of publish: the table in pieces (0..count), each readied by a thread into a
    // chunk of its own by fill(thread, piece, chunk), its keys taken there, then handed to
    // after(thread, piece, chunk). A false from either stops the handing out of pieces; one
    // handed out is always given to fill. Then close(). Without threads, all on this one, in
    // order.
    using piece_fn = std::function<bool(size_t, size_t, chunk&)>;
    void gather_pieces(size_t count, const piece_fn& fill, const piece_fn& after);
    // After close, once the sorters are read: their runs, files and every buffer let go of.
    void let_go();
    ~key_gathering() { close(); }

    const tb_table* table = nullptr;
    size_t reclen = 0;
    chunk slots[kSlots];
    std::vector<std::vector<key_batch>> batches;   // per thread (one when there are none), per tag
    std::vector<int> batch_err;
    std::vector<std::thread> workers;
    std::mutex mu;
    std::condition_variable more, freed;
    uint64_t published = 0;         // chunks handed out
    std::vector<uint64_t> done;     // chunks each thread has finished
    bool closing = false, closed = false;
    // gather_pieces: how many, the next to hand out, what to do with each, a chunk per thread.
    size_t pieces = 0;
    std::atomic<size_t> next_piece{0};
    std::atomic<bool> pieces_stopped{false};
    const piece_fn* fill = nullptr;
    const piece_fn* after = nullptr;
    std::vector<chunk> own;
    void take(size_t w, const chunk& c, size_t from, size_t to);
    void lost(size_t w, int err);   // thread w's keys cannot all be had: every sorter has failed
    void work(size_t w);
    void work_pieces(size_t w, chunk& c);
};

// Writes a complete index file into fd: directory and every tag, each tag's tree laid out from
// its sorted entries (sources[i] for tags[i], nullptr for none), leaves written as they fill,
// then each interior level. Sets the tags' header offsets and roots; returns the file's size,
// or 0 when a write failed (or the directory does not fit its page).
uint64_t write_index(int fd, std::vector<build_tag>& tags, std::vector<key_sorter*>& sources,
                     uint32_t counter, const std::string& dir);

// --- Tree walking (walk.cpp) ---
// Positions on the first entry >= (key[0..klen), recno) (prefix compare when klen < L); sets
// node/idx; false at the end of the tag or on a fault (error recorded, t->damaged).
// A leaf found by a scan is not decoded: the cursor then carries its entry (raw).
struct cursor {
    uint32_t node = kNone;
    int idx = 0;
    bool raw = false;
    uint32_t rec = 0;
    uint8_t key[256];
};
// The entry a cursor stands on: from the decoded leaf in the cache, or the scan's copy.
const uint8_t* cursor_key(tb_table* t, const cursor& c);
uint32_t cursor_rec(tb_table* t, const cursor& c);
bool seek_ge(tb_table* t, tb_tag* g, const uint8_t* key, int klen, uint32_t recno, bool after, cursor& c);
bool first_entry(tb_table* t, tb_tag* g, bool last, cursor& c);
bool step(tb_table* t, tb_tag* g, cursor& c, bool forward);   // false at either end or fault

}  // namespace tbi
