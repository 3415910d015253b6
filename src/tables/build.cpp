// Building index files whole: keys gathered from every record, sorted, and laid out bottom-up
// (leaves filled left to right with their sibling links, then each interior level from the
// greatest entries of the level below). Used by create, reindex and pack; a rebuilt file is
// written beside the old one and renamed into place.
//
// Layout of a built file: 0x000 directory header, 0x400 directory leaf, then per tag its
// 1024-byte header followed by its leaves and interior levels.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "tables/internal.h"

namespace tbi {

int collect_keys(tb_table* t, std::vector<build_tag>& out) {
    out.clear();
    for (auto& g : t->tags) {
        if (!g->usable)
            return fail(TB_ERR_UNSUPPORTED, "%s: tag %s (%s%s%s) cannot be rebuilt by this engine",
                        t->cdx_base.c_str(), g->name.c_str(), g->expr.c_str(),
                        g->forexpr.empty() ? "" : " FOR ", g->forexpr.c_str());
        build_tag b;
        b.g = g.get(); b.rawhdr = g->rawhdr; b.klen = g->klen; b.fill = g->fill; b.name = g->name;
        b.keys.reserve(size_t(t->count) * size_t(g->klen));
        b.recs.reserve(t->count);
        out.push_back(std::move(b));
    }
    if (out.empty()) return 0;
    // Records are read in large runs: a rebuild reads the table once, front to back.
    const uint32_t run = std::max<uint32_t>(1, (1u << 20) / t->reclen);
    std::vector<uint8_t> buf(size_t(run) * t->reclen);
    for (uint32_t r = 1; r <= t->count; r += run) {
        uint32_t n = std::min(run, t->count - r + 1);
        if (!read_at(t->fd, buf.data(), size_t(n) * t->reclen, t->hlen + uint64_t(r - 1) * t->reclen))
            return fail(TB_ERR_READ, "%s: cannot read records from %u", t->dbf_base.c_str(), r);
        for (uint32_t i = 0; i < n; i++) {
            const uint8_t* rec = buf.data() + size_t(i) * t->reclen;
            for (auto& b : out) {
                size_t at = b.keys.size();
                b.keys.resize(at + size_t(b.klen));
                make_key(b.g, rec, b.keys.data() + at);
                b.recs.push_back(r + i);
            }
        }
    }
    for (auto& b : out) sort_keys(b);
    return 0;
}

void sort_keys(build_tag& b) {
    size_t n = b.recs.size();
    std::vector<uint32_t> ix(n);
    std::iota(ix.begin(), ix.end(), 0u);
    const uint8_t* k = b.keys.data();
    size_t L = size_t(b.klen);
    std::sort(ix.begin(), ix.end(), [&](uint32_t a, uint32_t c) {
        int d = memcmp(k + a * L, k + c * L, L);
        return d ? d < 0 : b.recs[a] < b.recs[c];
    });
    std::vector<uint8_t> keys(n * L);
    std::vector<uint32_t> recs(n);
    for (size_t i = 0; i < n; i++) {
        memcpy(keys.data() + i * L, k + size_t(ix[i]) * L, L);
        recs[i] = b.recs[ix[i]];
    }
    b.keys.swap(keys);
    b.recs.swap(recs);
}

static constexpr int kSlack = 61;

static uint32_t add_page(std::vector<uint8_t>& img) {
    uint32_t off = uint32_t(img.size());
    img.resize(img.size() + kPage, 0);
    return off;
}

// Lays one tag's tree into img; returns the root offset.
static uint32_t build_tree(std::vector<uint8_t>& img, const uint8_t* keys, const uint32_t* recs,
                           size_t count, int L, uint8_t fill) {
    struct sep { std::vector<uint8_t> key; uint32_t rec, off; };
    std::vector<sep> level;
    size_t i = 0;
    // Leaves: as many entries as fit, checked incrementally against a trial encoding.
    std::vector<uint32_t> offs;
    std::vector<node> leaves;
    do {
        node nd;
        nd.klen = L; nd.attr = 2; nd.fill = fill;
        // The encoded size is kept as entries are added: 24 header bytes, N per entry, and
        // each key's bytes after compression against the one before it.
        int keybytes = 0, ptrail = 0;
        uint32_t maxrec = 0;
        while (i < count) {
            const uint8_t* k = keys + i * size_t(L);
            int tr;
            int cost = leaf_key_cost(nd.n ? nd.key(nd.n - 1) : nullptr, ptrail, k, L, fill, &tr);
            uint32_t mr = std::max(maxrec, recs[i]);
            // Built leaves keep an eighth of the page free, so that the first changes after
            // a rebuild land without splitting.
            if (24 + leaf_entry_bytes(L, mr) * (nd.n + 1) + keybytes + cost > int(kPage) - kSlack) break;
            nd.insert(nd.n, k, recs[i], 0);
            keybytes += cost;
            maxrec = mr;
            ptrail = tr;
            i++;
        }
        leaves.push_back(std::move(nd));
    } while (i < count);
    for (size_t k = 0; k < leaves.size(); k++) offs.push_back(add_page(img));
    for (size_t k = 0; k < leaves.size(); k++) {
        node& nd = leaves[k];
        nd.left = k ? offs[k - 1] : kNone;
        nd.right = k + 1 < leaves.size() ? offs[k + 1] : kNone;
        if (leaves.size() == 1) nd.attr = 3;
        encode_leaf(nd, fill, img.data() + offs[k]);
        if (nd.n) level.push_back({std::vector<uint8_t>(nd.key(nd.n - 1), nd.key(nd.n - 1) + L), nd.rec[size_t(nd.n - 1)], offs[k]});
    }
    if (leaves.size() == 1) return offs[0];
    int cap = interior_cap(L);
    while (level.size() > 1) {
        std::vector<sep> up;
        size_t groups = (level.size() + size_t(cap) - 1) / size_t(cap);
        std::vector<uint32_t> io(groups);
        for (auto& o : io) o = add_page(img);
        for (size_t gi = 0; gi < groups; gi++) {
            node nd;
            nd.klen = L; nd.attr = groups == 1 ? 1 : 0;
            size_t from = gi * size_t(cap), to = std::min(level.size(), from + size_t(cap));
            for (size_t k = from; k < to; k++) nd.insert(nd.n, level[k].key.data(), level[k].rec, level[k].off);
            nd.left = gi ? io[gi - 1] : kNone;
            nd.right = gi + 1 < groups ? io[gi + 1] : kNone;
            encode_interior(nd, img.data() + io[gi]);
            up.push_back({level[to - 1].key, level[to - 1].rec, io[gi]});
        }
        level.swap(up);
    }
    return level[0].off;
}

static std::vector<uint8_t> new_tag_header(int klen, const std::string& expr, bool desc) {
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

std::vector<uint8_t> build_index(std::vector<build_tag>& tags, uint32_t counter) {
    std::vector<uint8_t> img(1024 + kPage, 0);
    uint8_t* h = img.data();
    put32(h, 1024);
    put32be(h + 8, counter);
    put16(h + 12, 10);
    h[14] = 0xE0;
    h[15] = 1;
    put16(h + 504, 1); put16(h + 506, 1); put16(h + 508, 0); put16(h + 510, 1);
    std::vector<std::pair<std::string, uint32_t>> dir;
    for (auto& b : tags) {
        uint32_t hdr = uint32_t(img.size());
        img.resize(img.size() + 1024, 0);
        uint32_t root = build_tree(img, b.keys.data(), b.recs.data(), b.recs.size(), b.klen, b.fill);
        std::vector<uint8_t> hb = b.rawhdr.size() == 1024 ? b.rawhdr : std::vector<uint8_t>(1024, 0);
        put32(hb.data(), root);
        memcpy(img.data() + hdr, hb.data(), 1024);
        dir.emplace_back(b.name, hdr);
        if (b.g) { b.g->hdr = hdr; b.g->root = root; b.g->rawhdr = hb; }
    }
    std::sort(dir.begin(), dir.end());
    node d;
    d.klen = 10; d.attr = 3; d.fill = ' ';
    for (auto& [nm, off] : dir) {
        uint8_t k[10];
        memset(k, ' ', 10);
        memcpy(k, nm.data(), std::min<size_t>(10, nm.size()));
        d.insert(d.n, k, off, 0);
    }
    // The directory is one leaf: about forty tag names fit, far more than any table here has.
    if (!encode_leaf(d, ' ', img.data() + 1024)) return {};
    return img;
}

// A new tag's header, for create.
std::vector<uint8_t> tag_header_for(int klen, const std::string& expr, bool desc) {
    return new_tag_header(klen, expr, desc);
}

}  // namespace tbi
