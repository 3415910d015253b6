// Building index files whole, for create, reindex and pack: each tag's entries arrive sorted
// (keysort.cpp) and are laid out bottom-up as they come: leaves filled left to right and written
// as each one fills, their greatest entries kept in a spool (memory, then an unnamed file), then
// each interior level made from the spool of the level below. Memory stays the same however
// many keys a tag has; every page is written once, in file order, through one large buffer.
//
// Layout of a built file: 0x000 directory header, 0x400 directory leaf, then per tag its
// 1024-byte header followed by its leaves and then its interior levels, lowest first.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

#include "sys/sys.h"
#include "tables/internal.h"

namespace tbi {

extern size_t rebuild_budget;

namespace {

constexpr int kSlack = 61;
constexpr size_t kWriteBuffer = 1 << 20;
constexpr uint64_t kSendOn = 8u << 20;   // bytes written between two starts of the writeback

// Pages appended in file order, written out a megabyte at a time.
struct page_writer {
    int fd = -1;
    uint64_t base = 0;                     // file offset of buf[0]
    std::vector<uint8_t> buf;
    bool ok = true;
    int err = 0;                           // why the write that failed did
    size_t limit = kWriteBuffer;           // bytes held before a write
    // The index's own writer sends its pages on to the device every few megabytes as it goes,
    // so that the sync at the end waits for the last of them rather than for the whole file.
    bool send_on = false;
    uint64_t sent = 0;
    uint64_t next() const { return base + buf.size(); }
    void append(const uint8_t* p, size_t n) {
        buf.insert(buf.end(), p, p + n);
        if (buf.size() >= limit) flush();
    }
    void zeros(size_t n) { buf.resize(buf.size() + n, 0); }
    void flush() {
        if (ok && !buf.empty() && !(ok = write_at(fd, buf.data(), buf.size(), base))) err = errno ? errno : EIO;
        base += buf.size();
        buf.clear();
        if (ok && send_on && base - sent >= kSendOn) {
            sys_start_writeback(fd);
            sent = base;
        }
    }
};

// Interior entries of one level, as they are written in a page (key, recno and child offset,
// both big-endian), kept in order: in memory up to a megabyte, then in an unnamed file.
struct spool {
    std::string dir;
    int fd = -1;
    uint64_t in_file = 0, read_at_off = 0;
    std::vector<uint8_t> mem;
    size_t mem_pos = 0;
    bool ok = true;
    size_t limit = std::min(kWriteBuffer, rebuild_budget);   // bytes held before a spill
    explicit spool(const std::string& d) : dir(d) {}
    ~spool() { if (fd >= 0) close(fd); }
    spool(const spool&) = delete;
    void put(const uint8_t* p, size_t n) {
        mem.insert(mem.end(), p, p + n);
        if (mem.size() >= limit) spill();
    }
    void spill() {
        if (fd < 0) {
            fd = scratch_file(dir);
        }
        if (fd < 0 || !write_at(fd, mem.data(), mem.size(), in_file)) ok = false;
        in_file += mem.size();
        mem.clear();
    }
    // Reading back, after the last put: the file first, then what is still in memory.
    void rewind() {
        if (fd >= 0) spill();
        read_at_off = 0;
        mem_pos = 0;
    }
    bool get(uint8_t* out, size_t n) {
        if (fd < 0) {
            if (mem_pos + n > mem.size()) return false;
            memcpy(out, mem.data() + mem_pos, n);
            mem_pos += n;
            return true;
        }
        if (mem_pos + n > mem.size()) {
            if (read_at_off >= in_file) return false;
            size_t k = size_t(std::min<uint64_t>(in_file - read_at_off, kWriteBuffer / n * n));
            mem.resize(k);
            if (!read_at(fd, mem.data(), k, read_at_off)) { ok = false; return false; }
            read_at_off += k;
            mem_pos = 0;
        }
        memcpy(out, mem.data() + mem_pos, n);
        mem_pos += n;
        return true;
    }
};

// Built leaves keep an eighth of the page free, so that the first changes after a rebuild land
// without splitting.
constexpr int kLeafLimit = int(kPage) - kSlack;
constexpr size_t kApartBuffer = 64 << 10;   // write buffer and spool of a range laid out apart

// One range of a tag's keys (a part of its sorter's merge) laid out into leaves on a thread of
// its own, in an unnamed file, as if the range began a leaf: each leaf's links are left unset,
// and its last entry (key and record number) is kept in seps, in order.
struct leaves_apart {
    int fd = -1;
    uint64_t count = 0;
    std::unique_ptr<spool> seps;
    bool ok = true;
    int err = 0;   // why not, met on its own thread
    ~leaves_apart() { if (fd >= 0) close(fd); }
};

void lay_apart_here(leaves_apart& out, key_sorter* src, size_t part, int L, uint8_t fill, const std::string& dir) {
    out.seps = std::make_unique<spool>(dir);
    out.seps->limit = kApartBuffer;
    out.fd = scratch_file(dir);
    if (out.fd < 0) { out.ok = false; out.err = errno ? errno : EIO; return; }
    page_writer pw;
    pw.fd = out.fd;
    pw.limit = kApartBuffer;
    auto lb = std::make_unique<leaf_builder>();
    lb->L = L;
    lb->fill = fill;
    lb->reset();
    std::vector<uint8_t> whole(size_t(L) + 4), sep(size_t(L) + 4);
    auto done = [&] {
        lb->finish(2, kNone, kNone);
        pw.append(lb->page, kPage);
        memcpy(sep.data(), lb->prev, size_t(L));
        put32be(sep.data() + L, lb->last_rec);
        out.seps->put(sep.data(), sep.size());
        out.count++;
        lb->reset();
    };
    while (const uint8_t* e = src->next_in(part, whole.data())) {
        const uint32_t r = get32be(e + L);
        if (!lb->add(e, r, kLeafLimit)) {
            done();
            lb->add(e, r, kLeafLimit);
        }
    }
    if (lb->n) done();
    pw.flush();
    out.seps->rewind();
    out.ok = pw.ok && out.seps->ok && !src->failed;
    if (!out.ok) out.err = !pw.ok ? pw.err : src->failed && src->err ? src->err.load() : errno ? errno : EIO;
}

// On a thread of its own: what it throws (memory not to be had) fails the range like a write.
void lay_apart(leaves_apart& out, key_sorter* src, size_t part, int L, uint8_t fill, const std::string& dir) {
    if (int e = errno_thrown([&] { lay_apart_here(out, src, part, L, fill, dir); })) {
        out.ok = false;
        out.err = e;
    }
}

// A tag's leaves when its sorter's merge is cut into ranges: every range but the first is laid
// out apart on a thread of its own while the first is laid out here (add), then each range's
// leaves are taken in turn. The leaves here go on through a range's first entries, entry by
// entry, until the leaf they begin starts where one of the range's own does; from there the
// range's leaves are the same as those laid out here would be (a leaf is made from its first
// entry on alone), and are taken as they are (take), the last one's entries going on into the
// next range. So the file is the same, page for page, as one laid out from a single merge.
template <class Add, class Finish, class Take>
bool leaves_by_parts(key_sorter* src, int L, uint8_t fill, const std::string& dir, leaf_builder& lb,
                     Add add, Finish finish, Take take) {
    const size_t parts = src->part_count();
    std::vector<leaves_apart> apart(parts);
    // Every range's thread is waited for, whatever becomes of the join.
    std::vector<beside> threads(parts);
    for (size_t k = 1; k < parts; k++)
        threads[k].run(true, [&apart, src, k, L, fill, &dir] { lay_apart(apart[k], src, k, L, fill, dir); });
    std::vector<uint8_t> whole(size_t(L) + 4);
    while (const uint8_t* e = src->next_in(0, whole.data())) add(e, get32be(e + L));
    bool ok = !src->failed;
    std::vector<uint8_t> buf(kApartBuffer), last(size_t(L) + 4);
    leaf_reader rd;
    std::string why;
    for (size_t k = 1; k < parts && ok; k++) {
        // Each range is taken as soon as it is laid out, while the later ones still are.
        threads[k].wait();
        leaves_apart& a = apart[k];
        ok = a.ok && !src->failed;
        if (!a.ok) errno = a.err;   // the range's thread's reason is the tag's
        bool same = false;   // a leaf here began where one of the range's did
        for (uint64_t j = 0; ok && j < a.count;) {
            const size_t pages = size_t(std::min<uint64_t>(a.count - j, buf.size() / kPage));
            if (!read_at(a.fd, buf.data(), pages * kPage, j * kPage)) { ok = false; break; }
            for (size_t q = 0; ok && q < pages; q++, j++) {
                uint8_t* page = buf.data() + q * kPage;
                if (!a.seps->get(last.data(), last.size())) { ok = false; break; }
                if (same && j + 1 < a.count) {
                    take(page, last.data());
                    continue;
                }
                if (!rd.start(page, L, fill, why) || rd.n == 0 || !rd.next(why)) { ok = false; break; }
                bool first_in = false;   // the leaf's first entry is in the leaf here
                if (!same) {
                    // The range's leaf j begins a leaf here too when its first entry does not
                    // fit the leaf being filled (or that leaf is empty).
                    if (lb.n == 0) {
                        same = true;
                    } else if (!lb.add(rd.key, rd.rec, kLeafLimit)) {
                        finish(false);
                        same = true;
                    } else {
                        first_in = true;
                    }
                    if (same && j + 1 < a.count) {
                        take(page, last.data());
                        continue;
                    }
                }
                // The first entry's shared bytes are counted against the key before it here; each
                // later one follows the entry it followed in the range's leaf, so its counts hold.
                if (!first_in) add(rd.key, rd.rec);
                while (ok && rd.i < rd.n) {
                    if (!rd.next(why)) ok = false;
                    else add(rd.key, rd.rec, rd.dup, rd.trail);
                }
            }
        }
    }
    return ok;
}

// One tag's tree from its sorted entries (src nullptr: an empty tag); returns the root's offset.
uint32_t stream_tree(page_writer& pw, key_sorter* src, int L, uint8_t fill, const std::string& dir, bool& ok) {
    const size_t E = size_t(L) + 8;
    auto up = std::make_unique<spool>(dir);
    std::vector<uint8_t> sep(E);
    uint8_t page[kPage];

    auto lb = std::make_unique<leaf_builder>();
    lb->L = L;
    lb->fill = fill;
    lb->reset();
    const uint32_t first = uint32_t(pw.next());
    uint32_t off = first;
    uint64_t leaves = 0;
    auto finish_leaf = [&](bool last) {
        lb->finish(last && leaves == 0 ? 3 : 2, leaves ? off - kPage : kNone, last ? kNone : off + kPage);
        pw.append(lb->page, kPage);
        if (lb->n) {
            memcpy(sep.data(), lb->prev, size_t(L));
            put32be(sep.data() + L, lb->last_rec);
            put32be(sep.data() + L + 4, off);
            up->put(sep.data(), E);
        }
        leaves++;
        off += kPage;
        lb->reset();
    };
    // An entry, with its counts when they are known (dup below zero: not known).
    auto add = [&](const uint8_t* key, uint32_t r, int dup = -1, int trail = 0) {
        if (!(dup < 0 ? lb->add(key, r, kLeafLimit) : lb->add_coded(key, r, dup, trail, kLeafLimit))) {
            finish_leaf(false);
            lb->add(key, r, kLeafLimit);
        }
    };
    if (src && src->part_count() > 1) {
        ok = leaves_by_parts(src, L, fill, dir, *lb, add, finish_leaf, [&](uint8_t* page, const uint8_t* last) {
            // A leaf laid out apart that begins where the next leaf here would: it is that leaf.
            put32(page + 4, leaves ? off - kPage : kNone);
            put32(page + 8, off + kPage);
            pw.append(page, kPage);
            memcpy(sep.data(), last, size_t(L) + 4);
            put32be(sep.data() + L + 4, off);
            up->put(sep.data(), E);
            leaves++;
            off += kPage;
        }) && ok;
    } else {
        while (const uint8_t* e = src ? src->next() : nullptr) add(e, get32be(e + L));
    }
    if (src && src->failed) ok = false;
    finish_leaf(true);
    if (leaves == 1) return first;

    // Interior levels, each from the spool of the level below, until one page holds the level.
    const uint64_t cap = uint64_t(interior_cap(L));
    uint64_t count = leaves;
    uint32_t root = kNone;
    while (count > 1) {
        auto next = std::make_unique<spool>(dir);
        up->rewind();
        const uint64_t groups = (count + cap - 1) / cap;
        const uint32_t level = uint32_t(pw.next());
        for (uint64_t gi = 0; gi < groups; gi++) {
            const uint32_t at = level + uint32_t(gi) * kPage;
            const int k = int(std::min(cap, count - gi * cap));
            memset(page, 0, kPage);
            put16(page, groups == 1 ? 1 : 0);
            put16(page + 2, uint16_t(k));
            put32(page + 4, gi ? at - kPage : kNone);
            put32(page + 8, gi + 1 < groups ? at + kPage : kNone);
            for (int i = 0; i < k; i++)
                if (!up->get(page + 12 + size_t(i) * E, E)) ok = false;
            memcpy(sep.data(), page + 12 + size_t(k - 1) * E, E);
            put32be(sep.data() + L + 4, at);
            next->put(sep.data(), E);
            pw.append(page, kPage);
            root = at;
        }
        if (!up->ok || !next->ok) ok = false;
        up = std::move(next);
        count = groups;
    }
    return root;
}

std::vector<uint8_t> directory_header(uint32_t counter) {
    std::vector<uint8_t> h(1024, 0);
    put32(h.data(), 1024);
    put32be(h.data() + 8, counter);
    put16(h.data() + 12, 10);
    h[14] = 0xE0;
    h[15] = 1;
    put16(h.data() + 504, 1); put16(h.data() + 506, 1); put16(h.data() + 508, 0); put16(h.data() + 510, 1);
    return h;
}


// A tag's tree laid out on a thread of its own, in an unnamed file of its own, as if it began
// at offset 0: its page offsets are made right when it is copied into the index (relocate).
struct tree_apart {
    int fd = -1;
    uint64_t size = 0;
    uint32_t root = kNone;
    bool ok = true;
    int err = 0;   // why not, met on its own thread
    ~tree_apart() { if (fd >= 0) close(fd); }
};

void build_apart_here(tree_apart& out, key_sorter* src, int L, uint8_t fill, const std::string& dir) {
    out.fd = scratch_file(dir);
    if (out.fd < 0) { out.ok = false; out.err = errno ? errno : EIO; return; }
    page_writer pw;
    pw.fd = out.fd;
    errno = 0;
    out.root = stream_tree(pw, src, L, fill, dir, out.ok);
    pw.flush();
    out.ok = out.ok && pw.ok;
    if (!out.ok) out.err = !pw.ok ? pw.err : src && src->failed && src->err ? src->err.load() : errno ? errno : EIO;
    out.size = pw.next();
}

// On a thread of its own: what it throws (memory not to be had) fails the tree like a write.
void build_apart(tree_apart& out, key_sorter* src, int L, uint8_t fill, const std::string& dir) {
    if (int e = errno_thrown([&] { build_apart_here(out, src, L, fill, dir); })) {
        out.ok = false;
        out.err = e;
    }
}

uint32_t moved(uint32_t off, uint32_t by) { return off == kNone ? kNone : off + by; }

// Copies a tree built apart into pw, every page's links and an interior page's children moved
// by the offset the tree lands at.
bool relocate(page_writer& pw, const tree_apart& t, int L) {
    const uint32_t by = uint32_t(pw.next());
    const size_t E = size_t(L) + 8;
    std::vector<uint8_t> buf(kWriteBuffer);
    for (uint64_t at = 0; at < t.size;) {
        const size_t n = size_t(std::min<uint64_t>(buf.size(), t.size - at));
        if (!read_at(t.fd, buf.data(), n, at)) return false;
        for (size_t p = 0; p + kPage <= n; p += kPage) {
            uint8_t* page = buf.data() + p;
            put32(page + 4, moved(get32(page + 4), by));
            put32(page + 8, moved(get32(page + 8), by));
            if (get16(page) & 2) continue;
            const int k = get16(page + 2);
            for (int i = 0; i < k && 12 + size_t(i + 1) * E <= kPage; i++) {
                uint8_t* child = page + 12 + size_t(i) * E + size_t(L) + 4;
                put32be(child, get32be(child) + by);
            }
        }
        pw.append(buf.data(), n);
        at += n;
    }
    return pw.ok;
}

}  // namespace

uint64_t write_index(int fd, std::vector<build_tag>& tags, std::vector<key_sorter*>& sources,
                     uint32_t counter, const std::string& dir) {
    page_writer pw;
    pw.fd = fd;
    pw.send_on = true;
    pw.zeros(1024 + kPage);   // the header and the directory, written last
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> headers;
    std::vector<std::pair<std::string, uint32_t>> names;
    bool ok = true;
    int why = 0;   // the first failure's reason, on whichever thread it was met
    const std::string in = dir.empty() ? "." : dir;
    // Every tag but the first is laid out at once on a thread of its own, into a file apart; the
    // first goes straight into the index meanwhile, and the others follow it, each moved into
    // place as soon as it is laid out, while the later ones may still be. The file is the same,
    // page for page, as the one laid out tag after tag.
    std::vector<std::unique_ptr<tree_apart>> apart(tags.size());
    std::vector<std::thread> threads(tags.size());   // tag i's on threads[i]
    for (size_t i = 1; i < tags.size(); i++) {
        apart[i] = std::make_unique<tree_apart>();
        key_sorter* src = i < sources.size() ? sources[i] : nullptr;
        try {
            threads[i] = std::thread(build_apart, std::ref(*apart[i]), src, tags[i].klen, tags[i].fill, in);
        } catch (const std::system_error&) {
            apart[i].reset();   // no thread to be had: laid out in turn below
        }
    }
    for (size_t i = 0; i < tags.size(); i++) {
        if (threads[i].joinable()) threads[i].join();
        build_tag& b = tags[i];
        const uint32_t hdr = uint32_t(pw.next());
        pw.zeros(1024);
        uint32_t root;
        const bool was_ok = ok;
        errno = 0;
        if (apart[i]) {
            const uint32_t at = uint32_t(pw.next());
            ok = ok && apart[i]->ok && relocate(pw, *apart[i], b.klen);
            if (was_ok && !apart[i]->ok) errno = apart[i]->err;
            root = moved(apart[i]->root, at);
            apart[i].reset();
        } else {
            root = stream_tree(pw, i < sources.size() ? sources[i] : nullptr, b.klen, b.fill, in, ok);
        }
        if (was_ok && !ok) why = !pw.ok ? pw.err : errno ? errno : EIO;
        std::vector<uint8_t> hb = b.rawhdr.size() == 1024 ? b.rawhdr : std::vector<uint8_t>(1024, 0);
        put32(hb.data(), root);
        names.emplace_back(b.name, hdr);
        if (b.g) { b.g->hdr = hdr; b.g->root = root; b.g->rawhdr = hb; }
        headers.emplace_back(hdr, std::move(hb));
    }
    pw.flush();
    std::sort(names.begin(), names.end());
    node d;
    d.klen = 10; d.attr = 3; d.fill = ' ';
    for (auto& [nm, at] : names) {
        uint8_t k[10];
        memset(k, ' ', 10);
        memcpy(k, nm.data(), std::min<size_t>(10, nm.size()));
        d.insert(d.n, k, at, 0);
    }
    // The directory is one leaf: about forty tag names fit, far more than any table here has.
    uint8_t leaf[kPage];
    if (!encode_leaf(d, ' ', leaf)) return 0;
    std::vector<uint8_t> head = directory_header(counter);
    ok = ok && pw.ok && write_at(fd, head.data(), head.size(), 0) && write_at(fd, leaf, kPage, 1024);
    for (auto& [at, hb] : headers) ok = ok && write_at(fd, hb.data(), hb.size(), at);
    if (!ok && why) errno = why;
    return ok ? pw.next() : 0;
}

// A new tag's header, for create.
std::vector<uint8_t> tag_header_for(int klen, const std::string& expr, bool desc) {
    std::vector<uint8_t> h(1024, 0);
    put16(&h[12], uint16_t(klen));
    h[14] = 0x60;
    h[15] = 1;
    put16(&h[502], desc ? 1 : 0);
    put16(&h[504], uint16_t(expr.size() + 1));
    put16(&h[506], 1);
    put16(&h[508], 0);
    put16(&h[510], uint16_t(expr.size() + 1));
    memcpy(&h[512], expr.data(), expr.size());
    return h;
}

}  // namespace tbi
