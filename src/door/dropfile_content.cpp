// Telling a drop file's format from its lines, for a file the BBS names by a name of no known
// format (one BBS hands over "XTRN.DAT" for several of its drop files). Each format is a few lines
// whose shape no other format has at that place; a file must show every one of them.
#include "door/door.h"
#include "door/dropfile.h"

#include <cctype>

namespace {

// The line without the blanks around it.
std::string bare(const dk_text_file& f, size_t n)
{
    std::string s = dk_text_line(f, n);
    size_t i = s.find_first_not_of(" \t");
    return i == std::string::npos ? "" : s.substr(i);
}

// A whole number, maybe signed, maybe with decimals ("3600.00"), and nothing else.
bool numeric(const std::string& s)
{
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t digits = i;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == digits) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    return i == s.size();
}

// "COMn", with or without the colon DOOR.SYS writers disagree on.
bool com_port(const std::string& s)
{
    if (s.size() < 4 || !dk_same_text(s.substr(0, 3), "COM")) return false;
    std::string rest = s.substr(3);
    if (!rest.empty() && rest.back() == ':') rest.pop_back();
    return !rest.empty() && rest.find_first_not_of("0123456789") == std::string::npos;
}

// The first word is one of the given ones, in any case.
bool word_in(const std::string& s, std::initializer_list<const char*> words)
{
    std::string w = s.substr(0, s.find_first_of(" \t"));
    for (const char* x : words)
        if (dk_same_text(w, x)) return true;
    return false;
}

// What a line must be, at one line of one format.
enum class shape { number, com, baud, comm_type, graphics, true_false, colour, local_remote, number_or_kb };

bool fits(shape k, const std::string& s)
{
    switch (k) {
    case shape::number: return numeric(s);
    case shape::com: return com_port(s);
    // "19200 BAUD,N,8,1", or "BAUD-R" for an error-free connection.
    case shape::baud: {
        size_t i = s.find_first_not_of("0123456789");
        return i > 0 && i != std::string::npos && s.size() >= i + 5 &&
               dk_same_text(s.substr(i, 5), " BAUD");
    }
    case shape::comm_type: return s == "0" || s == "1" || s == "2";
    case shape::graphics: return word_in(s, {"GR", "NG", "7E", "RIP"});
    case shape::true_false: return word_in(s, {"TRUE", "FALSE"});
    case shape::colour: return word_in(s, {"COLOR", "MONO"});
    case shape::local_remote: return word_in(s, {"LOCAL", "REMOTE"});
    case shape::number_or_kb: return numeric(s) || word_in(s, {"KB"});
    }
    return false;
}

struct mark {
    size_t line;
    shape kind;
};

struct signature {
    int16_t format;
    const char* name;
    std::initializer_list<mark> marks;
    size_t most_lines;   // lines after which only blank ones may follow; 0 for any number
};

// DOOR.SYS is the same format at 31 and 52 lines (and at 31 padded with blank lines to 52).
// DOOR32.SYS has eleven lines, twelve with the blank one a writer adds.
const signature signatures[] = {
    {DK_DROP_DOORSYS, "DOOR.SYS",
     {{1, shape::com}, {2, shape::number}, {3, shape::number}, {4, shape::number}, {15, shape::number},
      {19, shape::number}, {20, shape::graphics}, {21, shape::number}},
     0},
    {DK_DROP_DOOR32, "DOOR32.SYS",
     {{1, shape::comm_type}, {2, shape::number}, {3, shape::number}, {5, shape::number},
      {8, shape::number}, {9, shape::number}, {10, shape::number}, {11, shape::number}},
     12},
    {DK_DROP_DORINFO, "DORINFO",
     {{4, shape::com}, {5, shape::baud}, {10, shape::number}, {11, shape::number}, {12, shape::number}},
     14},
    {DK_DROP_CHAIN, "CHAIN.TXT",
     {{1, shape::number}, {9, shape::number}, {10, shape::number}, {11, shape::number},
      {14, shape::number}, {15, shape::number}, {16, shape::number}, {20, shape::number_or_kb}},
     0},
    {DK_DROP_SFDOORS, "SFDOORS.DAT",
     {{1, shape::number}, {5, shape::number}, {7, shape::number}, {10, shape::true_false},
      {11, shape::number}, {17, shape::true_false}, {18, shape::true_false}, {24, shape::number}},
     0},
    {DK_DROP_CALLINFO, "CALLINFO.BBS",
     {{2, shape::number}, {4, shape::number}, {5, shape::number}, {6, shape::colour},
      {28, shape::local_remote}},
     0},
};

// The last line that holds more than blanks, 0 for a file of blank lines.
size_t last_filled_line(const dk_text_file& f)
{
    for (size_t n = f.raw.size(); n >= 1; --n)
        if (!bare(f, n).empty()) return n;
    return 0;
}

bool matches(const signature& sig, const dk_text_file& f, size_t filled)
{
    if (sig.most_lines && filled > sig.most_lines) return false;
    for (const mark& m : sig.marks)
        if (!dk_text_has(f, m.line) || !fits(m.kind, bare(f, m.line))) return false;
    return true;
}

}  // namespace

const char* dk_drop_format_name(int16_t format)
{
    for (const signature& sig : signatures)
        if (sig.format == format) return sig.name;
    return format == DK_DROP_EXITINFO ? "EXITINFO.BBS" : "no drop file";
}

int16_t dk_format_of_content(const dk_text_file& file, std::string& why)
{
    size_t filled = last_filled_line(file);
    if (filled == 0) {
        why = "it is empty";
        return DK_DROP_NONE;
    }
    int16_t found = DK_DROP_NONE;
    int count = 0;
    std::string names;
    for (const signature& sig : signatures) {
        if (!matches(sig, file, filled)) continue;
        names += (count++ ? " and " : "") + std::string(sig.name);
        found = sig.format;
    }
    if (count > 1) {
        why = "its lines fit both " + names + ", so it says nothing certain";
        return DK_DROP_NONE;
    }
    if (count == 0)
        why = "its " + std::to_string(filled) + " lines fit no drop-file format (DOOR.SYS, DOOR32.SYS, "
              "DORINFOn.DEF, CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS)";
    return found;
}
