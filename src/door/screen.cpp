// The screen model's terminal interpreter: ANSI escape sequences and AVATAR codes over an 80x25
// CP437 grid. Written as a table of states, each a list of byte ranges with an action and the
// state that follows, so that every byte of any stream has exactly one defined effect.
//
// Where terminals differ, these are the choices, made to show what a BBS caller sees:
//   - The cursor wraps lazily, as a VT100 does: writing column 80 leaves the cursor there with a
//     pending wrap, so an 80-column art line followed by CR LF does not leave a blank line.
//   - LF only moves down (the CR is sent separately), scrolling the whole screen at the bottom.
//   - ESC[2J also homes the cursor, as DOS ANSI drivers do; byte 12 (form feed) clears too.
//   - C0 bytes with no meaning here are shown as their CP437 glyphs (byte 1 is the smiling face),
//     except NUL and the bell, which show nothing.
//   - AVATAR codes (22 and 25) are interpreted while `avatar` is set, which reset does; an area
//     fill (22 12, 22 13) makes its attribute the current one; scrolls (22 10, 22 11) are
//     consumed without effect.
//   - SGR 90-97 and 100-107 are taken as bright foregrounds and plain backgrounds.
//   - Parameters are clamped at 9999 and at 16 per sequence; an unterminated sequence simply
//     waits for its final byte, and a byte of 128 or more ends it and is shown.
#include "door/screen.h"

#include <algorithm>
#include <cstring>

dk_screen dk_local_screen;

namespace {

enum : int {
    ST_GROUND,
    ST_ESC,          // after ESC
    ST_ESC_INTER,    // ESC and intermediates (ESC ( B): consumed to the final byte
    ST_CSI_PARAM,    // ESC [ and parameters
    ST_CSI_INTER,    // CSI intermediates
    ST_CSI_IGNORE,   // a malformed CSI, consumed to its final byte
    ST_AVT_CMD,      // after AVATAR's 22, waiting for the command byte
    ST_AVT_ARGS,     // collecting the argument bytes of an AVATAR command
    ST_COUNT,
};
constexpr int STAY = -1;        // remain in the current state
constexpr int REPROCESS = -2;   // leave the sequence and handle the byte again in ground state

// PC colour number <-> ANSI colour number: the lowest and highest bits swap.
constexpr uint8_t ansi_to_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// ---------------------------------------------------------------------------------------------
// Cursor, scrolling and cell helpers.

void blank_cells(dk_screen* s, int row, int from, int to)   // columns [from, to), clipped
{
    if (row < 0 || row >= DK_SCREEN_ROWS)
        return;
    from = std::max(from, 0);
    to = std::min(to, DK_SCREEN_COLS);
    for (int c = from; c < to; c++)
        s->cell[row][c] = {' ', s->attr};
}

void scroll_up(dk_screen* s)
{
    std::memmove(&s->cell[0][0], &s->cell[1][0], sizeof(s->cell[0]) * (DK_SCREEN_ROWS - 1));
    blank_cells(s, DK_SCREEN_ROWS - 1, 0, DK_SCREEN_COLS);
}

void line_feed(dk_screen* s)
{
    s->wrap_pending = 0;
    if (s->row == DK_SCREEN_ROWS - 1)
        scroll_up(s);
    else
        s->row++;
}

void move_to(dk_screen* s, int row, int col)   // 0-based, clamped
{
    s->row = std::clamp(row, 0, DK_SCREEN_ROWS - 1);
    s->col = std::clamp(col, 0, DK_SCREEN_COLS - 1);
    s->wrap_pending = 0;
}

void put_glyph(dk_screen* s, unsigned char ch)
{
    if (s->wrap_pending) {
        s->col = 0;
        line_feed(s);
    }
    s->cell[s->row][s->col] = {ch, s->attr};
    s->glyphs++;
    if (s->col == DK_SCREEN_COLS - 1)
        s->wrap_pending = 1;
    else
        s->col++;
}

void apply_attr(dk_screen* s)
{
    uint8_t a = s->base;
    if (s->reverse)   // colours swap; bright and flashing stay where they are
        a = static_cast<uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
    s->attr = a;
}

void fill_area(dk_screen* s, int rows, int cols, unsigned char ch, uint8_t attr)
{
    int last_row = std::min(s->row + rows, DK_SCREEN_ROWS);
    int last_col = std::min(s->col + cols, DK_SCREEN_COLS);
    for (int r = s->row; r < last_row; r++)
        for (int c = s->col; c < last_col; c++)
            s->cell[r][c] = {ch, attr};
}

int param(const dk_screen* s, int i, int dflt)   // a missing or 0 parameter takes the default
{
    if (i >= std::min(s->nparams, DK_SCREEN_MAX_PARAMS) || s->params[i] == 0)
        return dflt;
    return s->params[i];
}

// ---------------------------------------------------------------------------------------------
// Actions. Each returns the state to go to, or STAY to take the table's.

int a_print(dk_screen* s, unsigned char b) { put_glyph(s, b); return STAY; }
int a_ignore(dk_screen*, unsigned char) { return STAY; }

int a_bs(dk_screen* s, unsigned char)
{
    move_to(s, s->row, s->col - 1);
    return STAY;
}

int a_tab(dk_screen* s, unsigned char)
{
    int col = s->col;
    move_to(s, s->row, (col / 8 + 1) * 8);
    return STAY;
}

int a_lf(dk_screen* s, unsigned char) { line_feed(s); return STAY; }

int a_cr(dk_screen* s, unsigned char)
{
    s->col = 0;
    s->wrap_pending = 0;
    return STAY;
}

int a_ff(dk_screen* s, unsigned char) { dk_screen_clear(s); return STAY; }

int a_esc(dk_screen* s, unsigned char)
{
    s->nparams = 0;
    s->private_marker = 0;
    return ST_ESC;
}

int a_csi_start(dk_screen* s, unsigned char)
{
    std::memset(s->params, 0, sizeof s->params);
    s->nparams = 1;
    s->private_marker = 0;
    return ST_CSI_PARAM;
}

int a_csi_digit(dk_screen* s, unsigned char b)
{
    if (s->nparams > DK_SCREEN_MAX_PARAMS)   // past the last parameter kept
        return STAY;
    int& p = s->params[s->nparams - 1];
    p = std::min(p * 10 + (b - '0'), 9999);
    return STAY;
}

int a_csi_sep(dk_screen* s, unsigned char)
{
    if (s->nparams <= DK_SCREEN_MAX_PARAMS)   // one past the limit marks the rest as dropped
        s->nparams++;
    return STAY;
}

int a_csi_private(dk_screen* s, unsigned char)
{
    s->private_marker = 1;
    return STAY;
}

void sgr(dk_screen* s)
{
    for (int i = 0; i < std::min(s->nparams, DK_SCREEN_MAX_PARAMS); i++) {
        int p = s->params[i];
        uint8_t& a = s->base;
        if (p == 0) { a = 7; s->reverse = 0; }
        else if (p == 1) a |= 0x08;
        else if (p == 5 || p == 6) a |= 0x80;
        else if (p == 7) s->reverse = 1;
        else if (p == 22) a &= ~0x08;
        else if (p == 25) a &= ~0x80;
        else if (p == 27) s->reverse = 0;
        else if (p >= 30 && p <= 37) a = static_cast<uint8_t>((a & ~0x07) | ansi_to_pc[p - 30]);
        else if (p == 39) a = static_cast<uint8_t>((a & ~0x07) | 7);
        else if (p >= 40 && p <= 47) a = static_cast<uint8_t>((a & ~0x70) | (ansi_to_pc[p - 40] << 4));
        else if (p == 49) a &= ~0x70;
        else if (p >= 90 && p <= 97)   // bright foreground in one code
            a = static_cast<uint8_t>((a & ~0x07) | 0x08 | ansi_to_pc[p - 90]);
        else if (p >= 100 && p <= 107)   // the PC has no bright background: the colour only
            a = static_cast<uint8_t>((a & ~0x70) | (ansi_to_pc[p - 100] << 4));
    }
    apply_attr(s);
}

int a_csi_dispatch(dk_screen* s, unsigned char b)
{
    if (s->private_marker)
        return ST_GROUND;
    int n = param(s, 0, 1);
    switch (b) {
    case 'H': case 'f': move_to(s, param(s, 0, 1) - 1, param(s, 1, 1) - 1); break;
    case 'A': move_to(s, s->row - n, s->col); break;
    case 'B': move_to(s, s->row + n, s->col); break;
    case 'C': move_to(s, s->row, s->col + n); break;
    case 'D': move_to(s, s->row, s->col - n); break;
    case 's': s->saved_row = s->row; s->saved_col = s->col; break;
    case 'u': move_to(s, s->saved_row, s->saved_col); break;
    case 'K':
        switch (s->params[0]) {
        case 0: blank_cells(s, s->row, s->col, DK_SCREEN_COLS); break;
        case 1: blank_cells(s, s->row, 0, s->col + 1); break;
        case 2: blank_cells(s, s->row, 0, DK_SCREEN_COLS); break;
        }
        break;
    case 'J':
        switch (s->params[0]) {
        case 0:
            blank_cells(s, s->row, s->col, DK_SCREEN_COLS);
            for (int r = s->row + 1; r < DK_SCREEN_ROWS; r++)
                blank_cells(s, r, 0, DK_SCREEN_COLS);
            break;
        case 1:
            for (int r = 0; r < s->row; r++)
                blank_cells(s, r, 0, DK_SCREEN_COLS);
            blank_cells(s, s->row, 0, s->col + 1);
            break;
        case 2: dk_screen_clear(s); break;
        }
        break;
    case 'm': sgr(s); break;
    default: break;   // other sequences are consumed without effect
    }
    return ST_GROUND;
}

int a_esc_save(dk_screen* s, unsigned char)
{
    s->saved_row = s->row;
    s->saved_col = s->col;
    return ST_GROUND;
}

int a_esc_restore(dk_screen* s, unsigned char)
{
    move_to(s, s->saved_row, s->saved_col);
    return ST_GROUND;
}

int a_esc_reset(dk_screen* s, unsigned char)
{
    int avatar = s->avatar;
    unsigned clears = s->clears;
    dk_screen_reset(s);
    s->avatar = avatar;
    s->clears = clears + 1;
    return ST_GROUND;
}

void set_avt(dk_screen* s, unsigned char cmd, int need)
{
    s->avt_cmd = cmd;
    s->avt_need = need;
}

// AVATAR: 22 opens a command, 25 repeats a character.
int a_avt_start(dk_screen* s, unsigned char b)
{
    if (!s->avatar)
        return a_print(s, b);
    s->nargs = 0;
    if (b == 25) {
        set_avt(s, 25, 2);
        return ST_AVT_ARGS;
    }
    return ST_AVT_CMD;
}

int a_avt_cmd(dk_screen* s, unsigned char b)
{
    switch (b) {
    case 1: set_avt(s, 1, 1); return ST_AVT_ARGS;                  // attribute
    case 2: s->base |= 0x80; apply_attr(s); return ST_GROUND;     // flashing on
    case 3: move_to(s, s->row - 1, s->col); return ST_GROUND;
    case 4: move_to(s, s->row + 1, s->col); return ST_GROUND;
    case 5: move_to(s, s->row, s->col - 1); return ST_GROUND;
    case 6: move_to(s, s->row, s->col + 1); return ST_GROUND;
    case 7: dk_screen_clear_eol(s); return ST_GROUND;
    case 8: set_avt(s, 8, 2); return ST_AVT_ARGS;                  // row, column
    case 10: case 11: set_avt(s, b, 5); return ST_AVT_ARGS;        // scroll area: consumed
    case 12: set_avt(s, 12, 3); return ST_AVT_ARGS;                // attr, rows, cols: blank area
    case 13: set_avt(s, 13, 4); return ST_AVT_ARGS;                // attr, char, rows, cols: fill
    default: return ST_GROUND;                                     // unknown: the pair is dropped
    }
}

int a_avt_arg(dk_screen* s, unsigned char b)
{
    if (s->nargs >= static_cast<int>(sizeof s->args))
        return ST_GROUND;
    s->args[s->nargs++] = b;
    if (s->nargs < s->avt_need)
        return STAY;
    const unsigned char* a = s->args;
    switch (s->avt_cmd) {
    case 1: dk_screen_set_attr(s, a[0]); break;
    case 8: move_to(s, a[0] - 1, a[1] - 1); break;
    case 12: dk_screen_set_attr(s, a[0]); fill_area(s, a[1], a[2], ' ', a[0]); break;
    case 13: dk_screen_set_attr(s, a[0]); fill_area(s, a[2], a[3], a[1], a[0]); break;
    case 25:
        for (int i = 0; i < a[1]; i++)
            put_glyph(s, a[0]);
        break;
    default: break;
    }
    return ST_GROUND;
}

// ---------------------------------------------------------------------------------------------
// The state table. The first entry whose range holds the byte applies.

struct transition {
    unsigned char lo, hi;
    int (*action)(dk_screen*, unsigned char);
    int next;
};

// Inside any escape sequence, looked at before the state's own entries: ESC starts over, CAN and
// SUB cancel, the cursor controls act without ending the sequence, other C0 bytes and DEL are
// dropped, and a byte of 128 or more ends the sequence and is handled as text.
const transition escape_controls[] = {
    {0x1b, 0x1b, a_esc, STAY},
    {0x18, 0x18, nullptr, ST_GROUND},
    {0x1a, 0x1a, nullptr, ST_GROUND},
    {0x08, 0x08, a_bs, STAY},
    {0x0a, 0x0a, a_lf, STAY},
    {0x0d, 0x0d, a_cr, STAY},
    {0x00, 0x1f, a_ignore, STAY},
    {0x7f, 0x7f, a_ignore, STAY},
    {0x80, 0xff, nullptr, REPROCESS},
};

const transition st_ground[] = {
    {0x00, 0x00, a_ignore, STAY},
    {0x07, 0x07, a_ignore, STAY},
    {0x08, 0x08, a_bs, STAY},
    {0x09, 0x09, a_tab, STAY},
    {0x0a, 0x0a, a_lf, STAY},
    {0x0c, 0x0c, a_ff, STAY},
    {0x0d, 0x0d, a_cr, STAY},
    {0x16, 0x16, a_avt_start, STAY},
    {0x19, 0x19, a_avt_start, STAY},
    {0x1b, 0x1b, a_esc, STAY},
    {0x00, 0xff, a_print, STAY},
};

const transition st_esc[] = {
    {'[', '[', a_csi_start, STAY},
    {'7', '7', a_esc_save, STAY},
    {'8', '8', a_esc_restore, STAY},
    {'c', 'c', a_esc_reset, STAY},
    {0x20, 0x2f, nullptr, ST_ESC_INTER},
    {0x30, 0x7e, nullptr, ST_GROUND},
};

const transition st_esc_inter[] = {
    {0x20, 0x2f, nullptr, STAY},
    {0x30, 0x7e, nullptr, ST_GROUND},
};

const transition st_csi_param[] = {
    {'0', '9', a_csi_digit, STAY},
    {';', ';', a_csi_sep, STAY},
    {':', ':', nullptr, ST_CSI_IGNORE},
    {'<', '?', a_csi_private, STAY},
    {0x20, 0x2f, nullptr, ST_CSI_INTER},
    {0x40, 0x7e, a_csi_dispatch, STAY},
};

const transition st_csi_inter[] = {
    {0x20, 0x2f, nullptr, STAY},
    {0x30, 0x3f, nullptr, ST_CSI_IGNORE},
    {0x40, 0x7e, nullptr, ST_GROUND},   // no sequence with intermediates is acted on
};

const transition st_csi_ignore[] = {
    {0x20, 0x3f, nullptr, STAY},
    {0x40, 0x7e, nullptr, ST_GROUND},
};

// AVATAR's command and argument bytes are binary: every value is taken as it comes.
const transition st_avt_cmd[] = {
    {0x00, 0xff, a_avt_cmd, STAY},
};

const transition st_avt_args[] = {
    {0x00, 0xff, a_avt_arg, STAY},
};

const transition st_drop = {0x00, 0xff, nullptr, ST_GROUND};

struct state_table { const transition* first; size_t count; int in_escape; };
template <size_t N> constexpr state_table table(const transition (&t)[N], int in_escape)
{
    return {t, N, in_escape};
}

const state_table states[ST_COUNT] = {
    table(st_ground, 0), table(st_esc, 1), table(st_esc_inter, 1), table(st_csi_param, 1),
    table(st_csi_inter, 1), table(st_csi_ignore, 1), table(st_avt_cmd, 0), table(st_avt_args, 0),
};

const transition* lookup(const transition* t, size_t n, unsigned char b)
{
    for (size_t i = 0; i < n; i++)
        if (b >= t[i].lo && b <= t[i].hi)
            return &t[i];
    return nullptr;
}

void feed_byte(dk_screen* s, unsigned char b)
{
    // Most bytes are glyphs outside any sequence: the ground state names only control bytes
    // below 0x20, so these need no search of its table.
    if (s->state == ST_GROUND && b >= 0x20) {
        put_glyph(s, b);
        return;
    }
    for (;;) {
        int st = (s->state >= 0 && s->state < ST_COUNT) ? s->state : ST_GROUND;
        const state_table& t = states[st];
        const transition* tr = nullptr;
        if (t.in_escape)
            tr = lookup(escape_controls, std::size(escape_controls), b);
        if (!tr)
            tr = lookup(t.first, t.count, b);
        if (!tr)   // a printable byte no entry of an escape state names: the sequence is dropped
            tr = &st_drop;
        
        int next = tr->action ? tr->action(s, b) : STAY;
        if (next == STAY)
            next = tr->next;
        if (next == REPROCESS) {
            s->state = ST_GROUND;
            continue;
        }
        if (next != STAY)
            s->state = next;
        return;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public operations.

void dk_screen_reset(dk_screen* s)
{
    std::memset(s, 0, sizeof *s);
    s->base = s->attr = 7;
    s->avatar = 1;
    s->state = ST_GROUND;
    for (auto& row : s->cell)
        for (auto& c : row)
            c = {' ', 7};
}

void dk_screen_feed(dk_screen* s, const unsigned char* data, size_t len)
{
    for (size_t i = 0; i < len; i++)
        feed_byte(s, data[i]);
}

std::string dk_screen_text(const dk_screen* s, int row, int col, int len)
{
    std::string out;
    if (row < 1 || row > DK_SCREEN_ROWS)
        return out;
    for (int c = std::max(col, 1); c < col + len && c <= DK_SCREEN_COLS; c++)
        out += static_cast<char>(s->cell[row - 1][c - 1].ch);
    return out;
}

std::string dk_screen_line(const dk_screen* s, int row)
{
    std::string line = dk_screen_text(s, row, 1, DK_SCREEN_COLS);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

uint8_t dk_screen_attr(const dk_screen* s, int row, int col)
{
    if (row < 1 || row > DK_SCREEN_ROWS || col < 1 || col > DK_SCREEN_COLS)
        return 0;
    return s->cell[row - 1][col - 1].attr;
}

int dk_screen_find(const dk_screen* s, const std::string& text, int* row, int* col)
{
    if (text.empty())
        return 0;
    for (int r = 1; r <= DK_SCREEN_ROWS; r++) {
        size_t at = dk_screen_text(s, r, 1, DK_SCREEN_COLS).find(text);
        if (at != std::string::npos) {
            if (row) *row = r;
            if (col) *col = static_cast<int>(at) + 1;
            return 1;
        }
    }
    return 0;
}

void dk_screen_set_attr(dk_screen* s, uint8_t attr)
{
    s->base = attr;
    s->reverse = 0;
    s->attr = attr;
}

void dk_screen_goto(dk_screen* s, int row, int col)
{
    move_to(s, row - 1, col - 1);
}

void dk_screen_clear(dk_screen* s)
{
    s->clears++;
    for (int r = 0; r < DK_SCREEN_ROWS; r++)
        blank_cells(s, r, 0, DK_SCREEN_COLS);
    move_to(s, 0, 0);
}

void dk_screen_clear_eol(dk_screen* s)
{
    blank_cells(s, s->row, s->col, DK_SCREEN_COLS);
}

void dk_screen_fill(dk_screen* s, int rows, int cols, uint8_t attr)
{
    fill_area(s, rows, cols, ' ', attr);
}
