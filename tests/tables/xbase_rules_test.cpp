// Rules other xBase programs hold us to: STR() in a key rounds halves away from zero, so that an
// index we build orders like one they built, and a new table declares its code page.
#include "support.h"

#include <cstdio>

using namespace tt;

TEST(XBaseRules, StrKeysRoundHalvesAwayFromZero) {
    struct row { const char* stored; const char* expr; const char* key; } cases[] = {
        {"0.5", "STR(v,3)", "  1"},       {"2.5", "STR(v,3)", "  3"},
        {"1.5", "STR(v,3)", "  2"},       {"0.4", "STR(v,3)", "  0"},
        {"-0.5", "STR(v,3)", " -1"},      {"-0.4", "STR(v,3)", "  0"},
        {"1.25", "STR(v,5,1)", "  1.3"},  {"1.005", "STR(v,5,2)", " 1.01"},
        {"9.95", "STR(v,4,1)", "10.0"},   {"99.5", "STR(v,2)", "**"},
        {"0.125", "STR(v,6,2)", "  0.13"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " " + c.expr);
        reset_engine();
        scratch s;
        tb_field_def f[] = {{"v", 'N', 8, 3}};
        tb_tag_def g[] = {{"k", c.expr, 0}};
        ASSERT_EQ(tb_create(s.path("t").c_str(), f, 1, g, 1), 0) << tb_error_text();
        tb_table* t = open_ok(s.path("t"));
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(tb_append_start(t), 0);
        tb_blank(t);
        fld_assign(tb_field_get(t, "v"), (std::string(8 - strlen(c.stored), ' ') + c.stored).c_str());
        ASSERT_EQ(tb_append(t), 0) << tb_error_text();
        tb_select(t, tb_tag_get(t, "k"));
        EXPECT_EQ(tb_seek(t, c.key), 0) << "no key \"" << c.key << "\"";
        tb_close(t);
    }
}

TEST(XBaseRules, NewTablesDeclareCodePage437) {
    reset_engine();
    scratch s;
    make_players(s.path("players"));
    FILE* f = fopen(s.path("players.dbf").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    unsigned char h[32];
    ASSERT_EQ(fread(h, 1, sizeof h, f), sizeof h);
    fclose(f);
    EXPECT_EQ(h[29], 0x01);
}
