// A tag large enough to split many times: 100,000 keys in a scattered order walk back sorted and
// are found by seeks; removing most of them joins and frees leaves; the check agrees throughout,
// and a rebuild from sorted keys gives the same order. Seeks among names that share long
// beginnings agree with a sorted list. Opens with the smallest and a large page cache answer
// alike, each within its bytes.
#include "support.h"
#include "tables/internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <unistd.h>

using namespace tt;

namespace {
std::string name_of(int i) {
    char b[16];
    snprintf(b, sizeof b, "K%07d", int((uint64_t(i) * 7919u) % 100000u));   // a scattered order
    return b;
}
}  // namespace

TEST(Tree, HundredThousandKeysSplitWalkSeekAndShrink) {
    reset_engine();
    scratch s;
    make_players(s.path("big"));
    tb_table* t = open_ok(s.path("big"));
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 100000; i++) add_player(t, name_of(i).c_str(), i % 977);
    tb_select(t, tb_tag_get(t, "p_name"));
    int n = 0;
    std::string prev;
    for (tb_top(t); !tb_eof(t); tb_skip(t, 1), n++) {
        std::string k = fld_str(tb_field_get(t, "p_name"));
        ASSERT_LT(prev, k);
        prev = k;
    }
    EXPECT_EQ(n, 100000);
    for (int i = 0; i < 100000; i += 997) {
        ASSERT_EQ(tb_seek(t, name_of(i).c_str()), 0) << i;
        EXPECT_EQ(tb_recno(t), i + 1);
    }
    // Descending numeric tag: scores come out highest first, equal ones by falling record.
    tb_select(t, tb_tag_get(t, "p_score"));
    long last_score = 1 << 30, last_rec = 1 << 30;
    n = 0;
    for (tb_top(t); !tb_eof(t); tb_skip(t, 1), n++) {
        long sc = fld_long(tb_field_get(t, "p_score"));
        ASSERT_TRUE(sc < last_score || (sc == last_score && tb_recno(t) < last_rec));
        last_score = sc;
        last_rec = tb_recno(t);
    }
    EXPECT_EQ(n, 100000);
    tb_close(t);
    EXPECT_TRUE(check(s.path("big")).empty());

    // Change most keys: every leaf loses entries and gains others elsewhere.
    t = open_ok(s.path("big"));
    tb_select(t, nullptr);
    for (long r = 1; r <= 100000; r++) {
        if (r % 10 == 0) continue;
        tb_go(t, r);
        fld_assign(tb_field_get(t, "p_name"), "ZZ");
        fld_assign_long(tb_field_get(t, "p_score"), 5);
    }
    tb_close(t);
    auto faults = check(s.path("big"));
    EXPECT_TRUE(faults.empty()) << faults[0];
    t = open_ok(s.path("big"));
    tb_select(t, tb_tag_get(t, "p_name"));
    ASSERT_EQ(tb_seek(t, "K"), 0);
    n = 0;
    for (; !tb_eof(t) && fld_str(tb_field_get(t, "p_name"))[0] == 'K'; tb_skip(t, 1)) n++;
    EXPECT_EQ(n, 10000);
    tb_close(t);

    ASSERT_EQ(tb_reindex_file(s.path("big").c_str()), 0) << tb_error_text();
    faults = check(s.path("big"));
    EXPECT_TRUE(faults.empty()) << faults[0];
}

// Seeks on leaves full of names that share long beginnings (and some names twice): every
// name, each of its beginnings, and names that fall between, answered as a sorted list of the
// same names answers them.
TEST(Tree, SeeksAmongSharedBeginningsAgreeWithASortedList) {
    reset_engine();
    scratch s;
    make_players(s.path("near"));
    tb_table* t = open_ok(s.path("near"));
    ASSERT_NE(t, nullptr);
    std::mt19937 rng(24);
    const char* stems[] = {"Al", "Albe", "Albert", "Mc", "McAl", "McAlli", "Zz"};
    std::vector<std::pair<std::string, long>> sorted;   // the name padded to 12, its record
    for (long r = 1; r <= 6000; r++) {
        std::string nm = stems[rng() % 7];
        const size_t len = nm.size() + rng() % (12 - nm.size() + 1);
        while (nm.size() < len) nm += "aeilmnorst"[rng() % (r % 5 == 0 ? 2 : 10)];
        add_player(t, nm.c_str(), int(r));
        sorted.emplace_back(nm + std::string(12 - nm.size(), ' '), r);
    }
    std::sort(sorted.begin(), sorted.end());
    tb_close(t);   // opened again: its leaves are read as the seeks reach them
    t = open_ok(s.path("near"));
    tb_select(t, tb_tag_get(t, "p_name"));
    auto expect_seek = [&](std::string key) {
        const size_t kl = std::min<size_t>(key.size(), 12);
        key.resize(kl);
        auto it = std::find_if(sorted.begin(), sorted.end(),
                               [&](const auto& e) { return e.first.compare(0, kl, key) >= 0; });
        const int rc = tb_seek(t, key.c_str());
        if (it == sorted.end()) {
            EXPECT_EQ(rc, 3) << key;
            return;
        }
        EXPECT_EQ(rc, it->first.compare(0, kl, key) == 0 ? 0 : 2) << key;
        EXPECT_EQ(tb_recno(t), it->second) << key;
    };
    for (size_t i = 0; i < sorted.size(); i += 7) {
        std::string nm = sorted[i].first;
        while (!nm.empty() && nm.back() == ' ') nm.pop_back();
        expect_seek(nm);
        expect_seek(nm.substr(0, nm.size() / 2 + 1));
        expect_seek(nm + "a");
        std::string above = nm;
        above.back() = char(above.back() + 1);
        expect_seek(above);
        std::string below = nm;
        below.back() = char(below.back() - 1);
        expect_seek(below + "zzz");
    }
}

TEST(Tree, SmallAndLargePageCachesAnswerAlikeWithinTheirBytes) {
    reset_engine();
    scratch s;
    const std::string base = s.path("budget");
    make_players(base);
    const int n = 20000;   // several hundred pages over the two tags: more than the least cache holds
    auto key = [](int i) {
        char b[16];
        snprintf(b, sizeof b, "B%07d", int((uint64_t(i) * 7919u) % 20000u) * 2);
        return std::string(b);
    };
    tb_table* w = open_ok(base);
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < n; i++) add_player(w, key(i).c_str(), i % 613);
    ASSERT_EQ(tb_flush(w), 0);

    tb_open_options least, large, stray;
    least.cache_bytes = 1;   // taken as the floor
    large.cache_bytes = 64u << 20;
    stray.cache_bytes = SIZE_MAX;   // taken as the ceiling
    tb_table* a = open_ok(base, least);
    tb_table* b = open_ok(base, large);
    tb_table* c = open_ok(base, stray);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(c->page_slots, tb_cache_bytes_most / tbi::kPage);
    tb_close(c);

    // Every key and the gaps between them (odd numbers: "next higher", past the last: end), in
    // the scattered order, then the score tag walked whole; once more after the writer renamed
    // every 50th record, which moves the counter under both caches.
    auto agree = [&](const char* when, bool renamed) {
        for (tb_table* x : {a, b}) tb_select(x, tb_tag_get(x, "p_name"));
        for (int i = 0; i < n; i++) {
            for (const std::string& k : {key(i), key(i).substr(0, 7) + "9", std::string("C")}) {
                const int ra = tb_seek(a, k.c_str()), rb = tb_seek(b, k.c_str());
                ASSERT_EQ(ra, rb) << when << " " << k;
                ASSERT_EQ(tb_recno(a), tb_recno(b)) << when << " " << k;
            }
            if (renamed && i % 50 == 0) continue;   // record i + 1 carries another name now
            ASSERT_EQ(tb_seek(a, key(i).c_str()), 0) << when << " " << key(i);
            ASSERT_EQ(tb_recno(a), i + 1) << when << " " << key(i);
        }
        for (tb_table* x : {a, b}) tb_select(x, tb_tag_get(x, "p_score"));
        EXPECT_EQ(walk(a), walk(b)) << when;
        EXPECT_EQ(a->slot_page.size(), tb_cache_bytes_least / tbi::kPage) << when;   // filled, then reused
        EXPECT_LE(a->pages_data.capacity(), tb_cache_bytes_least) << when;
        EXPECT_GT(b->slot_page.size(), 3 * a->slot_page.size()) << when;   // kept what the small one gave up
        EXPECT_LE(b->pages_data.capacity(), size_t(64u << 20)) << when;
    };
    agree("as built", false);
    tb_select(w, nullptr);
    for (long r = 1; r <= n; r += 50) {
        ASSERT_EQ(tb_go(w, r), 0);
        // Appended, not "A" + std::to_string(r): g++ 12 -O3 warns falsely (-Wrestrict) on that.
        std::string name = "A";
        name += std::to_string(r);
        fld_assign(tb_field_get(w, "p_name"), name.c_str());
    }
    ASSERT_EQ(tb_flush(w), 0);
    agree("after renames", true);
    for (tb_table* x : {a, b, w}) tb_close(x);
    EXPECT_TRUE(check(base).empty());
}
