// Sorting a tag's keys in bounded memory, for rebuilding and checking an index: each key is held
// as its first eight bytes (one number, so that most comparisons are one) and the rest of it
// without its trailing pad bytes; batches are sorted into runs as they fill, runs are kept in
// memory while the budget lasts and spilled to an unnamed temporary file beside the table after
// that, and reading merges the runs. The order is that of the whole key's bytes and then the
// record number, whatever the runs, so the entries come out the same however they went in.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "tables/internal.h"

namespace tbi {

// Runs' bytes from which a merge has a thread of its own. (Tests lower it.)
size_t merge_thread_from = 4u << 20;

namespace {

// Read buffers of a merge's runs on disk: this much in all, and each within the bounds below.
constexpr size_t kMergeBuffers = 2 << 20, kRunBufferMost = 64 << 10, kRunBufferLeast = 4 << 10;
constexpr size_t kEntryHead = 13;         // prefix, record number, length of the rest
constexpr size_t kPiece = 256 << 10;      // a run goes to its file this much at a time

// The rests of two keys of one width, each without its trailing pad bytes: as the whole keys'
// bytes compare.
int cmp_rest(const uint8_t* a, size_t na, const uint8_t* b, size_t nb, uint8_t pad) {
    size_t i = 0;
    for (; i + 8 <= na && i + 8 <= nb; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
    for (; i < na && i < nb; i++)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    for (; i < na; i++)
        if (a[i] != pad) return a[i] < pad ? -1 : 1;
    for (; i < nb; i++)
        if (b[i] != pad) return pad < b[i] ? -1 : 1;
    return 0;
}

uint64_t load64(const uint8_t* p) { uint64_t v; memcpy(&v, p, 8); return v; }
uint32_t load32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return v; }

// Two entries of a run: prefix, then the rest, then the record number.
int cmp_entry(const uint8_t* a, const uint8_t* b, uint8_t pad) {
    const uint64_t pa = load64(a), pb = load64(b);
    if (pa != pb) return pa < pb ? -1 : 1;
    if (a[12] | b[12])
        if (int c = cmp_rest(a + kEntryHead, a[12], b + kEntryHead, b[12], pad)) return c;
    const uint32_t ra = load32(a + 8), rb = load32(b + 8);
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

}  // namespace

bool key_batch::add(const uint8_t* key, uint32_t recno) {
    const int L = s->klen;
    const size_t most_rest = L > 8 ? size_t(L - 8) : 0;
    if (ents.capacity() == 0) {
        // Sized once, so that the batch never grows past what it was given.
        const size_t per = sizeof(ent) + (most_rest ? 1 + most_rest / 2 : 0);
        const size_t n = std::max<size_t>(64, cap / per);
        ents.reserve(n);
        if (most_rest) tails.reserve(std::max(n * (1 + most_rest / 2), 1 + most_rest));
    }
    int held = L;
    while (held > 8 && key[held - 1] == s->pad) held--;
    const size_t rest = held > 8 ? size_t(held - 8) : 0;
    if ((ents.size() == ents.capacity() || (most_rest && tails.size() + 1 + rest > tails.capacity())) && !flush())
        return false;
    uint64_t pfx = 0;
    for (int i = 0; i < 8; i++) pfx = pfx << 8 | (i < L ? key[i] : 0);
    ents.push_back({pfx, uint32_t(tails.size()), recno});
    if (most_rest) {
        tails.push_back(uint8_t(rest));
        tails.insert(tails.end(), key + 8, key + 8 + rest);
    }
    return true;
}

namespace {

// Sorts a[0..n) by the bytes of pfx from byte d on, in place (an American flag sort: each
// entry swapped straight into its byte's bucket), small buckets by the whole order (less). pfx
// holds the key's eight bytes from 8 * word on: a bucket whose eight bytes are all alike has
// them set aside while it is sorted by the next eight, from its rests (tails), and put back.
template <class Less>
void flag_sort(key_batch::ent* a, size_t n, int d, int word, const key_batch& kb, const Less& less) {
    while (n > 1) {
        if (n <= 24) {
            for (size_t i = 1; i < n; i++)
                for (size_t j = i; j > 0 && less(a[j], a[j - 1]); j--) std::swap(a[j], a[j - 1]);
            return;
        }
        if (d == 8) {
            if (8 * (word + 1) >= kb.s->klen) {   // whole keys alike: record numbers decide
                std::sort(a, a + n, [](const key_batch::ent& x, const key_batch::ent& y) { return x.rec < y.rec; });
                return;
            }
            const uint64_t alike = a[0].pfx;
            const uint8_t* t = kb.tails.data();
            const size_t from = size_t(8 * word);
            for (size_t i = 0; i < n; i++) {
                const uint8_t* rest = t + a[i].tail + 1;
                const size_t len = t[a[i].tail];
                uint64_t v = 0;
                for (size_t k = from; k < from + 8; k++) v = v << 8 | (k < len ? rest[k] : kb.s->pad);
                a[i].pfx = v;
            }
            flag_sort(a, n, 0, word + 1, kb, less);
            for (size_t i = 0; i < n; i++) a[i].pfx = alike;
            return;
        }
        const int shift = 56 - 8 * d;
        auto byte = [shift](const key_batch::ent& e) { return size_t(e.pfx >> shift) & 0xFF; };
        size_t count[256] = {0};
        for (size_t i = 0; i < n; i++) count[byte(a[i])]++;
        if (count[byte(a[0])] == n) {   // a byte every entry shares costs one counting pass
            d++;
            continue;
        }
        size_t next[256], end[256];
        for (size_t b = 0, at = 0; b < 256; b++) {
            next[b] = at;
            at += count[b];
            end[b] = at;
        }
        for (size_t b = 0; b < 256; b++)
            while (next[b] < end[b]) {
                key_batch::ent e = a[next[b]];
                for (size_t eb = byte(e); eb != b; eb = byte(e)) std::swap(e, a[next[eb]++]);
                a[next[b]++] = e;
            }
        for (size_t b = 0, at = 0; b < 256; at += count[b], b++)
            if (count[b] > 1) flag_sort(a + at, count[b], d + 1, word, kb, less);
        return;
    }
}

}  // namespace

bool key_batch::flush() {
    if (ents.empty()) return true;
    const uint8_t* t = tails.data();
    const uint8_t pad = s->pad;
    const bool rests = s->klen > 8;
    flag_sort(ents.data(), ents.size(), 0, 0, *this, [t, pad, rests](const ent& a, const ent& b) {
        if (a.pfx != b.pfx) return a.pfx < b.pfx;
        if (rests)
            if (int c = cmp_rest(t + a.tail + 1, t[a.tail], t + b.tail + 1, t[b.tail], pad)) return c < 0;
        return a.rec < b.rec;
    });
    const bool ok = s->keep_run(ents, tails);
    ents.clear();
    tails.clear();
    return ok;
}

bool key_sorter::open_spill() {
    if (fd >= 0) return true;
    // A check may read a table in a directory it cannot write: the system's temporary
    // directory is the last resort.
    const char* env = getenv("TMPDIR");
    for (const std::string& d : {dir, std::string(env && *env ? env : "/tmp")}) {
        fd = scratch_file(d);
        if (fd >= 0) return true;
    }
    return false;
}

void key_sorter::init(int key_len, size_t budget, const std::string& in_dir, uint8_t pad_byte) {
    klen = key_len;
    width = size_t(key_len) + 4;
    pad = pad_byte;
    dir = in_dir.empty() ? "." : in_dir;
    own.s = this;
    own.cap = budget / 2;
    held_limit = budget - budget / 2;
    out.assign(width, 0);
}

void key_sorter::share_memory(std::atomic<size_t>* shared, size_t limit) {
    held = shared;
    held_limit = limit;
}

key_sorter::~key_sorter() {
    if (merger.joinable()) {
        {
            std::lock_guard<std::mutex> g(qmu);
            stop = true;
        }
        qcv.notify_all();
        merger.join();
    }
    size_t mine = 0;
    for (const run& r : runs) mine += r.mem.size();
    held->fetch_sub(mine);
    if (fd >= 0) close(fd);
}

// A sorted batch becomes a run: in memory while the budget allows, else at the end of the file.
bool key_sorter::keep_run(const std::vector<key_batch::ent>& ents, const std::vector<uint8_t>& tails) {
    size_t size = 0;
    for (const key_batch::ent& e : ents) size += kEntryHead + (klen > 8 ? tails[e.tail] : 0);
    auto pack = [&](const key_batch::ent& e, uint8_t* p) {
        memcpy(p, &e.pfx, 8);
        memcpy(p + 8, &e.rec, 4);
        const size_t n = klen > 8 ? tails[e.tail] : 0;
        p[12] = uint8_t(n);
        if (n) memcpy(p + kEntryHead, tails.data() + e.tail + 1, n);
        return kEntryHead + n;
    };
    run r;
    uint64_t off = 0;
    for (size_t i = 0; i < ents.size(); i++) {
        if (i % kMark == 0) {
            uint8_t one[kEntryHead + 256];
            const size_t n = pack(ents[i], one);
            r.mark_at.push_back(off);
            r.mark_pos.push_back(uint32_t(r.marks.size()));
            r.marks.insert(r.marks.end(), one, one + n);
        }
        off += kEntryHead + (klen > 8 ? tails[ents[i].tail] : 0);
    }
    if (held->fetch_add(size) + size <= held_limit) {
        r.mem.resize(size);
        uint8_t* p = r.mem.data();
        for (const key_batch::ent& e : ents) p += pack(e, p);
        r.bytes = size;
        std::lock_guard<std::mutex> g(mu);
        runs.push_back(std::move(r));
        return true;
    }
    held->fetch_sub(size);
    {
        std::lock_guard<std::mutex> g(mu);
        if (!open_spill()) {
            int e = 0;
            err.compare_exchange_strong(e, errno ? errno : EIO);
            failed = true;
            return false;
        }
        r.at = spilled;
        spilled += size;
    }
    // Written outside the lock: every run has its own stretch of the file.
    std::vector<uint8_t> piece(std::min<size_t>(size, kPiece));
    uint64_t at = r.at;
    size_t used = 0;
    for (size_t i = 0; i < ents.size(); i++) {
        used += pack(ents[i], piece.data() + used);
        if (piece.size() - used < kEntryHead + 256 || i + 1 == ents.size()) {
            if (!write_at(fd, piece.data(), used, at)) {
                int e = 0;
                err.compare_exchange_strong(e, errno ? errno : EIO);
                failed = true;
                return false;
            }
            at += used;
            used = 0;
        }
    }
    r.bytes = size;
    std::lock_guard<std::mutex> g(mu);
    runs.push_back(std::move(r));
    return true;
}

bool key_sorter::add(const uint8_t* key, uint32_t recno) {
    if (failed) return false;
    total++;
    return own.add(key, recno);
}

// The part of a run on disk that its cursor has not reached yet, after what it still holds.
bool key_sorter::refill(cursor& c) {
    const size_t keep = size_t(c.end - c.p);
    memmove(c.buf.data(), c.p, keep);
    const size_t k = size_t(std::min<uint64_t>(c.left, c.buf.size() - keep));
    if (k && !read_at(fd, c.buf.data() + keep, k, c.at)) {
        int e = 0;
        err.compare_exchange_strong(e, errno ? errno : EIO);
        failed = true;
        return false;
    }
    c.at += k;
    c.left -= k;
    c.p = c.buf.data();
    c.end = c.p + keep + k;
    return true;
}

// The head of a run's cursor as the merge's heap holds it: the key's first sixteen bytes as two
// numbers, so that most comparisons read no entry.
key_sorter::head key_sorter::head_of(const merge_state& m, uint32_t r) const {
    const uint8_t* e = m.cursors[r].p;
    uint64_t second = 0;
    if (klen > 8) {
        const size_t n = e[12];
        for (size_t k = 0; k < 8; k++) second = second << 8 | (k < n ? e[kEntryHead + k] : pad);
    }
    return {load64(e), second, r};
}

bool key_sorter::before(const merge_state& m, const head& a, const head& b) const {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return cmp_entry(m.cursors[a.run].p, m.cursors[b.run].p, pad) < 0;
}

bool key_sorter::ahead(const merge_state& m, uint32_t a, uint32_t b) const {
    const head& x = m.heads[a];
    const head& y = m.heads[b];
    if (x.gone || y.gone) return !x.gone;
    return before(m, x, y);
}

void key_sorter::play(merge_state& m) const {
    const size_t n = m.cursors.size();
    m.heads.clear();
    for (size_t r = 0; r < n; r++) m.heads.push_back(head_of(m, uint32_t(r)));
    m.tree.assign(std::max<size_t>(n, 1), 0);
    if (n == 0) return;
    std::vector<uint32_t> won(2 * n);   // the winner at each node
    for (size_t r = 0; r < n; r++) won[n + r] = uint32_t(r);
    for (size_t i = n - 1; i >= 1; i--) {
        const uint32_t a = won[2 * i], b = won[2 * i + 1];
        const bool a_wins = ahead(m, a, b);
        won[i] = a_wins ? a : b;
        m.tree[i] = a_wins ? b : a;
    }
    m.tree[0] = won[1];
}

// The offset in run r of its first entry not below key (the run's size when there is none).
uint64_t key_sorter::first_not_below(const run& r, const uint8_t* key) {
    // The last mark below key: the entry sought is within the kMark entries after it.
    size_t lo = 0, hi = r.mark_at.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (cmp_entry(r.marks.data() + r.mark_pos[mid], key, pad) < 0) lo = mid + 1;
        else hi = mid;
    }
    if (lo == 0) return 0;
    const uint64_t from = r.mark_at[lo - 1];
    const size_t most = kEntryHead + (klen > 8 ? size_t(klen - 8) : 0);
    const size_t span = size_t(std::min<uint64_t>((kMark + 1) * most, r.bytes - from));
    std::vector<uint8_t> window;
    const uint8_t* w;
    if (!r.mem.empty()) {
        w = r.mem.data() + from;
    } else {
        window.resize(span);
        if (!read_at(fd, window.data(), span, r.at + from)) {
            int e = 0;
            err.compare_exchange_strong(e, errno ? errno : EIO);
            failed = true;
            return r.bytes;
        }
        w = window.data();
    }
    size_t at = 0;
    while (at + kEntryHead <= span && at + entry_size(w + at) <= span && cmp_entry(w + at, key, pad) < 0)
        at += entry_size(w + at);
    return from + at;
}

uint64_t key_sorter::run_bytes() const {
    uint64_t bytes = 0;
    for (const run& r : runs) bytes += r.bytes;
    return bytes;
}

bool key_sorter::finish(size_t most_parts) {
    if (failed || !own.flush()) return false;
    own.ents = {};
    own.tails = {};
    const uint64_t bytes = run_bytes();
    // Where a large merge is cut: keys spread evenly through every run's marks, into ranges of
    // a thread's worth of keys at the least.
    const size_t want = size_t(std::min<uint64_t>(most_parts, merge_thread_from ? bytes / merge_thread_from : most_parts));
    std::vector<const uint8_t*> cuts;
    if (want > 1 && runs.size() > 1) {
        std::vector<const uint8_t*> marks;
        for (const run& r : runs)
            for (uint32_t at : r.mark_pos) marks.push_back(r.marks.data() + at);
        // Four marks a range at the least, so that no range is left empty.
        const size_t n = std::min(want, marks.size() / 4);
        if (n > 1) {
            std::sort(marks.begin(), marks.end(), [this](const uint8_t* a, const uint8_t* b) { return cmp_entry(a, b, pad) < 0; });
            for (size_t k = 1; k < n; k++) cuts.push_back(marks[k * marks.size() / n]);
        }
    }
    const size_t n_parts = cuts.size() + 1;
    const size_t per_run = std::clamp(kMergeBuffers / std::max<size_t>(runs.size() * n_parts, 1), kRunBufferLeast, kRunBufferMost);
    parts.assign(n_parts, merge_state{});
    reading = 0;
    for (const run& r : runs) {
        std::vector<uint64_t> bounds{0};
        for (const uint8_t* c : cuts) bounds.push_back(std::max(bounds.back(), first_not_below(r, c)));
        bounds.push_back(r.bytes);
        if (failed) return false;
        for (size_t k = 0; k < n_parts; k++) {
            if (bounds[k] >= bounds[k + 1]) continue;
            merge_state& m = parts[k];
            m.cursors.emplace_back();
            cursor& c = m.cursors.back();
            if (!r.mem.empty()) {
                c.p = r.mem.data() + bounds[k];
                c.end = r.mem.data() + bounds[k + 1];
            } else {
                c.buf.resize(size_t(std::min<uint64_t>(per_run, bounds[k + 1] - bounds[k])));
                c.at = r.at + bounds[k];
                c.left = bounds[k + 1] - bounds[k];
                c.p = c.end = c.buf.data();
                if (!refill(c)) return false;
            }
        }
    }
    for (merge_state& m : parts) play(m);
    // One large merge runs on a thread of its own, a few blocks ahead of whoever reads it, so
    // that the reader's own work (laying out leaves) and the merge overlap.
    if (n_parts == 1 && runs.size() > 1 && bytes >= merge_thread_from) {
        for (block& b : blocks) b.e.resize(kBlock * width);
        try {
            merger = std::thread(&key_sorter::pipe, this);
            piped = true;
        } catch (const std::system_error&) {
        }
    }
    return true;
}

void key_sorter::pipe() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(qmu);
            qcv.wait(lk, [&] { return produced - consumed < kBlocks || stop; });
            if (stop) return;
        }
        block& b = blocks[produced % kBlocks];
        b.n = 0;
        while (b.n < kBlock) {
            if (!merge_next(parts[0], b.e.data() + b.n * width)) break;
            b.n++;
        }
        const bool end = b.n < kBlock;
        {
            std::lock_guard<std::mutex> g(qmu);
            if (b.n) produced++;
            if (end) merged = true;
        }
        qcv.notify_all();
        if (end) return;
    }
}

const uint8_t* key_sorter::next() {
    if (!piped) {
        for (; reading < parts.size(); reading++)
            if (const uint8_t* e = merge_next(parts[reading], out.data())) return e;
            else if (failed) return nullptr;
        return nullptr;
    }
    if (have && pos < blocks[consumed % kBlocks].n) return blocks[consumed % kBlocks].e.data() + pos++ * width;
    std::unique_lock<std::mutex> lk(qmu);
    if (have) {
        consumed++;
        have = false;
        qcv.notify_all();
    }
    qcv.wait(lk, [&] { return produced > consumed || merged; });
    if (produced == consumed) return nullptr;
    have = true;
    pos = 0;
    return blocks[consumed % kBlocks].e.data() + pos++ * width;
}

const uint8_t* key_sorter::merge_next(merge_state& m, uint8_t* whole) {
    if (failed) return nullptr;
    const size_t most = kEntryHead + (klen > 8 ? size_t(klen - 8) : 0);
    if (m.last >= 0) {
        // The entry handed out last was the least: its run steps on.
        cursor& c = m.cursors[size_t(m.last)];
        c.p += entry_size(c.p);
        if (c.left && size_t(c.end - c.p) < most && !refill(c)) return nullptr;
        const uint32_t r = uint32_t(m.last);
        if (c.p == c.end) m.heads[r].gone = true;
        else m.heads[r] = head_of(m, r);
        // Its new head plays the matches on its way up; the winner of each goes on.
        uint32_t on = r;
        for (size_t i = (m.cursors.size() + r) / 2; i >= 1; i /= 2)
            if (ahead(m, m.tree[i], on)) std::swap(m.tree[i], on);
        m.tree[0] = on;
        m.last = -1;
    }
    if (m.cursors.empty() || m.heads[m.tree[0]].gone) return nullptr;
    m.last = int(m.tree[0]);
    const uint8_t* e = m.cursors[size_t(m.last)].p;
    // The whole entry again: the prefix's bytes, the rest, pad bytes, the record number.
    const uint64_t pfx = load64(e);
    for (int i = 0; i < std::min(klen, 8); i++) whole[i] = uint8_t(pfx >> (56 - 8 * i));
    if (klen > 8) {
        memcpy(whole + 8, e + kEntryHead, e[12]);
        memset(whole + 8 + e[12], pad, size_t(klen - 8 - e[12]));
    }
    put32be(whole + klen, load32(e + 8));
    return whole;
}

}  // namespace tbi
