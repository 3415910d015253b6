// The pages of a compact compound index (.CDX): decoding and encoding its 512-byte nodes, and
// the sortable form of numeric keys. The tree built from these pages is in cdx.cpp.
//
// Node header (every node, 12 bytes)
//   OFFSET SIZE  meaning
//   0      2     u16le attributes: bit 0 root, bit 1 leaf (VFP also sets bit 2: tested, never compared)
//   2      2     u16le number of keys
//   4      4     u32le left sibling on the same level, 0xFFFFFFFF none
//   8      4     u32le right sibling, 0xFFFFFFFF none (siblings let a walk cross leaves)
// Interior node, from offset 12: count entries of L + 8 bytes, uncompressed
//   0      L     key, the greatest key of the child's subtree, full length with fill
//   L      4     u32be record number of that greatest entry (equal keys order by record)
//   L+4    4     u32be file offset of the child
// Leaf node
//   12     2     u16le free bytes between the entry array and the key bytes
//   14     4     u32le record-number mask (2^RB - 1)
//   18     1     duplicate-count mask, 19 1 trailing-count mask
//   20     1     RB, 21 1 DB, 22 1 TB: bit widths, RB + DB + TB = 8 * N
//   23     1     N, bytes per entry
//   24     N*k   entries, little-endian: recno in the low RB bits, then dup, then trail
//   ...          key bytes packed backwards from offset 511: key i stores L - dup - trail bytes
// dup counts leading bytes shared with the previous key of the same node, trail the fill bytes
// (blank for character keys, 0 for numeric) cut from its end. Widths differ from leaf to leaf,
// so every leaf is read with its own.
#include <algorithm>
#include <bit>
#include <cstring>

#include "tables/internal.h"

namespace tbi {

void node::insert(int at, const uint8_t* k, uint32_t r, uint32_t c) {
    keys.insert(keys.begin() + ptrdiff_t(at) * klen, k, k + klen);
    rec.insert(rec.begin() + at, r);
    if (!leaf()) child.insert(child.begin() + at, c);
    n++;
    free_est = -1;   // unknown until encoded again (a removal only ever frees space)
}

void node::erase(int at) {
    keys.erase(keys.begin() + ptrdiff_t(at) * klen, keys.begin() + ptrdiff_t(at + 1) * klen);
    rec.erase(rec.begin() + at);
    if (!leaf()) child.erase(child.begin() + at);
    n--;
}

static void read_header(const uint8_t* p, node& out) {
    out.attr = get16(p);
    out.n = get16(p + 2);
    out.left = get32(p + 4);
    out.right = get32(p + 8);
}

// The leaf header's widths and masks, and its key count against the page.
static bool leaf_header(const uint8_t* p, int n, leaf_form& f, std::string& why) {
    f.N = p[23]; f.RB = p[20]; f.DB = p[21]; f.TB = p[22];
    if (f.N < 1 || f.N > 8 || f.RB + f.DB + f.TB != 8 * f.N || f.RB < 1 || f.RB > 32 || f.DB > 8 || f.TB > 8) {
        why = "leaf entry widths are impossible";
        return false;
    }
    f.recmask = f.RB == 32 ? 0xFFFFFFFFu : (1u << f.RB) - 1;
    if (get32(p + 14) != f.recmask || p[18] != (1u << f.DB) - 1 || p[19] != (1u << f.TB) - 1) {
        why = "leaf masks do not match their bit widths";
        return false;
    }
    if (24 + n * f.N > int(kPage)) {
        why = "leaf key count " + std::to_string(n) + " is more than a page holds";
        return false;
    }
    return true;
}

// Entry i's record number, shared and cut counts, moving pos back over its bytes (checked
// against the page: none may reach into the entries).
struct leaf_item { uint32_t rec; int dup, trail, len; };

static bool leaf_item_at(const uint8_t* p, const leaf_form& f, int L, int i, int floor, int& pos, leaf_item& e,
                         std::string& why) {
    uint64_t v = 0;
    for (int b = f.N - 1; b >= 0; b--) v = v << 8 | p[24 + i * f.N + b];
    e.rec = uint32_t(v & f.recmask);
    e.dup = i == 0 ? 0 : int((v >> f.RB) & ((1u << f.DB) - 1));
    e.trail = int((v >> (f.RB + f.DB)) & ((1u << f.TB) - 1));
    e.len = L - e.dup - e.trail;
    if (e.len < 0 || e.dup > L || e.trail > L) { why = "leaf entry lengths exceed the key length"; return false; }
    pos -= e.len;
    if (pos < floor) { why = "leaf key bytes overlap its entries"; return false; }
    return true;
}

// The entry's key into k, which holds the key before it (at least its first dup bytes).
static void leaf_key(const uint8_t* p, const leaf_item& e, int pos, uint8_t fill, uint8_t* k) {
    memcpy(k + e.dup, p + pos, size_t(e.len));
    memset(k + e.dup + e.len, fill, size_t(e.trail));
}

bool decode_leaf(const uint8_t* p, int L, uint8_t fill, node& out, std::string& why) {
    read_header(p, out);
    out.klen = L;
    leaf_form f;
    if (!leaf_header(p, out.n, f, why)) return false;
    out.keys.resize(size_t(out.n) * L);
    out.rec.resize(size_t(out.n));
    out.child.clear();
    int pos = kPage;
    int floor = 24 + out.n * f.N;
    for (int i = 0; i < out.n; i++) {
        uint8_t* k = out.key(i);
        leaf_item e;
        if (!leaf_item_at(p, f, L, i, floor, pos, e, why)) return false;
        if (e.dup) memcpy(k, k - L, size_t(e.dup));
        leaf_key(p, e, pos, fill, k);
        out.rec[i] = e.rec;
    }
    // Other writers compress by other rules, so the free space is known only once this engine
    // has encoded the leaf itself.
    out.free_est = -1;
    return true;
}

bool leaf_reader::start(const uint8_t* p, int klen, uint8_t fill_byte, std::string& why) {
    page = p;
    L = klen;
    fill = fill_byte;
    n = get16(p + 2);
    i = 0;
    pos = kPage;
    if (!leaf_header(p, n, form, why)) return false;
    floor = 24 + n * form.N;
    return true;
}

bool leaf_reader::next(std::string& why) {
    leaf_item e;
    if (!leaf_item_at(page, form, L, i, floor, pos, e, why)) return false;
    leaf_key(page, e, pos, fill, key);
    rec = e.rec;
    dup = e.dup;
    trail = e.trail;
    i++;
    return true;
}

// The key is rebuilt in place entry after entry: each shares its leading bytes with the one
// before, so only the bytes that differ are copied. Nor is each compared whole: the entry before
// was less than the key sought and matched its first m bytes, so an entry sharing more than m
// bytes with it is less as well, unread, and one sharing d bytes matches the first min(d, m)
// already. An entry passed unread leaves k with the last key read, whose first m bytes are the
// passed ones' too: all that the next entry read (sharing at most m, or m is the whole key
// sought and none is passed) takes from it.
bool scan_leaf(const uint8_t* p, int L, uint8_t fill, const uint8_t* key, int kl, uint32_t recno,
               bool after, int& idx, int& n, uint8_t* k, uint32_t& r, std::string& why) {
    n = get16(p + 2);
    leaf_form f;
    if (!leaf_header(p, n, f, why)) return false;
    int pos = kPage;
    int floor = 24 + n * f.N;
    int m = 0;
    for (idx = 0; idx < n; idx++) {
        leaf_item e;
        if (!leaf_item_at(p, f, L, idx, floor, pos, e, why)) return false;
        r = e.rec;
        if (idx > 0 && e.dup > m && m < kl) continue;
        leaf_key(p, e, pos, fill, k);
        int j = idx > 0 ? std::min(e.dup, m) : 0;
        while (j < kl && k[j] == key[j]) j++;
        m = j;
        const bool less = j < kl ? k[j] < key[j] : after || (kl == L && r < recno);
        if (!less) return true;
    }
    return true;
}

bool decode_interior(const uint8_t* p, int L, node& out, std::string& why) {
    read_header(p, out);
    out.klen = L;
    if (out.n > interior_cap(L) || out.n < 0) {
        why = "interior key count " + std::to_string(out.n) + " is more than a page holds";
        return false;
    }
    out.keys.resize(size_t(out.n) * L);
    out.rec.resize(size_t(out.n));
    out.child.resize(size_t(out.n));
    for (int i = 0; i < out.n; i++) {
        const uint8_t* e = p + 12 + i * (L + 8);
        memcpy(out.key(i), e, size_t(L));
        out.rec[i] = get32be(e + L);
        out.child[i] = get32be(e + L + 4);
    }
    return true;
}

static int bits_for(uint32_t v) { return std::bit_width(v); }

struct widths { int N, RB, DB, TB; };

static widths choose_for(int klen, uint32_t maxr) {
    int db = bits_for(uint32_t(klen));   // smallest b with 2^b > L
    widths w{0, 0, db, db};
    int need = bits_for(maxr);
    if (need < 1) need = 1;
    for (int N = 2; N <= 8; N++) {
        if (8 * N - 2 * db >= need) { w.N = N; break; }
    }
    w.RB = 8 * w.N - 2 * db;
    if (w.RB > 32) {   // the record mask has 32 bits: the spare bits go to the counts
        int extra = w.RB - 32;
        w.RB = 32;
        w.TB += extra;
        if (w.TB > 8) { w.DB += w.TB - 8; w.TB = 8; }
    }
    return w;
}

static widths choose(const node& n) {
    uint32_t maxr = 0;
    for (int i = 0; i < n.n; i++) if (n.rec[i] > maxr) maxr = n.rec[i];
    return choose_for(n.klen, maxr);
}

// Eight bytes at a time where they can be: every leaf entry built or written asks both.
static int trail_of(const uint8_t* k, int L, uint8_t fill) {
    int t = 0;
    const uint64_t fills = 0x0101010101010101ull * fill;
    for (uint64_t w; t + 8 <= L; t += 8) {
        memcpy(&w, k + L - t - 8, 8);
        if (w != fills) break;
    }
    while (t < L && k[L - 1 - t] == fill) t++;
    return t;
}

// dup is limited so that a shared prefix never reaches into either key's cut tail.
static int dup_of(const uint8_t* prev, int ptrail, const uint8_t* k, int trail, int L) {
    int lim = L - (trail > ptrail ? trail : ptrail);
    int d = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (uint64_t a, b; d + 8 <= lim; d += 8) {
            memcpy(&a, prev + d, 8);
            memcpy(&b, k + d, 8);
            if (a != b) return d + std::countr_zero(a ^ b) / 8;
        }
    while (d < lim && prev[d] == k[d]) d++;
    return d;
}

int leaf_entry_bytes(int klen, uint32_t maxrec) { return choose_for(klen, maxrec).N; }

int leaf_key_cost(const uint8_t* prev, int ptrail, const uint8_t* k, int L, uint8_t fill, int* trail) {
    int tr = trail_of(k, L, fill);
    int dup = prev ? dup_of(prev, ptrail, k, tr, L) : 0;
    *trail = tr;
    return L - dup - tr;
}

bool leaf_fits(const node& n, uint8_t fill) {
    uint8_t scratch[kPage];
    return encode_leaf(n, fill, scratch);
}

// One pass: key bytes are laid from the end of the page backwards and the encoding gives up
// as soon as they would meet the entry array.
bool encode_leaf(const node& n, uint8_t fill, uint8_t* p) {
    widths w = choose(n);
    int floor = 24 + n.n * w.N;
    if (floor > int(kPage)) return false;
    memset(p, 0, kPage);
    int pos = kPage;
    int ptrail = 0;
    for (int i = 0; i < n.n; i++) {
        const uint8_t* k = n.key(i);
        int tr = trail_of(k, n.klen, fill);
        int dup = i ? dup_of(n.key(i - 1), ptrail, k, tr, n.klen) : 0;
        int len = n.klen - dup - tr;
        pos -= len;
        if (pos < floor) return false;
        memcpy(p + pos, k + dup, size_t(len));
        uint64_t v = uint64_t(n.rec[i]) | uint64_t(dup) << w.RB | uint64_t(tr) << (w.RB + w.DB);
        for (int b = 0; b < w.N; b++) p[24 + i * w.N + b] = uint8_t(v >> (8 * b));
        ptrail = tr;
    }
    put16(p, n.attr & 0x3);
    put16(p + 2, uint16_t(n.n));
    put32(p + 4, n.left);
    put32(p + 8, n.right);
    put16(p + 12, uint16_t(pos - floor));
    n.free_est = pos - floor;
    n.entry_n = w.N;
    n.recmask = w.RB == 32 ? 0xFFFFFFFFu : (1u << w.RB) - 1;
    put32(p + 14, w.RB == 32 ? 0xFFFFFFFFu : (1u << w.RB) - 1);
    p[18] = uint8_t((1u << w.DB) - 1);
    p[19] = uint8_t((1u << w.TB) - 1);
    p[20] = uint8_t(w.RB); p[21] = uint8_t(w.DB); p[22] = uint8_t(w.TB); p[23] = uint8_t(w.N);
    return true;
}

void leaf_builder::reset() {
    n = 0;
    pos = kPage;
    ptrail = 0;
    maxrec = 0;
    memset(page, 0, kPage);
}

bool leaf_builder::add(const uint8_t* k, uint32_t r, int limit) {
    const int tr = trail_of(k, L, fill);
    return add_coded(k, r, n ? dup_of(prev, ptrail, k, tr, L) : 0, tr, limit);
}

bool leaf_builder::add_coded(const uint8_t* k, uint32_t r, int dup, int tr, int limit) {
    if (n == 0) dup = 0;
    int len = L - dup - tr;
    uint32_t mr = r > maxrec ? r : maxrec;
    if (n > 0 && (n == kMaxLeafEntries || 24 + choose_for(L, mr).N * (n + 1) + (int(kPage) - pos) + len > limit))
        return false;
    pos -= len;
    memcpy(page + pos, k + dup, size_t(len));
    dups[n] = uint8_t(dup);
    trails[n] = uint8_t(tr);
    recs[n] = r;
    n++;
    maxrec = mr;
    ptrail = tr;
    memcpy(prev, k, size_t(L));
    last_rec = r;
    return true;
}

void leaf_builder::finish(uint16_t attr, uint32_t left, uint32_t right) {
    widths w = choose_for(L, maxrec);
    for (int i = 0; i < n; i++) {
        uint64_t v = uint64_t(recs[i]) | uint64_t(dups[i]) << w.RB | uint64_t(trails[i]) << (w.RB + w.DB);
        for (int b = 0; b < w.N; b++) page[24 + i * w.N + b] = uint8_t(v >> (8 * b));
    }
    int floor = 24 + n * w.N;
    put16(page, attr & 0x3);
    put16(page + 2, uint16_t(n));
    put32(page + 4, left);
    put32(page + 8, right);
    put16(page + 12, uint16_t(pos - floor));
    put32(page + 14, w.RB == 32 ? 0xFFFFFFFFu : (1u << w.RB) - 1);
    page[18] = uint8_t((1u << w.DB) - 1);
    page[19] = uint8_t((1u << w.TB) - 1);
    page[20] = uint8_t(w.RB); page[21] = uint8_t(w.DB); page[22] = uint8_t(w.TB); page[23] = uint8_t(w.N);
}

void encode_interior(const node& n, uint8_t* p) {
    memset(p, 0, kPage);
    put16(p, n.attr & 0x1);
    put16(p + 2, uint16_t(n.n));
    put32(p + 4, n.left);
    put32(p + 8, n.right);
    for (int i = 0; i < n.n; i++) {
        uint8_t* e = p + 12 + i * (n.klen + 8);
        memcpy(e, n.key(i), size_t(n.klen));
        put32be(e + n.klen, n.rec[i]);
        put32be(e + n.klen + 4, n.child[i]);
    }
}

// IEEE bytes big-endian; positive numbers get the sign bit set, negative ones are inverted,
// so that unsigned byte order is numeric order.
void num_key(double v, uint8_t* out) {
    if (v == 0.0) v = 0.0;
    uint64_t b;
    memcpy(&b, &v, 8);
    if (b >> 63) b = ~b; else b |= uint64_t(1) << 63;
    for (int i = 0; i < 8; i++) out[i] = uint8_t(b >> (56 - 8 * i));
}

double num_unkey(const uint8_t* k) {
    uint64_t b = 0;
    for (int i = 0; i < 8; i++) b = b << 8 | k[i];
    if (b >> 63) b &= ~(uint64_t(1) << 63); else b = ~b;
    double v;
    memcpy(&v, &b, 8);
    return v;
}

}  // namespace tbi
