// The league's configuration keywords and FTN addresses: read through the door's configuration
// reader in the game, or from the file itself by the table tool (split by the same line rules),
// then checked as a whole.
#include "league/league.h"

#include "sys/sys.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <functional>

// Raw configuration text is gathered in this one global record and turned into a checked setup in
// a separate step. league_keyword stores values without judging them, so a bad value comes to
// light only in league_check, which stops at the first fault and puts one sentence in *why.
// LeagueMember lines add up while the other keywords overwrite, so a second reading needs
// league_reset before it. league_check works on the record it is handed and fills *out only when
// everything has passed.
league_settings league_cfg;

namespace {

// Digits only: a sign, a blank or empty text fails, and *out then keeps its old value. Five
// characters at most hold n to 99999, so the sum cannot overflow before it is compared with max.
// Leading zeros count towards the five: "00100" gives 100, "000100" is refused.
bool parse_number(std::string_view text, int max, int* out)
{
    if (text.empty() || text.size() > 5)
        return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    if (n > max)
        return false;
    *out = n;
    return true;
}

// A secret is one word of printable ASCII of a length a MAC key should have.
bool good_secret(std::string_view s)
{
    if (s.size() < LEAGUE_SECRET_MIN || s.size() > LEAGUE_SECRET_MAX)
        return false;
    // Bytes from 0x80 up fail on either kind of char: signed, they are negative and so below 0x20;
    // unsigned, they lie above 0x7f.
    for (char c : s)
        if (c <= 0x20 || c >= 0x7f)
            return false;
    return true;
}

// Worded to stand in the middle of league_check's messages. The limits are written out as text, so
// a change to LEAGUE_SECRET_MIN or LEAGUE_SECRET_MAX needs this sentence changed too.
const char* secret_rule()
{
    return "a secret of 16 to 128 printable characters without blanks";
}

// A name shown in other boards' listings: cut to its length, only bytes an alias may hold.
std::string listed(const std::string& text)
{
    std::string out;
    // A refused byte is skipped, not replaced, and uses up none of the length.
    for (unsigned char c : text)
        if (out.size() < LEAGUE_TEXT_MAX && league_name_char(c))
            out += static_cast<char>(c);
    return out;
}

bool parse_schedule(const std::string& text, league_schedule* out)
{
    *out = league_schedule{};
    if (text.empty())
        return true;
    if (strcasecmp(text.c_str(), "monthly") == 0) {
        out->kind = league_schedule::MONTHLY;
        return true;
    }
    if (strcasecmp(text.c_str(), "weekly") == 0) {
        out->kind = league_schedule::DAYS;
        out->days = 7;
        return true;
    }
    // For "14 days" the blank is at 2, the number is 14 and the word starts at 3. The word is
    // compared to the end of the text, so anything after it, even a blank, makes the schedule
    // invalid. "0 days" is refused, and so is more than 3660.
    const size_t sp = text.find_first_of(" \t");
    int days = 0;
    if (sp == std::string::npos || !parse_number(text.substr(0, sp), 3660, &days) || days < 1)
        return false;
    const size_t w = text.find_first_not_of(" \t", sp);
    if (w == std::string::npos || (strcasecmp(text.c_str() + w, "days") != 0 &&
                                   strcasecmp(text.c_str() + w, "day") != 0))
        return false;
    out->kind = league_schedule::DAYS;
    out->days = days;
    return true;
}

}  // namespace

// Accepts ZONE:NET/NODE and ignores a domain after "@", so "21:1/100@name" gives 21, 1 and 100.
// Zone 0 is refused, net and node may be 0, and a point such as "21:1/100.5" fails on its dot.
// *out is written only on success.
bool league_parse_addr(std::string_view text, league_addr* out)
{
    const size_t at = text.find('@');
    if (at != std::string_view::npos)
        text = text.substr(0, at);
    const size_t colon = text.find(':');
    // The slash must follow the colon, or the length computed for the net would wrap round to a
    // huge count.
    const size_t slash = text.find('/');
    if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon)
        return false;
    league_addr a;
    if (!parse_number(text.substr(0, colon), 32767, &a.zone) || a.zone == 0 ||
        !parse_number(text.substr(colon + 1, slash - colon - 1), 65535, &a.net) ||
        !parse_number(text.substr(slash + 1), 65535, &a.node))
        return false;
    *out = a;
    return true;
}

std::string league_addr_text(const league_addr& a)
{
    // The longest address league_parse_addr lets through, 32767:65535/65535, takes 17 characters.
    char text[32];
    std::snprintf(text, sizeof text, "%d:%d/%d", a.zone, a.net, a.node);
    return text;
}

// The result says only whether the word is one of the league's, not whether its value is usable. A
// null value counts as empty, and an empty value clears what an earlier line set.
bool league_keyword(const char* keyword, const char* value)
{
    if (keyword == nullptr)
        return false;
    const std::string v = value != nullptr ? value : "";
    struct slot {
        const char* word;
        std::string* text;
    };
    const slot slots[] = {
        {"LeagueName", &league_cfg.name},         {"LeagueBoard", &league_cfg.board},
        {"LeagueAddress", &league_cfg.address_text}, {"LeagueHub", &league_cfg.hub_text},
        {"LeagueOutbound", &league_cfg.outbound}, {"LeagueInbound", &league_cfg.inbound},
        {"LeagueSysop", &league_cfg.sysop},       {"LeagueLocation", &league_cfg.location},
        {"LeagueKey", &league_cfg.key},           {"LeagueSeason", &league_cfg.season},
        {"LeagueBusyHours", &league_cfg.busy_hours},
    };
    for (const slot& s : slots) {
        if (strcasecmp(keyword, s.word) == 0) {
            *s.text = v;
            return true;
        }
    }
    if (strcasecmp(keyword, "LeagueMember") == 0) {
        // An empty LeagueMember is still claimed as a league keyword but adds no entry.
        if (!v.empty())
            league_cfg.member_text.push_back(v);
        return true;
    }
    return false;
}

void league_reset(void)
{
    league_cfg = league_settings{};
}

// True once some keyword holds text; one given without a value does not count. A setting added to
// the record must be added here as well as in league_keyword.
bool league_any(void)
{
    const league_settings& s = league_cfg;
    return !s.name.empty() || !s.board.empty() || !s.address_text.empty() || !s.hub_text.empty() ||
           !s.member_text.empty() || !s.outbound.empty() || !s.inbound.empty() ||
           !s.key.empty() || !s.season.empty() || !s.sysop.empty() || !s.location.empty() ||
           !s.busy_hours.empty();
}

bool league_each_keyword(const std::string& path,
                         const std::function<void(const std::string&, const std::string&)>& take,
                         std::string* why)
{
    // As large a file as the door reads; the lines split by the rules the door keeps.
    std::string text;
    if (!sys_read_file(path, static_cast<size_t>(1) << 20, &text)) {
        *why = "cannot read " + path + ": " + sys_error_text(errno);
        return false;
    }
    sys_each_config_line(text, [&](const sys_config_line& line) { take(line.keyword, line.value); });
    return true;
}

bool league_read_config(const std::string& path, std::string* why)
{
    // Words that league_keyword does not claim are passed over without an error. Success means the
    // file was read, not that its settings are valid; league_check decides that.
    return league_each_keyword(path, [](const std::string& keyword, const std::string& value) {
        league_keyword(keyword.c_str(), value.c_str());
    }, why);
}

bool league_check(const league_settings& s, league_setup* out, std::string* why)
{
    league_setup u;
    const struct {
        const char* word;
        const std::string* text;
    } needed[] = {{"LeagueName", &s.name},         {"LeagueAddress", &s.address_text},
                  {"LeagueHub", &s.hub_text},      {"LeagueOutbound", &s.outbound},
                  {"LeagueInbound", &s.inbound}};
    for (const auto& n : needed) {
        if (n.text->empty()) {
            *why = std::string(n.word) + " is not given";
            return false;
        }
    }
    if (s.name.size() > LEAGUE_NAME_MAX) {
        *why = "LeagueName is longer than " + std::to_string(LEAGUE_NAME_MAX) + " characters";
        return false;
    }
    if (!league_parse_addr(s.address_text, &u.self)) {
        *why = "LeagueAddress '" + s.address_text + "' is not an address like 21:1/100";
        return false;
    }
    if (!league_parse_addr(s.hub_text, &u.hub)) {
        *why = "LeagueHub '" + s.hub_text + "' is not an address like 21:1/100";
        return false;
    }
    // The hub is the board whose own address equals LeagueHub. Domains were dropped in parsing, so
    // they play no part.
    u.is_hub = u.self == u.hub;
    // Only the hub decides who is in the league; a member's LeagueMember lines mean nothing.
    for (const std::string& m : u.is_hub ? s.member_text : std::vector<std::string>{}) {
        // "ADDRESS SECRET": the secret is never quoted back, only the address.
        const size_t sp = m.find_first_of(" \t");
        // For "21:1/101 word" the blank is at 8 and the secret starts at 9. Without a blank the
        // whole line is the address and the secret stays empty, which good_secret refuses. The
        // secret runs to the end of the line, so a trailing blank spoils it.
        const std::string addr = m.substr(0, sp);
        const size_t w = sp == std::string::npos ? sp : m.find_first_not_of(" \t", sp);
        const std::string secret = w == std::string::npos ? "" : m.substr(w);
        league_addr a;
        if (!league_parse_addr(addr, &a)) {
            *why = "LeagueMember '" + addr + "' is not an address like 21:1/101";
            return false;
        }
        // The hub's own line is skipped before its secret is looked at; kept as a member, the hub
        // would queue packets to itself.
        if (a == u.self)
            continue;
        if (!good_secret(secret)) {
            *why = "LeagueMember " + addr + " needs " + secret_rule() + " after the address";
            return false;
        }
        bool seen = false;
        // Parsed addresses are compared, so "021:1/101" repeats "21:1/101".
        for (const league_link& b : u.members)
            seen = seen || b.addr == a;
        if (seen) {
            *why = "LeagueMember " + addr + " is given twice";
            return false;
        }
        u.members.push_back({a, secret});
    }
    if (!u.is_hub && !good_secret(s.key)) {
        *why = std::string(s.key.empty() ? "LeagueKey is not given" : "LeagueKey is not valid") +
               ": a member needs " + secret_rule() + ", the one the hub's LeagueMember line holds";
        return false;
    }
    if (u.is_hub && !s.key.empty()) {
        *why = "LeagueKey is for a member: the hub keeps a secret for each board on its "
               "LeagueMember lines";
        return false;
    }
    u.key = s.key;
    if (!parse_schedule(s.season, &u.season)) {
        *why = "LeagueSeason '" + s.season + "' is not monthly, weekly or a number of days "
               "like '14 days'";
        return false;
    }
    // This comes after the parse, so a member with a malformed LeagueSeason hears about its form
    // first.
    if (!u.is_hub && u.season.kind != league_schedule::NONE) {
        *why = "LeagueSeason is for the hub: the hub's seasons are the league's";
        return false;
    }
    if (!s.busy_hours.empty()) {
        int hours = 0;
        if (!parse_number(s.busy_hours, 8760, &hours) || hours < 1) {
            *why = "LeagueBusyHours '" + s.busy_hours + "' is not a number of hours from 1";
            return false;
        }
        // At the limit of 8760 hours this is 31,536,000 seconds, which fits even a 32-bit long.
        u.busy_seconds = hours * 3600L;
    }
    if (u.members.size() > LEAGUE_BOARDS_MAX) {
        *why = "more LeagueMember lines than a league can have";
        return false;
    }
    // Kept byte for byte, unlike the listed names below, because take_packet compares it exactly
    // with the league named in a packet.
    u.name = s.name;
    u.board = s.board.empty() ? league_addr_text(u.self) : listed(s.board);
    u.sysop = listed(s.sysop);
    u.location = listed(s.location);
    u.outbound = s.outbound;
    u.inbound = s.inbound;
    *out = u;
    return true;
}
