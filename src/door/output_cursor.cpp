// Cursor placement, clearing to the end of the line, repeated characters, the framed box and
// clearing the screen, each in the caller's terminal mode and on the local console.
#include <cstring>

#include "door/door.h"
#include "door/kit.h"
#include "door/screen.h"

namespace {

enum term_mode { MODE_PLAIN, MODE_ANSI, MODE_AVATAR };

term_mode mode(void)
{
    if (dk_kit.drop.user_avatar)
        return MODE_AVATAR;
    return dk_kit.drop.user_ansi ? MODE_ANSI : MODE_PLAIN;
}

void send_only(const void* data, size_t len)
{
    dk_disp(static_cast<const char*>(data), len, 0);
}

// Writes 1 to 255 in decimal at `to`; the digits written.
size_t put_number(char* to, int v)
{
    size_t n = 0;
    if (v >= 100)
        to[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10)
        to[n++] = static_cast<char>('0' + v / 10 % 10);
    to[n++] = static_cast<char>('0' + v % 10);
    return n;
}

void put_one(unsigned char ch)
{
    dk_disp(reinterpret_cast<const char*>(&ch), 1, 1);
}

}  // namespace

void dk_cursor_at(int* row, int* col)
{
    *row = dk_local_screen.row + 1;
    *col = dk_local_screen.col + 1;
}

void dk_set_cursor(int row, int col)
{
    dk_ensure_started();
    // AVATAR carries row and column as single bytes.
    if (row < 1 || col < 1 || row > 255 || col > 255) {
        dk_kit.out.error = 3;
        return;
    }
    switch (mode()) {
    case MODE_AVATAR: {
        const unsigned char seq[4] = {22, 8, static_cast<unsigned char>(row),
                                      static_cast<unsigned char>(col)};
        send_only(seq, sizeof seq);
        break;
    }
    case MODE_ANSI: {
        // Formatted by hand: a standings screen places the cursor dozens of times, and
        // snprintf's cost was most of what drawing it took.
        char seq[12] = {'\x1b', '['};
        size_t n = put_number(seq + 2, row) + 2;
        seq[n++] = ';';
        n += put_number(seq + n, col);
        seq[n++] = 'H';
        send_only(seq, n);
        break;
    }
    case MODE_PLAIN:
        dk_kit.out.error = 2;
        return;
    }
    dk_screen_goto(&dk_local_screen, row, col);
}

void dk_clr_line(void)
{
    dk_ensure_started();
    const int x = dk_local_screen.col + 1;
    switch (mode()) {
    case MODE_AVATAR:
        send_only("\x16\x07", 2);
        dk_screen_clear_eol(&dk_local_screen);
        break;
    case MODE_ANSI:
        send_only("\x1b[K", 3);
        dk_screen_clear_eol(&dk_local_screen);
        break;
    case MODE_PLAIN: {
        // Blanks over the rest of the line and back again, short of column 80 so as not to wrap.
        char buf[2 * DK_SCREEN_COLS];
        const size_t n = static_cast<size_t>(DK_SCREEN_COLS - x);
        std::memset(buf, ' ', n);
        std::memset(buf + n, 8, n);
        if (n)
            dk_disp(buf, 2 * n, 1);
        break;
    }
    }
}

void dk_repeat(unsigned char ch, uint8_t count)
{
    dk_ensure_started();
    if (count == 0)
        return;
    char copies[256];
    std::memset(copies, ch, count);
    if (mode() == MODE_AVATAR) {
        const unsigned char seq[3] = {25, ch, count};
        send_only(seq, sizeof seq);
        dk_screen_feed(&dk_local_screen, reinterpret_cast<unsigned char*>(copies), count);
    } else {
        dk_disp(copies, count, 1);
    }
}

int16_t dk_draw_box(int left, int top, int right, int bottom)
{
    dk_ensure_started();
    const term_mode m = mode();
    if (m == MODE_PLAIN) {
        dk_kit.out.error = 2;
        return 0;
    }
    // A box needs room for its corners; a reversed one is as bad as one off the screen.
    if (left < 1 || top < 1 || right > DK_SCREEN_COLS || bottom > DK_SCREEN_ROWS ||
        right <= left || bottom <= top) {
        dk_kit.out.error = 3;
        return 0;
    }
    const unsigned char* bc = dk_kit.out.box_chars;
    const unsigned char ul = bc[0], hline = bc[1], ur = bc[2], vleft = bc[3], ll = bc[4], lr = bc[5];
    const unsigned char hbottom = bc[6] ? bc[6] : bc[1];
    const unsigned char vright = bc[7] ? bc[7] : bc[3];
    const int w = right - left - 1;

    dk_set_cursor(top, left);
    put_one(ul);
    dk_repeat(hline, static_cast<uint8_t>(w));
    put_one(ur);

    if (m == MODE_ANSI) {
        char row[DK_SCREEN_COLS + 2];
        row[0] = static_cast<char>(vleft);
        std::memset(row + 1, ' ', static_cast<size_t>(w));
        row[w + 1] = static_cast<char>(vright);
        for (int r = top + 1; r < bottom; r++) {
            dk_set_cursor(r, left);
            dk_disp(row, static_cast<size_t>(w + 2), 1);
        }
    } else if (bottom - top > 1) {
        dk_set_cursor(top + 1, left);
        put_one(vleft);
        // The area fill blanks the whole inside at once, in the current colour.
        const int cur = dk_kit.out.attrib;
        const uint8_t attr = cur >= 0 ? static_cast<uint8_t>(cur) : dk_local_screen.attr;
        const unsigned char fill[5] = {22, 12, attr, static_cast<unsigned char>(bottom - top - 1),
                                       static_cast<unsigned char>(w)};
        send_only(fill, sizeof fill);
        dk_screen_fill(&dk_local_screen, bottom - top - 1, w, attr);
        dk_set_cursor(top + 1, right);
        put_one(vright);
        for (int r = top + 2; r < bottom; r++) {
            dk_set_cursor(r, left);
            put_one(vleft);
            dk_set_cursor(r, right);
            put_one(vright);
        }
    }

    dk_set_cursor(bottom, left);
    put_one(ll);
    dk_repeat(hbottom, static_cast<uint8_t>(w));
    put_one(lr);
    return 1;
}

void dk_clr_scr(void)
{
    dk_ensure_started();
    if (dk_kit.drop.user_settings_given && !dk_kit.drop.user_screen_clearing &&
        !dk_kit.out.always_clear)
        return;
    send_only("\f", 1);
    dk_screen_clear(&dk_local_screen);
    // The caller's terminal may have changed colour on the clear: send the colour again in full.
    const int prev = dk_kit.out.attrib;
    dk_kit.out.attrib = -1;
    dk_set_attrib(prev);
}
