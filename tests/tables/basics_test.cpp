// The operations the game relies on: seeks and their results, moves, the blank record at the
// end, write-back, deletion marks, the refusal after an error, and the small utilities.
#include "support.h"

#include <cstring>

using namespace tt;

class Basics : public ::testing::Test {
protected:
    scratch s;
    tb_table* t = nullptr;
    void SetUp() override {
        reset_engine();
        make_players(s.path("players"));
        t = open_ok(s.path("players"));
        ASSERT_NE(t, nullptr);
        const char* names[] = {"Bob", "Alice", "Zed", "Abner", "Carl", "Alice"};
        int scores[] = {50, 70, 10, 70, 30, 20};
        for (int i = 0; i < 6; i++) add_player(t, names[i], scores[i]);
    }
};

TEST_F(Basics, TextSeekResults) {
    struct { const char* key; int result; long recno; } cases[] = {
        {"Ab", 0, 4},        // a prefix finds the longer name
        {"Alice", 0, 2},     // the first of equal keys in tag order is the lower record
        {"Al", 0, 2},
        {"B", 0, 1},
        {"Bz", 2, 5},        // not there: the next higher key is current
        {"Alice          too long", 0, 2},   // cut to the key length
        {"Zzz", 3, 0},       // past the highest key: at the end
        {"", 0, 4},
    };
    tb_select(t, tb_tag_get(t, "p_name"));
    for (auto& c : cases) {
        EXPECT_EQ(tb_seek(t, c.key), c.result) << c.key;
        EXPECT_EQ(tb_recno(t), c.recno) << c.key;
    }
    tb_seek(t, "Zzz");
    EXPECT_TRUE(tb_eof(t));
    EXPECT_STREQ(fld_str(tb_field_get(t, "p_name")), "            ");
    EXPECT_EQ(fld_long(tb_field_get(t, "p_score")), 0);
}

TEST_F(Basics, TagOrders) {
    tb_select(t, tb_tag_get(t, "p_name"));
    EXPECT_EQ(walk(t), (std::vector<std::string>{"Abner:70", "Alice:70", "Alice:20", "Bob:50", "Carl:30", "Zed:10"}));
    // Descending: highest first; equal keys come out in descending record order.
    tb_select(t, tb_tag_get(t, "p_score"));
    EXPECT_EQ(walk(t), (std::vector<std::string>{"Abner:70", "Alice:70", "Bob:50", "Carl:30", "Alice:20", "Zed:10"}));
    tb_select(t, nullptr);
    EXPECT_EQ(walk(t).front(), "Bob:50");
}

TEST_F(Basics, NumericSeekOnDescendingTag) {
    tb_select(t, tb_tag_get(t, "p_score"));
    struct { long key; int result; long recno; } cases[] = {
        {70, 0, 4}, {30, 0, 5}, {40, 2, 5}, {100, 2, 4}, {5, 3, 0},
    };
    for (auto& c : cases) {
        EXPECT_EQ(tb_seek_long(t, c.key), c.result) << c.key;
        EXPECT_EQ(tb_recno(t), c.recno) << c.key;
    }
}

TEST_F(Basics, SkipBothWays) {
    tb_select(t, tb_tag_get(t, "p_name"));
    ASSERT_EQ(tb_seek(t, "Bob"), 0);
    EXPECT_EQ(tb_skip(t, 1), 0);
    EXPECT_EQ(tb_recno(t), 5);
    EXPECT_EQ(tb_skip(t, -3), 0);      // Carl, Bob, Alice(6), Alice(2)
    EXPECT_EQ(tb_recno(t), 2);
    EXPECT_EQ(tb_skip(t, 10), 3);
    EXPECT_TRUE(tb_eof(t));
    EXPECT_EQ(tb_bottom(t), 0);
    EXPECT_EQ(tb_recno(t), 3);
}

// Skips inside one leaf take no lock and read no page, so they must still notice what another
// open did in between: a key it moved (the index's counter raised) and a record it rewrote in
// place without touching a key, as another xBase program does under its record lock.
TEST_F(Basics, SkipsSeeWhatAnotherOpenChangedMeanwhile) {
    tb_table* other = open_ok(s.path("players"));
    ASSERT_NE(other, nullptr);
    tb_select(t, tb_tag_get(t, "p_name"));
    ASSERT_EQ(tb_seek(t, "Abner"), 0);
    ASSERT_EQ(tb_skip(t, 1), 0);   // Alice (2)
    ASSERT_EQ(tb_recno(t), 2);

    // The other open renames Alice (6), the next in name order, to the end of the tag.
    ASSERT_EQ(tb_go(other, 6), 0);
    fld_assign(tb_field_get(other, "p_name"), "Zoe");
    ASSERT_EQ(tb_flush(other), 0);
    EXPECT_EQ(tb_skip(t, 1), 0);
    EXPECT_EQ(tb_recno(t), 1);      // Bob: Alice (6) is no longer next

    // Carl's node (no tag's key) rewritten: no counter moves, the skip takes no lock, and the
    // record it reads is the rewritten one.
    ASSERT_EQ(tb_go(other, 5), 0);
    fld_assign_long(tb_field_get(other, "p_node"), 7);
    ASSERT_EQ(tb_flush(other), 0);
    EXPECT_EQ(tb_skip(t, 1), 0);
    EXPECT_EQ(tb_recno(t), 5);
    EXPECT_EQ(fld_long(tb_field_get(t, "p_node")), 7);
    tb_close(other);
}

// A look ahead names the records the next skips reach, in the walk's order, and those skips go
// where it said even after another open moved a key meanwhile (the records themselves read as
// they are now); once it is used up, or after any other move, skips see the tag as it stands.
TEST_F(Basics, LookAheadSkipsFollowOneLook) {
    struct { const char* tag; const char* from; long n; std::vector<long> recs; } cases[] = {
        {"p_name", "Abner", 3, {2, 6, 1}},
        {"p_name", "Bob", 10, {5, 3}},       // fewer at the end of the tag
        {"p_name", "Zed", 4, {}},
        {"p_score", "50", 3, {5, 6, 3}},     // descending: highest first
    };
    for (auto& c : cases) {
        tb_select(t, tb_tag_get(t, c.tag));
        ASSERT_EQ(tb_seek(t, c.from), 0) << c.tag << " " << c.from;
        long recs[16] = {};
        ASSERT_EQ(tb_look_ahead(t, c.n, recs), long(c.recs.size())) << c.from;
        for (size_t i = 0; i < c.recs.size(); i++) {
            EXPECT_EQ(recs[i], c.recs[i]) << c.from << " " << i;
            ASSERT_EQ(tb_skip(t, 1), 0);
            EXPECT_EQ(tb_recno(t), c.recs[i]) << c.from << " " << i;
        }
        if (long(c.recs.size()) < c.n) {
            EXPECT_EQ(tb_skip(t, 1), 3) << c.from;
        }
    }

    tb_table* other = open_ok(s.path("players"));
    ASSERT_NE(other, nullptr);
    tb_field* name = tb_field_get(t, "p_name");
    tb_select(t, tb_tag_get(t, "p_name"));
    ASSERT_EQ(tb_seek(t, "Abner"), 0);
    ASSERT_EQ(tb_look_ahead(t, 2, nullptr), 2);
    ASSERT_EQ(tb_go(other, 6), 0);              // Alice (6) renamed to the end of the tag
    fld_assign(tb_field_get(other, "p_name"), "Zoe");
    ASSERT_EQ(tb_flush(other), 0);
    ASSERT_EQ(tb_skip(t, 1), 0);
    EXPECT_EQ(tb_recno(t), 2);
    ASSERT_EQ(tb_skip(t, 1), 0);                // where the look saw Alice (6), read as it is now
    EXPECT_EQ(tb_recno(t), 6);
    EXPECT_STREQ(fld_str(name), "Zoe         ");
    ASSERT_EQ(tb_skip(t, 1), 0);                // the look used up: Bob, then Carl, as the tag stands
    EXPECT_EQ(tb_recno(t), 1);
    ASSERT_EQ(tb_skip(t, 1), 0);
    EXPECT_EQ(tb_recno(t), 5);

    // A seek, or a change of the current record's own key, ends what is left of a look.
    ASSERT_EQ(tb_seek(t, "Abner"), 0);
    ASSERT_EQ(tb_look_ahead(t, 3, nullptr), 3);
    ASSERT_EQ(tb_seek(t, "Carl"), 0);
    ASSERT_EQ(tb_skip(t, 1), 0);
    EXPECT_EQ(tb_recno(t), 3);                  // Zed, not the look's Alice (2)
    ASSERT_EQ(tb_seek(t, "Abner"), 0);
    ASSERT_EQ(tb_look_ahead(t, 3, nullptr), 3);
    fld_assign(name, "Yves");                   // written back by the skip: Abner's entry moves
    ASSERT_EQ(tb_skip(t, 1), 0);
    EXPECT_EQ(tb_recno(t), 3);                  // after Yves comes Zed, not the look's Alice (2)
    tb_close(other);
}

// A write-back writes the fields assigned, not the whole record as it was read: another open's
// change to another field of the same record in between stays (before, the second writer put
// the first one's field back as it had read it: a counter raised by one node, lost to another
// node storing a date in the same record).
TEST_F(Basics, WriteBackKeepsFieldsAnotherOpenChangedMeanwhile) {
    tb_table* other = open_ok(s.path("players"));
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(tb_go(t, 1), 0);
    ASSERT_EQ(tb_go(other, 1), 0);
    fld_assign_long(tb_field_get(other, "p_node"), 5);
    ASSERT_EQ(tb_flush(other), 0);
    fld_assign_long(tb_field_get(t, "p_score"), 99);
    ASSERT_EQ(tb_flush(t), 0);
    EXPECT_EQ(fld_long(tb_field_get(t, "p_node")), 5);   // the record as the file holds it now
    ASSERT_EQ(tb_go(other, 1), 0);
    EXPECT_EQ(fld_long(tb_field_get(other, "p_node")), 5);
    EXPECT_EQ(fld_long(tb_field_get(other, "p_score")), 99);
    tb_close(other);
}

// The same for a record this open has just appended: the fields given for the append are in
// the file, and a later write-back of another field must not put them back as this open had them.
TEST_F(Basics, WriteBackAfterAnAppendKeepsAnotherOpensChange) {
    ASSERT_EQ(tb_append_start(t), 0);
    tb_blank(t);
    fld_assign(tb_field_get(t, "p_name"), "Newbie");
    fld_assign_long(tb_field_get(t, "p_score"), 5);
    ASSERT_EQ(tb_append(t), 0);
    tb_table* other = open_ok(s.path("players"));
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(tb_go(other, tb_recno(t)), 0);
    fld_assign_long(tb_field_get(other, "p_score"), 50);
    ASSERT_EQ(tb_flush(other), 0);
    fld_assign_long(tb_field_get(t, "p_node"), 3);
    ASSERT_EQ(tb_flush(t), 0);
    ASSERT_EQ(tb_go(other, tb_recno(t)), 0);
    EXPECT_EQ(fld_long(tb_field_get(other, "p_score")), 50);
    EXPECT_EQ(fld_long(tb_field_get(other, "p_node")), 3);
    tb_close(other);
}

TEST_F(Basics, WriteBackAtMoveAndKeysFollow) {
    tb_select(t, tb_tag_get(t, "p_name"));
    ASSERT_EQ(tb_seek(t, "Zed"), 0);
    fld_assign_long(tb_field_get(t, "p_score"), 99);
    fld_assign(tb_field_get(t, "p_name"), "Aaron");
    ASSERT_EQ(tb_top(t), 0);           // the move writes it back
    EXPECT_EQ(tb_recno(t), 3);         // and its new name leads the tag
    tb_close(t);
    t = open_ok(s.path("players"));
    tb_select(t, tb_tag_get(t, "p_score"));
    ASSERT_EQ(tb_top(t), 0);
    EXPECT_STREQ(fld_str(tb_field_get(t, "p_name")), "Aaron       ");
    EXPECT_EQ(fld_int(tb_field_get(t, "p_score")), 99);
    EXPECT_TRUE(check(s.path("players")).empty());
}

TEST_F(Basics, DeletedRecordsStayCountedUntilPack) {
    tb_select(t, tb_tag_get(t, "p_name"));
    ASSERT_EQ(tb_seek(t, "Carl"), 0);
    ASSERT_EQ(tb_delete(t), 0);
    EXPECT_TRUE(tb_deleted(t));
    EXPECT_EQ(tb_reccount(t), 6);
    EXPECT_EQ(walk(t).size(), 6u);
    EXPECT_EQ(tb_pack(t), TB_ERR_LOCK);   // a shared open cannot pack
    tb_close(t);
    tb_error_clear();
    t = open_ok(s.path("players"), {.exclusive = 1});
    ASSERT_EQ(tb_pack(t), 0) << tb_error_text();
    EXPECT_EQ(tb_reccount(t), 5);
    tb_select(t, tb_tag_get(t, "p_name"));
    EXPECT_EQ(walk(t), (std::vector<std::string>{"Abner:70", "Alice:70", "Alice:20", "Bob:50", "Zed:10"}));
    tb_close(t);
    EXPECT_TRUE(check(s.path("players")).empty());
}

TEST_F(Basics, AppendAcrossAnotherTableUse) {
    ASSERT_EQ(tb_append_start(t), 0);
    tb_blank(t);
    fld_assign(tb_field_get(t, "p_name"), "Newbie");
    make_players(s.path("other"));
    tb_table* o = open_ok(s.path("other"));
    add_player(o, "Elsewhere", 1);
    tb_close(o);
    fld_assign_int(tb_field_get(t, "p_score"), 5);
    ASSERT_EQ(tb_append(t), 0);
    EXPECT_EQ(tb_recno(t), 7);
    tb_select(t, tb_tag_get(t, "p_name"));
    EXPECT_EQ(tb_seek(t, "Newbie"), 0);
    EXPECT_EQ(fld_long(tb_field_get(t, "p_score")), 5);
}

TEST_F(Basics, ErrorRefusesSeeksAndWriteBacks) {
    tb_select(t, tb_tag_get(t, "p_name"));
    ASSERT_EQ(tb_seek(t, "Bob"), 0);
    fld_assign_long(tb_field_get(t, "p_score"), 1234);
    EXPECT_EQ(tb_field_get(t, "nosuch"), nullptr);
    EXPECT_EQ(tb_error(), TB_ERR_FIELD);
    EXPECT_LT(tb_seek(t, "Bob"), 0);
    tb_close(t);   // the change is not written
    tb_error_clear();
    t = open_ok(s.path("players"));
    tb_select(t, tb_tag_get(t, "p_name"));
    ASSERT_EQ(tb_seek(t, "Bob"), 0);
    EXPECT_EQ(fld_long(tb_field_get(t, "p_score")), 50);
    EXPECT_FALSE(reports.empty());
}

TEST(TablesOpen, MissingTableStopsWith196) {
    reset_engine();
    scratch s;
    EXPECT_EQ(tb_open(s.path("nothere").c_str()), nullptr);
    EXPECT_EQ(tb_error(), TB_ERR_OPEN);
    EXPECT_NE(std::string(tb_error_text()).find("nothere.dbf"), std::string::npos);
    EXPECT_EXIT(tb_exit_test(), ::testing::ExitedWithCode(196), "");
}

TEST(TablesOpen, EmptyTableTopIsAtEnd) {
    reset_engine();
    scratch s;
    make_players(s.path("PLAYERS"));
    tb_table* t = open_ok(s.path("players"));   // any case finds it
    ASSERT_NE(t, nullptr);
    for (tb_tag* g : {(tb_tag*)nullptr, tb_tag_get(t, "P_NAME"), tb_tag_get(t, "p_score")}) {
        tb_select(t, g);
        EXPECT_EQ(tb_top(t), 0);
        EXPECT_TRUE(tb_eof(t));
        EXPECT_EQ(fld_int(tb_field_get(t, "p_node")), 0);
        EXPECT_STREQ(fld_str(tb_field_get(t, "p_name")), "            ");
        EXPECT_EQ(tb_reccount(t), 0);
    }
    tb_select(t, tb_tag_get(t, "p_name"));
    EXPECT_EQ(tb_seek(t, "x"), 3);
}

TEST(TablesUtil, StringsAndDays) {
    char b[6];
    tb_ncpy(b, "Tumbleweed", sizeof b);
    EXPECT_STREQ(b, "Tumbl");
    char c[] = "Bob   ";
    EXPECT_STREQ(tb_trim(c), "Bob");
    struct { const char* d; int dow; } days[] = {
        {"19950618", 1}, {"19950624", 7}, {"20000229", 3}, {"20261222", 3}, {"2026122x", 0},
    };
    for (auto& d : days) EXPECT_EQ(tb_dow(d.d), d.dow) << d.d;
}

TEST(TablesFields, NumbersThatDoNotFitAreHeld) {
    reset_engine();
    scratch s;
    tb_field_def f[] = {{"n", 'N', 3, 0}, {"d", 'N', 7, 2}};
    ASSERT_EQ(tb_create(s.path("nums").c_str(), f, 2, nullptr, 0), 0);
    tb_table* t = open_ok(s.path("nums"));
    tb_append_start(t);
    fld_assign_long(tb_field_get(t, "n"), 12345);
    fld_assign_long(tb_field_get(t, "d"), -35);
    ASSERT_EQ(tb_append(t), 0);
    EXPECT_STREQ(fld_str(tb_field_get(t, "n")), "999");
    EXPECT_STREQ(fld_str(tb_field_get(t, "d")), " -35.00");
    fld_assign_long(tb_field_get(t, "n"), -5000);
    EXPECT_EQ(fld_long(tb_field_get(t, "n")), -99);
}
