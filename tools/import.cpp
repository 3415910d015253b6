// import-phrases and import-talk: load the text sources of the phrase and message tables. The
// whole file is read and checked first, so a bad line leaves the table as it was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "schema/schema.h"
#include "tool.h"

namespace {

// Turns a text file into the records of an empty table, for phrases and for message lines. Both
// commands take the same path: read_lines fetches the whole file, a fault function judges each
// line, and report_faults ends the command if any line was bad. Only then does open_empty open the
// table, after which one record is appended for each accepted line and the table is flushed. The
// checks must stay ahead of open_empty, because the append loop does not judge the text again.
const char* const phrases_usage =
    "usage: tumbleweed-tables import-phrases TABLE FILE\n"
    "\n"
    "Loads FILE, one phrase a line, into the empty phrase table TABLE: the phrases are\n"
    "numbered from 1 in file order and get category 5, the mark of this game's table.\n"
    "Empty lines are skipped. A phrase holds 1 to 79 characters with at least one letter,\n"
    "and no backquote, '@' or control character (they would act as colour codes on screen).\n"
    "Any bad line is reported with its number and nothing is loaded.\n";

const char* const talk_usage =
    "usage: tumbleweed-tables import-talk TABLE FILE\n"
    "\n"
    "Loads FILE into the empty message table TABLE. Each line is a message number\n"
    "(0 to 32767), a tab and one line of that message's text (at most 95 characters;\n"
    "may be empty). The lines of one message are kept in file order. Lines starting\n"
    "with '#' and empty lines are skipped. Any bad line is reported with its number and\n"
    "nothing is loaded.\n";

// The category every phrase of this game's table carries: the game checks it on the first one.
constexpr int phrase_category = 5;
// The message in phrase_fault and the usage text spell out 79 themselves, so a change here has to
// be made there too.
constexpr size_t phrase_max = 79;   // the game plays no more than this
// Likewise written out as 95 in talk_fault's message and in the usage text.
constexpr size_t talk_max = 95;     // the game prints no more than this of a line
// The game asks for messages by 16-bit number; a higher one could never be shown.
constexpr long talk_number_max = 32767;

struct talk_line {
    long number;
    std::string text;
};

// Reads FILE's lines with their line ending (LF or CR LF) removed.
bool read_lines(const std::string& path, std::vector<std::string>& lines) {
    // Binary mode hands over the bytes unchanged on every platform, which is why the CR is removed
    // by hand below.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    // A last line without a line ending is still delivered, and a file that ends in one gives no
    // extra empty line.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    // Reaching the end sets the eof and fail bits in the normal course; only the bad bit means
    // that reading itself broke off.
    return !in.bad();
}

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// ASCII letters only: a phrase made up solely of bytes of 128 or more counts as having no letter.
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "" when the phrase is fine, else what is wrong with it.
std::string phrase_fault(const std::string& p) {
    // The size is in bytes, so a letter that the file stores as two bytes uses up two of the 79.
    if (p.size() > phrase_max)
        return "the phrase has " + std::to_string(p.size()) + " characters; at most 79 are played";
    bool letter = false;
    // The bytes are taken as unsigned because a signed char of 128 or more would be negative and
    // fail the test for control characters.
    for (unsigned char c : p) {
        if (c < 32 || c == 127) return "a control character is in the phrase";
        if (c == '`' || c == '@') return std::string("'") + char(c) + "' would act as a colour code";
        letter = letter || is_letter(c);
    }
    if (!letter) return "the phrase has no letter to guess";
    return "";
}

// "" when the line is fine (and out filled), else what is wrong with it.
std::string talk_fault(const std::string& line, talk_line& out) {
    // The first tab splits the line; a later one stays in the text and is refused by the loop at
    // the end.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) return "no tab between the message number and the text";
    const std::string num = line.substr(0, tab);
    // The order matters: std::stol throws on text without digits and on a number too large for a
    // long, so it runs only on one to five digits. "99999" gets that far and fails the limit, "-1"
    // fails on its sign, and "00007" is accepted as 7.
    if (num.empty() || num.size() > 5 || num.find_first_not_of("0123456789") != std::string::npos ||
        std::stol(num) > talk_number_max)
        return "'" + num + "' is not a message number (0 to 32767)";
    out.number = std::stol(num);
    // Trimmed before it is measured, so trailing blanks do not count towards the 95.
    out.text = rtrim(line.substr(tab + 1));
    if (out.text.size() > talk_max)
        return "the text has " + std::to_string(out.text.size()) +
               " characters; at most 95 are printed";
    for (unsigned char c : out.text)
        if (c < 32 || c == 127) return "a control character (tab included) is in the text";
    return "";
}

// Opens TABLE, finds the named fields, and refuses a table that holds records already: loading
// twice would number the same phrases or lines twice.
tb_table* open_empty(const std::string& base, const std::vector<const char*>& names,
                     std::vector<tb_field*>& fields) {
    tool_lib_init(1, 0);
    tb_table* t = open_table(base);
    if (!t) return nullptr;
    for (const char* n : names) {
        tb_field* f = tb_field_get(t, n);
        if (!f) {
            fail(base + ".dbf has no field " + n + "; is it the right table?");
            tb_close(t);
            return nullptr;
        }
        // The fields are kept in the order of names, and the callers rely on it: f[0] is the first
        // name they passed.
        fields.push_back(f);
    }
    tb_error_clear();
    const long n = tb_reccount(t);
    if (n != 0) {
        fail(base + ".dbf already holds " + std::to_string(n) +
             " records; load into a freshly created table");
        tb_close(t);
        return nullptr;
    }
    return t;
}

// Prints at most 20 faults and counts the rest: 23 bad lines give 20 messages, then "3 more bad
// lines", then "nothing was loaded". Each fault already begins with its line number, so the output
// reads like "file:12: reason". Returns true when there was no fault.
bool report_faults(const std::string& file, const std::vector<std::string>& faults) {
    const size_t shown = faults.size() < 20 ? faults.size() : 20;
    for (size_t i = 0; i < shown; ++i) fail(file + ":" + faults[i]);
    if (faults.size() > shown)
        fail(file + ": " + std::to_string(faults.size() - shown) + " more bad lines");
    if (!faults.empty()) fail(file + ": nothing was loaded");
    return faults.empty();
}

// Finishes a record begun with tb_append_start. The callers ignore the results of their field
// assignments, so tb_error is asked here along with the append's own result.
bool append_done(tb_table* t, const std::string& base) {
    if (tb_append(t) != 0 || tb_error() != 0) {
        fail("cannot append to " + base + ".dbf: " + engine_error());
        return false;
    }
    return true;
}

}  // namespace

int cmd_import_phrases(const std::vector<std::string>& args) {
    if (wants_help(args)) {
        std::fputs(phrases_usage, stdout);
        return 0;
    }
    if (args.size() != 2) {
        std::fputs(phrases_usage, stderr);
        return 1;
    }
    const std::string base = table_base(args[0]);
    std::vector<std::string> lines;
    if (!read_lines(args[1], lines)) return fail("cannot read " + args[1] + ": " + std::strerror(errno));

    std::vector<std::string> phrases, faults;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Trimmed first, so a line of nothing but blanks counts as empty and is skipped.
        const std::string p = rtrim(lines[i]);
        if (p.empty()) continue;
        const std::string why = phrase_fault(p);
        if (!why.empty())
            faults.push_back(std::to_string(i + 1) + ": " + why);
        else
            phrases.push_back(p);
    }
    if (!report_faults(args[1], faults)) return 1;
    if (phrases.empty()) return fail(args[1] + " holds no phrase; nothing was loaded");

    std::vector<tb_field*> f;
    tb_table* t =
        open_empty(base, {schema_phrase.number, schema_phrase.phrase, schema_phrase.category}, f);
    if (!t) return 1;
    bool ok = true;
    for (size_t i = 0; ok && i < phrases.size(); ++i) {
        tb_append_start(t);
        tb_blank(t);
        fld_assign_long(f[0], static_cast<int32_t>(i + 1));
        fld_assign(f[1], phrases[i].c_str());
        fld_assign_long(f[2], phrase_category);
        ok = append_done(t, base);
    }
    ok = ok && tb_flush(t) == 0;
    tb_close(t);
    if (!ok) return 1;
    std::printf("loaded %zu phrases into %s.dbf\n", phrases.size(), base.c_str());
    return 0;
}

int cmd_import_talk(const std::vector<std::string>& args) {
    if (wants_help(args)) {
        std::fputs(talk_usage, stdout);
        return 0;
    }
    if (args.size() != 2) {
        std::fputs(talk_usage, stderr);
        return 1;
    }
    const std::string base = table_base(args[0]);
    std::vector<std::string> lines;
    if (!read_lines(args[1], lines)) return fail("cannot read " + args[1] + ": " + std::strerror(errno));

    std::vector<talk_line> talk;
    std::vector<std::string> faults;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The line is not trimmed here, so one holding only blanks goes on to talk_fault and is
        // reported for its missing tab.
        if (lines[i].empty() || lines[i][0] == '#') continue;
        talk_line l;
        const std::string why = talk_fault(lines[i], l);
        if (!why.empty())
            faults.push_back(std::to_string(i + 1) + ": " + why);
        else
            talk.push_back(l);
    }
    if (!report_faults(args[1], faults)) return 1;
    if (talk.empty()) return fail(args[1] + " holds no message line; nothing was loaded");

    std::vector<tb_field*> f;
    tb_table* t = open_empty(base, {schema_talk.number, schema_talk.text}, f);
    if (!t) return 1;
    bool ok = true;
    // Lines of one message share a number and nothing else is stored to tell them apart, so they
    // must be appended in file order.
    for (size_t i = 0; ok && i < talk.size(); ++i) {
        tb_append_start(t);
        tb_blank(t);
        fld_assign_long(f[0], static_cast<int32_t>(talk[i].number));
        fld_assign(f[1], talk[i].text.c_str());
        ok = append_done(t, base);
    }
    ok = ok && tb_flush(t) == 0;
    tb_close(t);
    if (!ok) return 1;
    std::printf("loaded %zu message lines into %s.dbf\n", talk.size(), base.c_str());
    return 0;
}
