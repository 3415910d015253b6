// The check of a table and its index: the header against the file, every tag's tree (page
// pointers, key counts, sibling links, separators, order) and every tag's keys against the
// records, reported as readable faults that name the file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "tables/internal.h"

using namespace tbi;

namespace {

struct checker {
    tb_table* t;
    std::vector<std::string>& faults;
    size_t limit = 50;
    void add(const std::string& s) { if (faults.size() < limit) faults.push_back(s); }
    std::string tagpfx(tb_tag* g) { return t->cdx_base + ": tag " + g->name + ": "; }
};

std::string show_key(const uint8_t* k, int L, bool numeric) {
    if (numeric && L == 8) { char b[40]; snprintf(b, sizeof b, "%g", num_unkey(k)); return b; }
    std::string s(reinterpret_cast<const char*>(k), size_t(L));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    for (auto& c : s) if ((unsigned char)c < 32) c = '?';
    return "'" + s + "'";
}

// Walks the tree level by level; returns false when the tree cannot be read on.
bool walk_tree(checker& ck, tb_tag* g, std::vector<uint8_t>& keys, std::vector<uint32_t>& recs) {
    tb_table* t = ck.t;
    char b[200];
    std::set<uint32_t> seen;
    std::vector<uint32_t> level{g->root};
    for (int depth = 0; depth < 40; depth++) {
        std::vector<uint32_t> next;
        bool leaves = false;
        for (size_t i = 0; i < level.size(); i++) {
            uint32_t off = level[i];
            if (!seen.insert(off).second) {
                snprintf(b, sizeof b, "page 0x%X is reached twice (the tree loops)", off);
                ck.add(ck.tagpfx(g) + b);
                return false;
            }
            tb_lib.error_code = 0;
            const node* n = get_node(t, g, off);
            if (!n) { ck.add(tb_error_text()); return false; }
            if (i == 0) leaves = n->leaf();
            if (n->leaf() != leaves) { snprintf(b, sizeof b, "page 0x%X: leaves at different depths", off); ck.add(ck.tagpfx(g) + b); return false; }
            uint32_t want_left = i ? level[i - 1] : kNone, want_right = i + 1 < level.size() ? level[i + 1] : kNone;
            if (n->left != want_left || n->right != want_right) {
                snprintf(b, sizeof b, "page 0x%X: sibling links 0x%X/0x%X, expected 0x%X/0x%X", off, n->left, n->right, want_left, want_right);
                ck.add(ck.tagpfx(g) + b);
            }
            bool is_root = depth == 0;
            if (bool(n->attr & 1) != is_root) { snprintf(b, sizeof b, "page 0x%X: root mark is wrong", off); ck.add(ck.tagpfx(g) + b); }
            if (n->leaf()) {
                for (int k = 0; k < n->n; k++) {
                    keys.insert(keys.end(), n->key(k), n->key(k) + g->klen);
                    recs.push_back(n->rec[size_t(k)]);
                }
                if (n->n == 0 && !is_root) { snprintf(b, sizeof b, "page 0x%X: empty leaf", off); ck.add(ck.tagpfx(g) + b); }
                continue;
            }
            if (n->n == 0) { snprintf(b, sizeof b, "page 0x%X: interior node without entries", off); ck.add(ck.tagpfx(g) + b); return false; }
            for (int k = 0; k < n->n; k++) {
                uint32_t c = n->child[size_t(k)];
                const node* cn = get_node(t, g, c);
                if (!cn) { ck.add(tb_error_text()); return false; }
                n = get_node(t, g, off);
                if (cn->n == 0 || memcmp(cn->key(cn->n - 1), n->key(k), size_t(g->klen)) != 0 || cn->rec[size_t(cn->n - 1)] != n->rec[size_t(k)]) {
                    snprintf(b, sizeof b, "page 0x%X: entry %d does not carry the greatest key of page 0x%X", off, k + 1, c);
                    ck.add(ck.tagpfx(g) + b);
                }
                next.push_back(c);
            }
        }
        if (leaves) return true;
        level.swap(next);
    }
    ck.add(ck.tagpfx(g) + "tree too deep");
    return false;
}

void check_tag(checker& ck, tb_tag* g) {
    tb_table* t = ck.t;
    if (g->kind != 0) return;   // collated and bitmap tags are refused, not checked
    std::vector<uint8_t> keys;
    std::vector<uint32_t> recs;
    if (!walk_tree(ck, g, keys, recs)) return;
    size_t L = size_t(g->klen);
    char b[300];
    bool ordered = true;
    for (size_t i = 0; i < recs.size(); i++) {
        if (recs[i] < 1 || recs[i] > t->count) {
            snprintf(b, sizeof b, "names record %u, the table has %u", recs[i], t->count);
            ck.add(ck.tagpfx(g) + b);
        }
        if (i && ordered) {
            int c = memcmp(&keys[(i - 1) * L], &keys[i * L], L);
            if (c > 0 || (c == 0 && recs[i - 1] >= recs[i])) {
                snprintf(b, sizeof b, "keys out of order at record %u", recs[i]);
                ck.add(ck.tagpfx(g) + b);
                ordered = false;
            }
        }
    }
    if (!g->usable) return;   // FOR tags and unknown expressions: order only
    build_tag want;
    want.g = g; want.klen = g->klen; want.fill = g->fill;
    std::vector<uint8_t> rec(t->reclen);
    for (uint32_t r = 1; r <= t->count; r++) {
        if (!read_at(t->fd, rec.data(), t->reclen, t->hlen + uint64_t(r - 1) * t->reclen)) break;
        size_t at = want.keys.size();
        want.keys.resize(at + L);
        make_key(g, rec.data(), want.keys.data() + at);
        want.recs.push_back(r);
    }
    sort_keys(want);
    build_tag have;
    have.klen = g->klen; have.keys = keys; have.recs = recs;
    if (!ordered) sort_keys(have);
    // Both lists sorted: a merge finds the keys missing from the tag and those it has too many.
    size_t i = 0, j = 0, missing = 0, extra = 0;
    std::string first_missing, first_extra;
    while (i < want.recs.size() || j < have.recs.size()) {
        int c;
        if (i == want.recs.size()) c = 1;
        else if (j == have.recs.size()) c = -1;
        else {
            c = memcmp(&want.keys[i * L], &have.keys[j * L], L);
            if (!c) c = want.recs[i] < have.recs[j] ? -1 : want.recs[i] > have.recs[j] ? 1 : 0;
        }
        if (c == 0) { i++; j++; continue; }
        if (c < 0) {
            if (!missing++) first_missing = "record " + std::to_string(want.recs[i]) + " (key " + show_key(&want.keys[i * L], g->klen, g->ex.numeric) + ")";
            i++;
        } else {
            if (!extra++) first_extra = "record " + std::to_string(have.recs[j]) + " (key " + show_key(&have.keys[j * L], g->klen, g->ex.numeric) + ")";
            j++;
        }
    }
    if (missing) ck.add(ck.tagpfx(g) + std::to_string(missing) + " key(s) missing, the first " + first_missing);
    if (extra) ck.add(ck.tagpfx(g) + std::to_string(extra) + " key(s) that match no record, the first " + first_extra);
}

}  // namespace

int tb_check(const char* name, std::vector<std::string>& faults) {
    tb_settings saved = tb_lib;
    tb_lib.report = nullptr;
    tb_lib.read_only = 1;
    tb_lib.exclusive = 0;
    tb_lib.auto_open = 1;
    tb_lib.error_code = 0;
    size_t before = faults.size();
    tb_table* t = tb_open(name);
    if (!t) {
        faults.push_back(tb_error_text());
        tb_lib = saved;
        return TB_ERR_OPEN;
    }
    checker ck{t, faults};
    ck.limit = before + 50;
    uint64_t size = file_size(t->fd);
    uint64_t data = t->hlen + uint64_t(t->count) * t->reclen;
    if (size >= data + t->reclen)
        ck.add(t->dbf_base + ": " + std::to_string(size - data) +
               " bytes follow the last counted record (an append that did not reach the header?)");
    std::vector<uint8_t> rec(t->reclen);
    int bad = 0;
    for (uint32_t r = 1; r <= t->count; r++) {
        if (!read_at(t->fd, rec.data(), t->reclen, t->hlen + uint64_t(r - 1) * t->reclen)) break;
        if (rec[0] != ' ' && rec[0] != '*' && bad++ < 5)
            ck.add(t->dbf_base + ": record " + std::to_string(r) + " has deletion flag byte " + std::to_string(rec[0]));
    }
    if (t->cfd >= 0 && cdx_lock(t, false)) {
        for (auto& g : t->tags) check_tag(ck, g.get());
        cdx_unlock(t);
    }
    tb_close(t);
    tb_lib = saved;
    return int(faults.size() - before);
}
