// The themed builds' differences, one row per variant id: everything the shared library and the
// shell read that differs between the builds comes from the variant's row (share/variants.cpp).
#pragma once

#include <cstdint>

struct wql_variant {
    int16_t id;
    const char* title;                 // the game's name, "" for none
    int16_t phrases_per_day;           // daily allowance, -1 when not set (p_tries left alone)
    int16_t menu_col, panel_col;       // wql_col and wql_col1
    // Title screen.
    const char* title_file;            // title screen, nullptr for none
    int16_t title_row, title_col;      // title line position, 0 for none
    const char* title_line;
    int16_t credit_row, credit_col;    // art credit position, 0 for none
    const char* credit_line;
    // New-player question.
    const char* newplayer_title;       // "`b m`Tumbleweed Trail", "" for none
    // Misses allowed by phrase length: 56 or more, 36-55, 16-35, 15 or less; -1 keeps the value
    // left from the previous phrase.
    int16_t misses[4];
    // Play screen.
    const char* play_files[3];         // play screen; several: one is drawn at random each time
    int16_t play_title_row;            // title row of the play screen, 0 for none
    const char* play_title;
    int16_t menu_row;                  // first of the five menu rows
    int16_t shows_category;            // category on rows 16 and 17
    const char* points_line;           // row 11 panel text, nullptr: the row is only cleared
    int16_t alpha_clear_col;           // alphabet line cleared from here first, 0 for not cleared
    int16_t alpha_step, alpha_offset;  // letter k at column step * k + offset; step 0: not drawn
    int16_t alpha_blank;               // each letter followed by a blank
    // Outcome messages.
    const char* solved_line;           // row 20, nullptr for none
    const char* lost_odd_line;         // row 20 after a lost phrase with 1 or 3 phrases left
    const char* lost_even_line;        // the same with 2 or 4 left
    const char* day_over_file;         // sent before the end-of-day line, nullptr for none
    const char* day_over_line;         // row 21, nullptr for none
    // Score listing.
    int16_t scores_title_row, scores_title_col;   // 0 for no title
    const char* scores_title;
    const char* scores_header;         // at (4, 35)
    // Shared maintenance and sysop-editor screens.
    int16_t date_row_col;              // date line: row 1 cleared from this column, 0: no clearing
    int16_t date_cursor_col;           // column the date line starts at
    const char* date_label;            // "`bl`Game Started: " or "`bl`Last Reset: "
    int16_t editor_shows_player;       // editor menu adds message 277 and the current player
};
// The row of variant `id`; an id without a row of its own gets the "other" row.
const wql_variant& wql_variant_of(int16_t id);
// Misses allowed for a new phrase of `length` characters in variant `id`; `previous` is kept where
// the variant sets no value for that length.
int16_t wql_misses_for(int16_t id, int16_t length, int16_t previous);
