// Draws the screen model on a local UTF-8 terminal: CP437 glyphs as Unicode, PC attributes as
// ANSI colours, and after the first frame only the cells that changed since the last draw.
#pragma once

#include "door/screen.h"

// Another drawer may share the terminal (a status line), so each draw sets its own cursor and
// colour before its first cell rather than trusting what an earlier draw left.
struct dk_render_state {
    dk_cell last[DK_SCREEN_ROWS][DK_SCREEN_COLS];   // what the terminal shows
    int known[DK_SCREEN_ROWS];   // 0: that row of `last` is not known to be on the terminal
    int placed;                  // the last draw left the cursor at (row, col), 0-based
    int row, col;
    int windowed;                // 0: the terminal shows 25 rows of 80 columns
    int win_rows, win_cols;      // else its window's size
};
// A zero-initialised state is a fresh one, as after dk_render_init.

// A fresh state: the first draw is a full one.
void dk_render_init(dk_render_state* r);
// Forgets what the terminal shows (it was cleared or resized): the next draw is full.
void dk_render_invalidate(dk_render_state* r);
// The terminal's window is rows x cols: only the screen's cells inside it are drawn (the screen
// stays at its top left), and the next draw is full.
void dk_render_window(dk_render_state* r, int rows, int cols);
// Brings rows first_row..last_row (from 1, inclusive, clamped) of the terminal on fd up to date
// with the screen and leaves the terminal's cursor at the screen's cursor when it lies in those
// rows. Everything goes out in one write. 0 when written (or nothing to write), -1 when the
// write failed, after which the next draw is full.
int dk_render(dk_render_state* r, const dk_screen* s, int fd, int first_row, int last_row);
