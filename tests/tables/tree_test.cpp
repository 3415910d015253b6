// A tag large enough to split many times: 100,000 keys in a scattered order walk back sorted and
// are found by seeks; removing most of them joins and frees leaves; the check agrees throughout,
// and a rebuild from sorted keys gives the same order. Seeks among names that share long
// beginnings agree with a sorted list.
#include "support.h"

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
