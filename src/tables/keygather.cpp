// Taking the keys of a table's records for a rebuild or a check: the records come in chunks, and
// several threads take every wanted tag's keys of each chunk, a share of its records each, while
// the next chunk is read; each thread's batches become runs of the tags' sorters (keysort.cpp).
#include <algorithm>
#include <cerrno>

#include "tables/internal.h"

namespace tbi {

// Tables of this many records or more have their keys taken by several threads. (Tests lower it.)
size_t rebuild_threads_from = 32768;

namespace {
constexpr size_t kMostThreads = 8;         // threads that take keys, at most
constexpr size_t kChunkBytes = 1u << 20;   // what a chunk is made for: a run of records
}  // namespace

void key_gathering::begin(tb_table* t, const std::vector<bool>& wanted, size_t budget, const std::string& dir) {
    table = t;
    reclen = t->reclen;
    size_t widths = 0;
    for (size_t i = 0; i < t->tags.size(); i++)
        if (wanted[i]) widths += size_t(t->tags[i]->klen) + 4;
    size_t threads = 0;
    if (t->count >= rebuild_threads_from && widths > 0)
        threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMostThreads);
    // Half the budget for the batches being filled, half for the runs kept in memory.
    const size_t filling = budget / 2;
    batches.assign(std::max<size_t>(threads, 1), std::vector<key_batch>(t->tags.size()));
    batch_err.assign(batches.size(), 0);
    for (size_t i = 0; i < t->tags.size(); i++) {
        sorters.push_back(nullptr);
        if (!wanted[i]) continue;
        const tb_tag* g = t->tags[i].get();
        sorters.back() = std::make_unique<key_sorter>();
        sorters.back()->init(g->klen, 0, dir, g->fill);
        sorters.back()->share_memory(&held, budget - filling);
        for (auto& per : batches) {
            per[i].s = sorters.back().get();
            per[i].cap = filling / widths * (size_t(g->klen) + 4) / batches.size();
        }
    }
    done.assign(threads, 0);
    for (size_t w = 0; w < threads; w++) {
        try {
            workers.emplace_back(&key_gathering::work, this, w);
        } catch (const std::system_error&) {
            break;
        }
    }
    done.resize(workers.size());   // fewer threads to be had: their shares grow
}

key_gathering::chunk& key_gathering::slot() {
    if (!workers.empty() && published >= kSlots) {
        std::unique_lock<std::mutex> lk(mu);
        const uint64_t need = published - kSlots + 1;
        freed.wait(lk, [&] { return *std::min_element(done.begin(), done.end()) >= need; });
    }
    chunk& c = slots[published % kSlots];
    // Made on first use: a pack's threads fill chunks of their own instead.
    if (c.buf.capacity() == 0) c.buf.reserve(kChunkBytes + table->hlen + 2 * size_t(reclen));
    return c;
}

void key_gathering::publish(const uint8_t* recs, size_t count, uint32_t first) {
    chunk& c = slots[published % kSlots];
    c.recs = recs;
    c.count = count;
    c.first = first;
    if (workers.empty()) {
        take(0, c, 0, count);
        published++;
        return;
    }
    {
        std::lock_guard<std::mutex> g(mu);
        published++;
    }
    more.notify_all();
}

void key_gathering::close() {
    if (closed) return;
    closed = true;
    {
        std::lock_guard<std::mutex> g(mu);
        closing = true;
    }
    more.notify_all();
    for (auto& th : workers) th.join();
    if (workers.empty() && !batches.empty())
        for (key_batch& kb : batches[0])
            if (kb.s && !kb.flush() && !batch_err[0]) batch_err[0] = errno ? errno : EIO;
    for (int e : batch_err)
        if (e && ok) { ok = false; err = e; }
}

void key_gathering::gather_pieces(size_t count, const piece_fn& fill_fn, const piece_fn& after_fn) {
    if (workers.empty()) {
        chunk& c = slots[0];
        for (size_t p = 0; p < count; p++) {
            if (!fill_fn(0, p, c)) break;
            take(0, c, 0, c.count);
            if (!after_fn(0, p, c)) break;
        }
        close();
        return;
    }
    own.resize(workers.size());
    {
        std::lock_guard<std::mutex> g(mu);
        pieces = count;
        fill = &fill_fn;
        after = &after_fn;
    }
    more.notify_all();
    close();
}

void key_gathering::let_go() {
    sorters.clear();
    batches.clear();
    own.clear();
    for (chunk& c : slots) c.buf = {};
}

void key_gathering::work_pieces(size_t w, chunk& c) {
    while (!pieces_stopped) {
        const size_t p = next_piece++;
        if (p >= pieces) break;
        if (!(*fill)(w, p, c)) { pieces_stopped = true; break; }
        // A filled piece is counted: a failure from here on leaves no other piece waiting.
        if (int e = errno_thrown([&] { take(w, c, 0, c.count); })) {
            lost(w, e);
            pieces_stopped = true;
            break;
        }
        if (!(*after)(w, p, c)) { pieces_stopped = true; break; }
    }
}

void key_gathering::lost(size_t w, int e) {
    // Every sorter this thread fed is short of its keys: none of them may be read as whole (a
    // check would report the keys missing as damage).
    batch_err[w] = e;
    for (auto& s : sorters) {
        if (!s) continue;
        int none = 0;
        s->err.compare_exchange_strong(none, e);
        s->failed = true;
    }
}

void key_gathering::take(size_t w, const chunk& c, size_t from, size_t to) {
    uint8_t k[256];
    for (size_t i = 0; i < sorters.size(); i++) {
        key_batch& kb = batches[w][i];
        if (!kb.s) continue;
        const tb_tag* g = table->tags[i].get();
        for (size_t r = from; r < to; r++) {
            make_key(g, c.recs + r * reclen, k);
            errno = 0;
            if (!kb.add(k, c.first + uint32_t(r)) && !batch_err[w]) batch_err[w] = errno ? errno : EIO;
        }
    }
}

void key_gathering::work(size_t w) {
    bool in_pieces = false;
    for (uint64_t next = 0;; next++) {
        size_t n;
        {
            std::unique_lock<std::mutex> lk(mu);
            more.wait(lk, [&] { return published > next || closing || fill; });
            in_pieces = fill != nullptr;
            if (in_pieces) break;
            if (published <= next) break;
            n = done.size();
        }
        const chunk& c = slots[next % kSlots];
        // A thread whose keys failed still counts its chunks done, or the reader waits for it.
        if (!batch_err[w])
            if (int e = errno_thrown([&] { take(w, c, c.count * w / n, c.count * (w + 1) / n); })) lost(w, e);
        {
            std::lock_guard<std::mutex> g(mu);
            done[w] = next + 1;
        }
        freed.notify_one();
    }
    if (in_pieces) work_pieces(w, own[w]);
    for (key_batch& kb : batches[w]) {
        errno = 0;
        bool kept = true;
        if (int e = errno_thrown([&] { kept = !kb.s || kb.flush(); })) {
            lost(w, e);
            continue;
        }
        if (!kept && !batch_err[w]) batch_err[w] = errno ? errno : EIO;
    }
}

}  // namespace tbi
