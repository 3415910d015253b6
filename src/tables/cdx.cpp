// The compact compound index file (.CDX): its tag directory and tag headers, its reads, the
// page caches that is valid for one value of the file's change counter, and the index lock.
// The changes to a tag's tree are in cdxtree.cpp.
//
// Header block (1024 bytes at offset 0 for the tag directory, and at each tag's header offset)
//   OFFSET SIZE  meaning
//   0      4     u32le root node of this tree (moves when the root splits)
//   4      4     u32le head of the free-page list, 0 or 0xFFFFFFFF empty (file header only)
//   8      4     u32be change counter (file header only): every writer raises it, so a reader
//                    knows its cached pages are stale when it differs
//   12     2     u16le key length L (the directory's is 10)
//   14     1     options: 0x01 unique, 0x08 FOR clause, 0x20 compact, 0x40 compound, 0x80 directory
//   15     1     signature: 1; 2 a collated tag (keys are weights), 5 a bitmap tag (other leaves)
//   494    8     collation name (VFP), all zero for machine order
//   502    2     u16le 0 ascending, 1 descending (stored ascending either way; only the walk turns)
//   504    2     u16le FOR expression start in the pool, 506 2 its length with NUL
//   508    2     u16le key expression start in the pool, 510 2 its length with NUL
//   512    512   expression pool
// The directory is a tree of the same node format whose keys are tag names (blank-padded to 10)
// and whose record numbers are the offsets of the tags' header blocks.
//
// Sharing: writers hold an exclusive lock on the index's lock byte for a whole update and raise
// the counter before letting go; readers hold a shared lock on it while they walk, and after
// taking it compare the counter with the one their cache was filled under. So no reader ever
// decodes a half-written page, and no cached page outlives a change made by another process.
//
// Why a reader takes the lock to read pages (the lock and the unlock cost about 0.9 us, more than
// a page's read): a read of pages made without it and checked afterwards by the counter (read
// the counter, read the pages, read the counter again, retry under the lock when it moved) would
// be sound only if every writer moved the counter before its first page as well as after its
// last, as a sequence lock does. The file's writers raise it once per update, and only our own
// raise it last: a reader that reads the counter, then pages while a writer is part way through,
// then the counter again finds it unchanged and acts on a half-written tree, and nothing in the
// file tells that read from a sound one. Raising it twice in our own writers would cover those
// alone, never the other programs that share the file by its locks (nor one of ours killed
// between the two raises, which would leave every reader retrying until a writer came by).
//
// What a reader may do without the lock is walk the pages it already holds (a look, see
// cdx_look_begin): they were read under the lock and are the tree as committed at the counter
// they were read at. The look reads nothing of the file but the counter and the free list's
// head, after the walk; unchanged, they say that no update has been completed since the pages
// were read (every writer raises the counter before it lets the lock go, which is what the
// locked reader's cache rests on as well), so the walk saw the tree as it stands, and an update
// still under way is one the look comes before. A look that wants a page it does not hold, or
// meets anything it cannot settle, gives way to the walk under the lock.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "sys/sys.h"
#include "tables/internal.h"

namespace tbi {

// Decoded nodes kept between operations, for as long as the change counter stays the same.
// Readers search interior pages where they lie in the page cache and scan a leaf only as far as
// the key sought, so the decoded cache holds the leaves walks step along (and the nodes an
// update changed); a lock trims it to its budget instead of emptying it, leaves first, and
// memory stays the same however large the table grows (a leaf of 22-character names decodes
// to about 3 KB).
static constexpr size_t kCacheBytes = 768u << 10;
static constexpr size_t kSpareNodes = 32;   // evicted nodes kept for their storage

// Index pages as read, 512 bytes each, as many as the open's budget holds: the default's 3072
// take all the interior pages of a million players' name tag (about 2,000: with 2048 slots a
// third of the seeks read one of them again) and the leaves last visited. The floor keeps a
// walk's whole path held while it steps on (a descent is at most 16 pages), the ceiling keeps a
// stray value from taking the machine's memory.
void cdx_set_budget(tb_table* t, size_t bytes) {
    bytes = std::clamp(bytes, tb_cache_bytes_least, tb_cache_bytes_most);
    t->page_slots = bytes / kPage;
}

int cdx_corrupt(tb_table* t, const char* tag, uint32_t off, const std::string& why) {
    if (t->looking) return look_gives_way(t);
    t->damaged = true;
    t->cache_valid = false;
    return fail(TB_ERR_CORRUPT, "%s: tag %s, page 0x%X: %s", t->cdx_base.c_str(), tag, off, why.c_str());
}

bool cdx_page_ok(tb_table* t, uint32_t off, uint32_t len) {
    return off != kNone && off % kPage == 0 && off >= 1024 && uint64_t(off) + len <= t->cdx_size;
}

// Nothing of the index is read through a mapping: a file cut short under a mapping (another
// program copying over it in place) faults at the first touch past its new end, which no check
// made beforehand can rule out. Every read is a pread that the kernel bounds by the file's size
// at that moment, and a short one is the damaged-index error. What is read is kept, for as long
// as the counter stands, so that a seek reads one page (or none) instead of its whole path.
static bool read_exact(int fd, void* dst, size_t n, uint64_t off, bool& short_read) {
    const bool ok = sys_read_at(fd, dst, n, off);
    short_read = !ok && errno == SYS_ESHORT;
    return ok;
}

bool cdx_read(tb_table* t, void* dst, size_t n, uint64_t off) {
    bool cut;
    return off + n <= t->cdx_size && read_exact(t->cfd, dst, n, off, cut);
}

static void drop_pages(tb_table* t) {
    t->cache_gen++;
    t->page_slot.clear();
    t->slot_page.clear();
    t->slot_hand = 0;
}

// Writes go through the descriptor; a page kept in the page cache takes the same bytes.
bool cdx_write(tb_table* t, const void* src, size_t n, uint64_t off) {
    if (t->ro || off + n > t->cdx_size) return false;
    if (!write_at(t->cfd, src, n, off)) { drop_pages(t); return false; }
    const auto* b = static_cast<const uint8_t*>(src);
    for (uint64_t at = off; at < off + n;) {
        uint32_t pg = uint32_t(at / kPage * kPage);
        uint64_t end = std::min<uint64_t>(off + n, uint64_t(pg) + kPage);
        auto it = t->page_slot.find(pg);
        if (it != t->page_slot.end())
            memcpy(t->pages_data.data() + size_t(it->second) * kPage + (at - pg), b + (at - off), size_t(end - at));
        at = end;
    }
    return true;
}

const uint8_t* cdx_page(tb_table* t, tb_tag* g, uint32_t off) {
    auto it = t->page_slot.find(off);
    if (it != t->page_slot.end()) return t->pages_data.data() + size_t(it->second) * kPage;
    if (t->looking) { look_gives_way(t); return nullptr; }   // a look reads nothing from the file
    if (!cdx_page_ok(t, off, kPage)) {
        cdx_corrupt(t, g->name.c_str(), off, "page pointer out of range");
        return nullptr;
    }
    uint32_t slot;
    const size_t slots = t->page_slots;
    if (t->slot_page.size() < slots) {
        slot = uint32_t(t->slot_page.size());
        t->slot_page.push_back(off);
        if (t->pages_data.size() < t->slot_page.size() * kPage) {
            // Grown as pages come, never past the slots' bytes (a doubling would overshoot them).
            const size_t want = t->slot_page.size() * kPage;
            if (want > t->pages_data.capacity())
                t->pages_data.reserve(std::min(std::max(want, t->pages_data.capacity() * 2), slots * kPage));
            t->pages_data.resize(want);
        }
    } else {
        // Taken in turn, a leaf rather than an interior page where one is near: every seek
        // passes the interior pages again, while a leaf is seldom read twice.
        slot = uint32_t(t->slot_hand % slots);
        for (size_t i = 0; i < 16; i++) {
            const uint32_t cand = uint32_t((t->slot_hand + i) % slots);
            if (t->slot_page[cand] == kNone || (t->pages_data[size_t(cand) * kPage] & 2)) { slot = cand; break; }
        }
        t->slot_hand = slot + 1;
        t->page_slot.erase(t->slot_page[slot]);
        t->slot_page[slot] = off;
    }
    uint8_t* p = t->pages_data.data() + size_t(slot) * kPage;
    bool cut = false;
    if (!read_exact(t->cfd, p, kPage, off, cut)) {
        t->slot_page[slot] = kNone;
        if (cut) cdx_corrupt(t, g->name.c_str(), off, "the file ends before this page (cut short while open?)");
        else { t->damaged = true; t->cache_valid = false; fail(TB_ERR_READ, "%s: cannot read page 0x%X", t->cdx_base.c_str(), off); }
        return nullptr;
    }
    t->page_slot[off] = slot;
    return p;
}

static bool read_tag_header(tb_table* t, tb_tag* g, const char* name) {
    const char* fn = t->cdx_base.c_str();
    if (g->hdr % kPage || uint64_t(g->hdr) + 1024 > t->cdx_size || g->hdr < 1024) {
        fail(TB_ERR_OPEN, "%s: tag %s: header offset 0x%X is out of range", fn, name, g->hdr);
        return false;
    }
    g->rawhdr.resize(1024);
    if (!cdx_read(t, g->rawhdr.data(), 1024, g->hdr)) {
        fail(TB_ERR_OPEN, "%s: tag %s: cannot read its header", fn, name);
        return false;
    }
    const uint8_t* h = g->rawhdr.data();
    g->root = get32(h);
    g->klen = get16(h + 12);
    if (g->klen < 1 || g->klen > 240) {
        fail(TB_ERR_OPEN, "%s: tag %s: key length %d is impossible", fn, name, g->klen);
        return false;
    }
    g->unique = h[14] & 0x01;
    g->desc = get16(h + 502) == 1;
    bool collated = false;
    for (int i = 494; i < 502; i++) if (h[i]) collated = true;
    g->kind = h[15] == 5 ? 2 : (collated || h[15] == 2) ? 1 : 0;
    auto pool = [&](int startoff, int lenoff) {
        int s = get16(h + startoff), n = get16(h + lenoff);
        if (s < 0 || n < 1 || s + n > 512) return std::string();
        const char* p = reinterpret_cast<const char*>(h + 512 + s);
        return std::string(p, strnlen(p, size_t(n)));
    };
    g->expr = pool(508, 510);
    g->forexpr = pool(504, 506);
    g->ex = parse_expr(t, g->expr, g->klen);
    bool zero_fill = g->kind != 0 || g->ex.numeric;
    if (!g->ex.ok && g->kind == 0) {
        // The fill byte of an expression we cannot compute: a lone non-character field pads
        // with zeros (an integer or date key), everything else with blanks.
        std::string e = g->expr;
        for (auto& f : t->fields)
            if (strcasecmp(f->name, e.c_str()) == 0 && f->type != 'C') zero_fill = true;
    }
    g->fill = zero_fill ? 0x00 : 0x20;
    g->usable = g->kind == 0 && g->ex.ok && g->forexpr.empty() && !g->unique;
    return true;
}

int cdx_open(tb_table* t) {
    const char* fn = t->cdx_base.c_str();
    t->cdx_size = file_size(t->cfd);
    if (t->cdx_size < 1024 + kPage || t->cdx_size % kPage)
        return fail(TB_ERR_OPEN, "%s: size %llu is not that of a compound index", fn,
                    (unsigned long long)t->cdx_size);
    t->cache_valid = false;
    if (!cdx_lock(t, false)) return TB_ERR_OPEN;
    uint8_t h[1024];
    if (!cdx_read(t, h, 1024, 0)) { cdx_unlock(t); return fail(TB_ERR_OPEN, "%s: cannot read its header", fn); }
    int dl = get16(h + 12);
    if (dl < 1 || dl > 240) { cdx_unlock(t); return fail(TB_ERR_OPEN, "%s: tag directory key length %d is impossible", fn, dl); }
    // The directory: leftmost leaf, then along the sibling links, names strictly ascending.
    tb_tag dir{};
    dir.t = t; dir.name = "(directory)"; dir.klen = dl; dir.fill = ' '; dir.root = get32(h);
    uint32_t off = dir.root;
    int depth = 0;
    for (;;) {
        const node* n = get_node(t, &dir, off);
        if (!n) { cdx_unlock(t); return TB_ERR_OPEN; }
        if (n->leaf()) break;
        if (n->n == 0 || ++depth > 16) { cdx_unlock(t); cdx_corrupt(t, "(directory)", off, "interior node without entries"); return TB_ERR_OPEN; }
        off = n->child[0];
    }
    std::vector<std::pair<std::string, uint32_t>> names;
    size_t guard = t->cdx_size / kPage + 1;
    while (off != kNone) {
        if (guard-- == 0) { cdx_unlock(t); cdx_corrupt(t, "(directory)", off, "sibling chain loops"); return TB_ERR_OPEN; }
        const node* n = get_node(t, &dir, off);
        if (!n) { cdx_unlock(t); return TB_ERR_OPEN; }
        for (int i = 0; i < n->n; i++) {
            std::string nm(reinterpret_cast<const char*>(n->key(i)), size_t(dl));
            while (!nm.empty() && (nm.back() == ' ' || nm.back() == 0)) nm.pop_back();
            if (!names.empty() && nm <= names.back().first) {
                cdx_unlock(t); cdx_corrupt(t, "(directory)", off, "tag names out of order"); return TB_ERR_OPEN;
            }
            names.emplace_back(nm, n->rec[i]);
        }
        off = n->right;
    }
    if (names.size() > 256) { cdx_unlock(t); return fail(TB_ERR_OPEN, "%s: %zu tags is more than an index holds", fn, names.size()); }
    for (auto& [nm, hdr] : names) {
        auto g = std::make_unique<tb_tag>();
        g->t = t; g->name = nm; g->hdr = hdr;
        if (!read_tag_header(t, g.get(), nm.c_str())) { cdx_unlock(t); t->tags.clear(); return TB_ERR_OPEN; }
        t->tags.push_back(std::move(g));
    }
    std::sort(t->tags.begin(), t->tags.end(), [](auto& a, auto& b) { return a->hdr < b->hdr; });
    cdx_unlock(t);
    drop_cache(t);   // the directory's pages are not wanted again
    return 0;
}

static void evict(tb_table* t, std::unordered_map<uint32_t, std::unique_ptr<node>>::iterator& it) {
    t->cache_bytes -= std::min(t->cache_bytes, it->second->counted);
    if (t->spare.size() < kSpareNodes) t->spare.push_back(std::move(it->second));
    it = t->cache.erase(it);
}

void drop_cache(tb_table* t) {
    for (auto it = t->cache.begin(); it != t->cache.end();) evict(t, it);
    t->cache_bytes = 0;
    drop_pages(t);
}

// Down to three quarters of the budget: leaves go first, then interior nodes; the tags' roots,
// which every change starts from, stay.
static void trim_cache(tb_table* t) {
    const size_t keep = kCacheBytes * 3 / 4;
    for (int pass = 0; pass < 2 && t->cache_bytes > keep; pass++) {
        for (auto it = t->cache.begin(); it != t->cache.end() && t->cache_bytes > keep;) {
            bool root = false;
            for (auto& g : t->tags) root = root || g->root == it->first;
            if (!root && (pass == 1 || it->second->leaf())) evict(t, it);
            else ++it;
        }
    }
}

int look_gives_way(tb_table* t) {
    t->look_missed = true;
    return TB_ERR_CORRUPT;
}

bool cdx_look_begin(tb_table* t) {
    if (t->cfd < 0 || !t->cache_valid || t->damaged) return false;
    if (t->cache_bytes > kCacheBytes) trim_cache(t);
    t->looking = true;
    t->look_missed = false;
    t->resume = {};
    t->first_descent = true;
    return true;
}

bool cdx_look_end(tb_table* t) {
    t->looking = false;
    return !t->look_missed && cdx_unchanged(t);
}

bool cdx_unchanged(tb_table* t) {
    if (t->excl) return true;   // nobody else can change it
    uint8_t h[8];
    bool cut;
    if (!read_exact(t->cfd, h, 8, 4, cut)) return false;   // the long way finds out why
    return get32(h) == t->freehead && get32be(h + 4) == t->counter;
}

bool cdx_lock(tb_table* t, bool write) {
    if (t->cfd < 0) return true;
    if (!t->excl && !lock_range_within(t->cfd, write ? F_WRLCK : F_RDLCK, kLockHeader, 1, t->lock_attempts)) {
        fail(TB_ERR_LOCK, "%s: cannot lock the index%s", t->cdx_base.c_str(), lock_holder_text().c_str());
        return false;
    }
    // The header by pread: a file cut short under us (copied over in place by another program)
    // is found by the read that meets its end. Its size is taken again only when the counter
    // moved: a writer that grows the file raises it.
    uint8_t h[12];
    bool cut = false;
    if (!read_exact(t->cfd, h, 12, 0, cut)) {
        cdx_unlock(t);
        t->damaged = true;
        t->cache_valid = false;
        if (cut) fail(TB_ERR_CORRUPT, "%s: the file ends inside its header (cut short while open?)", t->cdx_base.c_str());
        else fail(TB_ERR_READ, "%s: cannot read its header", t->cdx_base.c_str());
        return false;
    }
    uint32_t fh = get32(h + 4), ctr = get32be(h + 8);

    // A writer, which is about to lay pages on the file's end as it knows it, makes sure that
    // end is still there.
    if (write && t->cache_valid && fh == t->freehead && ctr == t->counter && file_size(t->cfd) < t->cdx_size) {
        cdx_unlock(t);
        t->damaged = true;
        t->cache_valid = false;
        fail(TB_ERR_CORRUPT, "%s: the file is shorter than it was (cut short while open?); not written",
             t->cdx_base.c_str());
        return false;
    }
    if (t->cache_valid && fh == t->freehead && ctr == t->counter && t->cache_bytes > kCacheBytes)
        trim_cache(t);
    if (!t->cache_valid || fh != t->freehead || ctr != t->counter) {
        drop_cache(t);
        t->freehead = fh;
        t->counter = ctr;
        t->cdx_size = file_size(t->cfd);
        if (t->cdx_size < 1024 + kPage) {
            cdx_unlock(t);
            t->damaged = true;
            fail(TB_ERR_CORRUPT, "%s: %llu bytes is too short for an index (cut short while open?)", t->cdx_base.c_str(),
                 (unsigned long long)t->cdx_size);
            return false;
        }
        for (auto& g : t->tags) {
            uint8_t r[4];
            if (!cdx_read(t, r, 4, g->hdr)) {
                cdx_unlock(t);
                t->damaged = true;
                fail(TB_ERR_CORRUPT, "%s: cannot read tag %s's header (cut short while open?)", t->cdx_base.c_str(), g->name.c_str());
                return false;
            }
            g->root = get32(r);
            put32(g->rawhdr.data(), g->root);
        }
        t->cache_valid = true;
    }
    t->dirty.clear();
    t->fresh.clear();
    t->freed.clear();
    t->io_failed = false;
    t->header_dirty = false;
    return true;
}

void cdx_unlock(tb_table* t) {
    if (t->cfd >= 0 && !t->excl) lock_range(t->cfd, F_UNLCK, kLockHeader, 1);
}

// A recycled node, as a new one but for its vectors' storage.
static node node_reset(node&& old) {
    node n;
    n.keys.swap(old.keys);
    n.rec.swap(old.rec);
    n.child.swap(old.child);
    n.keys.clear(); n.rec.clear(); n.child.clear();
    return n;
}

const node* get_node(tb_table* t, tb_tag* g, uint32_t off) {
    auto it = t->cache.find(off);
    if (it != t->cache.end() && it->second->klen == g->klen) return it->second.get();
    const uint8_t* p = cdx_page(t, g, off);
    if (!p) return nullptr;
    std::unique_ptr<node> n;
    if (t->spare.empty()) n = std::make_unique<node>();
    else { n = std::move(t->spare.back()); t->spare.pop_back(); *n = node_reset(std::move(*n)); }
    std::string why;
    bool ok = (get16(p) & 2) ? decode_leaf(p, g->klen, g->fill, *n, why)
                             : decode_interior(p, g->klen, *n, why);
    if (!ok) { cdx_corrupt(t, g->name.c_str(), off, why); return nullptr; }
    n->off = off;
    n->fill = g->fill;
    n->counted = sizeof(node) + n->keys.capacity() + (n->rec.capacity() + n->child.capacity()) * 4;
    t->cache_bytes += n->counted;
    node* raw = n.get();
    t->cache[off] = std::move(n);
    return raw;
}

}  // namespace tbi

namespace tbi {

bool interior_at(tb_table* t, tb_tag* g, uint32_t off, page_view& v) {
    v.p = cdx_page(t, g, off);
    if (!v.p) return false;
    v.leaf = get16(v.p) & 2;
    v.n = get16(v.p + 2);
    v.L = g->klen;
    if (!v.leaf && (v.n > interior_cap(g->klen) || v.n == 0)) {
        cdx_corrupt(t, g->name.c_str(), off, v.n ? "interior key count " + std::to_string(v.n) + " is more than a page holds"
                                              : "interior node without entries");
        return false;
    }
    return true;
}

}  // namespace tbi
