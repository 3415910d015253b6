// The value readers of the configuration file: numbers that skip whatever comes before their
// first digit ("COM2" reads 2), hexadecimal port addresses, yes/no answers and times.
// A number too large for its width reads as the largest one rather than wrapping round.
#include "door/door.h"

#include <cctype>

namespace {

const char* first_digit(const char* value)
{
    if (!value) return nullptr;
    while (*value && !isdigit(static_cast<unsigned char>(*value))) ++value;
    return *value ? value : nullptr;
}

uint32_t decimal(const char* value, uint32_t limit)
{
    const char* p = first_digit(value);
    if (!p) return 0;
    uint32_t v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        uint32_t digit = static_cast<uint32_t>(*p - '0');
        v = v > (limit - digit) / 10 ? limit : v * 10 + digit;
    }
    return v;
}

}  // namespace

uint16_t get_config_unsigned(const char* value)
{
    return static_cast<uint16_t>(decimal(value, 0xffff));
}

uint32_t get_config_ulong(const char* value)
{
    return decimal(value, 0xffffffffu);
}

uint16_t get_config_hex(const char* value)
{
    const char* p = first_digit(value);
    if (!p) return 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
    uint32_t v = 0;
    for (; isxdigit(static_cast<unsigned char>(*p)); ++p) {
        int c = tolower(static_cast<unsigned char>(*p));
        uint32_t digit = static_cast<uint32_t>(isdigit(c) ? c - '0' : c - 'a' + 10);
        v = v * 16 + digit;
        if (v > 0xffff) v = 0xffff + 1;   // stays above the limit without overflowing
    }
    return static_cast<uint16_t>(v > 0xffff ? 0xffff : v);
}

int16_t is_true(const char* value)
{
    if (!value) return 0;
    while (*value == ' ' || *value == '\t') ++value;
    switch (*value) {
    case '1': case 'T': case 't': case 'Y': case 'y': case 'G': case 'g': return 1;
    default: return 0;
    }
}

int get_next_time(const char** pos, int16_t numbers[3])
{
    numbers[0] = numbers[1] = numbers[2] = 0;
    if (!pos || !*pos) return 0;
    const char* p = *pos;
    while (*p == ' ' || *p == '\t') ++p;
    int count = 0;
    while (count < 3 && isdigit(static_cast<unsigned char>(*p))) {
        int v = 0;
        for (; isdigit(static_cast<unsigned char>(*p)); ++p) v = v > 3276 ? 32767 : v * 10 + (*p - '0');
        numbers[count++] = static_cast<int16_t>(v > 32767 ? 32767 : v);
        if (*p == ':' || *p == '.' || *p == ',' || *p == ';') ++p;
    }
    *pos = p;
    return count;
}
