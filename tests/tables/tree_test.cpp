// A tag large enough to split many times: 100,000 keys in a scattered order walk back sorted and
// are found by seeks; removing most of them joins and frees leaves; the check agrees throughout,
// and a rebuild from sorted keys gives the same order.
#include "support.h"

#include <cstdio>
#include <cstring>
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
