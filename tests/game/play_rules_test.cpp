// In-process checks of the game's rules: a letter tried on a phrase (what it reveals, what it
// costs, when the phrase is solved), misses allowed by phrase length and variant, the daily
// allowance and screen columns of each variant, and the privileged names taken from the
// configuration's "Insider" lines.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "door/door.h"
#include "share/share.h"
#include "shell/shell.h"

namespace {

// A phrase as the draw leaves it: every position that holds no letter shown from the start.
wql_phrase_state phrase_of(const char* text, int16_t misses)
{
    wql_phrase_state p{};
    std::strncpy(p.sayphrase, text, sizeof p.sayphrase - 1);
    p.maxcount = static_cast<int16_t>(std::strlen(p.sayphrase));
    for (int i = 1; i <= p.maxcount; ++i) {
        const char c = p.sayphrase[i - 1];
        p.phrase_num[i] = ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ? 0 : 1;
    }
    p.wql_misses = misses;
    return p;
}

// What the phrase shows: its letters where found, "_" elsewhere.
std::string shown(const wql_phrase_state& p)
{
    std::string s;
    for (int i = 1; i <= p.maxcount; ++i)
        s += p.phrase_num[i] ? p.sayphrase[i - 1] : '_';
    return s;
}

TEST(PlayRules, ALetterRevealsEveryPositionOrCostsAMiss)
{
    struct letter_case {
        const char* phrase;
        const char* keys;         // tried in turn
        const char* revealed;     // what each key returned, as digits; "-" for -1
        const char* after;
        int16_t misses_left;      // of 3
        bool solved;
    };
    const letter_case cases[] = {
        {"Go West", "g", "1", "G_ ____", 3, false},
        {"Go West", "G", "1", "G_ ____", 3, false},             // either case
        {"Banana", "a", "3", "_a_a_a", 3, false},               // every position, one call
        {"Banana", "aA", "3-", "_a_a_a", 3, false},             // tried already: nothing, no miss
        {"Banana", "xz", "00", "______", 1, false},             // each miss uses one up
        {"Banana", "x1 ", "0--", "______", 2, false},           // no letter: nothing at all
        {"Banana", "bna", "123", "Banana", 3, true},
        {"A-1!", "a", "1", "A-1!", 3, true},                    // only letters are hidden
        {"", "q", "0", "", 2, true},
    };
    for (const letter_case& c : cases) {
        wql_phrase_state p = phrase_of(c.phrase, 3);
        std::string got;
        for (const char* k = c.keys; *k; ++k) {
            const int r = wql_try_letter(p, static_cast<unsigned char>(*k));
            got += r < 0 ? '-' : static_cast<char>('0' + r);
        }
        SCOPED_TRACE(testing::Message() << c.phrase << " with " << c.keys);
        EXPECT_EQ(got, c.revealed);
        EXPECT_EQ(shown(p), c.after);
        EXPECT_EQ(p.wql_misses, c.misses_left);
        EXPECT_EQ(wql_phrase_solved(p), c.solved);
    }
}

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
    std::memset(game.insiders, 0, sizeof game.insiders);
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
    std::memset(game.insiders, 0, sizeof game.insiders);
}

}  // namespace
