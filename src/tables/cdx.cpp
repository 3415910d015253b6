// The compact compound index file (.CDX): its tag directory and tag headers, the page cache that
// is valid for one value of the file's change counter, and the changes to a tag's B+tree.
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
// The tree's invariant: every key of the tag is in exactly one leaf; leaves, chained left to
// right by their sibling links, hold all (key, recno) pairs in strictly ascending order (bytes
// compared unsigned over L, equal keys by record number). An interior entry holds the greatest
// (key, recno) of its child's subtree, so the last entry of a node equals its parent's entry for
// it, and the root's last entry is the tag's greatest key. Leaves are compressed against the
// previous key of the same leaf only, so each leaf decodes on its own. A split keeps the lower
// entries in place, moves the upper ones to a new right sibling, gives the old page's parent
// entry the old page's new greatest key and inserts the new page's entry right after it; a
// split root becomes an interior child of a new root. A leaf emptied by a removal is unlinked
// and its parent entry removed; a small leaf joins its left neighbour under the same parent.
//
// Sharing: writers hold an exclusive lock on the index's lock byte for a whole update and raise
// the counter before letting go; readers hold a shared lock on it while they walk, and after
// taking it compare the counter with the one their cache was filled under. So no reader ever
// decodes a half-written page, and no cached page outlives a change made by another process.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tables/internal.h"

namespace tbi {

// Decoded nodes kept between operations. Pages are read from the mapping, so a miss costs a
// decode, not a read; a small cache keeps the upper levels that every walk passes through, and
// memory stays the same however large the table grows.
static constexpr size_t kCacheNodes = 64;
static constexpr uint32_t kGrowPages = 16;   // pages added to the file at a time

static int corrupt(tb_table* t, const char* tag, uint32_t off, const std::string& why) {
    t->damaged = true;
    t->cache_valid = false;
    return fail(TB_ERR_CORRUPT, "%s: tag %s, page 0x%X: %s", t->cdx_base.c_str(), tag, off, why.c_str());
}

static bool page_ok(tb_table* t, uint32_t off, uint32_t len) {
    return off != kNone && off % kPage == 0 && off >= 1024 && uint64_t(off) + len <= t->cdx_size;
}

// The index is read through a shared mapping of the file: a page is a plain copy away instead
// of a system call, and every process sees the same page cache (writes below use pwrite). The
// mapping reaches past the end of the file so that growth rarely needs a new one; nothing is
// ever touched at or beyond cdx_size, the file's size as last seen under the lock (index files
// only grow: a rebuild writes a new file and renames it, leaving the old one whole).
static bool map_to(tb_table* t, uint64_t size) {
    if (t->map && size <= t->map_len) return true;
    if (t->map) munmap(t->map, t->map_len);
    size_t len = size_t((size + (8u << 20) + (1u << 20) - 1) / (1u << 20) * (1u << 20));
    void* m = mmap(nullptr, len, t->ro ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, t->cfd, 0);
    if (m == MAP_FAILED) { t->map = nullptr; t->map_len = 0; return false; }
    t->map = static_cast<uint8_t*>(m);
    t->map_len = len;
    return true;
}

bool cdx_remap(tb_table* t) { return map_to(t, t->cdx_size); }

void cdx_unmap(tb_table* t) {
    if (t->map) munmap(t->map, t->map_len);
    t->map = nullptr;
    t->map_len = 0;
}

// Copies within the file's current size; false beyond it.
static bool idx_read(tb_table* t, void* dst, size_t n, uint64_t off) {
    if (!t->map || off + n > t->cdx_size) return false;
    memcpy(dst, t->map + off, n);
    return true;
}

// Writes go through the descriptor, not the mapping: the page cache is the same, but pages
// dirtied through a mapping make every later fdatasync of the file markedly slower.
static bool idx_write(tb_table* t, const void* src, size_t n, uint64_t off) {
    if (!t->map || t->ro || off + n > t->cdx_size) return false;
    return write_at(t->cfd, src, n, off);
}

static bool read_tag_header(tb_table* t, tb_tag* g, const char* name) {
    const char* fn = t->cdx_base.c_str();
    if (g->hdr % kPage || uint64_t(g->hdr) + 1024 > t->cdx_size || g->hdr < 1024) {
        fail(TB_ERR_OPEN, "%s: tag %s: header offset 0x%X is out of range", fn, name, g->hdr);
        return false;
    }
    g->rawhdr.resize(1024);
    if (!idx_read(t, g->rawhdr.data(), 1024, g->hdr)) {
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
    if (!map_to(t, t->cdx_size)) return fail(TB_ERR_OPEN, "%s: cannot map the index", fn);
    t->cache_valid = false;
    if (!cdx_lock(t, false)) return TB_ERR_OPEN;
    uint8_t h[1024];
    if (!idx_read(t, h, 1024, 0)) { cdx_unlock(t); return fail(TB_ERR_OPEN, "%s: cannot read its header", fn); }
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
        if (n->n == 0 || ++depth > 16) { cdx_unlock(t); corrupt(t, "(directory)", off, "interior node without entries"); return TB_ERR_OPEN; }
        off = n->child[0];
    }
    std::vector<std::pair<std::string, uint32_t>> names;
    size_t guard = t->cdx_size / kPage + 1;
    while (off != kNone) {
        if (guard-- == 0) { cdx_unlock(t); corrupt(t, "(directory)", off, "sibling chain loops"); return TB_ERR_OPEN; }
        const node* n = get_node(t, &dir, off);
        if (!n) { cdx_unlock(t); return TB_ERR_OPEN; }
        for (int i = 0; i < n->n; i++) {
            std::string nm(reinterpret_cast<const char*>(n->key(i)), size_t(dl));
            while (!nm.empty() && (nm.back() == ' ' || nm.back() == 0)) nm.pop_back();
            if (!names.empty() && nm <= names.back().first) {
                cdx_unlock(t); corrupt(t, "(directory)", off, "tag names out of order"); return TB_ERR_OPEN;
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
    t->cache.clear();   // the directory's pages are not wanted again
    return 0;
}

bool cdx_lock(tb_table* t, bool write) {
    if (t->cfd < 0) return true;
    if (!t->excl && !lock_range(t->cfd, write ? F_WRLCK : F_RDLCK, kLockHeader, 1, true)) {
        fail(TB_ERR_LOCK, "%s: cannot lock the index", t->cdx_base.c_str());
        return false;
    }
    // A file that shrank under us (copied over in place by another program) is never read
    // past its new end: the mapping would fault there instead of failing a read.
    uint64_t now = file_size(t->cfd);
    if (now < t->cdx_size) { t->cache_valid = false; t->cdx_size = now; }
    uint8_t h[12];
    if (now < 1024 + kPage || !idx_read(t, h, 12, 0)) {
        cdx_unlock(t);
        fail(TB_ERR_READ, "%s: cannot read its header", t->cdx_base.c_str());
        return false;
    }
    uint32_t fh = get32(h + 4), ctr = get32be(h + 8);

    if (t->cache_valid && fh == t->freehead && ctr == t->counter && t->cache.size() > kCacheNodes) {
        // Full: the leaves go, the interior nodes every walk passes through stay while they are
        // few; otherwise only the tags' roots stay.
        for (auto it = t->cache.begin(); it != t->cache.end();)
            it = it->second->leaf() ? t->cache.erase(it) : std::next(it);
        if (t->cache.size() > kCacheNodes / 2) {
            for (auto it = t->cache.begin(); it != t->cache.end();) {
                bool root = false;
                for (auto& g : t->tags) root = root || g->root == it->first;
                it = root ? std::next(it) : t->cache.erase(it);
            }
        }
    }
    if (!t->cache_valid || fh != t->freehead || ctr != t->counter) {
        t->cache.clear();
        t->freehead = fh;
        t->counter = ctr;
        t->cdx_size = file_size(t->cfd);
        if (!map_to(t, t->cdx_size)) { cdx_unlock(t); fail(TB_ERR_READ, "%s: cannot map the index", t->cdx_base.c_str()); return false; }
        for (auto& g : t->tags) {
            uint8_t r[4];
            if (!idx_read(t, r, 4, g->hdr)) { cdx_unlock(t); fail(TB_ERR_READ, "%s: cannot read tag %s", t->cdx_base.c_str(), g->name.c_str()); return false; }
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
    if (t->cfd >= 0 && !t->excl) lock_range(t->cfd, F_UNLCK, kLockHeader, 1, false);
}

uint32_t tag_root(tb_tag* g) { return g->root; }

const node* get_node(tb_table* t, tb_tag* g, uint32_t off) {
    auto it = t->cache.find(off);
    if (it != t->cache.end() && it->second->klen == g->klen) return it->second.get();
    if (!page_ok(t, off, kPage)) {
        corrupt(t, g->name.c_str(), off, "page pointer out of range");
        return nullptr;
    }
    const uint8_t* p = t->map + off;   // in range: page_ok checked it against the size
    auto n = std::make_unique<node>();
    std::string why;
    bool ok = (get16(p) & 2) ? decode_leaf(p, g->klen, g->fill, *n, why)
                             : decode_interior(p, g->klen, *n, why);
    if (!ok) { corrupt(t, g->name.c_str(), off, why); return nullptr; }
    n->off = off;
    n->fill = g->fill;
    node* raw = n.get();
    t->cache[off] = std::move(n);
    return raw;
}

// --- Changing a tree (under the exclusive index lock) ---

static void touch(tb_table* t, uint32_t off) {
    if (std::find(t->dirty.begin(), t->dirty.end(), off) == t->dirty.end()) t->dirty.push_back(off);
}

// A node about to change: it is written back when the update commits.
static node* mut(tb_table* t, tb_tag* g, uint32_t off) {
    node* n = const_cast<node*>(get_node(t, g, off));
    if (n) touch(t, off);
    return n;
}

// The file's blocks are reserved, not only its size set: pages past a size set by ftruncate
// alone have no blocks, and a full disk would then fail their first touch through the mapping
// with SIGBUS instead of failing this call with ENOSPC. A file system without fallocate (glibc
// then writes a byte per block itself) is grown by ftruncate, as before.
static bool grow_file(int fd, uint64_t from, uint64_t end) {
    int rc = posix_fallocate(fd, off_t(from), off_t(end - from));
    if (rc == EOPNOTSUPP || rc == ENOSYS || rc == EINVAL) return ftruncate(fd, off_t(end)) == 0;
    return rc == 0;
}

static uint32_t alloc_page(tb_table* t) {
    uint32_t off;
    if (t->freehead != 0 && t->freehead != kNone && page_ok(t, t->freehead, kPage)) {
        off = t->freehead;
        uint32_t next;
        if (!t->freed.empty() && t->freed.back().first == off) {
            // Freed in this update: its link is not written yet, and the file's tree may still
            // refer to it, so it is written among the changed pages, not ahead of them.
            next = t->freed.back().second;
            t->freed.pop_back();
        } else {
            uint8_t b[4];
            next = idx_read(t, b, 4, off) ? get32(b) : 0;
            t->fresh.push_back(off);
        }
        t->freehead = (next == kNone || page_ok(t, next, kPage)) ? next : 0;
    } else {
        off = uint32_t((t->cdx_size + kPage - 1) / kPage * kPage);
        // The file grows first, so that the pages exist before anything is copied into them,
        // and by several pages at once: a change of size costs the file system a journal
        // commit at the next flush. The spare pages join the free list.
        t->fresh.push_back(off);
        uint64_t end = uint64_t(off) + uint64_t(kGrowPages) * kPage;
        if (!grow_file(t->cfd, off, end) || !map_to(t, end)) {
            t->io_failed = true;
        } else {
            t->cdx_size = end;
            uint32_t next = t->freehead == kNone ? 0 : t->freehead;
            for (uint32_t i = kGrowPages - 1; i >= 1; i--) {
                uint32_t pg = off + i * kPage;
                uint8_t b[4];
                put32(b, next);
                if (!idx_write(t, b, 4, pg)) t->io_failed = true;
                next = pg;
            }
            t->freehead = next;
        }
    }
    t->header_dirty = true;
    return off;
}

static node* new_node(tb_table* t, tb_tag* g, uint16_t attr) {
    uint32_t off = alloc_page(t);
    // A page in the cache is in the tree (a freed page leaves the cache as it is freed): a
    // damaged free list that offers one would have the new node replace a node this change
    // still holds.
    if (t->cache.count(off)) {
        corrupt(t, g->name.c_str(), off, "free list names a page in use");
        return nullptr;
    }
    auto n = std::make_unique<node>();
    n->off = off; n->klen = g->klen; n->attr = attr; n->fill = g->fill;
    node* raw = n.get();
    t->cache[off] = std::move(n);
    t->dirty.push_back(off);
    return raw;
}

static void free_page(tb_table* t, uint32_t off) {
    // The page becomes the head of the free list: its first four bytes name the next free page.
    // Written at the commit, with the rest: until then the page is still part of the tree.
    t->dirty.erase(std::remove(t->dirty.begin(), t->dirty.end(), off), t->dirty.end());
    t->cache.erase(off);
    t->freed.emplace_back(off, t->freehead == kNone ? 0 : t->freehead);
    t->freehead = off;
    t->header_dirty = true;
}

static int cmp_entry(const node* n, int i, const uint8_t* key, uint32_t recno) {
    int c = memcmp(n->key(i), key, size_t(n->klen));
    if (c) return c;
    return n->rec[i] < recno ? -1 : n->rec[i] > recno ? 1 : 0;
}

static int lower(const node* n, const uint8_t* key, uint32_t recno) {
    int lo = 0, hi = n->n;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (cmp_entry(n, mid, key, recno) < 0) lo = mid + 1; else hi = mid;
    }
    return lo;
}

struct level { uint32_t off; int idx; };

static int descend(tb_table* t, tb_tag* g, const uint8_t* key, uint32_t recno,
                   std::vector<level>& path, node*& leaf) {
    uint32_t off = g->root;
    for (int depth = 0;; depth++) {
        node* n = const_cast<node*>(get_node(t, g, off));
        if (!n) return TB_ERR_CORRUPT;
        // The changes below lean on the root mark: a split or a removal at a page without it
        // looks for the page's parent, and one with it makes or empties the tag's top.
        if (bool(n->attr & 1) != (depth == 0)) return corrupt(t, g->name.c_str(), off, "root mark is wrong");
        if (n->leaf()) { leaf = n; return 0; }
        if (n->n == 0 || depth > 32) return corrupt(t, g->name.c_str(), off, "interior node without entries or tree too deep");
        int i = lower(n, key, recno);
        if (i == n->n) i = n->n - 1;
        path.push_back({off, i});
        off = n->child[i];
    }
}

// The greatest entry of a node changed: carry it up while the node is its parent's last child.
static void fix_up(tb_table* t, tb_tag* g, std::vector<level> path, const node* n) {
    if (n->n == 0) return;
    const uint8_t* k = n->key(n->n - 1);
    uint32_t r = n->rec[n->n - 1];
    while (!path.empty()) {
        level lv = path.back();
        path.pop_back();
        node* p = mut(t, g, lv.off);
        if (!p) return;
        memcpy(p->key(lv.idx), k, size_t(g->klen));
        p->rec[lv.idx] = r;
        if (lv.idx != p->n - 1) break;
    }
}

static bool node_fits(const node* n, uint8_t fill) {
    return n->leaf() ? leaf_fits(*n, fill) : n->n <= interior_cap(n->klen);
}

static int split(tb_table* t, tb_tag* g, std::vector<level> path, node* a) {
    int s = a->n / 2;
    if (a->leaf()) {
        // The split point nearest the middle at which both halves fit.
        auto half_fits = [&](int at) {
            node x; x.klen = a->klen; x.attr = 2;
            x.n = at; x.keys.assign(a->keys.begin(), a->keys.begin() + ptrdiff_t(at) * a->klen);
            x.rec.assign(a->rec.begin(), a->rec.begin() + at);
            node y; y.klen = a->klen; y.attr = 2;
            y.n = a->n - at; y.keys.assign(a->keys.begin() + ptrdiff_t(at) * a->klen, a->keys.end());
            y.rec.assign(a->rec.begin() + at, a->rec.end());
            return leaf_fits(x, g->fill) && leaf_fits(y, g->fill);
        };
        int found = -1;
        for (int d = 0; d < a->n && found < 0; d++) {
            if (s - d >= 1 && half_fits(s - d)) found = s - d;
            else if (s + d < a->n && half_fits(s + d)) found = s + d;
        }
        if (found < 0) return corrupt(t, g->name.c_str(), a->off, "entries cannot be split into two pages");
        s = found;
    }
    uint32_t aoff = a->off;
    node* b = new_node(t, g, uint16_t(a->attr & 2));
    if (!b) return TB_ERR_CORRUPT;
    a = mut(t, g, aoff);   // new_node may not move it, but keep the pointer honest
    if (!a) return TB_ERR_CORRUPT;
    b->n = a->n - s;
    b->keys.assign(a->keys.begin() + ptrdiff_t(s) * a->klen, a->keys.end());
    b->rec.assign(a->rec.begin() + s, a->rec.end());
    if (!a->leaf()) b->child.assign(a->child.begin() + s, a->child.end());
    a->n = s;
    a->free_est = -1;
    a->keys.resize(size_t(s) * a->klen);
    a->rec.resize(size_t(s));
    if (!a->leaf()) a->child.resize(size_t(s));
    b->left = a->off;
    b->right = a->right;
    if (a->right != kNone) {
        node* r = mut(t, g, a->right);
        if (!r) return TB_ERR_CORRUPT;
        r->left = b->off;
    }
    a->right = b->off;
    if (a->attr & 1) {
        a->attr &= uint16_t(~1u);
        node* root = new_node(t, g, 1);
        if (!root) return TB_ERR_CORRUPT;
        root->insert(0, a->key(a->n - 1), a->rec[a->n - 1], a->off);
        root->insert(1, b->key(b->n - 1), b->rec[b->n - 1], b->off);
        g->root = root->off;
        t->header_dirty = true;
        return 0;
    }
    if (path.empty()) return corrupt(t, g->name.c_str(), a->off, "root mark is wrong");
    level lv = path.back();
    path.pop_back();
    node* p = mut(t, g, lv.off);
    if (!p) return TB_ERR_CORRUPT;
    memcpy(p->key(lv.idx), a->key(a->n - 1), size_t(g->klen));
    p->rec[lv.idx] = a->rec[a->n - 1];
    p->insert(lv.idx + 1, b->key(b->n - 1), b->rec[b->n - 1], b->off);
    if (p->n > interior_cap(g->klen)) return split(t, g, path, p);
    return 0;
}

int cdx_insert(tb_table* t, tb_tag* g, const uint8_t* key, uint32_t recno) {
    std::vector<level> path;
    node* leaf = nullptr;
    if (int rc = descend(t, g, key, recno, path, leaf)) return rc;
    int pos = lower(leaf, key, recno);
    if (pos < leaf->n && cmp_entry(leaf, pos, key, recno) == 0) return 0;
    int est = leaf->free_est;
    leaf->insert(pos, key, recno, 0);
    leaf->free_est = est;
    touch(t, leaf->off);
    if (pos == leaf->n - 1) fix_up(t, g, path, leaf);
    // A new entry costs its entry bytes and at most L key bytes, and may cost its successor up
    // to L more (a shorter shared prefix); while the estimate covers that, no encoding is needed.
    int worst = leaf->entry_n + 2 * g->klen;
    if (leaf->free_est >= worst && recno <= leaf->recmask) {
        leaf->free_est -= worst;
        return 0;
    }
    if (!node_fits(leaf, g->fill)) return split(t, g, path, leaf);
    return 0;
}

// Takes an emptied node out of the tree.
static void drop_node(tb_table* t, tb_tag* g, std::vector<level> path, node* x) {
    uint32_t xoff = x->off, l = x->left, r = x->right;
    if (l != kNone) if (node* ln = mut(t, g, l)) ln->right = r;
    if (r != kNone) if (node* rn = mut(t, g, r)) rn->left = l;
    free_page(t, xoff);
    if (path.empty()) return;   // not reached: descend refuses a top page without the root mark
    level lv = path.back();
    path.pop_back();
    node* p = mut(t, g, lv.off);
    if (!p) return;
    p->erase(lv.idx);
    if (p->n == 0) {
        if (p->attr & 1) { p->attr = 3; p->child.clear(); return; }   // the tag is now empty
        drop_node(t, g, path, p);
        return;
    }
    if (lv.idx == p->n) fix_up(t, g, path, p);
}

// A root with a single child hands the root over to it.
static void shrink_root(tb_tag* g, tb_table* t) {
    for (;;) {
        node* root = mut(t, g, g->root);
        if (!root || root->leaf() || root->n != 1) return;
        node* c = mut(t, g, root->child[0]);
        if (!c) return;
        c->attr |= 1;
        c->left = c->right = kNone;
        uint32_t old = root->off;
        g->root = c->off;
        t->header_dirty = true;
        free_page(t, old);
    }
}

int cdx_remove(tb_table* t, tb_tag* g, const uint8_t* key, uint32_t recno) {
    std::vector<level> path;
    node* leaf = nullptr;
    if (int rc = descend(t, g, key, recno, path, leaf)) return rc;
    int pos = lower(leaf, key, recno);
    if (pos >= leaf->n || cmp_entry(leaf, pos, key, recno) != 0) return 0;
    leaf->erase(pos);
    touch(t, leaf->off);
    if (leaf->n == 0 && !(leaf->attr & 1)) {
        drop_node(t, g, path, leaf);
    } else {
        if (pos == leaf->n) fix_up(t, g, path, leaf);
        // Join: a leaf that fits into its left neighbour under the same parent moves there.
        if (!path.empty() && path.back().idx > 0) {
            node* p = mut(t, g, path.back().off);
            node* ln = p ? mut(t, g, p->child[size_t(path.back().idx - 1)]) : nullptr;
            leaf = mut(t, g, leaf->off);
            if (ln && leaf && ln->leaf() && leaf->n < 8) {
                node both = *ln;
                for (int i = 0; i < leaf->n; i++) both.insert(both.n, leaf->key(i), leaf->rec[i], 0);
                if (leaf_fits(both, g->fill)) {
                    for (int i = 0; i < leaf->n; i++) ln->insert(ln->n, leaf->key(i), leaf->rec[i], 0);
                    int idx = path.back().idx;
                    memcpy(p->key(idx - 1), p->key(idx), size_t(g->klen));
                    p->rec[size_t(idx - 1)] = p->rec[size_t(idx)];
                    drop_node(t, g, path, leaf);
                }
            }
        }
    }
    shrink_root(g, t);
    return 1;
}

// Writes the update's pages: first those new to the tree, which nothing refers to until the
// pages that do are written, then the changed ones, the freed ones, the tags' roots and last the
// file header with the raised counter. An update whose growth of the file failed writes nothing
// at all: the file then still holds the tree as it was, short of only this update's keys, which
// the check names and a reindex puts back (a split written in part could lose many keys).
int cdx_commit(tb_table* t) {
    uint8_t p[kPage];
    if (t->damaged) {
        // A fault met during the change (a page that would not read, say) left it half made in
        // memory: none of it reaches the file.
        t->cache_valid = false;
        t->dirty.clear();
        t->fresh.clear();
        t->freed.clear();
        return TB_ERR_CORRUPT;
    }
    bool ok = !t->io_failed;
    auto is_fresh = [&](uint32_t off) { return std::find(t->fresh.begin(), t->fresh.end(), off) != t->fresh.end(); };
    for (int pass = 0; pass < 2 && ok; pass++) {
        for (uint32_t off : t->dirty) {
            if (is_fresh(off) != (pass == 0)) continue;
            auto it = t->cache.find(off);
            if (it == t->cache.end()) continue;
            const node& n = *it->second;
            if (n.leaf()) ok = ok && encode_leaf(n, n.fill, p); else encode_interior(n, p);
            ok = ok && idx_write(t, p, kPage, off);
        }
    }
    t->dirty.clear();
    t->fresh.clear();
    for (auto [off, next] : t->freed) {
        if (!ok) break;
        memset(p, 0, kPage);
        put32(p, next);
        ok = idx_write(t, p, kPage, off);
    }
    t->freed.clear();
    if (ok && t->header_dirty) {
        for (auto& g : t->tags) {
            if (get32(g->rawhdr.data()) == g->root) continue;
            uint8_t r[4];
            put32(r, g->root);
            ok = ok && idx_write(t, r, 4, g->hdr);
            put32(g->rawhdr.data(), g->root);
        }
    }
    uint8_t h[8];
    put32(h, t->freehead);
    put32be(h + 4, t->counter + 1);
    ok = ok && !t->io_failed && idx_write(t, h, 8, 4);
    t->io_failed = false;
    if (!ok) {
        t->cache_valid = false;
        t->damaged = true;
        return fail(TB_ERR_WRITE, "%s: cannot write the index", t->cdx_base.c_str());
    }
    t->counter++;
    t->header_dirty = false;
    t->cdx_written = true;
    return 0;
}

}  // namespace tbi
