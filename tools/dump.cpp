// dump: a table's records, in record order or in a tag's order, as aligned columns for a person
// or as CSV for a program; deleted records are shown and marked, never skipped.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "cp437/cp437.h"
#include "tool.h"

namespace {

const char* const dump_usage =
    "usage: tumbleweed-tables dump [--csv] [--bytes] TABLE [TAG]\n"
    "\n"
    "Lists every record of TABLE, deleted ones included and marked '*', in record order,\n"
    "or in TAG's order (descending tags highest first) when TAG is given. With --csv the\n"
    "listing is comma-separated with a header line: recno, deleted (1 or 0), then the\n"
    "fields, character fields without their trailing blanks. Both forms write UTF-8: a\n"
    "byte of 128 or more is the CP437 letter the game shows for it (0x82 is \"\xc3\xa9\"). With\n"
    "--bytes they write the bytes as stored instead. Control bytes in a field are shown as\n"
    "'.' on a terminal and in the columns; CSV to a pipe or a file keeps them.\n";

struct column {
    std::string name;   // lower case, as the game names it
    char type;          // 'C', 'N', ...
    int offset;         // in the raw record, after the deletion flag
    int width;
};

struct dump_state {
    std::vector<column> cols;
    bool csv;
    long rows;
    bool terminal;   // stdout is a terminal
    bool bytes;      // --bytes: the stored bytes, not UTF-8
};

std::string lower(const char* s) {
    std::string out = s ? s : "";
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string csv_cell(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Types stored as text (character, numeric, float, date, logical, a dBASE memo's block number);
// an integer field is shown as its number; anything else is a binary value of a later format and
// is shown in hex.
bool text_type(const column& c) {
    return c.type == 'C' || c.type == 'N' || c.type == 'F' || c.type == 'D' || c.type == 'L' ||
           (c.type == 'M' && c.width == 10);
}

// A stored text in UTF-8, each CP437 byte of 128 or more as the letter the game shows for it:
// what a terminal, a spreadsheet and a script of today read.
std::string utf8_of(const std::string& v) {
    std::string out;
    for (unsigned char ch : v) {
        char u[3];
        out.append(u, ch < 0x80 ? (u[0] = char(ch), 1) : dk_cp437_utf8(ch, u));
    }
    return out;
}

// The field's bytes as they are to be shown. A terminal is not sent control bytes from a table
// (an escape sequence in a name would act on it), CSV or not; a program reading a pipe or a file
// gets them in CSV as stored.
std::string cell(const column& c, const char* record, int reclen, bool human, bool terminal) {
    if (c.offset + c.width > reclen) return "";
    std::string v(record + c.offset, c.width);
    if (c.type == 'I' && c.width == 4) {
        // A signed 32-bit integer, least significant byte first.
        uint32_t u = 0;
        for (int i = 3; i >= 0; --i) u = u << 8 | static_cast<unsigned char>(v[static_cast<size_t>(i)]);
        const std::string n = std::to_string(static_cast<int32_t>(u));
        return human ? std::string(11 - n.size(), ' ') + n : n;
    }
    if (!text_type(c)) {
        static const char hex[] = "0123456789abcdef";
        std::string h;
        for (unsigned char b : v) h += {hex[b >> 4], hex[b & 15]};
        return h;
    }
    if (human || terminal)
        for (char& ch : v)
            if (static_cast<unsigned char>(ch) < 32 || ch == 127) ch = '.';
    return v;
}

int visit(void* ctx, long recno, const char* record, int reclen) {
    dump_state& st = *static_cast<dump_state*>(ctx);
    std::string line;
    const bool deleted = reclen > 0 && record[0] == '*';
    if (st.csv) {
        line = std::to_string(recno) + (deleted ? ",1" : ",0");
        for (const column& c : st.cols) {
            const std::string v = cell(c, record, reclen, false, st.terminal);
            line += ',';
            // Character fields keep leading blanks (they are part of an alias); numbers are
            // given bare.
            const std::string text = c.type == 'C' ? v.substr(0, v.find_last_not_of(' ') + 1) : trim(v);
            line += csv_cell(st.bytes ? text : utf8_of(text));
        }
    } else {
        char head[32];
        std::snprintf(head, sizeof head, "%7ld %c", recno, deleted ? '*' : ' ');
        line = head;
        for (const column& c : st.cols) {
            std::string v = cell(c, record, reclen, true, st.terminal);
            const size_t w = c.name.size() > v.size() ? c.name.size() : v.size();
            if (c.type == 'C')
                v.resize(w, ' ');
            else
                v.insert(0, w - v.size(), ' ');
            line += ' ';
            // A name's CP437 letters read as the door and the web pages show them, each still
            // one column wide.
            line += st.bytes ? v : utf8_of(v);
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    ++st.rows;
    return 0;
}

}  // namespace

int cmd_dump(const std::vector<std::string>& all) {
    if (wants_help(all)) {
        std::fputs(dump_usage, stdout);
        return 0;
    }
    dump_state st{{}, false, 0, isatty(1) != 0, false};
    std::vector<std::string> args;
    for (const std::string& a : all) {
        if (a == "--csv")
            st.csv = true;
        else if (a == "--bytes")
            st.bytes = true;
        else
            args.push_back(a);
    }
    if (args.empty() || args.size() > 2) {
        std::fputs(dump_usage, stderr);
        return 1;
    }
    const std::string base = table_base(args[0]);
    tool_lib_init(0, 1);
    tb_table* t = open_table(base);
    if (!t) return 1;

    tb_tag* tag = nullptr;
    if (args.size() == 2) {
        for (int i = 0; i < tb_tag_count(t) && !tag; ++i) {
            tb_tag* g = tb_tag_at(t, i);
            if (g && lower(tag_name(g)) == lower(args[1].c_str())) tag = g;
        }
        if (tag && *tag_kind(tag)) {
            const std::string why = base + ".dbf: tag " + args[1] + " is a " + tag_kind(tag) +
                                    " tag, whose order this tool cannot read";
            tb_close(t);
            return fail(why);
        }
        if (!tag) {
            std::string names;
            for (int i = 0; i < tb_tag_count(t); ++i)
                names += (names.empty() ? "" : ", ") + lower(tag_name(tb_tag_at(t, i)));
            tb_close(t);
            return fail(base + ".dbf has no tag " + args[1] + "; its tags: " +
                        (names.empty() ? "none" : names));
        }
    }

    int offset = 1;
    for (int i = 0; i < tb_field_count(t); ++i) {
        tb_field* f = tb_field_at(t, i);
        st.cols.push_back({lower(fld_name(f)), fld_type(f), offset, fld_len(f)});
        offset += fld_len(f);
    }

    std::string head;
    if (st.csv) {
        head = "recno,deleted";
        for (const column& c : st.cols) head += "," + c.name;
    } else {
        std::printf("%s.dbf: %ld records, %s\n", base.c_str(), tb_reccount(t),
                    tag ? ("order " + lower(tag_name(tag)) +
                           (tag_descending(tag) ? " (descending)" : ""))
                              .c_str()
                        : "record order");
        head = "  recno  ";
        for (const column& c : st.cols) {
            std::string n = c.name;
            const size_t shown = static_cast<size_t>(c.type == 'I' && c.width == 4 ? 11
                                                      : text_type(c)                 ? c.width
                                                                                     : 2 * c.width);
            const size_t w = shown > n.size() ? shown : n.size();
            if (c.type == 'C')
                n.resize(w, ' ');
            else
                n.insert(0, w - n.size(), ' ');
            head += " " + n;
        }
        while (!head.empty() && head.back() == ' ') head.pop_back();
    }
    std::printf("%s\n", head.c_str());

    tb_error_clear();
    const int rc = tb_walk(t, tag, visit, &st);
    std::fflush(stdout);
    if (rc != 0) {
        const std::string why = engine_error();
        tb_close(t);
        return fail("reading " + base + ".dbf stopped after " + std::to_string(st.rows) +
                    " records: " + why + " ('tumbleweed-tables check' tells more)");
    }
    tb_close(t);
    return 0;
}
