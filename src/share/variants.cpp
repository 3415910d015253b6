// The themed builds' differences in one table, a row per variant id, with the "other" row for
// every id that has none. Everything that tests the variant id reads its value from here.
#include "share/variant.h"

#include <cstddef>

namespace {

// The date label of the plain row and of the rows for 3, 5 and 6; row_8 puts its own text in its
// place.
constexpr const char* kGameStarted = "`bl`Game Started: ";

// The row every variant starts from: no art or title of its own, the shared screens' places.
constexpr wql_variant plain_row(int16_t id)
{
    // Designated initialisers must stand in the order wql_variant declares its fields, so a new
    // field goes in the same place in both. A field left out here becomes 0 or nullptr, which is
    // wrong where "not set" is -1, as in phrases_per_day and misses. The rows written out in full
    // below do not pass through here, so a changed default has to be repeated in them.
    return {
        .id = id, .title = "", .phrases_per_day = -1, .menu_col = 1, .panel_col = 1,
        .title_file = nullptr, .title_row = 0, .title_col = 0, .title_line = nullptr,
        .credit_row = 0, .credit_col = 0, .credit_line = nullptr,
        .newplayer_title = "", .misses = {-1, 2, 3, 4},
        .play_files = {nullptr, nullptr, nullptr}, .play_title_row = 0, .play_title = nullptr,
        .menu_row = 4, .shows_category = 0, .points_line = nullptr,
        .alpha_clear_col = 0, .alpha_step = 0, .alpha_offset = 0, .alpha_blank = 0,
        .solved_line = nullptr, .lost_odd_line = nullptr, .lost_even_line = nullptr,
        .day_over_file = nullptr, .day_over_line = nullptr,
        .scores_title_row = 0, .scores_title_col = 0, .scores_title = nullptr,
        .scores_header = "     Points:",
        .date_row_col = 26, .date_cursor_col = 26, .date_label = kGameStarted,
        .editor_shows_player = 1,
    };
}

// 2 and 8 are known to the shared maintenance and sysop-editor code only.
constexpr wql_variant row_2()
{
    // Works on a copy, so whatever is not assigned below keeps the plain value.
    wql_variant v = plain_row(2);
    // The clearing column and the starting column are separate settings: 0 here turns off the
    // clearing of row 1, while the date line still starts at column 9.
    v.date_row_col = 0;
    v.date_cursor_col = 9;
    return v;
}

// 7 is complete in its title line only.
constexpr wql_variant row_7()
{
    // The plain values left in place mean no title file, no new-player title and no daily
    // allowance for this id.
    wql_variant v = plain_row(7);
    v.title = "Crystal Oracle";
    // A row of 0 stands for no title line, so the position has to be set together with the text.
    v.title_row = 12;
    v.title_col = 26;
    v.title_line = "Crystal Oracle 1S 6/18/95";
    return v;
}

constexpr wql_variant row_8()
{
    wql_variant v = plain_row(8);
    v.date_row_col = 29;
    v.date_cursor_col = 29;
    v.date_label = "`bl`Last Reset: ";
    // With 0 here editmenu stops after message 50; deleteplayer does not test this and still shows
    // the alias and name before its question.
    v.editor_shows_player = 0;
    return v;
}

// Rows in id order; the last, every other id's (the maintenance run's 0 among them), is plain.
constexpr wql_variant kVariants[] = {
    row_2(),
    {   // 3
        .id = 3, .title = "Chortle!", .phrases_per_day = 5, .menu_col = 58, .panel_col = 59,
        .title_file = "CHORTLE.ANS", .title_row = 10, .title_col = 27,
        .title_line = "Chortle! 1S 6/18/95",
        .credit_row = 18, .credit_col = 22, .credit_line = "`c`Stage art by the house crew",
        .newplayer_title = "`b m`Chortle!", .misses = {1, 2, 3, 4},
        .play_files = {"STAGE.ANS", nullptr, nullptr}, .play_title_row = 2,
        .play_title = "`b m`Chortle!",
        .menu_row = 4, .shows_category = 1, .points_line = "`b c`Cash:  `b g` %10ld",
        .alpha_clear_col = 4, .alpha_step = 2, .alpha_offset = 2, .alpha_blank = 1,
        .solved_line =
            "`b r`The crowd goes wild! Congratulations! The Manager gives you a `b c`$5 bonus!",
        .lost_odd_line = "'Boo! Get him off the stage!,' the crowd hisses.",
        .lost_even_line = "'Get him outta here!,' moans the crowd.",
        .day_over_file = "STAGE2.ANS",
        .day_over_line =
            "`b g`The Manager escorts you off the stage and asks you to come back tomorrow.",
        .scores_title_row = 2, .scores_title_col = 31, .scores_title = "Chortle! Scores",
        .scores_header = "Cash Earned:",
        .date_row_col = 26, .date_cursor_col = 26, .date_label = kGameStarted,
        .editor_shows_player = 1,
    },
    {   // 5: this build
        .id = 5, .title = "Tumbleweed Trail", .phrases_per_day = 3, .menu_col = 1,
        .panel_col = 59,
        .title_file = "TUMBLE.ANS", .title_row = 10, .title_col = 26,
        .title_line = "Tumbleweed Trail 1S 6/18/95",
        .credit_row = 18, .credit_col = 20,
        .credit_line = "`c`Trail art drawn for the Tumbleweed Trail door",
        .newplayer_title = "`b m`Tumbleweed Trail", .misses = {2, 2, 3, 4},
        .play_files = {"RAMBLE.ANS", nullptr, nullptr}, .play_title_row = 7,
        .play_title = "`b m`Tumbleweed Trail",
        .menu_row = 9, .shows_category = 0, .points_line = "`b c`Points:`b g` %10ld",
        .alpha_clear_col = 0, .alpha_step = 1, .alpha_offset = 0, .alpha_blank = 0,
        .solved_line = "`b r`Congratulations! You've earned a `b c`5 point bonus!",
        .lost_odd_line = nullptr, .lost_even_line = nullptr,
        .day_over_file = nullptr, .day_over_line = "`b g`That's all for today! Try again tomorrow!",
        .scores_title_row = 2, .scores_title_col = 30, .scores_title = "Tumbleweed Trail Scores",
        .scores_header = "     Points:",
        .date_row_col = 26, .date_cursor_col = 26, .date_label = kGameStarted,
        .editor_shows_player = 1,
    },
    {   // 6
        .id = 6, .title = "Starlane Quips", .phrases_per_day = 6, .menu_col = 58,
        .panel_col = 59,
        .title_file = "STARQUIP.ANS", .title_row = 12, .title_col = 26,
        .title_line = "Starlane Quips 1S 6/18/95",
        .credit_row = 18, .credit_col = 28, .credit_line = "`c`Star art by the bridge crew",
        .newplayer_title = "`b m`Starlane Quips", .misses = {3, 3, 4, 5},
        .play_files = {"NCC1701.ANS", "TRANSPT.ANS", "VIEWSCR.ANS"}, .play_title_row = 2,
        .play_title = "`b m`Starlane Quips",
        .menu_row = 4, .shows_category = 0, .points_line = "`b c`Points:`b g` %10ld",
        .alpha_clear_col = 3, .alpha_step = 2, .alpha_offset = 1, .alpha_blank = 1,
        .solved_line = "`b r`Live long and prosper! You've earned a `b c`5 point bonus!",
        .lost_odd_line = nullptr, .lost_even_line = nullptr,
        .day_over_file = nullptr,
        .day_over_line = "`b g`Report to your quarters and try again tomorrow!",
        .scores_title_row = 2, .scores_title_col = 30, .scores_title = "Starlane Quip Scores",
        .scores_header = "     Points:",
        .date_row_col = 26, .date_cursor_col = 26, .date_label = kGameStarted,
        .editor_shows_player = 1,
    },
    row_7(),
    row_8(),
    plain_row(-1),
};

}  // namespace

// Searches from the front, so the first of two rows with the same id would win. The reference
// points into the constant table and stays valid for the whole run; every id gets a row, so
// callers read fields without a check.
const wql_variant& wql_variant_of(int16_t id)
{
    constexpr size_t count = sizeof kVariants / sizeof kVariants[0];
    // The last row is left out of the search because it is the fallback. With seven rows, i runs
    // from 0 to 5; id 4 matches none of them and drops through to the return below.
    for (size_t i = 0; i + 1 < count; ++i)
        if (kVariants[i].id == id)
            return kVariants[i];
    // This row's own id is -1, not the one asked for, and it must stay last in the table.
    return kVariants[count - 1];
}

// Stores nothing itself: the caller passes in its present value and takes the result.
int16_t wql_misses_for(int16_t id, int16_t length, int16_t previous)
{
    const wql_variant& v = wql_variant_of(id);
    // Tested from the longest band down, so each test needs only its lower bound: 56 gives band 0,
    // 40 gives 1, 16 gives 2, and 15 or less, zero included, gives 3.
    int band = length >= 56 ? 0 : length >= 36 ? 1 : length >= 16 ? 2 : 3;
    // Only a negative entry keeps the previous value; a 0 would be returned as it is. For length
    // 60 and previous 3, id 7 has -1 in band 0 and returns 3, while id 5 returns its own 2.
    return v.misses[band] < 0 ? previous : v.misses[band];
}
