// A caller's keys and the charset a visit uses. For a UTF-8 caller a character of several bytes
// is one key: its CP437 byte when CP437 has it, otherwise no key at all, so that it never types
// junk; a byte that cannot begin or continue a character is dropped the same way. For a CP437
// caller every byte is a key, but a whole UTF-8 character is taken as its CP437 letter.
#include "door/charset.h"

#include <strings.h>

#include "cp437/cp437.h"
#include "door/door.h"
#include "door/kit.h"

dk_utf8_out dk_line_utf8;   // the caller's line's translation (line.cpp)
static dk_utf8_in caller_keys;
static dk_cp437_in cp437_keys;

int dk_utf8_in_byte(dk_utf8_in* d, unsigned char b)
{
    if (d->need > 0) {
        if ((b & 0xC0) == 0x80) {
            d->cp = (d->cp << 6) | (b & 0x3F);
            if (--d->need > 0)
                return -1;
            // Overlong forms and surrogates are no characters.
            if (d->cp < d->min || (d->cp >= 0xD800 && d->cp <= 0xDFFF))
                return -1;
            return dk_cp437_from_unicode(d->cp);
        }
        // The character was cut short: it is dropped and this byte starts afresh.
        d->need = 0;
    }
    if (b < 0x80)
        return b;
    if ((b & 0xE0) == 0xC0) {
        *d = dk_utf8_in{uint32_t(b & 0x1F), 1, 0x80};
    } else if ((b & 0xF0) == 0xE0) {
        *d = dk_utf8_in{uint32_t(b & 0x0F), 2, 0x800};
    } else if ((b & 0xF8) == 0xF0) {
        *d = dk_utf8_in{uint32_t(b & 0x07), 3, 0x10000};
    }
    return -1;   // a lead byte waits for the rest; a stray continuation byte is dropped
}

// The length a UTF-8 lead byte announces: C2-DF two bytes, E0-EF three, F0-F4 four; 0 when the
// byte can begin no valid character (C0, C1, F5-FF, and every byte below C0).
static int utf8_length(unsigned char b)
{
    return b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
}

int dk_cp437_in_flush(dk_cp437_in* c, unsigned char keys[4])
{
    const int n = c->n;
    for (int i = 0; i < n; i++)
        keys[i] = c->held[i];
    c->n = 0;
    return n;
}

int dk_cp437_in_byte(dk_cp437_in* c, unsigned char b, unsigned char keys[4])
{
    if (c->n > 0) {
        if ((b & 0xC0) == 0x80) {
            c->held[c->n++] = b;
            const int k = dk_utf8_in_byte(&c->d, b);
            if (c->n < utf8_length(c->held[0]))
                return 0;
            // Whole: a character's letter, or bytes that were no character (an overlong form, a
            // surrogate, past U+10FFFF) each their own key.
            const uint32_t cp = c->d.cp;
            if (c->d.need == 0 && cp >= c->d.min && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF) {
                c->n = 0;
                if (k < 0)
                    return 0;
                keys[0] = static_cast<unsigned char>(k);
                return 1;
            }
            return dk_cp437_in_flush(c, keys);
        }
        // Cut short: what was held is CP437 after all, and this byte starts afresh.
        const int n = dk_cp437_in_flush(c, keys);
        return n + dk_cp437_in_byte(c, b, keys + n);
    }
    if (utf8_length(b) > 0) {
        c->held[0] = b;
        c->n = 1;
        c->d = dk_utf8_in{};
        dk_utf8_in_byte(&c->d, b);
        return 0;
    }
    keys[0] = b;
    return 1;
}

int dk_charset_from_name(const char* text)
{
    if (!text)
        return -1;
    if (strcasecmp(text, "CP437") == 0)
        return DK_CHARSET_CP437;
    if (strcasecmp(text, "UTF8") == 0 || strcasecmp(text, "UTF-8") == 0)
        return DK_CHARSET_UTF8;
    if (strcasecmp(text, "AUTO") == 0)
        return DK_CHARSET_AUTO;
    return -1;
}

void dk_charset_use(int charset)
{
    dk_kit.charset_in_use = int8_t(charset == DK_CHARSET_UTF8 ? DK_CHARSET_UTF8
                                                                     : DK_CHARSET_CP437);
    dk_utf8_out_reset(&dk_line_utf8, dk_kit.drop.user_avatar);
    caller_keys = dk_utf8_in{};
    cp437_keys = dk_cp437_in{};
}

void dk_take_caller_keys(const unsigned char* buf, long n)
{
    const bool utf8 = dk_kit.charset_in_use == DK_CHARSET_UTF8;
    const auto put = [](unsigned char c) {
        dk_ring_put(c, 0);
        if (c == 'S' || c == 's' || c == 3 || c == 11 || c == 24)
            dk_kit.pending_stop = 1;
        else if (c == 'P' || c == 'p')
            dk_kit.pending_pause = 1;
    };
    for (long i = 0; i < n; i++) {
        if (utf8) {
            const int k = dk_utf8_in_byte(&caller_keys, buf[i]);
            if (k >= 0)
                put(static_cast<unsigned char>(k));
            continue;
        }
        unsigned char keys[4];
        const int got = dk_cp437_in_byte(&cp437_keys, buf[i], keys);
        for (int j = 0; j < got; j++)
            put(keys[j]);
    }
    // A terminal sends a character's bytes in one write: a lead byte left at the end of what
    // arrived is a CP437 caller's own key (a box glyph pressed at "Any Key"), not kept waiting.
    if (!utf8) {
        unsigned char keys[4];
        const int got = dk_cp437_in_flush(&cp437_keys, keys);
        for (int j = 0; j < got; j++)
            put(keys[j]);
    }
}
