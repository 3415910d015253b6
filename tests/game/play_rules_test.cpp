// In-process checks of the game's rule tables: misses allowed by phrase length and variant, the
// daily allowance and screen columns of each variant, and the privileged names taken from the
// configuration's "Insider" lines.
#include <cstring>

#include <gtest/gtest.h>

#include "door/door.h"
#include "share/share.h"
#include "shell/shell.h"

namespace {

TEST(PlayRules, MissesAllowedByLengthAndVariant)
{
    struct misses_case {
        int16_t id, length, previous, expect;
    };
    const misses_case cases[] = {
        {5, 0, 9, 4},  {5, 15, 9, 4}, {5, 16, 9, 3}, {5, 35, 9, 3}, {5, 36, 9, 2},
        {5, 55, 9, 2}, {5, 56, 9, 2}, {5, 79, 9, 2},
        {3, 56, 9, 1}, {3, 36, 9, 2}, {3, 15, 9, 4},
        {6, 56, 9, 3}, {6, 36, 9, 3}, {6, 16, 9, 4}, {6, 15, 9, 5},
        {7, 56, 9, 9}, {7, 55, 9, 2}, {0, 60, 0, 0}, {42, 20, 9, 3},   // long: value kept
    };
    for (const misses_case& c : cases)
        EXPECT_EQ(wql_misses_for(c.id, c.length, c.previous), c.expect)
            << "variant " << c.id << ", length " << c.length;
}

TEST(PlayRules, EachVariantsAllowanceColumnsAndFiles)
{
    struct variant_case {
        int16_t id, per_day, menu_col, panel_col, menu_row;
        const char* title_file;
        const char* play_file;
    };
    const variant_case cases[] = {
        {3, 5, 58, 59, 4, "CHORTLE.ANS", "STAGE.ANS"},
        {5, 3, 1, 59, 9, "TUMBLE.ANS", "RAMBLE.ANS"},
        {6, 6, 58, 59, 4, "STARQUIP.ANS", "NCC1701.ANS"},
        {7, -1, 1, 1, 4, nullptr, nullptr},
        {99, -1, 1, 1, 4, nullptr, nullptr},
    };
    for (const variant_case& c : cases) {
        SCOPED_TRACE(c.id);
        const wql_variant& v = wql_variant_of(c.id);
        EXPECT_EQ(v.phrases_per_day, c.per_day);
        EXPECT_EQ(v.menu_col, c.menu_col);
        EXPECT_EQ(v.panel_col, c.panel_col);
        EXPECT_EQ(v.menu_row, c.menu_row);
        EXPECT_STREQ(v.title_file, c.title_file);
        EXPECT_STREQ(v.play_files[0], c.play_file);
    }
    // The shared screens' date line: "Last Reset" only for 8, no clearing only for 2.
    EXPECT_STREQ(wql_variant_of(8).date_label, "`bl`Last Reset: ");
    EXPECT_EQ(wql_variant_of(8).date_row_col, 29);
    EXPECT_EQ(wql_variant_of(2).date_row_col, 0);
    EXPECT_EQ(wql_variant_of(0).date_row_col, 26);
}

TEST(PlayRules, InsidersComeFromTheConfigurationOnly)
{
    std::memset(wql_insiders, 0, sizeof wql_insiders);
    std::strcpy(dk_control.user_name, "");
    EXPECT_EQ(if_insider(), 0);   // no name is built in, and empty slots match nobody

    wql_config_extra("Node", "Trail Boss");   // not ours
    wql_config_extra("insider", "Trail Boss");
    wql_config_extra("INSIDER", "Deputy Dawg  ");
    wql_config_extra("Insider", "Third");
    wql_config_extra("Insider", "Fourth");
    wql_config_extra("Insider", "Fifth");     // more than four: ignored

    struct name_case {
        const char* name;
        int16_t level;
    };
    const name_case cases[] = {
        {"Trail Boss", 2}, {"Deputy Dawg", 1}, {"Fourth", 1}, {"Fifth", 0},
        {"trail boss", 0}, {"Trail Bos", 0},   {"Trail Boss Jr", 0}, {"", 0},
    };
    for (const name_case& c : cases) {
        std::strcpy(dk_control.user_name, c.name);
        EXPECT_EQ(if_insider(), c.level) << c.name;
    }
    std::memset(wql_insiders, 0, sizeof wql_insiders);
}

}  // namespace
