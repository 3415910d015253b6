// Walking a tag's tree under the index lock: the first or last entry, the first entry at or
// after a key, and one step along the leaves. A step checks that the entry it reaches follows
// the one it left, so a damaged sibling chain (a loop, a link into another tag) is reported as
// a fault instead of walking forever.
#include <cstring>

#include "tables/internal.h"

namespace tbi {

static int fault(tb_table* t, tb_tag* g, uint32_t off, const char* why) {
    if (t->looking) return look_gives_way(t);   // settled under the lock, on pages read again
    t->damaged = true;
    t->cache_valid = false;
    return fail(TB_ERR_CORRUPT, "%s: tag %s, page 0x%X: %s", t->cdx_base.c_str(), g->name.c_str(), off, why);
}

// entry < target? Over kl bytes; with after, an equal prefix counts as less (first entry past
// the prefix); with a whole key, equal keys compare by record number.
static bool less(const node* n, int i, const uint8_t* key, int kl, uint32_t recno, bool after) {
    int c = memcmp(n->key(i), key, size_t(kl));
    if (c) return c < 0;
    if (after) return true;
    return kl == n->klen && n->rec[i] < recno;
}

// Under the lock the page cache holds the tree as committed: interior pages are searched where
// they lie. Returns a leaf already decoded, or nullptr with v set to the page (a leaf among
// them, for the caller to scan or decode); false on a fault.
static bool leaf_or_view(tb_table* t, tb_tag* g, uint32_t off, const node*& leaf, page_view& v) {
    auto it = t->cache.find(off);
    leaf = nullptr;
    if (it != t->cache.end() && it->second->klen == g->klen && it->second->leaf()) {
        leaf = it->second.get();
        return true;
    }
    return interior_at(t, g, off, v);
}

const uint8_t* cursor_key(tb_table* t, const cursor& c) {
    return c.raw ? c.key : t->cache.at(c.node)->key(c.idx);
}

uint32_t cursor_rec(tb_table* t, const cursor& c) {
    return c.raw ? c.rec : t->cache.at(c.node)->rec[size_t(c.idx)];
}

static bool less_raw(const page_view& v, int i, const uint8_t* key, int kl, uint32_t recno, bool after) {
    int c = memcmp(v.key(i), key, size_t(kl));
    if (c) return c < 0;
    if (after) return true;
    return kl == v.L && v.rec(i) < recno;
}

bool seek_ge(tb_table* t, tb_tag* g, const uint8_t* key, int kl, uint32_t recno, bool after, cursor& c) {
    uint32_t off = g->root;
    int depth = 0;
    // The same descent, made again under the lock over the same pages, goes straight to where
    // the look gave way.
    const bool first = t->first_descent;
    t->first_descent = false;
    if (first && t->resume.armed && t->resume.tag == g) { off = t->resume.off; depth = t->resume.depth; }
    t->resume.armed = false;
    for (;; depth++) {
        page_view v;
        const node* n;
        if (!leaf_or_view(t, g, off, n, v)) {
            if (first && t->looking && t->look_missed) t->resume = {g, off, depth, false};
            return false;
        }
        if (n) {
            int lo = 0, hi = n->n;
            while (lo < hi) {
                int mid = (lo + hi) / 2;
                if (less(n, mid, key, kl, recno, after)) lo = mid + 1; else hi = mid;
            }
            c.node = off;
            c.idx = lo;
            c.raw = false;
            if (lo < n->n) return true;
            // Past this leaf's last entry: the answer, if any, starts the next leaf.
            if (n->right == kNone) return false;
            if (!step(t, g, c, true)) return false;
            return true;
        }
        if (v.leaf) {
            // A leaf not decoded yet: scanned as far as the key sought, and not kept decoded
            // (a seek seldom comes back to the same leaf; a walk that steps on decodes it).
            int count = 0;
            std::string why;
            if (!scan_leaf(v.p, g->klen, g->fill, key, kl, recno, after, c.idx, count, c.key, c.rec, why)) {
                fault(t, g, off, why.c_str());
                return false;
            }
            c.node = off;
            c.raw = c.idx < count;
            if (c.raw) return true;
            uint32_t right = get32(v.p + 8);
            if (right == kNone) return false;
            if (count == 0) c.idx = -1;
            else c.idx = count - 1;
            return step(t, g, c, true);
        }
        int lo = 0, hi = v.n;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (less_raw(v, mid, key, kl, recno, after)) lo = mid + 1; else hi = mid;
        }
        if (lo == v.n) return false;
        if (depth > 32) { fault(t, g, off, "tree too deep"); return false; }
        off = v.child(lo);
    }
}

bool first_entry(tb_table* t, tb_tag* g, bool last, cursor& c) {
    uint32_t off = g->root;
    c.raw = false;
    for (int depth = 0;; depth++) {
        page_view v;
        const node* n;
        if (!leaf_or_view(t, g, off, n, v)) return false;
        if (!n && v.leaf && !(n = get_node(t, g, off))) return false;
        if (n) {
            c.node = off;
            if (n->n > 0) { c.idx = last ? n->n - 1 : 0; return true; }
            if ((last ? n->left : n->right) == kNone) return false;
            c.idx = last ? 0 : -1;
            if (last) { c.idx = 0; return step(t, g, c, false); }
            return step(t, g, c, true);
        }
        if (depth > 32) { fault(t, g, off, "tree too deep"); return false; }
        off = v.child(last ? v.n - 1 : 0);
    }
}

bool step(tb_table* t, tb_tag* g, cursor& c, bool forward) {
    const node* n = get_node(t, g, c.node);
    if (!n) return false;
    c.raw = false;
    int ni = c.idx + (forward ? 1 : -1);
    if (ni >= 0 && ni < n->n) { c.idx = ni; return true; }
    // Cross to the sibling; remember the entry we leave to check the order on arrival.
    bool have = c.idx >= 0 && c.idx < n->n;
    uint8_t from[256];
    const size_t from_len = size_t(n->klen);
    uint32_t from_rec = 0;
    if (have) { memcpy(from, n->key(c.idx), from_len); from_rec = n->rec[size_t(c.idx)]; }
    uint32_t off = forward ? n->right : n->left;
    size_t guard = t->cdx_size / kPage + 1;
    while (off != kNone) {
        if (guard-- == 0) { fault(t, g, off, "sibling chain loops"); return false; }
        const node* s = get_node(t, g, off);
        if (!s) return false;
        if (!s->leaf()) { fault(t, g, off, "sibling link leads to an interior node"); return false; }
        if (s->n > 0) {
            int i = forward ? 0 : s->n - 1;
            if (have) {
                int cmp = memcmp(s->key(i), from, from_len);
                if (cmp == 0) cmp = s->rec[size_t(i)] < from_rec ? -1 : s->rec[size_t(i)] > from_rec ? 1 : 0;
                if (forward ? cmp <= 0 : cmp >= 0) { fault(t, g, off, "sibling chain out of order (a loop?)"); return false; }
            }
            c.node = off;
            c.idx = i;
            return true;
        }
        off = forward ? s->right : s->left;
    }
    return false;
}

}  // namespace tbi
