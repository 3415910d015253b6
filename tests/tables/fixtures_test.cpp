// Real tables written by other xBase-family software: they open, their tags walk in stored
// order (descending ones reversed), seeks land where the other software would, refused tag
// kinds are refused, and an append into a copy keeps the index whole.
#include "support.h"

#include <cstring>

using namespace tt;

namespace {

std::string fixture(const char* name) { return std::string(TW_FIXTURES_DIR) + "/foxpro/" + name; }

// Record numbers of a tag's walk.
std::vector<long> order(tb_table* t, const char* tag) {
    std::vector<long> out;
    tb_tag* g = tag ? tb_tag_get(t, tag) : nullptr;
    EXPECT_TRUE(g || !tag) << tag << ": " << tb_error_text();
    tb_walk(t, g, [](void* ctx, long r, const char*, int) {
        static_cast<std::vector<long>*>(ctx)->push_back(r);
        return 0;
    }, &out);
    return out;
}

std::vector<long> head(std::vector<long> v, size_t n) { v.resize(std::min(n, v.size())); return v; }

struct Fixtures : ::testing::Test {
    scratch s;
    void SetUp() override { reset_engine(); }
    // Copies a set into the scratch directory and opens it from there.
    tb_table* open_copy(const char* dbf, const char* cdx, const char* fpt) {
        for (const char* f : {dbf, cdx, fpt}) if (f) copy_file(fixture(f), s.path(f));
        std::string base(dbf);
        return open_ok(s.path(base.substr(0, base.rfind('.'))));
    }
};

}  // namespace

TEST_F(Fixtures, RoomsCharacterAndForTags) {
    tb_table* t = open_copy("rooms.dbf", "rooms.cdx", nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tb_reccount(t), 42);
    EXPECT_EQ(tb_tag_count(t), 5);
    EXPECT_STREQ(tag_name(tb_tag_at(t, 0)), "ROOMNAME");   // creation order
    struct { const char* tag; std::vector<long> first; size_t count; long last; } cases[] = {
        {"ROOMNAME", {42, 1, 23, 40, 41, 2}, 42, 25},
        {"FACILITY", {1, 42, 18, 19, 20, 21}, 42, 41},
        {"AUDIO", {23, 28, 24, 18, 19, 20}, 13, 25},
        {"FILM", {36, 37, 29, 30, 31, 32}, 6, 32},
        {"MAIN", {40, 41, 2, 4, 8, 9}, 21, 38},
    };
    for (auto& c : cases) {
        auto o = order(t, c.tag);
        EXPECT_EQ(head(o, 6), c.first) << c.tag;
        EXPECT_EQ(o.size(), c.count) << c.tag;
        EXPECT_EQ(o.empty() ? 0 : o.back(), c.last) << c.tag;
    }
    tb_select(t, tb_tag_get(t, "roomname"));
    EXPECT_EQ(tb_seek(t, "BAY"), 0);
    EXPECT_EQ(tb_recno(t), 41);
    EXPECT_EQ(tb_seek(t, "Bay  1"), 0);
    EXPECT_EQ(tb_recno(t), 2);
    EXPECT_EQ(tb_seek(t, "Mix A"), 0);
    EXPECT_STREQ(fld_str(tb_field_get(t, "facility")), "Audio     ");
    tb_select(t, tb_tag_get(t, "audio"));   // a FOR tag seeks in stored order too
    EXPECT_EQ(tb_seek(t, "Flambe"), 0);
    EXPECT_EQ(tb_recno(t), 28);
    // Its FOR tags cannot be kept up to date here, so the table is not written.
    EXPECT_EQ(tb_append_start(t), 0);
    EXPECT_EQ(tb_append(t), TB_ERR_UNSUPPORTED);
    EXPECT_EQ(tb_reccount(t), 42);
}

TEST_F(Fixtures, VisualFoxProNumericDescendingAndRefusedKinds) {
    tb_table* t = open_copy("fb2p_dbf.dbf", "fb2p_dbf.cdx", "fb2p_dbf.fpt");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tb_reccount(t), 5);
    EXPECT_EQ(order(t, "EDAD"), (std::vector<long>{5, 4, 3, 2, 1}));
    EXPECT_EQ(order(t, "EDAD_ND"), (std::vector<long>{1, 2, 3, 4, 5}));
    EXPECT_EQ(order(t, "ID"), (std::vector<long>{1, 2, 3, 4, 5}));
    tb_select(t, tb_tag_get(t, "edad"));
    EXPECT_EQ(tb_seek_long(t, 47), 0);
    EXPECT_EQ(tb_recno(t), 3);
    EXPECT_EQ(fld_int(tb_field_get(t, "edad")), 47);
    EXPECT_EQ(tb_seek_long(t, 50), 2);   // walked highest first: 49 comes next
    EXPECT_EQ(tb_recno(t), 5);
    tb_select(t, tb_tag_get(t, "id"));
    EXPECT_EQ(tb_seek_long(t, 24), 0);
    EXPECT_EQ(tb_recno(t), 3);
    for (const char* refused : {"NOMBRE", "I_NOMBRE", "DEPTO", "NOTDELETED"}) {
        tb_error_clear();
        EXPECT_EQ(tb_tag_get(t, refused), nullptr) << refused;
        EXPECT_EQ(tb_error(), TB_ERR_UNSUPPORTED) << refused;
        EXPECT_NE(std::string(tb_error_text()).find(refused), std::string::npos);
    }
}

TEST_F(Fixtures, SetpathTwoLevelsDeletedRecordsStillIndexed) {
    tb_table* t = open_copy("setpath.DBF", "setpath.CDX", "setpath.FPT");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tb_reccount(t), 90);
    auto o = order(t, "COMPANY_ID");
    ASSERT_EQ(o.size(), 90u);
    EXPECT_EQ(head(o, 4), (std::vector<long>{45, 28, 29, 74}));
    EXPECT_EQ(o.back(), 1);
    tb_select(t, tb_tag_get(t, "company_id"));
    ASSERT_EQ(tb_seek(t, "KINGSUN"), 0);
    EXPECT_EQ(tb_recno(t), 6);
    EXPECT_EQ(tb_skip(t, 1), 0);          // across the leaf boundary
    EXPECT_EQ(tb_recno(t), 34);
    EXPECT_EQ(tb_skip(t, -1), 0);
    EXPECT_EQ(tb_recno(t), 6);
    ASSERT_EQ(tb_seek(t, "ZHAOHENG"), 0);
    int deleted = 0;
    for (tb_top(t); !tb_eof(t); tb_skip(t, 1)) deleted += tb_deleted(t);
    EXPECT_EQ(deleted, 70);
    EXPECT_EQ(order(t, "VERSION").size(), 90u);
    EXPECT_EQ(tb_tag_get(t, "COMPANY"), nullptr);   // collated
    tb_close(t);
    EXPECT_TRUE(check(s.path("setpath")).empty()) << check(s.path("setpath"))[0];
}

TEST_F(Fixtures, EmptyTableTakesItsFirstRecord) {
    tb_table* t = open_copy("TmpInvBom.DBF", "TmpInvBom.CDX", "TmpInvBom.FPT");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(tb_reccount(t), 0);
    EXPECT_EQ(tb_tag_count(t), 11);
    tb_select(t, tb_tag_get(t, "inv_id"));
    EXPECT_EQ(tb_top(t), 0);
    EXPECT_TRUE(tb_eof(t));
    EXPECT_EQ(tb_seek(t, "A"), 3);
    tb_append_start(t);
    tb_blank(t);
    fld_assign(tb_field_get(t, "inv_id"), "inv-7");
    fld_assign(tb_field_get(t, "so_id"), "so-1");
    ASSERT_EQ(tb_append(t), 0) << tb_error_text();
    EXPECT_EQ(tb_seek(t, "INV-7"), 0);   // UPPER(inv_id)
    EXPECT_EQ(tb_recno(t), 1);
    tb_close(t);
    EXPECT_TRUE(check(s.path("TmpInvBom")).empty()) << check(s.path("TmpInvBom"))[0];
    t = open_ok(s.path("tmpinvbom"));
    for (const char* g : {"INV_KEY", "SO_KEY", "INVSO_PROD", "GROUP_ID"}) EXPECT_EQ(order(t, g).size(), 1u) << g;
}

// The check must not find fault with files other software wrote correctly (FOR tags, collated
// and bitmap tags, uncompressed trailing blanks, VFP node bits, a damaged header terminator).
TEST_F(Fixtures, ChecksOfRealFilesFindNothing) {
    const char* sets[][3] = {{"rooms.dbf", "rooms.cdx", nullptr},
                             {"fb2p_dbf.dbf", "fb2p_dbf.cdx", "fb2p_dbf.fpt"},
                             {"setpath.DBF", "setpath.CDX", "setpath.FPT"},
                             {"TmpInvBom.DBF", "TmpInvBom.CDX", "TmpInvBom.FPT"}};
    for (auto& set : sets) {
        for (const char* f : set) if (f) copy_file(fixture(f), s.path(f));
        std::string base(set[0]);
        auto faults = check(s.path(base.substr(0, base.rfind('.'))));
        EXPECT_TRUE(faults.empty()) << set[0] << ": " << faults[0];
    }
}
