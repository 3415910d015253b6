// The league's configuration keywords and FTN addresses: read through the door's configuration
// reader in the game, or from the file itself by the table tool (split by the same line rules),
// then checked as a whole.
#include "league/league.h"

#include "sys/sys.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <functional>

league_settings league_cfg;

namespace {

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

}  // namespace

bool league_parse_addr(std::string_view text, league_addr* out)
{
    const size_t at = text.find('@');
    if (at != std::string_view::npos)
        text = text.substr(0, at);
    const size_t colon = text.find(':');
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
    char text[32];
    std::snprintf(text, sizeof text, "%d:%d/%d", a.zone, a.net, a.node);
    return text;
}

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
    };
    for (const slot& s : slots) {
        if (strcasecmp(keyword, s.word) == 0) {
            *s.text = v;
            return true;
        }
    }
    if (strcasecmp(keyword, "LeagueMember") == 0) {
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

bool league_any(void)
{
    const league_settings& s = league_cfg;
    return !s.name.empty() || !s.board.empty() || !s.address_text.empty() || !s.hub_text.empty() ||
           !s.member_text.empty() || !s.outbound.empty() || !s.inbound.empty();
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
    u.is_hub = u.self == u.hub;
    for (const std::string& m : s.member_text) {
        league_addr a;
        if (!league_parse_addr(m, &a)) {
            *why = "LeagueMember '" + m + "' is not an address like 21:1/101";
            return false;
        }
        if (a == u.self)
            continue;
        bool seen = false;
        for (const league_addr& b : u.members)
            seen = seen || b == a;
        if (!seen)
            u.members.push_back(a);
    }
    if (u.members.size() > LEAGUE_BOARDS_MAX) {
        *why = "more LeagueMember lines than a league can have";
        return false;
    }
    u.name = s.name;
    u.board = s.board.empty() ? league_addr_text(u.self) : s.board.substr(0, LEAGUE_TEXT_MAX);
    u.outbound = s.outbound;
    u.inbound = s.inbound;
    *out = u;
    return true;
}
