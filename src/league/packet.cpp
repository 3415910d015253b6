// League packets: a small line-based text of our own, versioned, closed by a CRC-32 of every
// byte before its last line. Names travel with their unusual bytes as %XX, so that a packet is
// plain ASCII whatever a board's aliases hold. The reader trusts nothing: it comes from outside.
#include "league/league.h"

#include <cstdio>
#include <cstring>

namespace {

// Compared as a whole line: "TWLEAGUE 2" is reported as a packet of version 2, while a first line
// without "TWLEAGUE " before it is no league packet at all.
constexpr const char* MAGIC = "TWLEAGUE 1";
// Counted without the newline. The longest name still fits: "league " and 60 bytes, all of them
// escaped, make 7 + 180 = 187 characters.
constexpr size_t LINE_MAX = 256;

// Blanks pass as they are, which is why a text has to be the last thing on its line. '%' is
// escaped too, so that the reader can take every '%' as the start of an escape.
void put_text(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    // The unsigned type matters: byte 0xE9 gives the indexes 14 and 9, so "%E9", where a signed
    // char could give a negative index.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Upper case only, as put_text writes it; -1 for everything else, "a" to "f" included.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes put_text. max counts decoded bytes, so "%41" counts as one. After false, *out may hold
// the part decoded so far.
bool get_text(std::string_view in, size_t max, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '%') {
            // Both digits must be there: in "ab%4" the '%' is at 2 and the size is 4, so 2 + 2 >=
            // 4 refuses it before anything past the end is read.
            if (i + 2 >= in.size())
                return false;
            const int hi = hex_digit(in[i + 1]);
            const int lo = hex_digit(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            c = static_cast<unsigned char>(hi * 16 + lo);
            i += 2;
        } else if (c < 0x20 || c >= 0x7f) {
            return false;
        }
        // Tested before the byte is added, so a text of exactly max bytes is accepted.
        if (out->size() >= max)
            return false;
        *out += static_cast<char>(c);
    }
    return true;
}

// A whole decimal number from 0 to 2147483647, nothing else.
bool get_number(std::string_view in, int32_t* out)
{
    // Ten digits at most keep the sum below 10,000,000,000, which 64 bits hold easily; the range
    // test after the loop then sees the true value, not an overflowed one.
    if (in.empty() || in.size() > 10)
        return false;
    int64_t n = 0;
    for (char c : in) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    if (n > 2147483647)
        return false;
    *out = static_cast<int32_t>(n);
    return true;
}

// CCYYMMDD, or 0 for a date not known.
bool get_date(std::string_view in, int32_t* out)
{
    int32_t d = 0;
    if (!get_number(in, &d))
        return false;
    if (d != 0) {
        // 20240315 splits into 2024, 202403 % 100 = 3 and 15. The upper limit on the year matters
        // because get_number lets ten digits through: 1234567890 would give the year 123456.
        const int y = d / 10000, m = d / 100 % 100, day = d % 100;
        if (y < 1 || y > 9999 || m < 1 || m > 12 || day < 1 || day > 31)
            return false;
    }
    *out = d;
    return true;
}

// Splits off the word before the next blank; the rest follows the blank.
std::string_view word(std::string_view* rest)
{
    // Without a blank the whole of the rest is the word and the rest becomes empty. Only one blank
    // is taken, so two in a row give an empty word, and blanks inside a name stay untouched.
    const size_t sp = rest->find(' ');
    std::string_view w = rest->substr(0, sp);
    *rest = sp == std::string_view::npos ? std::string_view() : rest->substr(sp + 1);
    return w;
}

std::string number_text(long n)
{
    return std::to_string(n);
}

}  // namespace

// The common CRC-32, as zlib computes it, one table step for each byte. The table is built on the
// first call and kept for later ones.
uint32_t league_crc32(std::string_view data)
{
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Eight shifts, one for each bit, lowest bit first, give the remainder for a single
            // byte value.
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        made = true;
    }
    // The register starts inverted and is inverted again at the end, so empty data gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data)
        crc = table[(crc ^ c) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Writes the lines in the one order league_packet_read accepts. Nothing is checked here: the
// caller must keep to the reader's limits, such as a count above 0, the lengths of names, and a
// board entry for every player's board.
std::string league_packet_write(const league_packet& p)
{
    std::string out = MAGIC;
    out += "\nleague ";
    put_text(out, p.league);
    out += "\nfrom " + league_addr_text(p.from) + "\nname ";
    put_text(out, p.from_name);
    out += std::string("\nkind ") + (p.standings ? "league" : "board");
    out += "\nseq " + number_text(p.seq) + "\ndate " + number_text(p.date) + "\n";
    // All boards go before the first player, because the reader refuses a "b" line after a "p"
    // line.
    for (const league_board& b : p.boards) {
        out += "b " + league_addr_text(b.addr) + " " + number_text(b.seq) + " " +
               number_text(b.date) + " ";
        put_text(out, b.name);
        out += "\n";
    }
    for (const league_row& r : p.rows) {
        out += "p " + league_addr_text(r.board) + " " + number_text(r.score) + " " +
               number_text(r.date) + " ";
        put_text(out, r.alias);
        out += "\n";
    }
    // The checksum is taken over everything so far, the newline before "end" included. Eight
    // lower-case digits, zeros in front, make this line always 13 bytes, which the reader counts
    // on.
    char end[32];
    std::snprintf(end, sizeof end, "end %08x\n", league_crc32(out));
    return out + end;
}

// Checks from the outside in: size, end line, checksum, header, then boards and players. *out is
// emptied first and filled only at the very end, so a refused packet leaves nothing half read in
// it.
bool league_packet_read(std::string_view data, league_packet* out, std::string* why)
{
    *out = league_packet{};
    auto bad = [why](const std::string& reason, size_t line) {
        *why = line > 0 ? "line " + std::to_string(line) + ": " + reason : reason;
        return false;
    };
    if (data.size() > LEAGUE_PACKET_MAX)
        return bad("larger than a league packet can be", 0);
    // 13 bytes are "end ", eight digits and the newline. The test also keeps size() - 2 below from
    // wrapping round.
    if (data.size() < 13 || data.back() != '\n')
        return bad("cut short (no end line)", 0);
    // The checksum line is the last; everything before it is what it covers.
    const size_t last = data.rfind('\n', data.size() - 2);
    const std::string_view body = last == std::string_view::npos ? std::string_view()
                                                                  : data.substr(0, last + 1);
    // The end line without its newline. In 100 bytes of data with a 13-byte end line, body is the
    // first 87 and this takes 100 - 87 - 1 = 12.
    std::string_view end = data.substr(body.size(), data.size() - body.size() - 1);
    if (end.substr(0, 4) != "end " || end.size() != 12)
        return bad("cut short (no end line)", 0);
    unsigned stated = 0;
    for (char c : end.substr(4)) {
        const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (d < 0)
            return bad("the end line's checksum is not eight hex digits", 0);
        stated = stated * 16 + static_cast<unsigned>(d);
    }
    // Done before any line is parsed, so that damage on the way is reported as such and not as
    // some odd line.
    if (stated != league_crc32(body))
        return bad("the checksum does not match the contents", 0);

    league_packet p;
    size_t pos = 0, number = 0;
    // The header's lines, each exactly once and in this order.
    static const char* const header[] = {"league", "from", "name", "kind", "seq", "date"};
    while (pos < body.size()) {
        // Always found: a body that is not empty ends with a newline.
        const size_t nl = body.find('\n', pos);
        std::string_view line = body.substr(pos, nl - pos);
        pos = nl + 1;
        ++number;
        if (line.size() > LINE_MAX)
            return bad("longer than a line can be", number);
        if (number == 1) {
            if (line.substr(0, 9) == "TWLEAGUE " && line != MAGIC)
                return bad("a packet of version " + std::string(line.substr(9)) +
                               ", which this game does not read", number);
            if (line != MAGIC)
                return bad("not a league packet", number);
            continue;
        }
        std::string_view rest = line;
        const std::string_view key = word(&rest);
        if (number - 2 < 6) {
            if (key != header[number - 2])
                return bad(std::string("expected the '") + header[number - 2] + "' line", number);
            bool ok = true;
            switch (number - 2) {
            case 0: ok = get_text(rest, LEAGUE_NAME_MAX, &p.league); break;
            // league_parse_addr also takes "@domain", but an address in a packet has to be bare.
            case 1: ok = league_parse_addr(rest, &p.from) && rest.find('@') == rest.npos; break;
            case 2: ok = get_text(rest, LEAGUE_TEXT_MAX, &p.from_name); break;
            case 3:
                ok = rest == "league" || rest == "board";
                p.standings = rest == "league";
                break;
            // 0 is kept out because league_board_seq returns it for a board the table does not
            // have.
            case 4: ok = get_number(rest, &p.seq) && p.seq > 0; break;
            case 5: ok = get_date(rest, &p.date); break;
            }
            if (!ok)
                return bad("the '" + std::string(key) + "' line is not valid", number);
            continue;
        }
        if (key != "b" && key != "p")
            return bad("a line of an unknown kind", number);
        league_addr addr;
        int32_t n = 0, date = 0;
        std::string text;
        // The order of these three calls is the order of the fields. "b 21:1/100 7 20240315 My
        // Board" leaves "My Board" in rest, blank and all.
        const std::string_view a = word(&rest), num = word(&rest), d = word(&rest);
        if (!league_parse_addr(a, &addr) || a.find('@') != a.npos || !get_number(num, &n) ||
            !get_date(d, &date) || !get_text(rest, LEAGUE_TEXT_MAX, &text))
            return bad("a '" + std::string(key) + "' line that is not valid", number);
        if (key == "b") {
            // The first player closes the list of boards, so each player can be checked at once
            // against a complete list.
            if (!p.rows.empty())
                return bad("a board after the players", number);
            if (p.boards.size() >= LEAGUE_BOARDS_MAX)
                return bad("more boards than a league can have", number);
            for (const league_board& b : p.boards)
                if (b.addr == addr)
                    return bad("a board given twice", number);
            // A player's score may be 0; a board's count may not.
            if (n <= 0)
                return bad("a board's count must be above 0", number);
            p.boards.push_back({addr, n, date, text});
        } else {
            bool known = false;
            for (const league_board& b : p.boards)
                known = known || b.addr == addr;
            if (!known)
                return bad("a player of a board the packet does not name", number);
            if (p.rows.size() >= LEAGUE_ROWS_MAX)
                return bad("more players than a packet can carry", number);
            p.rows.push_back({addr, text, n, date});
        }
    }
    // The first line and six header lines. An empty body ends here too, with number still 0.
    if (number < 7)
        return bad("cut short in its header", 0);
    // With the check on players above, this also means that every row in a board's packet is the
    // sender's own. A league packet may name any boards, or none.
    if (!p.standings) {
        // A board's own packet carries that board alone.
        if (p.boards.size() != 1 || !(p.boards[0].addr == p.from))
            return bad("a board's packet must name the sending board, and it alone", 0);
    }
    *out = std::move(p);
    return true;
}
