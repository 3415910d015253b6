// A UTF-8 caller's keys and the charset a visit uses. A character of several bytes is one key:
// its CP437 byte when CP437 has it, otherwise no key at all, so that it never types junk. A
// byte that cannot begin or continue a character is dropped the same way.
#include "door/charset.h"

#include <strings.h>

#include "cp437/cp437.h"
#include "door/door.h"
#include "door/kit.h"

dk_utf8_out dk_line_utf8;   // the caller's line's translation (line.cpp)
static dk_utf8_in caller_keys;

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
    dk_control.dk_charset_in_use = int8_t(charset == DK_CHARSET_UTF8 ? DK_CHARSET_UTF8
                                                                     : DK_CHARSET_CP437);
    dk_utf8_out_reset(&dk_line_utf8, dk_control.user_avatar);
    caller_keys = dk_utf8_in{};
}

void dk_take_caller_keys(const unsigned char* buf, long n)
{
    const bool utf8 = dk_control.dk_charset_in_use == DK_CHARSET_UTF8;
    for (long i = 0; i < n; i++) {
        int k = utf8 ? dk_utf8_in_byte(&caller_keys, buf[i]) : buf[i];
        if (k < 0)
            continue;
        const unsigned char c = static_cast<unsigned char>(k);
        dk_ring_put(c, 0);
        if (c == 'S' || c == 's' || c == 3 || c == 11 || c == 24)
            dk_pending_stop = 1;
        else if (c == 'P' || c == 'p')
            dk_pending_pause = 1;
    }
}
