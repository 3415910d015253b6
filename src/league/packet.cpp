// League packets: a small line-based text of our own, versioned, closed by a MAC (HMAC-SHA256
// from libsodium) over every byte before its last line, made with the secret of the link it
// travels on. Names travel with their blanks and unusual bytes as %XX, so that every field is one
// word and a packet is plain ASCII whatever a board's aliases hold. The reader trusts nothing: it
// comes from outside, and nothing of it is looked at beyond its sender until the MAC verifies.
#include "league/league.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// The reader compares its whole first line with this text, so a new version number makes existing
// readers refuse the packet instead of misreading its fields.
constexpr const char* MAGIC = "TWLEAGUE 2";
// Checked by the reader only, on the line without its newline. The writer does not measure its
// lines, so a longer field limit has to leave room for escaping, which turns one byte into three.
constexpr size_t PACKET_LINE_MAX = 512;
// Two hex digits for each byte of the MAC: 32 bytes give 64 characters.
constexpr size_t MAC_HEX = 2 * crypto_auth_hmacsha256_BYTES;

// An empty field is written as "-", so that every field is a word; a "-" of its own is escaped.
void put_text(std::string& out, std::string_view text)
{
    // Capitals only, because hex_digit takes no small letters. The MAC is written with its own
    // small-letter table.
    static const char hex[] = "0123456789ABCDEF";
    if (text.empty()) {
        out += '-';
        return;
    }
    if (text == "-") {
        out += "%2D";
        return;
    }
    for (unsigned char c : text) {
        // The blank must go because it separates fields, the newline because it ends lines, and
        // the percent sign because it opens an escape: "A b%" leaves as "A%20b%25". The loop
        // variable is unsigned so that bytes from 0x80 up index the hex table correctly.
        if (c <= 0x20 || c >= 0x7f || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Negative for anything else, so that the caller can tell a bad digit from the digit 0.
    return -1;
}

// A name's field: at most max bytes once unescaped, each one a name may hold.
bool get_text(std::string_view in, size_t max, bool name, std::string* out)
{
    out->clear();
    if (in == "-")
        return true;
    // A field that is missing altogether, or that stands between two blanks, arrives here empty
    // and is refused; only "-" means an empty text.
    if (in.empty())
        return false;
    for (size_t i = 0; i < in.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '%') {
            // Both digits must lie inside the field: "%4" has size 2 and stops here, while "%41"
            // has size 3 and passes as "A".
            if (i + 2 >= in.size())
                return false;
            const int hi = hex_digit(in[i + 1]);
            const int lo = hex_digit(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            c = static_cast<unsigned char>(hi * 16 + lo);
            i += 2;
        } else if (c <= 0x20 || c >= 0x7f) {
            return false;
        }
        // The limit counts unescaped bytes, so "%20" uses up one. The name test also runs on the
        // unescaped byte, so an escape cannot bring in a character that a name may not hold. After
        // a failure *out may hold the part read so far.
        if (out->size() >= max || (name && !league_name_char(c)))
            return false;
        *out += static_cast<char>(c);
    }
    return true;
}

// A whole decimal number from 0 to max, nothing else (no sign, no blank, no leading zeros).
bool get_number(std::string_view in, uint64_t max, uint64_t* out)
{
    // Nineteen digits come to at most 9999999999999999999, which is below the 64-bit limit of
    // 18446744073709551615, so the sum below cannot wrap round before it is compared with max.
    if (in.empty() || in.size() > 19 || (in.size() > 1 && in[0] == '0'))
        return false;
    uint64_t n = 0;
    for (char c : in) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > max)
        return false;
    *out = n;
    return true;
}

bool get_score(std::string_view in, int64_t* out)
{
    uint64_t n = 0;
    if (!get_number(in, static_cast<uint64_t>(LEAGUE_SCORE_MAX), &n))
        return false;
    *out = static_cast<int64_t>(n);
    return true;
}

// A real calendar day no later than `latest`, or 0 for a date not known (when zero is allowed).
bool get_date(std::string_view in, int32_t latest, bool zero, int32_t* out)
{
    uint64_t d = 0;
    // This bound also keeps the number small enough for the casts to int32_t that follow.
    if (!get_number(in, 99991231, &d))
        return false;
    // Zero is settled first, by the flag alone, since it is not a calendar day and
    // league_real_date would refuse it.
    if (d == 0 ? !zero : (!league_real_date(static_cast<int32_t>(d)) ||
                          static_cast<int32_t>(d) > latest))
        return false;
    *out = static_cast<int32_t>(d);
    return true;
}

// Splits off the word before the next blank; the rest follows the blank.
std::string_view word(std::string_view* rest)
{
    // With no blank left, the whole text is the word and the rest becomes empty. Two blanks in a
    // row therefore give an empty word, which the field readers refuse.
    const size_t sp = rest->find(' ');
    std::string_view w = rest->substr(0, sp);
    *rest = sp == std::string_view::npos ? std::string_view() : rest->substr(sp + 1);
    return w;
}

std::string mac_hex(std::string_view body, const std::string& secret)
{
    static const char hex[] = "0123456789abcdef";
    // A static initialiser, so libsodium is set up once, at the first MAC, whichever of the writer
    // and the reader asks for it. sodium_init returns 1 when it was already set up, hence the test
    // for not negative.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state st;
    // The streaming form is used because it takes a key of any length; the one-call form expects a
    // key of fixed size.
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(secret.data()),
                                secret.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(body.data()),
                                  body.size());
    crypto_auth_hmacsha256_final(&st, mac);
    // The state is derived from the secret, so it is wiped before the stack is used again.
    sodium_memzero(&st, sizeof st);
    std::string out;
    for (unsigned char c : mac) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string n(uint64_t v)
{
    return std::to_string(v);
}

}  // namespace

// The blank is among the characters allowed, which is why names need put_text to travel as one
// word. The plain range ends at 'z' (122), leaving out the braces, the bar and the tilde.
bool league_name_char(unsigned char c)
{
    if (c >= 0x80)
        return c <= 0x9A || (c >= 0xA0 && c <= 0xA5);
    return c >= 32 && c <= 122;
}

bool league_real_date(int32_t date)
{
    const int y = date / 10000, m = date / 100 % 100, d = date % 100;
    // The month is checked before it is used as an index into the table of days; a negative date
    // already fails on its year.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // February gets its extra day here: 20240229 passes, while 20230229 and 19000229 do not.
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

// The date must be a real one, as it is taken apart without a check; count may be negative. For
// example, 20240228 plus 2 becomes day 8764 of its 400-year cycle, then 8766, which comes back as
// 20240301.
int32_t league_add_days(int32_t date, int count)
{
    // Through the days since a fixed epoch (the civil-from-days method), free of time_t.
    const int y0 = date / 10000, m0 = date / 100 % 100, d0 = date % 100;
    // Years are counted from March, so that the leap day falls at the end of one. January and
    // February belong to the year before.
    const int y = m0 <= 2 ? y0 - 1 : y0;
    const int era = y / 400;
    const int yoe = y - era * 400;
    // The fraction gives the days before each month counted from March: 0 for March, 31 for April,
    // 61 for May.
    const int doy = (153 * (m0 + (m0 > 2 ? -3 : 9)) + 2) / 5 + d0 - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The Gregorian calendar repeats every 400 years, which are 146097 days.
    long z = static_cast<long>(era) * 146097 + doe + count;
    const long era2 = z / 146097;
    const long doe2 = z - era2 * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the final day of a
    // cycle only: day 146096 gives 145999 / 365 = 399, where without it 146000 / 365 would give a
    // year 400 that the cycle does not have.
    const long yoe2 = (doe2 - doe2 / 1460 + doe2 / 36524 - doe2 / 146096) / 365;
    const long doy2 = doe2 - (365 * yoe2 + yoe2 / 4 - yoe2 / 100);
    const long mp = (5 * doy2 + 2) / 153;
    const long d = doy2 - (153 * mp + 2) / 5 + 1;
    // Months 0 to 9 from March are March to December; 10 and 11 are January and February, whose
    // year is one higher, as added below.
    const long m = mp < 10 ? mp + 3 : mp - 9;
    const long yy = yoe2 + era2 * 400 + (m <= 2 ? 1 : 0);
    if (yy > 9999)
        return 99991231;
    // 10101 is 1 January of the year 1, its year written without leading zeros.
    if (yy < 1)
        return 10101;
    return static_cast<int32_t>(yy * 10000 + m * 100 + d);
}

// The body must include the newline of its last line, because the reader computes its MAC over
// that byte too.
std::string league_mac_line(std::string_view body, const std::string& secret)
{
    return "mac " + mac_hex(body, secret) + "\n";
}

// Writes what it is given without checking it. The order of the header lines, and boards before
// champions before players, has to match league_packet_read, which refuses any other order.
std::string league_packet_write(const league_packet& p, const std::string& secret)
{
    std::string out = MAGIC;
    out += "\nleague ";
    put_text(out, p.league);
    out += "\nfrom " + league_addr_text(p.from) + "\nname ";
    put_text(out, p.from_name);
    out += std::string("\nkind ") + (p.standings ? "league" : "board");
    out += "\nseq " + n(p.seq) + "\ndate " + n(static_cast<uint64_t>(p.date)) + "\nseason " +
           n(p.season.number) + " " + n(static_cast<uint64_t>(p.season.start)) + "\n";
    for (const league_board& b : p.boards) {
        out += "b " + league_addr_text(b.addr) + " " + n(b.seq) + " " +
               n(static_cast<uint64_t>(b.date)) + " " + n(static_cast<uint64_t>(b.players)) + " ";
        // The texts come last in each kind of line, and an empty one still leaves its "-", so the
        // positions of the fields stay fixed.
        put_text(out, b.name);
        out += ' ';
        put_text(out, b.sysop);
        out += ' ';
        put_text(out, b.location);
        out += '\n';
    }
    for (const league_champion& c : p.champions) {
        out += "c " + n(static_cast<uint64_t>(c.rank)) + " " + league_addr_text(c.board) + " " +
               n(static_cast<uint64_t>(c.score)) + " ";
        put_text(out, c.board_name);
        out += ' ';
        put_text(out, c.alias);
        out += '\n';
    }
    for (const league_row& r : p.rows) {
        out += "p " + league_addr_text(r.board) + " " + n(static_cast<uint64_t>(r.score)) + " " +
               n(static_cast<uint64_t>(r.date)) + " ";
        put_text(out, r.alias);
        out += '\n';
    }
    // The MAC is made over the finished text, so nothing may be added to it after this point.
    return out + league_mac_line(out, secret);
}

// *out is emptied first and filled only at the very end, so a refused packet leaves nothing of
// itself there. The work goes from cheap to costly: size, version, shape of the MAC line, sender,
// MAC, and only then the fields.
bool league_packet_read(std::string_view data, const std::vector<league_link>& links,
                        int32_t latest, league_packet* out, std::string* why)
{
    *out = league_packet{};
    auto bad = [why](const std::string& reason, size_t line) {
        *why = line > 0 ? "line " + std::to_string(line) + ": " + reason : reason;
        return false;
    };
    if (data.size() > LEAGUE_PACKET_MAX)
        return bad("larger than a league packet can be", 0);
    const std::string_view first = data.substr(0, data.find('\n'));
    // Another version gets its own reason, as its sender may be a good board with a different
    // game. At most 8 characters of its number are quoted, to keep outside text in the report
    // short.
    if (first.substr(0, 9) == "TWLEAGUE " && first != MAGIC)
        return bad("a packet of version " + std::string(first.substr(9, 8)) +
                       ", which this game does not read (version 2 carries the MAC of the "
                       "link it came on)", 1);
    // Empty data ends here as well, so the call of back() and the subtraction of 2 below have
    // bytes to work on.
    if (first != MAGIC)
        return bad("not a league packet", 1);
    if (data.back() != '\n')
        return bad("cut short (no MAC line)", 0);
    // The MAC line is the last; everything before it is what it covers.
    const size_t last = data.rfind('\n', data.size() - 2);
    const std::string_view body = last == std::string_view::npos ? std::string_view()
                                                                  : data.substr(0, last + 1);
    // The MAC line without its newline. The exact length asked for next guarantees the 64
    // characters that the comparison reads.
    const std::string_view end = data.substr(body.size(), data.size() - body.size() - 1);
    if (end.substr(0, 4) != "mac " || end.size() != 4 + MAC_HEX)
        return bad("cut short (no MAC line)", 0);

    // The sender's line picks the secret; nothing else is read before the MAC holds.
    const size_t l2 = body.find('\n');
    // Ends of the second and third lines, each looked for only when the one before was found. A
    // body that is too short leaves the sender's line empty, which is refused.
    const size_t l3 = l2 == body.npos ? body.npos : body.find('\n', l2 + 1);
    const size_t l4 = l3 == body.npos ? body.npos : body.find('\n', l3 + 1);
    std::string_view from_line =
        l4 == body.npos ? std::string_view() : body.substr(l3 + 1, l4 - l3 - 1);
    league_addr from;
    if (from_line.substr(0, 5) != "from " || !league_parse_addr(from_line.substr(5), &from) ||
        from_line.find('@') != from_line.npos)
        return bad("no sender's address in its third line", 3);
    const league_link* link = nullptr;
    for (const league_link& l : links)
        if (l.addr == from)
            link = &l;
    if (link == nullptr)
        return bad("it comes from " + league_addr_text(from) +
                       ", which is not a board this one exchanges with", 0);
    // A MAC written in capitals would not match, since the comparison is made on the text in small
    // letters.
    const std::string expected = mac_hex(body, link->secret);
    // Compared in constant time, so that the time taken does not tell how many characters were
    // right.
    if (sodium_memcmp(expected.data(), end.data() + 4, MAC_HEX) != 0)
        return bad("its MAC does not verify with the secret of " + league_addr_text(from) +
                       " (changed on the way, or not written by that board)", 0);

    league_packet p;
    size_t pos = 0, number = 0;
    // The header's lines, each exactly once and in this order.
    static const char* const header[] = {"league", "from", "name", "kind", "seq", "date", "season"};
    constexpr size_t HEADER_LINES = std::size(header);
    // The body ends with a newline, so one is found for each line and the subtraction below is
    // sound.
    while (pos < body.size()) {
        const size_t nl = body.find('\n', pos);
        std::string_view line = body.substr(pos, nl - pos);
        pos = nl + 1;
        ++number;
        if (line.size() > PACKET_LINE_MAX)
            return bad("longer than a line can be", number);
        // The first line was compared with MAGIC above, but it still counts in the line numbers.
        if (number == 1)
            continue;
        std::string_view rest = line;
        const std::string_view key = word(&rest);
        if (number - 2 < HEADER_LINES) {
            if (key != header[number - 2])
                return bad(std::string("expected the '") + header[number - 2] + "' line", number);
            bool ok = true;
            uint64_t v = 0;
            switch (number - 2) {
            case 0: ok = get_text(rest, LEAGUE_NAME_MAX, false, &p.league); break;
            // Parsed again to fill p, and held to the address whose secret verified the MAC.
            case 1: ok = league_parse_addr(rest, &p.from) && p.from == from; break;
            case 2: ok = get_text(rest, LEAGUE_TEXT_MAX, true, &p.from_name); break;
            case 3:
                ok = rest == "league" || rest == "board";
                p.standings = rest == "league";
                break;
            case 4: ok = get_number(rest, LEAGUE_COUNT_MAX, &p.seq) && p.seq > 0; break;
            case 5: ok = get_date(rest, latest, false, &p.date); break;
            case 6: {
                const std::string_view num = word(&rest);
                // The number is read first because it decides whether the start may be 0: "season
                // 0 0" is valid, "season 3 0" is not.
                ok = get_number(num, LEAGUE_COUNT_MAX, &v) && get_date(rest, latest, v == 0, &p.season.start);
                p.season.number = v;
                break;
            }
            }
            if (!ok)
                return bad("the '" + std::string(key) + "' line is not valid", number);
            continue;
        }
        if (key == "b") {
            league_board b;
            uint64_t players = 0;
            // Each call takes the next word, so the order of these names is the order of the
            // fields. The last field is whatever remains, and an extra word leaves a blank in it
            // that get_text refuses.
            const std::string_view a = word(&rest), seq = word(&rest), d = word(&rest),
                                   count = word(&rest), name = word(&rest), sysop = word(&rest);
            if (!league_parse_addr(a, &b.addr) || a.find('@') != a.npos ||
                !get_number(seq, LEAGUE_COUNT_MAX, &b.seq) || !get_date(d, latest, true, &b.date) ||
                !get_number(count, LEAGUE_ROWS_MAX * 1000, &players) ||
                !get_text(name, LEAGUE_TEXT_MAX, true, &b.name) ||
                !get_text(sysop, LEAGUE_TEXT_MAX, true, &b.sysop) ||
                !get_text(rest, LEAGUE_TEXT_MAX, true, &b.location))
                return bad("a 'b' line that is not valid", number);
            b.players = static_cast<int64_t>(players);
            // With all boards ahead of the players, the search made for each player sees the
            // complete list.
            if (!p.rows.empty() || !p.champions.empty())
                return bad("a board after the players", number);
            if (p.boards.size() >= LEAGUE_BOARDS_MAX)
                return bad("more boards than a league can have", number);
            for (const league_board& o : p.boards)
                if (o.addr == b.addr)
                    return bad("a board given twice", number);
            // A count of 0 is what league_board_seq returns for a board the table does not hold.
            if (b.seq == 0)
                return bad("a board's count must be above 0", number);
            p.boards.push_back(std::move(b));
        } else if (key == "c") {
            league_champion c;
            uint64_t rank = 0;
            const std::string_view r = word(&rest), a = word(&rest), score = word(&rest),
                                   board = word(&rest);
            // The number reader accepts 0, so it is refused separately, leaving ranks 1 to 3.
            if (!get_number(r, 3, &rank) || rank == 0 || !league_parse_addr(a, &c.board) ||
                a.find('@') != a.npos || !get_score(score, &c.score) ||
                !get_text(board, LEAGUE_TEXT_MAX, true, &c.board_name) ||
                !get_text(rest, LEAGUE_ALIAS_MAX, true, &c.alias))
                return bad("a 'c' line that is not valid", number);
            c.rank = static_cast<int>(rank);
            // Champions travel only in a packet of kind "league", ahead of its players.
            if (!p.standings || !p.rows.empty() || p.champions.size() >= 3)
                return bad("a champion out of its place", number);
            p.champions.push_back(std::move(c));
        } else if (key == "p") {
            league_row row;
            const std::string_view a = word(&rest), score = word(&rest), d = word(&rest);
            // A player must have an alias, although get_text takes "-" as a valid empty text. The
            // date may be 0 for not known.
            if (!league_parse_addr(a, &row.board) || a.find('@') != a.npos ||
                !get_score(score, &row.score) || !get_date(d, latest, true, &row.date) ||
                !get_text(rest, LEAGUE_ALIAS_MAX, true, &row.alias) || row.alias.empty())
                return bad("a 'p' line that is not valid", number);
            bool known = false;
            for (const league_board& b : p.boards)
                known = known || b.addr == row.board;
            if (!known)
                return bad("a player of a board the packet does not name", number);
            if (p.rows.size() >= LEAGUE_ROWS_MAX)
                return bad("more players than a packet can carry", number);
            p.rows.push_back(std::move(row));
        } else {
            return bad("a line of an unknown kind", number);
        }
    }
    // Seven header lines and the first line make 8; a body that ends sooner never met the test for
    // the missing ones.
    if (number < HEADER_LINES + 1)
        return bad("cut short in its header", 0);
    // As each player's board must be among the boards named, this also keeps a board from sending
    // players for another.
    if (!p.standings) {
        // A board's own packet carries that board alone.
        if (p.boards.size() != 1 || !(p.boards[0].addr == p.from))
            return bad("a board's packet must name the sending board, and it alone", 0);
    }
    *out = std::move(p);
    return true;
}
