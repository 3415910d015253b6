// CP437 to UTF-8 on the caller's line: each byte the screen model shows as a glyph goes out as
// that glyph's UTF-8 form, and every byte the model takes as a control or as part of an ANSI or
// AVATAR sequence goes out unchanged. The states below are the screen model's, folded to what
// decides that: a CSI sequence's parameter, intermediate and malformed forms all end at the same
// final bytes, so one state serves them.
#include "door/charset.h"

#include "cp437/cp437.h"

namespace {

enum : int { T_TEXT, T_ESC, T_ESC_INTER, T_CSI, T_AVT_CMD, T_AVT_ARGS };

// Argument bytes of AVATAR's 22 commands, as the screen model reads them; -1 for a command the
// model drops with its 22.
int avatar_args(unsigned char cmd)
{
    switch (cmd) {
    case 1: return 1;                  // attribute
    case 2: case 3: case 4: case 5: case 6: case 7: return 0;
    case 8: return 2;                  // row, column
    case 10: case 11: return 5;        // scroll area
    case 12: return 3;                 // attribute, rows, columns
    case 13: return 4;                 // attribute, character, rows, columns
    default: return -1;
    }
}

void glyph(unsigned char b, std::string* out)
{
    if (b >= 0x20 && b < 0x7f) {
        out->push_back(static_cast<char>(b));
        return;
    }
    char u[3];
    out->append(u, dk_cp437_utf8(b, u));
}

}  // namespace

void dk_utf8_out_reset(dk_utf8_out* t, int avatar)
{
    *t = dk_utf8_out{};
    t->state = T_TEXT;
    t->avatar = avatar ? 1 : 0;
}

void dk_utf8_out_feed(dk_utf8_out* t, const unsigned char* data, size_t len, std::string* out)
{
    for (size_t i = 0; i < len; i++) {
        const unsigned char b = data[i];
        switch (t->state) {
        case T_TEXT:
            switch (b) {
            // NUL and the bell show nothing; the rest move the cursor or clear the screen.
            case 0x00: case 0x07: case 0x08: case 0x09: case 0x0a: case 0x0c: case 0x0d:
                out->push_back(static_cast<char>(b));
                break;
            case 0x1b:
                out->push_back(static_cast<char>(b));
                t->state = T_ESC;
                break;
            case 0x16:
            case 0x19:
                if (!t->avatar) {
                    glyph(b, out);
                    break;
                }
                if (b == 0x19) {
                    // A repeat is sent as the repeated glyph itself: its character byte inside
                    // the code would be a lone CP437 byte no UTF-8 terminal could show.
                    t->repeat = 1;
                    t->avt_need = 2;
                    t->state = T_AVT_ARGS;
                } else {
                    out->push_back(static_cast<char>(b));
                    t->state = T_AVT_CMD;
                }
                break;
            default:
                glyph(b, out);
                break;
            }
            break;

        case T_AVT_CMD: {
            out->push_back(static_cast<char>(b));
            const int need = avatar_args(b);
            t->repeat = 0;
            t->avt_need = need;
            t->state = need > 0 ? T_AVT_ARGS : T_TEXT;
            break;
        }

        case T_AVT_ARGS:
            if (t->repeat) {
                if (t->avt_need == 2) {
                    t->repeat_ch = b;
                    t->avt_need = 1;
                } else {
                    for (int n = 0; n < b; n++)
                        glyph(t->repeat_ch, out);
                    t->avt_need = 0;
                    t->repeat = 0;
                    t->state = T_TEXT;
                }
                break;
            }
            out->push_back(static_cast<char>(b));
            if (--t->avt_need <= 0)
                t->state = T_TEXT;
            break;

        default:   // inside an escape sequence
            if (b >= 0x80) {
                // Ends the sequence and is shown, as in the screen model.
                t->state = T_TEXT;
                glyph(b, out);
                break;
            }
            out->push_back(static_cast<char>(b));
            if (b == 0x1b) {
                t->state = T_ESC;
            } else if (b == 0x18 || b == 0x1a) {
                t->state = T_TEXT;
            } else if (b < 0x20 || b == 0x7f) {
                // Acted on or dropped inside the sequence; the sequence goes on.
            } else if (t->state == T_ESC) {
                t->state = b == '[' ? T_CSI : (b <= 0x2f ? T_ESC_INTER : T_TEXT);
            } else if (t->state == T_ESC_INTER) {
                if (b >= 0x30)
                    t->state = T_TEXT;
            } else if (b >= 0x40) {   // T_CSI: a final byte
                t->state = T_TEXT;
            }
            break;
        }
    }
}
