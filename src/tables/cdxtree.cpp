// Changes to a tag's B+tree in the compound index, made under the exclusive index lock: inserts
// and removals with their splits, joins and root changes, the pages taken from and given back
// to the file's free list, and the commit that writes the changed pages in a safe order.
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
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "sys/sys.h"
#include "tables/internal.h"

namespace tbi {

static constexpr uint32_t kGrowPages = 16;   // pages added to the file at a time

static void touch(tb_table* t, uint32_t off) {
    if (std::find(t->dirty.begin(), t->dirty.end(), off) == t->dirty.end()) t->dirty.push_back(off);
}

// A node about to change: it is written back when the update commits.
static node* mut(tb_table* t, tb_tag* g, uint32_t off) {
    node* n = const_cast<node*>(get_node(t, g, off));
    if (n) touch(t, off);
    return n;
}

static uint32_t alloc_page(tb_table* t) {
    uint32_t off;
    if (t->freehead != 0 && t->freehead != kNone && cdx_page_ok(t, t->freehead, kPage)) {
        off = t->freehead;
        uint32_t next;
        if (!t->freed.empty() && t->freed.back().first == off) {
            // Freed in this update: its link is not written yet, and the file's tree may still
            // refer to it, so it is written among the changed pages, not ahead of them.
            next = t->freed.back().second;
            t->freed.pop_back();
        } else {
            uint8_t b[4];
            next = cdx_read(t, b, 4, off) ? get32(b) : 0;
            t->fresh.push_back(off);
        }
        t->freehead = (next == kNone || cdx_page_ok(t, next, kPage)) ? next : 0;
    } else {
        off = uint32_t((t->cdx_size + kPage - 1) / kPage * kPage);
        // The file grows first, so that the pages exist before anything is copied into them,
        // and by several pages at once: a change of size costs the file system a journal
        // commit at the next flush. The spare pages join the free list.
        t->fresh.push_back(off);
        uint64_t end = uint64_t(off) + uint64_t(kGrowPages) * kPage;
        // The new pages' blocks are reserved, not only the size set: pages past a size set alone
        // have no blocks, and a full disk would then fail the write of one of them part way
        // through an update instead of failing here, before any page of the update is written.
        if (!sys_reserve(t->cfd, off, end)) {
            t->io_failed = true;
        } else {
            t->cdx_size = end;
            uint32_t next = t->freehead == kNone ? 0 : t->freehead;
            for (uint32_t i = kGrowPages - 1; i >= 1; i--) {
                uint32_t pg = off + i * kPage;
                uint8_t b[4];
                put32(b, next);
                if (!cdx_write(t, b, 4, pg)) t->io_failed = true;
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
        cdx_corrupt(t, g->name.c_str(), off, "free list names a page in use");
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
        if (bool(n->attr & 1) != (depth == 0)) return cdx_corrupt(t, g->name.c_str(), off, "root mark is wrong");
        if (n->leaf()) { leaf = n; return 0; }
        if (n->n == 0 || depth > 32) return cdx_corrupt(t, g->name.c_str(), off, "interior node without entries or tree too deep");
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
        if (found < 0) return cdx_corrupt(t, g->name.c_str(), a->off, "entries cannot be split into two pages");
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
    if (path.empty()) return cdx_corrupt(t, g->name.c_str(), a->off, "root mark is wrong");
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
            ok = ok && cdx_write(t, p, kPage, off);
        }
    }
    t->dirty.clear();
    t->fresh.clear();
    for (auto [off, next] : t->freed) {
        if (!ok) break;
        memset(p, 0, kPage);
        put32(p, next);
        ok = cdx_write(t, p, kPage, off);
    }
    t->freed.clear();
    if (ok && t->header_dirty) {
        for (auto& g : t->tags) {
            if (get32(g->rawhdr.data()) == g->root) continue;
            uint8_t r[4];
            put32(r, g->root);
            ok = ok && cdx_write(t, r, 4, g->hdr);
            put32(g->rawhdr.data(), g->root);
        }
    }
    uint8_t h[8];
    put32(h, t->freehead);
    put32be(h + 4, t->counter + 1);
    ok = ok && !t->io_failed && cdx_write(t, h, 8, 4);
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
