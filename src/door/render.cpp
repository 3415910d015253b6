// The local terminal renderer: compares the screen with the last frame drawn and sends cursor
// moves, colours and UTF-8 glyphs for the cells that differ, as one block.
#include "door/render.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "cp437/cp437.h"
#include "sys/sys.h"

namespace {

constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_goto(std::string& out, int row, int col)
{
    char seq[24];
    int n = std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row + 1, col + 1);
    out.append(seq, static_cast<size_t>(n));
}

// The terminal's colours are set in full each time, so nothing depends on what it held before.
// Bright foregrounds use the 90-97 codes: many terminals show SGR 1 as a bold face, not a colour.
void append_attr(std::string& out, uint8_t a)
{
    char seq[32];
    int n = std::snprintf(seq, sizeof seq, "\x1b[0;%s%d;%dm", (a & 0x80) ? "5;" : "",
                          ((a & 0x08) ? 90 : 30) + pc_to_ansi[a & 0x07],
                          40 + pc_to_ansi[(a >> 4) & 0x07]);
    out.append(seq, static_cast<size_t>(n));
}

}  // namespace

void dk_render_init(dk_render_state* r)
{
    std::memset(r, 0, sizeof *r);
    dk_render_invalidate(r);
}

void dk_render_invalidate(dk_render_state* r)
{
    for (int& k : r->known)
        k = 0;
    r->placed = 0;
}

void dk_render_window(dk_render_state* r, int rows, int cols)
{
    r->windowed = 1;
    r->win_rows = std::max(rows, 0);
    r->win_cols = std::max(cols, 0);
    dk_render_invalidate(r);
}

int dk_render(dk_render_state* r, const dk_screen* s, int fd, int first_row, int last_row)
{
    const int rows = r->windowed ? r->win_rows : DK_SCREEN_ROWS;
    const int cols = std::min(r->windowed ? r->win_cols : DK_SCREEN_COLS, DK_SCREEN_COLS);
    const int top = std::max(first_row, 1) - 1;
    const int bottom = std::min({last_row, DK_SCREEN_ROWS, rows}) - 1;
    std::string out;
    int at_row = -1, at_col = -1;   // the terminal's cursor while this draw runs
    int attr = -1;                  // the terminal's colour while this draw runs
    for (int row = top; row <= bottom; row++) {
        for (int col = 0; col < cols; col++) {
            const dk_cell& c = s->cell[row][col];
            dk_cell& was = r->last[row][col];
            if (r->known[row] && was.ch == c.ch && was.attr == c.attr)
                continue;
            if (at_row != row || at_col != col)
                append_goto(out, row, col);
            if (attr != c.attr) {
                append_attr(out, c.attr);
                attr = c.attr;
            }
            char glyph[3];
            out.append(glyph, dk_cp437_utf8(c.ch, glyph));
            was = c;
            // After the last column terminals differ on where the cursor is: move explicitly.
            at_row = row;
            at_col = col + 1 < cols ? col + 1 : -1;
        }
        r->known[row] = 1;
    }
    if (s->row >= top && s->row <= bottom && s->col < cols &&
        (!out.empty() || !r->placed || r->row != s->row || r->col != s->col)) {
        append_goto(out, s->row, s->col);
        r->placed = 1;
        r->row = s->row;
        r->col = s->col;
    }
    if (out.empty())
        return 0;
    if (!sys_write_all(fd, out.data(), out.size())) {
        dk_render_invalidate(r);
        return -1;
    }
    return 0;
}
