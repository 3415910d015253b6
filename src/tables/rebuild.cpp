// The whole-file rebuilds: reindex and pack. Each builds its new files beside the old ones, under
// names nobody can foresee, reads the table once (a pack gathers the keys while it copies the
// records), sorts each tag's keys in a fixed budget of memory, writes each file once and syncs
// it once, and only then renames the new files into place (see swap_into_place for what a crash
// between a pack's two renames leaves).
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "sys/sys.h"
#include "tables/internal.h"

using namespace tbi;

namespace tbi {
extern size_t rebuild_threads_from;
// Keys held in memory during a rebuild, all tags together; more are sorted in runs on disk.
// (Tests lower it, to have small tables take the paths of large ones.)
size_t rebuild_budget = 40u << 20;
// Bytes of records a pack copies at a time: a piece is read, closed up and written from one
// chunk, one a thread, so that all of them together stay within the rebuild's memory. (Tests
// lower it, to have a small table copied in many pieces.)
size_t pack_piece_bytes = 1u << 19;
}

namespace {

constexpr size_t kCopyRun = 1u << 20;   // bytes of records a reindex reads at a time
constexpr size_t kMostRanges = 16;      // key ranges all tags' merges and leaves are cut into, at most

std::string dir_of(const std::string& path) {
    size_t s = path.rfind('/');
    return s == std::string::npos ? "." : path.substr(0, s ? s : 1);
}

void sync_dir(const std::string& path) {
    sys_sync_dir(dir_of(path));
}

// A file for the new contents of path, beside it so that the rename that puts it into place
// stays on one file system: created exclusively under a name nobody can foresee, and never
// through a link, so that whoever can write the game directory cannot make a pack run by root
// write anywhere else. It takes the mode, owner and group of the file it is to replace
// (like_fd); an owner or group it cannot keep is said, and the file is still made.
int create_beside(const std::string& path, int like_fd, std::string& tmp) {
    const sys_owner like = sys_owner_of_fd(like_fd);
    int fd = sys_create_temp_beside(path, like, &tmp);
    if (fd < 0) return -1;
    const sys_owner got = sys_owner_of_fd(fd);
    if (like.known && got.known && (got.uid != like.uid || got.gid != like.gid))
        warn("%s: the rebuilt file cannot keep owner %u and group %u (%s); it belongs to %u:%u",
             base_of(path).c_str(), unsigned(like.uid), unsigned(like.gid), strerror(EPERM),
             unsigned(got.uid), unsigned(got.gid));
    return fd;
}

bool large(const tb_table* t) { return t->count >= rebuild_threads_from; }

// Every tag's keys on their way into a new index: the tags' definitions, and their keys
// gathered (keygather.cpp), every tag's.
struct gathering : key_gathering {
    std::vector<build_tag> tags;
    int start(tb_table* t) {
        for (auto& g : t->tags)
            if (!g->usable)
                return fail(TB_ERR_UNSUPPORTED, "%s: tag %s (%s%s%s) cannot be rebuilt by this engine",
                            t->cdx_base.c_str(), g->name.c_str(), g->expr.c_str(),
                            g->forexpr.empty() ? "" : " FOR ", g->forexpr.c_str());
        for (auto& g : t->tags) {
            build_tag b;
            b.g = g.get(); b.rawhdr = g->rawhdr; b.klen = g->klen; b.fill = g->fill; b.name = g->name;
            tags.push_back(std::move(b));
        }
        begin(t, std::vector<bool>(t->tags.size(), true), rebuild_budget, dir_of(t->cdx_path));
        return 0;
    }
};

// The key ranges each tag's merge may be cut into: about one a core in all (four at the least),
// shared out by the bytes of the tags' keys, so that no tag is left to be the last one building.
std::vector<size_t> ranges_of(const gathering& keys) {
    const uint64_t cores = std::clamp<uint64_t>(std::thread::hardware_concurrency(), 4, kMostRanges);
    uint64_t all = 0;
    for (auto& s : keys.sorters) all += s ? s->run_bytes() : 0;
    std::vector<size_t> n;
    for (auto& s : keys.sorters) n.push_back(s && all ? size_t(std::max<uint64_t>(1, cores * s->run_bytes() / all)) : 1);
    return n;
}

// The new index, from the gathered keys, in a file beside the old one, synced; -1 on failure
// (the error recorded, nothing left behind). Once it is written, what the keys held (runs in
// memory and their files, batches, chunks) is let go of by spent, while the rest goes on.
int index_beside(tb_table* t, gathering& keys, std::string& tmp, uint64_t& size, beside& spent) {
    keys.close();
    // Each tag readies its merge on its own thread; the reason one failed is that thread's errno.
    std::vector<int> sort_err(keys.sorters.size(), 0);
    const std::vector<size_t> ranges = ranges_of(keys);
    each_in_parallel(keys.sorters.size(), [&](size_t i) {
        errno = 0;
        bool ready = false;
        if (int e = errno_thrown([&] { ready = keys.sorters[i]->finish(ranges[i]); })) errno = e;
        if (!ready) sort_err[i] = keys.sorters[i]->err ? keys.sorters[i]->err.load() : errno ? errno : EIO;
    });
    bool ok = keys.ok;
    errno = keys.err;
    for (int e : sort_err)
        if (e && ok) { ok = false; errno = e; }
    if (!ok) {
        fail(TB_ERR_WRITE, "%s: cannot sort the keys%s: %s", t->cdx_base.c_str(),
             errno == ENOMEM ? "" : " (their temporary file)", reason(errno).c_str());
        return -1;
    }
    errno = 0;
    int fd = create_beside(t->cdx_path, t->cfd, tmp);
    if (fd < 0) { fail(TB_ERR_WRITE, "%s: cannot create the rebuilt index beside it: %s", t->cdx_base.c_str(), reason(errno).c_str()); return -1; }
    std::vector<key_sorter*> src;
    for (auto& s : keys.sorters) src.push_back(s.get());
    errno = 0;
    size = write_index(fd, keys.tags, src, t->counter + 1, dir_of(t->cdx_path));
    const int write_err = errno;
    spent.run(large(t), [&keys] { keys.let_go(); });
    errno = write_err;
    if (size == 0 || !sys_sync_all(fd)) {
        const int err = errno;
        close(fd);
        sys_remove(tmp);
        fail(TB_ERR_WRITE, "%s: cannot write the rebuilt index: %s", t->cdx_base.c_str(), reason(err).c_str());
        return -1;
    }
    return fd;
}

// The open table takes the new index's descriptor; the old one's goes.
int adopt_index(tb_table* t, int fd, uint64_t size) {
    close(t->cfd);
    t->cfd = fd;
    drop_cache(t);
    t->cache_valid = false;
    t->cdx_size = size;
    return 0;
}

// --- Pack, step by step ---

int pack_allowed(tb_table* t) {
    if (!t->excl) return fail(TB_ERR_LOCK, "%s: a pack needs the table opened exclusively", t->dbf_base.c_str());
    if (int rc = tb_flush(t)) return rc;
    if (t->damaged || t->ro) return fail(TB_ERR_REFUSED, "%s: not packed: the table is damaged or read only", t->dbf_base.c_str());
    for (auto& g : t->tags)
        if (!g->usable) return fail(TB_ERR_UNSUPPORTED, "%s: tag %s cannot be rebuilt, the table is not packed", t->cdx_base.c_str(), g->name.c_str());
    return 0;
}

// The packed table's records, copied a piece at a time (on the key threads when there are
// any): each piece's kept records are read and closed up in its chunk, placed once the pieces
// before it have counted theirs, their keys taken under their new numbers, and written there.
struct piece_copy {
    tb_table* t = nullptr;
    int fd = -1;
    uint32_t run = 0;      // records a piece
    size_t pieces = 0;
    const std::vector<uint8_t>* head = nullptr;
    std::vector<uint64_t> at;   // where each piece's bytes go, and how many
    std::vector<size_t> len;
    std::mutex mu;
    std::condition_variable counted_cv;
    size_t counted = 0;    // pieces whose kept records are counted, from the first
    uint32_t kept = 0;     // kept records in those
    // The first piece that failed (the earliest in the table when several did), and why.
    bool failed = false;
    size_t failed_piece = SIZE_MAX;
    bool failed_read = false;
    int failed_err = 0;

    void failure(size_t p, bool read, int err) {
        std::lock_guard<std::mutex> g(mu);
        failed = true;
        if (p < failed_piece) { failed_piece = p; failed_read = read; failed_err = err ? err : EIO; }
        counted_cv.notify_all();
    }

    bool fill(size_t p, key_gathering::chunk& c) {
        const uint32_t r = 1 + uint32_t(p) * run;
        const uint32_t n = r <= t->count ? std::min(run, t->count - r + 1) : 0;
        const size_t lead = p == 0 ? t->hlen : 0;   // the header goes out with the first piece
        // No memory for the piece fails it like a read, and wakes whoever waits for it.
        if (int e = errno_thrown([&] { c.buf.resize(lead + size_t(n) * t->reclen + 1); })) {
            failure(p, true, e);
            return false;
        }
        uint8_t* recs = c.buf.data() + lead;
        if (!read_at(t->fd, recs, size_t(n) * t->reclen, t->hlen + uint64_t(r - 1) * t->reclen)) {
            failure(p, true, errno);
            return false;
        }
        if (lead) std::memcpy(c.buf.data(), head->data(), lead);
        // Each stretch of kept records moves down over the deleted ones before it.
        uint8_t* out = recs;
        for (uint32_t i = 0; i < n;) {
            if (recs[size_t(i) * t->reclen] == '*') { i++; continue; }
            uint32_t j = i + 1;
            while (j < n && recs[size_t(j) * t->reclen] != '*') j++;
            const size_t bytes = size_t(j - i) * t->reclen;
            if (out != recs + size_t(i) * t->reclen) std::memmove(out, recs + size_t(i) * t->reclen, bytes);
            out += bytes;
            i = j;
        }
        const uint32_t in_piece = uint32_t((out - recs) / t->reclen);
        if (p + 1 == pieces) *out++ = 0x1A;   // the end mark after the last
        c.recs = recs;
        c.count = in_piece;
        len[p] = size_t(out - c.buf.data());
        std::unique_lock<std::mutex> lk(mu);
        counted_cv.wait(lk, [&] { return counted == p || failed; });
        if (failed) return false;
        c.first = kept + 1;
        at[p] = p == 0 ? 0 : t->hlen + uint64_t(kept) * t->reclen;
        kept += in_piece;
        counted++;
        counted_cv.notify_all();
        return true;
    }

    bool write(size_t p, const key_gathering::chunk& c) {
        if (write_at(fd, c.buf.data(), len[p], at[p])) return true;
        failure(p, false, errno);
        return false;
    }
};

// The packed table beside the old one: the old header, the active records renumbered from 1,
// the end mark and the count; each kept record's keys go to keys under its new number. Held
// exclusively before it has its name, so that no other program can slip in a shared open
// between the rename and our lock. The caller syncs it (once), after building the index
// meanwhile. Returns its descriptor, or -1.
int copy_active(tb_table* t, gathering& keys, std::string& tmp, uint32_t& kept) {
    std::vector<uint8_t> head(t->hlen);
    if (!read_at(t->fd, head.data(), t->hlen, 0)) { fail(TB_ERR_READ, "%s: cannot read the header", t->dbf_base.c_str()); return -1; }
    errno = 0;
    int fd = create_beside(t->dbf_path, t->fd, tmp);
    if (fd < 0) { fail(TB_ERR_WRITE, "%s: cannot create the packed table beside it: %s", t->dbf_base.c_str(), reason(errno).c_str()); return -1; }
    bool ok = lock_range(fd, F_WRLCK, kLockShare, 1);
    piece_copy copy;
    copy.t = t;
    copy.fd = fd;
    copy.head = &head;
    copy.run = std::max<uint32_t>(1, uint32_t(pack_piece_bytes / t->reclen));
    copy.pieces = t->count == 0 ? 1 : (size_t(t->count) + copy.run - 1) / copy.run;
    copy.at.assign(copy.pieces, 0);
    copy.len.assign(copy.pieces, 0);
    if (!ok) copy.failure(0, false, errno);
    else keys.gather_pieces(copy.pieces, [&](size_t, size_t p, key_gathering::chunk& c) { return copy.fill(p, c); },
                            [&](size_t, size_t p, key_gathering::chunk& c) { return copy.write(p, c); });
    kept = copy.kept;
    uint8_t cnt[4];
    put32(cnt, kept);
    if (!copy.failed && !write_at(fd, cnt, 4, 4)) copy.failure(copy.pieces, false, errno);
    if (copy.failed) {
        close(fd);
        sys_remove(tmp);
        const int err = copy.failed_err;
        if (copy.failed_read)
            fail(TB_ERR_READ, "%s: cannot read records from %u: %s", t->dbf_base.c_str(),
                 1 + uint32_t(copy.failed_piece) * copy.run, reason(err).c_str());
        else
            fail(TB_ERR_WRITE, "%s: cannot write the packed table: %s", t->dbf_base.c_str(), reason(err).c_str());
        return -1;
    }
    return fd;
}

// The index is renamed first and the table last. A crash between the two leaves the old
// table whole, every record of it still there (the deleted ones too), with the packed
// table's index: its keys name the wrong records and miss the last ones, which the check
// reports and a reindex mends, and the pack can simply be run again. The index trades places
// with the new one (RENAME_EXCHANGE), so that a failed table rename can swap it back; a file
// system without the exchange gets a plain rename and no way back. On success the old index,
// swapped out, is gone and the directory synced.
int swap_into_place(tb_table* t, const std::string& tmp, const std::string& ctmp, bool with_index) {
    bool swapped = false, index_moved = false;
    if (with_index) {
        if (sys_exchange(ctmp, t->cdx_path)) swapped = index_moved = true;
        else if ((errno == EINVAL || errno == ENOSYS) && sys_rename(ctmp, t->cdx_path)) index_moved = true;
        else return fail(TB_ERR_WRITE, "%s: cannot put the rebuilt index into place: %s", t->cdx_base.c_str(), reason(errno).c_str());
    }
    if (!sys_rename(tmp, t->dbf_path)) {
        const int err = errno;
        if (index_moved && !(swapped && sys_exchange(ctmp, t->cdx_path))) {
            // The old index could not be put back: the old table now has the packed one's.
            t->damaged = true;
            return fail(TB_ERR_WRITE, "%s: cannot rename the packed table into place (%s), nor put the old index back: "
                        "the table is as it was, its index needs a reindex", t->dbf_base.c_str(), reason(err).c_str());
        }
        return fail(TB_ERR_WRITE, "%s: cannot rename the packed table into place: %s", t->dbf_base.c_str(), reason(err).c_str());
    }
    if (swapped) sys_remove(ctmp);
    sync_dir(t->dbf_path);
    return 0;
}

// Appends a power loss took part way: a count past the end of the file, and records whose
// deletion flag is neither ' ' nor '*' (never written: zeros, or the end mark of the append
// before). The table is made to end before those at its end; one that a later append left
// inside the table is marked deleted. Every record written stays.
int mend_count(tb_table* t) {
    uint32_t count = t->count;
    uint8_t flag = 0;
    auto unwritten = [&](uint32_t r) {
        return read_at(t->fd, &flag, 1, t->hlen + uint64_t(r - 1) * t->reclen) && flag != ' ' && flag != '*';
    };
    while (count > 0 && unwritten(count)) count--;
    const uint32_t held = t->count;
    if (t->count_beyond || count != held) {
        uint8_t eofb = 0x1A;
        if (!dbf_write_count(t, count) || !write_at(t->fd, &eofb, 1, t->hlen + uint64_t(count) * t->reclen))
            return fail(TB_ERR_WRITE, "%s: cannot write the record count: %s", t->dbf_base.c_str(), reason(errno).c_str());
        warn("%s: the record count is now %u: the file held %u records%s", t->dbf_base.c_str(), count, held,
             t->count_beyond ? ", fewer than its count said" : ", the last of them never written");
        t->count_beyond = 0;
        t->dbf_written = true;
    }
    for (uint32_t r = 1; r <= count; r++) {
        if (!unwritten(r)) continue;
        uint8_t star = '*';
        if (!write_at(t->fd, &star, 1, t->hlen + uint64_t(r - 1) * t->reclen))
            return fail(TB_ERR_WRITE, "%s: cannot mark record %u: %s", t->dbf_base.c_str(), r, reason(errno).c_str());
        warn("%s: record %u was never written (deletion flag byte %u); it is marked deleted", t->dbf_base.c_str(), r, flag);
        t->dbf_written = true;
    }
    return 0;
}

}  // namespace

int tb_reindex(tb_table* t) {
    if (tb_error() != 0 && !t->damaged) return TB_ERR_REFUSED;
    if (!t->excl) return fail(TB_ERR_LOCK, "%s: a reindex needs the table opened exclusively", t->dbf_base.c_str());
    if (t->ro) return fail(TB_ERR_WRITE, "%s: the table is open for reading only", t->dbf_base.c_str());
    if (int rc = mend_count(t)) return rc;
    if (t->cfd < 0) return 0;
    // The records the new index is built from reach the disk before it does.
    if (!t->damaged) { int rc = tb_sync(t); if (rc) return rc; }
    else if (!sys_sync_data(t->fd)) return fail(TB_ERR_WRITE, "%s: cannot flush to disk: %s", t->dbf_base.c_str(), reason(errno).c_str());
    gathering keys;
    beside spent;   // after keys: done with them before they go
    if (int rc = keys.start(t)) return rc;
    // The records are read straight into the chunks whose keys the threads take.
    const uint32_t run = std::max<uint32_t>(1, uint32_t(kCopyRun / t->reclen));
    for (uint32_t r = 1; r <= t->count; r += run) {
        const uint32_t n = std::min(run, t->count - r + 1);
        std::vector<uint8_t>& buf = keys.slot().buf;
        buf.resize(size_t(n) * t->reclen);
        if (!read_at(t->fd, buf.data(), buf.size(), t->hlen + uint64_t(r - 1) * t->reclen))
            return fail(TB_ERR_READ, "%s: cannot read records from %u: %s", t->dbf_base.c_str(), r, reason(errno).c_str());
        keys.publish(buf.data(), n, r);
    }
    std::string tmp;
    uint64_t size = 0;
    int fd = index_beside(t, keys, tmp, size, spent);
    if (fd < 0) return tb_error();
    if (!sys_rename(tmp, t->cdx_path)) {
        const int err = errno;
        close(fd);
        sys_remove(tmp);
        return fail(TB_ERR_WRITE, "%s: cannot put the rebuilt index into place: %s", t->cdx_base.c_str(), reason(err).c_str());
    }
    sync_dir(t->cdx_path);
    if (int rc = adopt_index(t, fd, size)) return rc;
    t->damaged = false;
    return tb_top(t);
}

int tb_needs_mend(tb_table* t) {
    dbf_refresh_count(t);
    return t->count_beyond ? 1 : 0;
}

int tb_mend(tb_table* t) {
    if (!tb_needs_mend(t)) return 0;
    return tb_reindex(t);
}

int tb_reindex_file(const char* name) {
    tb_table* t = tb_open_with(name, {.exclusive = 1, .read_only = 0, .auto_open = 1});
    if (!t) return TB_ERR_OPEN;
    if (t->cfd < 0) {
        int rc = fail(TB_ERR_REFUSED, "%s: the table has no index, there is nothing to rebuild", t->dbf_base.c_str());
        tb_close(t);
        return rc;
    }
    t->damaged = true;   // the trees are not trusted: nothing is written back from them
    t->changed = false;
    int rc = tb_reindex(t);
    tb_close(t);
    return rc;
}

int tb_pack(tb_table* t) {
    if (tb_error() != 0) return TB_ERR_REFUSED;
    if (int rc = pack_allowed(t)) return rc;
    dbf_refresh_count(t);
    const bool indexed = t->cfd >= 0;
    gathering keys;
    beside spent, writeback, old_table;   // after keys: done with them before they go
    if (indexed) if (int rc = keys.start(t)) return rc;
    std::string tmp, ctmp;
    uint32_t kept = 0;
    int nfd = copy_active(t, keys, tmp, kept);
    if (nfd < 0) return tb_error();
    // The packed table's pages start on their way to the disk while the index is built: the
    // start itself can take a while on a large table, so it has a thread of its own.
    writeback.run(true, [nfd] { sys_start_writeback(nfd); });
    uint64_t size = 0;
    int ncfd = indexed ? index_beside(t, keys, ctmp, size, spent) : -1;
    writeback.wait();
    // The packed table reaches the disk before either file takes its place.
    int rc = indexed && ncfd < 0 ? tb_error() : 0;
    if (rc == 0 && !sys_sync_all(nfd))
        rc = fail(TB_ERR_WRITE, "%s: cannot write the packed table: %s", t->dbf_base.c_str(), reason(errno).c_str());
    if (rc == 0) rc = swap_into_place(t, tmp, ctmp, indexed);
    if (rc != 0) {
        close(nfd);
        sys_remove(tmp);
        if (ncfd >= 0) {
            close(ncfd);
            // Beside the table now: the unused new index, or after a failed swap back the old
            // one, which the reindex the table now needs does not want either.
            sys_remove(ctmp);
        }
        return rc;
    }
    // The old table, renamed over, goes with its last descriptor: its pages and blocks are
    // let go of while the old index goes too.
    old_table.run(large(t), [fd = t->fd] { close(fd); });
    t->fd = nfd;
    t->count = kept;
    t->dbf_written = false;
    if (indexed) {
        if (int r = adopt_index(t, ncfd, size)) return r;
        t->cdx_written = false;
    }
    return tb_top(t);
}
