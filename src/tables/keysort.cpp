// Sorting a tag's keys in bounded memory, for rebuilding an index: each entry is the key and then
// its record number big-endian, so that plain byte order is tag order; entries are gathered into
// a buffer of fixed size, sorted by radix (they are all of one width) when it fills, and spilled
// as a run to an unnamed temporary file beside the table; reading merges the runs.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "tables/internal.h"

namespace tbi {

namespace {

constexpr size_t kSmall = 32;            // buckets this small are finished by insertion
constexpr size_t kRunBuffer = 64 << 10;  // read buffer of each run while merging

// MSD radix sort of the entries a[0..n) (indices into base, width W) from byte d on.
void radix(const uint8_t* base, size_t W, uint32_t* a, uint32_t* tmp, size_t n, size_t d) {
    while (n > 1 && d < W) {
        if (n <= kSmall) {
            for (size_t i = 1; i < n; i++) {
                uint32_t x = a[i];
                const uint8_t* kx = base + size_t(x) * W + d;
                size_t j = i;
                while (j > 0 && memcmp(base + size_t(a[j - 1]) * W + d, kx, W - d) > 0) { a[j] = a[j - 1]; j--; }
                a[j] = x;
            }
            return;
        }
        size_t cnt[257] = {0};
        for (size_t i = 0; i < n; i++) cnt[base[size_t(a[i]) * W + d] + 1]++;
        // A byte every entry shares (a common prefix) costs one counting pass, no scatter.
        bool one = false;
        for (int b = 1; b <= 256; b++) if (cnt[b] == n) one = true;
        if (one) { d++; continue; }
        for (int b = 1; b <= 256; b++) cnt[b] += cnt[b - 1];
        size_t pos[256];
        for (int b = 0; b < 256; b++) pos[b] = cnt[b];
        for (size_t i = 0; i < n; i++) tmp[pos[base[size_t(a[i]) * W + d]]++] = a[i];
        memcpy(a, tmp, n * sizeof(uint32_t));
        for (int b = 0; b < 256; b++)
            if (cnt[b + 1] - cnt[b] > 1) radix(base, W, a + cnt[b], tmp + cnt[b], cnt[b + 1] - cnt[b], d + 1);
        return;
    }
}

bool write_all(int fd, const uint8_t* p, size_t n, uint64_t off) { return write_at(fd, p, n, off); }

}  // namespace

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

void key_sorter::init(int key_len, size_t budget, const std::string& in_dir, uint64_t expect) {
    klen = key_len;
    width = size_t(key_len) + 4;
    // Each entry in memory costs its bytes and two sort indices.
    cap = std::max<size_t>(64, budget / (width + 8));
    buf.clear();
    buf.reserve(size_t(std::min<uint64_t>(cap, std::max<uint64_t>(expect, 64))) * width);
    n = 0;
    dir = in_dir.empty() ? "." : in_dir;
    runs.clear();
    spilled = 0;
    total = 0;
    failed = false;
}

key_sorter::~key_sorter() {
    if (fd >= 0) close(fd);
}

void key_sorter::sort_buffer() {
    ix.resize(n);
    tmp.resize(n);
    for (size_t i = 0; i < n; i++) ix[i] = uint32_t(i);
    radix(buf.data(), width, ix.data(), tmp.data(), n, 0);
}

// The buffer, sorted, becomes a run at the end of the spill file.
bool key_sorter::spill() {
    sort_buffer();
    if (!open_spill()) return false;
    std::vector<uint8_t> out;
    out.reserve(std::min<size_t>(n * width, 1 << 20));
    uint64_t start = spilled;
    for (size_t i = 0; i < n; i++) {
        const uint8_t* e = buf.data() + size_t(ix[i]) * width;
        out.insert(out.end(), e, e + width);
        if (out.size() >= (1 << 20) || i + 1 == n) {
            if (!write_all(fd, out.data(), out.size(), spilled)) return false;
            spilled += out.size();
            out.clear();
        }
    }
    runs.push_back({start, n});
    n = 0;
    buf.clear();
    return true;
}

bool key_sorter::add(const uint8_t* key, uint32_t recno) {
    if (failed) return false;
    if (n == cap && !spill()) { failed = true; return false; }
    size_t at = buf.size();
    buf.resize(at + width);
    memcpy(buf.data() + at, key, size_t(klen));
    put32be(buf.data() + at + klen, recno);
    n++;
    total++;
    return true;
}

bool key_sorter::finish() {
    if (failed) return false;
    if (runs.empty()) {
        sort_buffer();   // everything fitted: read straight from memory
        next_i = 0;
        return true;
    }
    if (n > 0 && !spill()) { failed = true; return false; }
    ix.clear(); ix.shrink_to_fit();
    tmp.clear(); tmp.shrink_to_fit();
    buf.clear(); buf.shrink_to_fit();
    readers.assign(runs.size(), run_reader{});
    for (size_t r = 0; r < runs.size(); r++) {
        readers[r].at = runs[r].first;
        readers[r].left = runs[r].second;
        readers[r].data.resize(std::min<size_t>(kRunBuffer / width, runs[r].second) * width);
        if (!refill(readers[r])) { failed = true; return false; }
    }
    heap.clear();
    for (size_t r = 0; r < readers.size(); r++) if (readers[r].have) heap.push_back(uint32_t(r));
    std::make_heap(heap.begin(), heap.end(), run_after{this});
    return true;
}

bool key_sorter::refill(run_reader& rd) {
    rd.pos = 0;
    rd.have = 0;
    if (rd.left == 0) return true;
    size_t k = std::min<uint64_t>(rd.left, rd.data.size() / width);
    if (!read_at(fd, rd.data.data(), k * width, rd.at)) return false;
    rd.at += k * width;
    rd.left -= k;
    rd.have = k;
    return true;
}

bool key_sorter::run_after::operator()(uint32_t a, uint32_t b) const {
    return memcmp(s->readers[a].cur(s->width), s->readers[b].cur(s->width), s->width) > 0;
}

const uint8_t* key_sorter::next() {
    if (failed) return nullptr;
    if (runs.empty()) {
        if (next_i >= n) return nullptr;
        return buf.data() + size_t(ix[next_i++]) * width;
    }
    // The entry handed out last is still in its reader's buffer: step past it first.
    if (last_run >= 0) {
        run_reader& rd = readers[size_t(last_run)];
        std::pop_heap(heap.begin(), heap.end(), run_after{this});
        heap.pop_back();
        if (++rd.pos == rd.have && !refill(rd)) { failed = true; return nullptr; }
        if (rd.pos < rd.have) { heap.push_back(uint32_t(last_run)); std::push_heap(heap.begin(), heap.end(), run_after{this}); }
        last_run = -1;
    }
    if (heap.empty()) return nullptr;
    last_run = int(heap.front());
    return readers[size_t(last_run)].cur(width);
}

}  // namespace tbi
