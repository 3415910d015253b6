// dk_printf and its colour markup: a description of colour words between two delimiters, or the
// attribute prefix followed by a raw attribute byte, both acting in the text after formatting.
// dk_colour_config turns one description into an attribute byte (also for the configuration).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/door.h"
#include "door/kit.h"

namespace {

constexpr size_t PRINTF_BUFFER = 512;   // one call's text: at most 511 characters
constexpr size_t WORD_CHARS = 39;       // only this much of a colour word counts

char* printf_buffer;          // allocated on the first call, kept for the whole run
int printf_depth;             // a call from inside the housekeeping formats on its own stack
char current_delimiter;       // the delimiter that ends a description: set within dk_printf only
const char* colour_end;       // where the last description ended

int is_blank(char c) { return c == ' ' || c == '\t'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Position of the name the word equals, in position order; -1 when none does.
int match_colour_word(const char* word, size_t len)
{
    if (len > WORD_CHARS)
        len = WORD_CHARS;
    for (int i = 0; i < 12; i++) {
        const char* name = dk_control.dk_colour_names[i];
        size_t n = strnlen(name, sizeof dk_control.dk_colour_names[i]);
        if (n != len)
            continue;
        size_t k = 0;
        while (k < n && upper(word[k]) == upper(name[k]))
            k++;
        if (k == n)
            return i;
    }
    return -1;
}

void send_run(const char* from, const char* to)
{
    if (to > from)
        dk_disp(from, static_cast<size_t>(to - from), 1);
}

// Scans the formatted text, sending ordinary runs whole and applying markup between them.
void print_marked_up(const char* text, size_t len)
{
    const char delim = dk_control.dk_colour_delimiter;
    const char prefix = dk_control.dk_colour_char;
    if (!delim && !prefix) {
        dk_disp_str(text);
        return;
    }
    const char* p = text;
    const char* end = text + len;
    const char* run = p;
    int marked = 0;
    while (p < end) {
        if (delim && *p == delim) {
            marked = 1;
            send_run(run, p);
            if (++p == end)
                return;
            current_delimiter = delim;
            uint8_t attr = dk_colour_config(p);
            current_delimiter = 0;
            p = colour_end;
            dk_set_attrib(attr);
            if (p >= end || ++p == end)   // past the closing delimiter
                return;
            run = p;
        } else if (prefix && *p == prefix) {
            marked = 1;
            send_run(run, p);
            if (++p == end)
                return;
            const unsigned char raw = static_cast<unsigned char>(*p);
            dk_set_attrib(raw == 255 ? -1 : raw);
            if (++p == end)
                return;
            run = p;
        } else {
            p++;
        }
    }
    if (!marked)
        dk_disp_str(text);
    else
        send_run(run, end);
}

}  // namespace

uint8_t dk_colour_config(const char* text)
{
    dk_ensure_started();
    uint8_t attr = 7;
    int colour_words = 0;
    const char* p = text ? text : "";
    const char delim = current_delimiter;
    for (;;) {
        while (is_blank(*p))
            p++;
        if (*p == '\0' || (delim && *p == delim))
            break;
        const char* word = p;
        while (*p && !is_blank(*p) && !(delim && *p == delim))
            p++;
        int pos = match_colour_word(word, static_cast<size_t>(p - word));
        if (pos < 0)
            continue;
        if (pos <= 9) {
            const uint8_t k = static_cast<uint8_t>(pos == 8 ? 6 : pos == 9 ? 7 : pos);
            if (colour_words++ == 0)
                attr = static_cast<uint8_t>((attr & ~0x07) | k);         // foreground
            else
                attr = static_cast<uint8_t>((attr & ~0x70) | (k << 4));  // background
        } else if (pos == 10) {
            attr |= 0x08;
        } else {
            attr |= 0x80;
        }
    }
    colour_end = p;
    return attr;
}

void dk_printf(const char* format, ...)
{
    dk_ensure_started();
    if (!format)
        return;
    if (!printf_buffer) {
        printf_buffer = static_cast<char*>(std::malloc(PRINTF_BUFFER));
        if (!printf_buffer)
            return;
    }
    // The housekeeping that runs inside every block sent may print a message of its own; that
    // nested call must not overwrite the text still being scanned.
    char nested[PRINTF_BUFFER];
    char* buf = printf_depth ? nested : printf_buffer;

    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, PRINTF_BUFFER, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t len = strnlen(buf, PRINTF_BUFFER - 1);   // cut at 511; a NUL from %c ends the text

    printf_depth++;
    print_marked_up(buf, len);
    printf_depth--;
}
