// The game's operations on an open table: open and close, moves in record or tag order, seeks,
// field reads and assignments on the current record, its write-back at every move, appends,
// deletion marks and the counter raised under lock.
//
// The current record lives in memory; assignments change only that copy and the next move,
// flush or close writes the fields assigned back, under the record's lock, moving its keys in
// every tag whose key changed. Once an error is recorded no seek and no write-back is done any more, so a
// program that carries on after a fault cannot spread it into the files.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "sys/sys.h"
#include "tables/internal.h"

namespace tbi {
std::vector<tb_table*> open_tables;
void (*after_record_hook)() = nullptr;   // tests: runs between the record and its index keys
}  // namespace tbi

using namespace tbi;

// What a failed index lock returns: the error it recorded (a lock not had, or an index found cut
// short on taking it).
// A table and its index are read many times a second by every node; their access time says
// nothing a sysop uses, and keeping it costs a tenth of every small read.
static constexpr unsigned kTableOpen = SYS_REGULAR | SYS_NOATIME;

static int lock_error() { return tb_error() ? tb_error() : TB_ERR_LOCK; }

// The most entries one look ahead takes: a few screens' worth, in bounded memory.
static constexpr long kMostAhead = 1024;

static bool maintainable(tb_table* t) {
    for (auto& g : t->tags) if (!g->usable) return false;
    return true;
}

static int refuse_write(tb_table* t) {
    if (tb_error() != 0) return TB_ERR_REFUSED;
    if (t->ro) return fail(TB_ERR_WRITE, "%s: the table is open for reading only", t->dbf_base.c_str());
    if (t->damaged) return fail(TB_ERR_REFUSED, "%s: not written: a fault was found in it", t->dbf_base.c_str());
    if (t->count_beyond)
        return fail(TB_ERR_REFUSED, "%s: not written: its record count %u reaches beyond the end of the file, "
                    "which holds %u records; a reindex mends it", t->dbf_base.c_str(), t->count_beyond, t->count);
    if (!maintainable(t)) {
        for (auto& g : t->tags)
            if (!g->usable)
                return fail(TB_ERR_UNSUPPORTED, "%s: tag %s (%s%s%s) cannot be kept up to date by this engine; the table is read only",
                            t->cdx_base.c_str(), g->name.c_str(), g->expr.c_str(),
                            g->forexpr.empty() ? "" : " FOR ", g->forexpr.c_str());
    }
    return 0;
}

// Bytes of the current record an assignment changed (or none).
static void mark_assigned(tb_table* t, const tb_field* f) {
    if (t->assigned.size() != t->rec.size()) t->assigned.assign(t->rec.size(), 0);
    std::fill_n(t->assigned.begin() + f->off, size_t(f->len), uint8_t(1));
    t->changed = true;
}

static void clear_assigned(tb_table* t) { std::fill(t->assigned.begin(), t->assigned.end(), uint8_t(0)); }

static void blank_eof(tb_table* t) {
    clear_assigned(t);
    std::fill(t->rec.begin(), t->rec.end(), uint8_t(' '));
    t->recno = 0;
    t->eof = true;
    t->changed = false;
}

static bool load(tb_table* t, uint32_t recno) {
    // A read lock on the record's byte: readers pass each other, a writer's lock waits.
    bool locked = t->read_lock && !t->excl &&
                  lock_range_within(t->fd, F_RDLCK, lock_record(recno), 1, t->lock_attempts);
    bool ok = dbf_read_record(t, recno, t->rec.data());
    if (locked) lock_range(t->fd, F_UNLCK, lock_record(recno), 1);
    if (!ok) { blank_eof(t); return false; }
    clear_assigned(t);
    t->recno = recno;
    t->eof = false;
    t->changed = false;
    return true;
}

// Rewrites record recno from newrec under its lock, moving changed keys in every tag. When
// raise is given, the record is re-read and that field raised by one instead (newrec ignored).
static int write_locked(tb_table* t, uint32_t recno, const uint8_t* newrec, tb_field* raise, int32_t* raised) {
    if (!t->excl && !lock_range_within(t->fd, F_WRLCK, lock_record(recno), 1, t->lock_attempts))
        return fail(TB_ERR_LOCK, "%s: cannot lock record %u%s", t->dbf_base.c_str(), recno, lock_holder_text().c_str());
    std::vector<uint8_t> old(t->reclen), next;
    int rc = 0;
    if (!dbf_read_record(t, recno, old.data())) rc = TB_ERR_READ;
    if (rc == 0) {
        if (raise) {
            next = old;
            int64_t v = int64_t(field_long(raise, old.data())) + 1;
            if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
            field_put_long(raise, next.data(), v);
            *raised = int32_t(field_long(raise, next.data()));
        } else {
            // Only the fields assigned since the record was read: another program's change to
            // any other field since then stays (the maint record's counter, raised by a node
            // while another stores the date in the same record).
            next = old;
            for (size_t i = 0; i < next.size(); i++)
                if (i < t->assigned.size() && t->assigned[i]) next[i] = newrec[i];
        }
        std::vector<std::pair<tb_tag*, std::vector<uint8_t>>> moved;   // tag, old key then new key
        for (auto& g : t->tags) {
            std::vector<uint8_t> ko(size_t(g->klen) * 2);
            make_key(g.get(), old.data(), ko.data());
            make_key(g.get(), next.data(), ko.data() + g->klen);
            if (memcmp(ko.data(), ko.data() + g->klen, size_t(g->klen)) != 0) moved.emplace_back(g.get(), ko);
        }
        if (!dbf_write_record(t, recno, next.data(), old.data())) rc = TB_ERR_WRITE;
        if (rc == 0 && !moved.empty()) {
            if (!cdx_lock(t, true)) rc = lock_error();
            else {
                for (auto& [g, ko] : moved) {
                    if (rc == 0 && cdx_remove(t, g, ko.data(), recno) < 0) rc = TB_ERR_CORRUPT;
                    if (rc == 0 && cdx_insert(t, g, ko.data() + g->klen, recno) < 0) rc = TB_ERR_CORRUPT;
                    if (g == t->sel && t->recno == recno) {
                        t->pos_key.assign(ko.begin() + g->klen, ko.end());
                        t->pos_counter = kNone;
                    }
                }
                if (rc == 0) rc = cdx_commit(t);
                else t->cache_valid = false;
                cdx_unlock(t);
            }
        }
        if (raise && rc == 0) {
            memcpy(t->rec.data() + raise->off, next.data() + raise->off, size_t(raise->len));
        } else if (rc == 0 && t->recno == recno) {
            memcpy(t->rec.data(), next.data(), t->reclen);   // the record as the file now holds it
            clear_assigned(t);
        }
    }
    if (!t->excl) lock_range(t->fd, F_UNLCK, lock_record(recno), 1);
    return rc;
}

static int write_back(tb_table* t) {
    if (!t->changed || t->appending) return 0;
    t->changed = false;
    if (t->recno == 0) return 0;
    if (int rc = refuse_write(t)) return rc;
    return write_locked(t, t->recno, t->rec.data(), nullptr, nullptr);
}

static void set_pos(tb_table* t, const cursor& c) {
    const uint8_t* k = cursor_key(t, c);
    t->pos_node = c.node;
    t->pos_idx = c.idx;
    t->pos_key.assign(k, k + t->sel->klen);
    t->pos_rec = cursor_rec(t, c);
    t->pos_counter = t->counter;
}

// Runs walk (true when it found an entry) over the index: first as a look, on the pages held
// from earlier walks without the index lock, then, unless the look's answer stands, under the
// lock. 1 found, 0 not (t->damaged on a fault), or the lock's error. The walk runs twice at most
// and keeps what it found to itself (its cursor) until its answer stands.
template <class Walk>
static int walk_index(tb_table* t, Walk walk) {
    bool looked = false;
    uint64_t gen = 0;
    if (cdx_look_begin(t)) {
        const bool got = walk();
        if (cdx_look_end(t)) return got ? 1 : 0;
        looked = true;
        gen = t->cache_gen;
    }
    if (!cdx_lock(t, false)) return lock_error();
    t->resume.armed = looked && gen == t->cache_gen && t->resume.tag != nullptr;
    t->first_descent = true;
    const bool got = walk();
    t->resume.armed = false;
    t->first_descent = false;
    cdx_unlock(t);
    return got ? 1 : 0;
}

static uint32_t rec_at(tb_table* t, const cursor& c) { return cursor_rec(t, c); }

// --- Opening and closing ---

tb_table* tb_open(const char* name) { return tb_open_with(name, tb_open_options{}); }

tb_table* tb_open_with(const char* name, const tb_open_options& options) {
    std::string path = name ? name : "";
    std::string dir, base = path;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) { dir = path.substr(0, slash ? slash : 1); base = path.substr(slash + 1); }
    if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".dbf") == 0) base.resize(base.size() - 4);
    auto t = std::make_unique<tb_table>();
    int before = tb_error();
    t->name = path;
    t->excl = options.exclusive != 0;
    t->ro = options.read_only != 0;
    t->read_lock = options.read_lock != 0;
    t->sync_on_flush = options.sync_on_flush != 0;
    t->lock_attempts = options.lock_attempts;
    cdx_set_budget(t.get(), options.cache_bytes);
    t->dbf_path = find_file(dir, base + ".dbf");
    if (t->dbf_path.empty()) {
        // Where it was looked for, whole: a program started in the wrong directory says which.
        char here[4096];
        std::string where = dir.empty() ? (getcwd(here, sizeof here) ? here : ".") : dir;
        if (!dir.empty() && dir[0] != '/' && getcwd(here, sizeof here)) where = std::string(here) + "/" + dir;
        fail(TB_ERR_OPEN, "%s.dbf: no such table in %s", base.c_str(), where.c_str());
        return nullptr;
    }
    t->dbf_base = base_of(t->dbf_path);
    t->fd = sys_open(t->dbf_path, kTableOpen | (t->ro ? 0u : unsigned(SYS_WRITE)));
    if (t->fd < 0) { fail(TB_ERR_OPEN, "%s: cannot open: %s", t->dbf_base.c_str(), sys_error_text(errno).c_str()); return nullptr; }
    // Shared users hold a read lock on the share byte, an exclusive user a write lock.
    short share = t->excl ? F_WRLCK : F_RDLCK;
    if (t->excl && t->ro) share = F_RDLCK;
    if (!lock_range(t->fd, share, kLockShare, 1)) {
        fail(TB_ERR_OPEN, "%s: %s", t->dbf_base.c_str(),
             t->excl ? "in use by another program, cannot open it exclusively"
                     : "held exclusively by another program");
        close(t->fd);
        return nullptr;
    }
    auto bail = [&]() { close(t->fd); if (t->cfd >= 0) close(t->cfd); as_open_failure(before); return nullptr; };
    if (dbf_parse(t.get()) < 0) return bail();
    t->cdx_base = base + ".cdx";
    if (options.auto_open) {
        // The index goes with the table as found: PHRASE.DBF takes PHRASE.CDX, never Phrase.cdx.
        std::string cp = find_index(t->dbf_path);
        if (!cp.empty()) {
            t->cdx_path = cp;
            t->cdx_base = base_of(cp);
            t->cfd = sys_open(cp, kTableOpen | (t->ro ? 0u : unsigned(SYS_WRITE)));
            if (t->cfd < 0) { fail(TB_ERR_OPEN, "%s: cannot open: %s", t->cdx_base.c_str(), sys_error_text(errno).c_str()); return bail(); }
            if (cdx_open(t.get()) < 0) return bail();
        } else {
            uint8_t flags = 0;
            read_at(t->fd, &flags, 1, 28);
            if (flags & 0x01) { fail(TB_ERR_OPEN, "%s: its index %s is missing", t->dbf_base.c_str(), t->cdx_base.c_str()); return bail(); }
        }
    }
    t->damaged = false;
    tb_table* raw = t.release();
    open_tables.push_back(raw);
    if (raw->count > 0) load(raw, 1); else blank_eof(raw);
    return raw;
}

int tb_close(tb_table* t) {
    if (!t) return TB_ERR_REFUSED;
    int rc = t->sync_on_flush ? tb_sync(t) : write_back(t);
    if (t->cfd >= 0) close(t->cfd);
    if (t->fd >= 0) close(t->fd);   // ends every lock this open held
    open_tables.erase(std::remove(open_tables.begin(), open_tables.end(), t), open_tables.end());
    delete t;
    return rc;
}

int tb_close_all(void) {
    int rc = 0;
    while (!open_tables.empty()) {
        int r = tb_close(open_tables.back());
        if (r && !rc) rc = r;
    }
    return rc;
}

// The writes themselves went out as pwrite as they were made: a flush only writes back the
// current record, unless every flush is to wait for the disk.
int tb_flush(tb_table* t) {
    if (t->sync_on_flush) return tb_sync(t);
    return write_back(t);
}

// The table's and the index's changed pages are all sent to the device before either file is
// waited for: the two waits then overlap instead of following one another (a durable update
// of a score costs about one sync's time instead of two). What is durable when tb_sync returns
// is the same: both files were synced, in the same order, and a failure of either is reported.
static void start_writeback(tb_table* t) {
    if (t->dbf_written) sys_start_writeback(t->fd);
    if (t->cdx_written && t->cfd >= 0) sys_start_writeback(t->cfd);
}

static int sync_files(tb_table* t, int rc) {
    // Only the files this open changed wait for the disk.
    if (t->dbf_written && !sys_sync_data(t->fd) && rc == 0)
        rc = fail(TB_ERR_WRITE, "%s: cannot flush to disk: %s", t->dbf_base.c_str(), reason(errno).c_str());
    if (t->cdx_written && t->cfd >= 0 && !sys_sync_data(t->cfd) && rc == 0)
        rc = fail(TB_ERR_WRITE, "%s: cannot flush to disk: %s", t->cdx_base.c_str(), reason(errno).c_str());
    t->dbf_written = t->cdx_written = false;
    return rc;
}

int tb_sync(tb_table* t) {
    if (!t) return TB_ERR_REFUSED;
    int rc = write_back(t);
    start_writeback(t);
    return sync_files(t, rc);
}

int tb_sync_all(void) {
    std::vector<int> rcs;
    for (tb_table* t : open_tables) {
        rcs.push_back(write_back(t));
        start_writeback(t);
    }
    int rc = 0;
    for (size_t i = 0; i < open_tables.size(); i++) {
        int r = sync_files(open_tables[i], rcs[i]);
        if (r && !rc) rc = r;
    }
    return rc;
}

int tb_unlock(tb_table*) { return 0; }   // no lock outlives the operation that took it

// --- Fields and tags ---

tb_field* tb_field_get(tb_table* t, const char* name) {
    for (auto& f : t->fields) if (strcasecmp(f->name, name) == 0) return f.get();
    fail(TB_ERR_FIELD, "%s: no field %s", t->dbf_base.c_str(), name);
    return nullptr;
}

tb_tag* tb_tag_get(tb_table* t, const char* name) {
    for (auto& g : t->tags) {
        if (strcasecmp(g->name.c_str(), name) != 0) continue;
        if (g->kind != 0) {
            fail(TB_ERR_UNSUPPORTED, "%s: tag %s is a %s tag, which this engine does not read",
                 t->cdx_base.c_str(), g->name.c_str(), g->kind == 1 ? "collated" : "bitmap");
            return nullptr;
        }
        return g.get();
    }
    fail(TB_ERR_TAG, "%s: no tag %s", t->cdx_base.c_str(), name);
    return nullptr;
}

void tb_select(tb_table* t, tb_tag* tag) {
    if (tag && tag->kind != 0) tag = nullptr;
    t->sel = tag;
    t->pos_counter = kNone;
    t->pos_key.clear();
    if (tag && t->recno && tag->ex.ok) {
        t->pos_key.resize(size_t(tag->klen));
        make_key(tag, t->rec.data(), t->pos_key.data());
        t->pos_rec = t->recno;
    }
}

const char* fld_str(tb_field* f) {
    memcpy(f->buf, f->t->rec.data() + f->off, size_t(f->len));
    f->buf[f->len] = 0;
    return f->buf;
}

int32_t fld_long(tb_field* f) { return int32_t(field_long(f, f->t->rec.data())); }

int16_t fld_int(tb_field* f) {
    long v = field_long(f, f->t->rec.data());
    return int16_t(std::clamp(v, -32768L, 32767L));
}

void fld_ncpy(tb_field* f, char* buf, size_t n) {
    if (n == 0) return;
    size_t k = std::min(n - 1, size_t(f->len));
    memcpy(buf, f->t->rec.data() + f->off, k);
    buf[k] = 0;
}

int fld_len(tb_field* f) { return f->len; }
const char* fld_name(tb_field* f) { return f->name; }

void fld_assign(tb_field* f, const char* text) {
    uint8_t* p = f->t->rec.data() + f->off;
    size_t n = strnlen(text, size_t(f->len));
    memset(p, ' ', size_t(f->len));
    if (f->type == 'N' || f->type == 'F') {
        while (n > 0 && *text == ' ') { text++; n--; }
        while (n > 0 && text[n - 1] == ' ') n--;
        memcpy(p + (size_t(f->len) - n), text, n);   // numbers stand right-justified
    } else {
        memcpy(p, text, n);
    }
    mark_assigned(f->t, f);
}

void fld_assign_int(tb_field* f, int16_t v) { field_put_long(f, f->t->rec.data(), v); mark_assigned(f->t, f); }
void fld_assign_long(tb_field* f, int32_t v) { field_put_long(f, f->t->rec.data(), v); mark_assigned(f->t, f); }

// --- Moves ---

int tb_eof(tb_table* t) { return t->eof ? 1 : 0; }
int tb_deleted(tb_table* t) { return !t->eof && t->rec[0] == '*' ? 1 : 0; }
long tb_recno(tb_table* t) { return long(t->recno); }

long tb_reccount(tb_table* t) {
    dbf_refresh_count(t);
    return long(t->count);
}

static int edge(tb_table* t, bool last) {
    write_back(t);
    t->appending = false;
    if (!t->sel) {
        dbf_refresh_count(t);
        if (t->count == 0) { blank_eof(t); return 0; }
        return load(t, last ? t->count : 1) ? 0 : tb_error();
    }
    cursor c;
    const int got = walk_index(t, [&] { return first_entry(t, t->sel, last != t->sel->desc, c); });
    if (got < 0) { blank_eof(t); return got; }
    if (!got) { blank_eof(t); return t->damaged ? TB_ERR_CORRUPT : 0; }
    set_pos(t, c);
    return load(t, rec_at(t, c)) ? 0 : TB_ERR_CORRUPT;
}

int tb_top(tb_table* t) { return edge(t, false); }
int tb_bottom(tb_table* t) { return edge(t, true); }

int tb_go(tb_table* t, long recno) {
    write_back(t);
    t->appending = false;
    if (recno < 1 || (uint32_t(recno) > t->count && (dbf_refresh_count(t), uint32_t(recno) > t->count))) {
        blank_eof(t);
        return 3;
    }
    if (!load(t, uint32_t(recno))) return tb_error() ? tb_error() : TB_ERR_READ;
    tb_select(t, t->sel);
    return 0;
}

// Finds the entry we stand on in the selected tag: 1 with c on it; 0 when it is gone, with c on
// the first entry after where it was; -1 when it is gone and nothing follows (also on a fault);
// -2 when nothing is known of where we stand.
static int stand(tb_table* t, tb_tag* g, cursor& c) {
    if (t->pos_counter == t->counter && t->cache_valid && t->pos_node != kNone) {
        // Unchanged since we stood here: the leaf (decoded by the step, if a seek only scanned
        // it) holds our entry where it was.
        c.node = t->pos_node;
        c.idx = t->pos_idx;
        c.raw = false;
        return 1;
    }
    if (t->pos_key.empty()) return -2;
    // The index changed since we stood here: find our entry (or where it was) again.
    if (!seek_ge(t, g, t->pos_key.data(), g->klen, t->pos_rec, false, c)) return -1;
    const bool exact = memcmp(cursor_key(t, c), t->pos_key.data(), size_t(g->klen)) == 0 && cursor_rec(t, c) == t->pos_rec;
    return exact ? 1 : 0;
}

// A skip of n forward served by the look ahead: while we still stand on the entry the look's
// skips left us on (no seek, move or change of our key since), the entry n further on, if the
// look reaches it, is where the skip goes, as the look saw the tag.
static bool take_ahead(tb_table* t, size_t n) {
    const size_t to = t->ahead_at + n;
    if (t->ahead_tag != t->sel || to >= t->ahead.size() || t->pos_key.size() != size_t(t->sel->klen)) return false;
    const size_t L = t->pos_key.size();
    const auto& here = t->ahead[t->ahead_at];
    if (here.rec != t->pos_rec || memcmp(t->ahead_keys.data() + t->ahead_at * L, t->pos_key.data(), L) != 0) {
        t->ahead.clear();
        return false;
    }
    const auto& e = t->ahead[to];
    t->pos_node = e.node;
    t->pos_idx = e.idx;
    t->pos_rec = e.rec;
    t->pos_counter = t->ahead_counter;
    t->pos_key.assign(t->ahead_keys.begin() + ptrdiff_t(to * L), t->ahead_keys.begin() + ptrdiff_t((to + 1) * L));
    t->ahead_at = to;
    if (to + 1 == t->ahead.size()) t->ahead.clear();
    return true;
}

long tb_look_ahead(tb_table* t, long n, long* recnos) {
    if (tb_error() != 0) return TB_ERR_REFUSED;
    write_back(t);
    t->appending = false;
    t->ahead.clear();
    tb_tag* g = t->sel;
    if (!g || t->eof || n <= 0) return 0;
    n = std::min(n, kMostAhead);
    const bool forward = !g->desc;
    const size_t L = size_t(g->klen);
    cursor c;
    auto walk = [&] {
        t->ahead.clear();
        t->ahead_keys.clear();
        if (stand(t, g, c) != 1) return false;
        // Where we stand is our own entry (its leaf may not be decoded yet); the rest as stepped on.
        t->ahead.push_back({c.node, c.idx, t->pos_rec});
        t->ahead_keys.insert(t->ahead_keys.end(), t->pos_key.begin(), t->pos_key.end());
        for (long i = 0; i < n && step(t, g, c, forward); i++) {
            t->ahead.push_back({c.node, c.idx, cursor_rec(t, c)});
            const uint8_t* k = cursor_key(t, c);
            t->ahead_keys.insert(t->ahead_keys.end(), k, k + L);
        }
        return !t->damaged && !t->look_missed;
    };
    const int got = walk_index(t, walk);
    if (got <= 0) {
        t->ahead.clear();
        if (got < 0) return got;
        return t->damaged ? TB_ERR_CORRUPT : 0;
    }
    t->ahead_tag = g;
    t->ahead_at = 0;
    t->ahead_counter = t->counter;
    const long have = long(t->ahead.size()) - 1;
    if (recnos)
        for (long i = 0; i < have; i++) recnos[i] = long(t->ahead[size_t(i) + 1].rec);
    if (have == 0) t->ahead.clear();
    return have;
}

int tb_skip(tb_table* t, long n) {
    write_back(t);
    t->appending = false;
    if (n == 0) return 0;
    if (!t->sel) {
        if (t->eof && n > 0) return 3;
        long target = (t->eof ? long(t->count) + 1 : long(t->recno)) + n;
        dbf_refresh_count(t);
        if (target > long(t->count)) { blank_eof(t); return 3; }
        if (target < 1) { load(t, 1); return 3; }
        return load(t, uint32_t(target)) ? 0 : TB_ERR_READ;
    }
    if (t->eof && n > 0) return 3;
    if (t->eof) return tb_bottom(t) == 0 && n + 1 != 0 ? tb_skip(t, n + 1) : 0;
    tb_tag* g = t->sel;
    if (n > 0 && take_ahead(t, size_t(n))) return load(t, t->pos_rec) ? 0 : TB_ERR_CORRUPT;
    const bool forward = (n > 0) != g->desc;
    cursor c;
    // How a walk that reached no entry ended.
    enum { PAST_END, BEFORE_FIRST, STAY, STEPPED_OFF } end = PAST_END;
    auto walk = [&] {
        long steps = n > 0 ? n : -n;
        bool have = false;
        const int at = stand(t, g, c);
        if (at == 1) {
            have = true;
        } else if (at == 0 && forward) {
            have = true;   // c is the entry after ours, gone: one step already made
            steps--;
        } else if ((at == 0 || at == -1) && !forward) {
            have = at == 0 ? step(t, g, c, false) : first_entry(t, g, true, c);
            steps--;
            if (!have) { end = STAY; return false; }
        }
        if (!have) { end = forward ? PAST_END : BEFORE_FIRST; return false; }
        while (steps-- > 0)
            if (!step(t, g, c, forward)) { end = STEPPED_OFF; return false; }
        return true;
    };
    const int got = walk_index(t, walk);
    if (got < 0) return got;
    if (!got) {
        if (t->damaged) {
            if (end == STEPPED_OFF) blank_eof(t);
            return TB_ERR_CORRUPT;
        }
        switch (end) {
        case STAY: load(t, t->recno); return 3;
        case PAST_END: blank_eof(t); return 3;
        case BEFORE_FIRST: return edge(t, false) == 0 ? 3 : TB_ERR_CORRUPT;
        case STEPPED_OFF:
            if (n > 0) { blank_eof(t); return 3; }
            edge(t, false);
            return 3;
        }
    }
    set_pos(t, c);
    return load(t, rec_at(t, c)) ? 0 : TB_ERR_CORRUPT;
}

// Seeks key (kl bytes, prefix when kl < L) on the selected tag.
static int seek_key(tb_table* t, const uint8_t* key, int kl) {
    if (tb_error() != 0) return TB_ERR_REFUSED;
    write_back(t);
    t->appending = false;
    tb_tag* g = t->sel;
    if (!g) return fail(TB_ERR_TAG, "%s: seek without a selected tag", t->dbf_base.c_str());
    cursor c;
    const int got = walk_index(t, [&] {
        if (!g->desc) return seek_ge(t, g, key, kl, 0, false, c);
        // Stored ascending, walked backwards: the last entry with the prefix, else the greatest
        // entry below it (the next one in the walk).
        const bool past = seek_ge(t, g, key, kl, 0, true, c);
        return !t->damaged && !t->look_missed && (past ? step(t, g, c, false) : first_entry(t, g, true, c));
    });
    if (got < 0) return got;
    if (t->damaged) { blank_eof(t); return TB_ERR_CORRUPT; }
    if (!got) { blank_eof(t); t->pos_counter = kNone; t->pos_key.clear(); return 3; }
    const bool match = memcmp(cursor_key(t, c), key, size_t(kl)) == 0;
    set_pos(t, c);
    if (!load(t, rec_at(t, c))) return TB_ERR_CORRUPT;
    return match ? 0 : 2;
}

int tb_seek(tb_table* t, const char* key) {
    tb_tag* g = t->sel;
    if (g && g->ex.numeric && tb_error() == 0) return tb_seek_long(t, strtol(key, nullptr, 10));
    int L = g ? g->klen : 0;
    int kl = int(std::min(strlen(key), size_t(L)));
    return seek_key(t, reinterpret_cast<const uint8_t*>(key), kl);
}

int tb_seek_long(tb_table* t, long v) {
    tb_tag* g = t->sel;
    uint8_t k[8];
    if (g && g->ex.numeric) {
        num_key(double(v), k);
        return seek_key(t, k, 8);
    }
    if (g && g->klen == 4 && g->fill == 0) {   // a 4-byte integer key
        put32be(k, uint32_t(int32_t(v)) ^ 0x80000000u);
        return seek_key(t, k, 4);
    }
    char text[24];
    snprintf(text, sizeof text, "%ld", v);
    return tb_seek(t, text);
}

// --- Appending and marking ---

int tb_append_start(tb_table* t) {
    write_back(t);
    t->appending = true;
    clear_assigned(t);
    std::fill(t->rec.begin(), t->rec.end(), uint8_t(' '));
    t->recno = 0;
    t->eof = false;
    t->changed = false;
    return 0;
}

void tb_blank(tb_table* t) {
    std::fill(t->rec.begin(), t->rec.end(), uint8_t(' '));
    if (!t->appending) {
        t->assigned.assign(t->rec.size(), 1);   // the whole record, its deletion mark too
        t->changed = true;
    }
}

int tb_append(tb_table* t) {
    if (int rc = refuse_write(t)) return rc;
    if (!t->appending) write_back(t);
    t->appending = false;
    t->changed = false;
    t->rec[0] = ' ';
    // The record and the header count reach the file before any index key: a crash in between
    // leaves an index that lacks the newest keys, which the check finds and a reindex mends.
    if (!t->excl && !lock_range_within(t->fd, F_WRLCK, kLockHeader, 1, t->lock_attempts))
        return fail(TB_ERR_LOCK, "%s: cannot lock the header%s", t->dbf_base.c_str(), lock_holder_text().c_str());
    int rc = 0;
    uint32_t r = 0;
    if (!dbf_refresh_count(t)) rc = TB_ERR_CORRUPT;
    else {
        r = t->count + 1;
        if (!t->excl && !lock_range_within(t->fd, F_WRLCK, lock_record(r), 1, t->lock_attempts)) rc = TB_ERR_LOCK;
        else {
            if (!dbf_write_record(t, r, t->rec.data(), nullptr, true)) rc = TB_ERR_WRITE;
            else if (!dbf_write_count(t, r)) rc = TB_ERR_WRITE;
        }
    }
    if (!t->excl) lock_range(t->fd, F_UNLCK, kLockHeader, 1);
    if (rc == 0 && after_record_hook) after_record_hook();
    if (rc == 0 && !t->tags.empty()) {
        if (!cdx_lock(t, true)) rc = lock_error();
        else {
            std::vector<uint8_t> k(256);
            for (auto& g : t->tags) {
                make_key(g.get(), t->rec.data(), k.data());
                if (cdx_insert(t, g.get(), k.data(), r) < 0) { rc = TB_ERR_CORRUPT; break; }
            }
            if (rc == 0) rc = cdx_commit(t);
            else t->cache_valid = false;
            cdx_unlock(t);
        }
    }
    if (r && !t->excl) lock_range(t->fd, F_UNLCK, lock_record(r), 1);
    if (rc != 0) { if (rc == TB_ERR_LOCK) fail(rc, "%s: cannot lock for an append%s", t->dbf_base.c_str(), lock_holder_text().c_str()); return rc; }
    t->recno = r;
    t->eof = false;
    // The fields given for the append are in the file now: a later write-back of this record
    // writes only what is assigned after it, or it would put back another open's change to them.
    clear_assigned(t);
    tb_select(t, t->sel);
    return 0;
}

static int mark(tb_table* t, char flag) {
    if (int rc = refuse_write(t)) return rc;
    if (t->recno == 0) return fail(TB_ERR_REFUSED, "%s: no current record to mark", t->dbf_base.c_str());
    t->rec[0] = uint8_t(flag);
    if (!t->excl && !lock_range_within(t->fd, F_WRLCK, lock_record(t->recno), 1, t->lock_attempts))
        return fail(TB_ERR_LOCK, "%s: cannot lock record %u%s", t->dbf_base.c_str(), t->recno, lock_holder_text().c_str());
    bool ok = write_at(t->fd, &flag, 1, t->hlen + uint64_t(t->recno - 1) * t->reclen);
    t->dbf_written = true;
    if (!t->excl) lock_range(t->fd, F_UNLCK, lock_record(t->recno), 1);
    return ok ? 0 : fail(TB_ERR_WRITE, "%s: cannot mark record %u", t->dbf_base.c_str(), t->recno);
}

int tb_delete(tb_table* t) { return mark(t, '*'); }

int32_t tb_increment_long(tb_table* t, tb_field* f) {
    if (int rc = refuse_write(t)) return rc;
    if (t->recno == 0) return fail(TB_ERR_REFUSED, "%s: no current record to raise", t->dbf_base.c_str());
    int32_t v = 0;
    int rc = write_locked(t, t->recno, nullptr, f, &v);
    return rc ? rc : v;
}
