// The check of a table and its index: the header against the file, every tag's tree (page
// pointers, key counts, sibling links, separators, order) and every tag's keys against the
// records, reported as readable faults that name the file.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "tables/internal.h"

using namespace tbi;

namespace {

// Collects what one check finds. The limit is compared with the size of the whole faults vector,
// including entries the caller already had in it, so tb_check raises it by that count before use.
// Skipped tags go to a separate list and never count as faults.
struct checker {
    tb_table* t;
    std::vector<std::string>& faults;
    std::vector<std::string>* skipped;
    size_t limit = 50;
    // Once the limit is reached further faults are dropped silently, while the checks themselves
    // run on.
    void add(const std::string& s) { if (faults.size() < limit) faults.push_back(s); }
    void skip(tb_tag* g, const std::string& why) { if (skipped) skipped->push_back(tagpfx(g) + why); }
    std::string tagpfx(tb_tag* g) { return t->cdx_base + ": tag " + g->name + ": "; }
};

// The directory part of the table's path, used for the sorters' temporary files: "d/a.dbf" gives
// "d", "a.dbf" gives ".", and "/a.dbf" gives "/" because a slash at position 0 is itself kept.
std::string dir_of_table(const tb_table* t) {
    size_t s = t->dbf_path.rfind('/');
    return s == std::string::npos ? "." : t->dbf_path.substr(0, s ? s : 1);
}

// Makes a key readable in a fault line: an 8-byte numeric key is turned back into its number, any
// other loses its trailing blanks and has control bytes replaced by '?', so that the fault stays
// on one line.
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
    // The pages of one level, left to right. The next level is built from the parents' child
    // entries and not from the sibling links, so the links can be compared with an order obtained
    // independently of them.
    std::vector<uint32_t> level{g->root};
    for (int depth = 0; depth < 40; depth++) {
        std::vector<uint32_t> next;
        bool leaves = false;
        for (size_t i = 0; i < level.size(); i++) {
            uint32_t off = level[i];
            // Without this a child entry pointing back up would repeat pages until the depth
            // limit, and a page shared by two parents would deliver its keys twice.
            if (!seen.insert(off).second) {
                snprintf(b, sizeof b, "page 0x%X is reached twice (the tree loops)", off);
                ck.add(ck.tagpfx(g) + b);
                return false;
            }
            // Clears any earlier error, so that the text added below belongs to this page.
            forget_error();
            const node* n = get_node(t, g, off);
            if (!n) { ck.add(tb_error_text()); return false; }
            // The first page decides whether this is the leaf level; each later page of the level
            // has to agree.
            if (i == 0) leaves = n->leaf();
            if (n->leaf() != leaves) { snprintf(b, sizeof b, "page 0x%X: leaves at different depths", off); ck.add(ck.tagpfx(g) + b); return false; }
            // For a level A, B, C the links of B must be A and C, while A has kNone on its left
            // and C has kNone on its right. A mismatch is reported and the walk goes on, since it
            // does not travel along the links.
            uint32_t want_left = i ? level[i - 1] : kNone, want_right = i + 1 < level.size() ? level[i + 1] : kNone;
            if (n->left != want_left || n->right != want_right) {
                snprintf(b, sizeof b, "page 0x%X: sibling links 0x%X/0x%X, expected 0x%X/0x%X", off, n->left, n->right, want_left, want_right);
                ck.add(ck.tagpfx(g) + b);
            }
            bool is_root = depth == 0;
            if (bool(n->attr & 1) != is_root) { snprintf(b, sizeof b, "page 0x%X: root mark is wrong", off); ck.add(ck.tagpfx(g) + b); }
            if (n->leaf()) {
                for (int k = 0; k < n->n; k++) {
                    // Keys are appended back to back without separators: key i starts at i * klen
                    // and belongs to recs[i].
                    keys.insert(keys.end(), n->key(k), n->key(k) + g->klen);
                    recs.push_back(n->rec[size_t(k)]);
                }
                // Only the root may be an empty leaf: that is how a removal leaves a tag whose
                // last key is gone.
                if (n->n == 0 && !is_root) { snprintf(b, sizeof b, "page 0x%X: empty leaf", off); ck.add(ck.tagpfx(g) + b); }
                continue;
            }
            if (n->n == 0) { snprintf(b, sizeof b, "page 0x%X: interior node without entries", off); ck.add(ck.tagpfx(g) + b); return false; }
            for (int k = 0; k < n->n; k++) {
                uint32_t c = n->child[size_t(k)];
                const node* cn = get_node(t, g, c);
                if (!cn) { ck.add(tb_error_text()); return false; }
                n = get_node(t, g, off);
                // An interior entry must equal its child's last entry in both key and record
                // number, because a descent picks the child by comparing that pair. An empty child
                // has no last entry and so fails as well.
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

// want: the tag's keys made from the records, sorted (nullptr when the tag's keys cannot be
// computed: its order is checked, nothing more).
void check_tag(checker& ck, tb_tag* g, key_sorter* want) {
    tb_table* t = ck.t;
    if (g->kind != 0) {
        ck.skip(g, std::string("a ") + (g->kind == 1 ? "collated" : "bitmap") + " tag, which this engine does not read: not checked");
        return;
    }
    std::vector<uint8_t> keys;
    std::vector<uint32_t> recs;
    bool walked = walk_tree(ck, g, keys, recs);
    drop_cache(t);   // one tag's tree at a time
    if (!walked) return;
    size_t L = size_t(g->klen);
    char b[300];
    bool ordered = true;
    for (size_t i = 0; i < recs.size(); i++) {
        // Record numbers start at 1, so 0 is as wrong as one past the table's count.
        if (recs[i] < 1 || recs[i] > t->count) {
            snprintf(b, sizeof b, "names record %u, the table has %u", recs[i], t->count);
            ck.add(ck.tagpfx(g) + b);
        }
        // Only the first break in the order is reported, but the loop goes on for the record
        // range. Equal keys need rising record numbers: the same key with records 7 and 7, or 9
        // and 7, is a break.
        if (i && ordered) {
            int c = memcmp(&keys[(i - 1) * L], &keys[i * L], L);
            if (c > 0 || (c == 0 && recs[i - 1] >= recs[i])) {
                snprintf(b, sizeof b, "keys out of order at record %u", recs[i]);
                ck.add(ck.tagpfx(g) + b);
                ordered = false;
            }
        }
    }
    if (!want) {
        ck.skip(g, !g->forexpr.empty() ? "a FOR tag: only its keys' order was checked, not which records it holds"
                   : g->unique ? "a UNIQUE tag: only its keys' order was checked, not which records it holds"
                               : "its expression is not one this engine computes: only its keys' order was checked");
        return;
    }
    // The tag's own entries in tag order: as walked when they are in order, else sorted.
    key_sorter have;
    have.init(g->klen, 16u << 20, dir_of_table(t));
    if (!ordered) {
        for (size_t i = 0; i < recs.size(); i++) have.add(&keys[i * L], recs[i]);
        // The sorter has taken in the entries by now; clear alone would keep the memory allocated.
        keys.clear(); keys.shrink_to_fit();
    }
    if (!want->finish() || (!ordered && !have.finish())) {
        ck.add(ck.tagpfx(g) + "cannot sort the keys (their temporary file)");
        return;
    }
    size_t next_have = 0;
    std::vector<uint8_t> walked_entry(L + 4);
    // Gives the tag's next entry in the form the sorters use, the key followed by four bytes of
    // record number, or null at the end. In the ordered case one buffer is refilled, so an entry
    // lasts only until the next call.
    auto have_next = [&]() -> const uint8_t* {
        if (!ordered) return have.next();
        if (next_have == recs.size()) return nullptr;
        memcpy(walked_entry.data(), &keys[next_have * L], L);
        put32be(walked_entry.data() + L, recs[next_have]);
        next_have++;
        return walked_entry.data();
    };
    // Both lists sorted: a merge finds the keys missing from the tag and those it has too many.
    size_t missing = 0, extra = 0;
    std::string first_missing, first_extra;
    const uint8_t* w = want->next();
    const uint8_t* h = have_next();
    auto describe = [&](const uint8_t* e) {
        return "record " + std::to_string(get32be(e + L)) + " (key " + show_key(e, g->klen, g->ex.numeric) + ")";
    };
    // With (A,1), (B,2), (C,3) wanted and (A,1), (C,3), (C,9) in the tag, the first pair matches,
    // (B,2) is smaller than (C,3) and counts as missing, and (C,9) is left over and counts as
    // extra. A list that has run out compares as greater, so the rest of the other one is counted.
    while (w || h) {
        // Entries end in the record number big-endian, so bytes order them as the tag does.
        int c = !w ? 1 : !h ? -1 : memcmp(w, h, L + 4);
        if (c == 0) { w = want->next(); h = have_next(); continue; }
        if (c < 0) {
            if (!missing++) first_missing = describe(w);
            w = want->next();
        } else {
            if (!extra++) first_extra = describe(h);
            h = have_next();
        }
    }
    if (missing) ck.add(ck.tagpfx(g) + std::to_string(missing) + " key(s) missing, the first " + first_missing);
    if (extra) ck.add(ck.tagpfx(g) + std::to_string(extra) + " key(s) that match no record, the first " + first_extra);
}

}  // namespace

// Checks the table first and its tags second, and returns how many faults it added, or an error
// code when the table cannot be opened or its records cannot be read. The caller's report function
// and last error are set aside at the start and put back on every way out.
int tb_check(const char* name, std::vector<std::string>& faults, std::vector<std::string>* skipped,
             int lock_attempts) {
    const tb_report_fn report = tb_set_report(nullptr);
    const int error = tb_error();
    forget_error();
    auto put_back = [&] {
        put_back_error(error);
        tb_set_report(report);
    };
    size_t before = faults.size();
    tb_table* t = tb_open_with(name, {.exclusive = 0, .read_only = 1, .auto_open = 1, .lock_attempts = lock_attempts});
    if (!t) {
        faults.push_back(tb_error_text());
        put_back();
        return TB_ERR_OPEN;
    }
    checker ck{t, faults, skipped};
    // Leaves room for 50 faults of this check: a caller passing 3 earlier ones gets a limit of 53.
    ck.limit = before + 50;
    if (t->count_beyond)
        ck.add(t->dbf_base + ": record count " + std::to_string(t->count_beyond) +
               " reaches beyond the end of the file, which holds " + std::to_string(t->count) +
               " records (appends that did not reach the disk?)");
    uint64_t size = file_size(t->fd);
    // Widened before multiplying, since count times record length can exceed 32 bits.
    uint64_t data = t->hlen + uint64_t(t->count) * t->reclen;
    // Only a whole record's worth of surplus is a fault, so a trailing end-of-file byte passes.
    // With a header of 296 bytes and 10 records of 50, data ends at 796: a size of 797 is
    // accepted, 846 is reported as 50 bytes too many.
    if (size >= data + t->reclen)
        ck.add(t->dbf_base + ": " + std::to_string(size - data) +
               " bytes follow the last counted record (an append that did not reach the header?)");
    // One read of the records for every check made of them: the deletion flags and every tag's
    // keys, sorted in a fixed budget of memory.
    std::vector<bool> wanted(t->tags.size(), false);
    for (size_t i = 0; i < t->tags.size(); i++) {
        tb_tag* g = t->tags[i].get();
        wanted[i] = t->cfd >= 0 && g->kind == 0 && g->usable;
    }
    key_gathering want;
    want.begin(t, wanted, 32u << 20, dir_of_table(t));
    // About 1 MiB of records per read, and at least one record however long: a length of 100 gives
    // 10485 records.
    const uint32_t run = std::max<uint32_t>(1, (1u << 20) / t->reclen);
    int bad = 0;
    for (uint32_t r = 1; r <= t->count; r += run) {
        // The last run is cut to what remains: with runs of 10485 and 12000 records, the second
        // starts at 10486 and holds 1515.
        uint32_t n = std::min(run, t->count - r + 1);
        std::vector<uint8_t>& buf = want.slot().buf;
        buf.resize(size_t(n) * t->reclen);
        // A read that merely comes up short may set no errno; starting from 0 lets that case be
        // told apart and reported as EIO.
        errno = 0;
        if (!read_at(t->fd, buf.data(), size_t(n) * t->reclen, t->hlen + uint64_t(r - 1) * t->reclen)) {
            // The keys of the records not read would show as missing from the index: the check
            // ends here, saying it could not be made, rather than naming damage it did not see.
            const std::string why = t->dbf_base + ": cannot read records from " + std::to_string(r) + ": " +
                                    reason(errno ? errno : EIO);
            want.close();
            tb_close(t);
            // Takes back this check's own findings but keeps the caller's earlier entries, leaving
            // the read failure as the only new one.
            faults.resize(before);
            faults.push_back(why);
            put_back();
            return TB_ERR_READ;
        }
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t* rec = buf.data() + size_t(i) * t->reclen;
            // The flag is a blank for a live record and '*' for a deleted one. Only the first five
            // bad flags are named, so that a damaged stretch does not use up the fault limit.
            if (rec[0] != ' ' && rec[0] != '*' && bad++ < 5)
                ck.add(t->dbf_base + ": record " + std::to_string(r + i) + " has deletion flag byte " + std::to_string(rec[0]));
        }
        want.publish(buf.data(), n, r);
    }
    // Gathering ends here, after the last run was published and before check_tag finishes and
    // reads the sorters.
    want.close();
    if (t->cfd >= 0 && cdx_lock(t, false)) {
        for (size_t i = 0; i < t->tags.size(); i++) check_tag(ck, t->tags[i].get(), want.sorters[i].get());
        cdx_unlock(t);
    }
    tb_close(t);
    put_back();
    return int(faults.size() - before);
}
