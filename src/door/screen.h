// The screen model: an 80x25 grid of CP437 cells with attributes and a cursor, fed with every
// byte the door sends. It is the kit's local console, the source of line clearing's cursor column,
// what tests read to see what a caller sees, and what the renderer draws on a UTF-8 terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int DK_SCREEN_ROWS = 25;
constexpr int DK_SCREEN_COLS = 80;
constexpr int DK_SCREEN_MAX_PARAMS = 16;

struct dk_cell {
    unsigned char ch;   // CP437 byte shown in the cell
    uint8_t attr;       // PC attribute: fg bits 0-2, bright 3, bg 4-6, flashing 7
};

struct dk_screen {
    dk_cell cell[DK_SCREEN_ROWS][DK_SCREEN_COLS];
    int row, col;               // cursor, 0-based, always on the screen
    int wrap_pending;           // the last column was just written; the next glyph wraps first
    int saved_row, saved_col;   // ESC[s / ESC 7
    uint8_t attr;               // attribute of the next glyph (reverse already applied)
    uint8_t base;               // attribute as SGR built it, before reverse video
    int reverse;                // SGR 7 is in force
    int avatar;                 // AVATAR codes (22, 25) are interpreted; 1 after reset
    unsigned clears;            // full clears so far (FF, ESC[2J, a reset): the local console
                                // repaints every cell after one
    unsigned long glyphs;       // glyphs put so far: what the charset translator's byte classes
                                // are checked against

    // --- parser state (screen.cpp) ---
    int state;
    int params[DK_SCREEN_MAX_PARAMS];
    int nparams;                // parameters seen so far in a CSI sequence
    int private_marker;         // the CSI sequence had a '?', '<', '=' or '>': consumed, not acted on
    unsigned char avt_cmd;      // AVATAR command whose arguments are being collected
    int avt_need;               // how many argument bytes it takes
    unsigned char args[8];      // AVATAR argument bytes collected so far
    int nargs;
};

// Blank screen in grey on black, cursor home, parser at rest.
void dk_screen_reset(dk_screen* s);
// Interprets bytes as a terminal would: ANSI, AVATAR, CR, LF, BS, TAB, FF; any stream is safe.
void dk_screen_feed(dk_screen* s, const unsigned char* data, size_t len);
inline void dk_screen_feed(dk_screen* s, const std::string& text)
{
    dk_screen_feed(s, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Reading the screen; row and column count from 1 like the game's. Out-of-range cells read as
// nothing (text) or 0 (attribute).
std::string dk_screen_text(const dk_screen* s, int row, int col, int len);
// A whole row with its trailing blanks removed.
std::string dk_screen_line(const dk_screen* s, int row);
uint8_t dk_screen_attr(const dk_screen* s, int row, int col);
// Finds text on the screen, rows top to bottom; 1 with *row/*col (from 1) set, 0 when absent.
int dk_screen_find(const dk_screen* s, const std::string& text, int* row, int* col);

// Direct operations for the kit's local console, which is changed without escape sequences.
void dk_screen_set_attr(dk_screen* s, uint8_t attr);
void dk_screen_goto(dk_screen* s, int row, int col);    // from 1, clamped to the screen
void dk_screen_clear(dk_screen* s);                     // blank in the current attribute, home
void dk_screen_clear_eol(dk_screen* s);                 // cursor to column 80, cursor stays
// Blanks rows x cols cells from the cursor in attr (clipped at the screen's edges); cursor stays.
void dk_screen_fill(dk_screen* s, int rows, int cols, uint8_t attr);

// The kit's local console.
extern dk_screen dk_local_screen;
