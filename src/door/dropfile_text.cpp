// Text drop files as lines, and the small readers every format shares: numbers that may be
// padded or carry decimals, names folded into name case, bounded copies.
#include "door/dropfile.h"
#include "sys/sys.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <strings.h>

// Lines are split at LF alone, so a CR stays in raw and dk_rewrite_text can put untouched lines
// back byte for byte. The file is emptied first, so a failed load leaves no old lines.
bool dk_text_load(const std::string& path, dk_text_file& file)
{
    file = dk_text_file{};
    // A regular file of at most DK_DROP_MAX_BYTES, read whole; a FIFO is refused at once.
    std::string data;
    if (!sys_read_file(path, DK_DROP_MAX_BYTES, &data)) return false;

    size_t start = 0;
    while (start < data.size()) {
        size_t nl = data.find('\n', start);
        if (nl == std::string::npos) {
            file.raw.push_back(data.substr(start));
            break;
        }
        file.raw.push_back(data.substr(start, nl - start));
        start = nl + 1;
    }
    // "a\nb" and "a\nb\n" both give two lines; this flag alone tells them apart when the file is
    // joined again.
    file.ends_with_newline = !data.empty() && data.back() == '\n';
    return true;
}

bool dk_text_has(const dk_text_file& file, size_t n)
{
    return n >= 1 && n <= file.raw.size();
}

// Lines count from 1. A missing line and a blank one both give "", so a caller that must tell them
// apart asks dk_text_has.
std::string dk_text_line(const dk_text_file& file, size_t n)
{
    if (!dk_text_has(file, n)) return "";
    std::string s = file.raw[n - 1];
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t' || s.back() == 0x1a))
        s.pop_back();
    return s;
}

// "  3600.00" gives 3600; a sign without a digit after it gives nothing.
std::optional<long> dk_leading_number(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i >= text.size() || !isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    long value = 0;
    for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
        int digit = text[i] - '0';
        // Once the next digit would overflow, value sticks at LONG_MAX, which can still be
        // negated.
        value = value > (LONG_MAX - digit) / 10 ? LONG_MAX : value * 10 + digit;
    }
    return negative ? -value : value;
}

std::string dk_name_case(const std::string& text)
{
    std::string out = text;
    bool capital = true;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80) c = static_cast<char>(capital ? toupper(u) : tolower(u));
        // Only a space starts a new word: "MARY-ANN o'neil" becomes "Mary-ann O'neil".
        capital = c == ' ';
    }
    return out;
}

std::string dk_cut(const std::string& text, size_t n)
{
    std::string s = text.substr(0, text.find('\0'));
    return s.size() > n ? s.substr(0, n) : s;
}

bool dk_same_text(const std::string& a, const char* b)
{
    // strcasecmp stops at a NUL, so "COM0" followed by NUL and more bytes would otherwise match.
    return strcasecmp(a.c_str(), b) == 0 && a.find('\0') == std::string::npos;
}

bool dk_ends_with_nocase(const std::string& text, const char* tail)
{
    size_t n = std::char_traits<char>::length(tail);
    // The size test comes first, keeping the pointer inside text.
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

std::string dk_printable(const std::string& text)
{
    std::string out;
    // The unsigned cast keeps bytes from 128 up, negative where char is signed.
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 32 && c != 127) out += c;
    return out;
}
