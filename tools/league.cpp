// league: the league exchange of a game directory on its own, for a board that schedules it
// apart from the maintenance run: packets in binkd's inbound applied, this board's standings
// queued in binkd's outbound, league.html written. Also the hub's two mendings: a board forgotten
// (its next packet taken whatever its count) and a new season started now.
#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "league/league.h"
#include "sys/sys.h"
#include "tool.h"

namespace {

const char* const league_usage =
    "usage: tumbleweed-tables league DIR [CONFIG]\n"
    "       tumbleweed-tables league forget DIR ADDRESS\n"
    "       tumbleweed-tables league new-season DIR [CONFIG]\n"
    "\n"
    "Runs the inter-BBS league exchange of the game directory DIR, as its maintenance run\n"
    "does: the league packets binkd left in LeagueInbound are applied to DIR's league table\n"
    "(a packet that cannot be read, or that comes from outside the league, is moved to\n"
    "DIR/leaguebad), DIR's standings are queued for the hub in LeagueOutbound (the hub\n"
    "queues the league's standings for every member), and league.html is written (into\n"
    "WebDir when given, unless NoWebPages). The League keywords are read from CONFIG, or\n"
    "from DIR's WQL.CFG. What happened is printed and kept in DIR/league.log.\n"
    "\n"
    "forget removes the board ADDRESS (its record and its players) from DIR's league table,\n"
    "so that its next packet is taken whatever its count: for a board whose count went wrong.\n"
    "new-season starts the league's next season now, on the hub: the last season's top three\n"
    "are kept as its champions and every board's league points start again from zero.\n"
    "Exit status 1 when the league is not set up or the exchange could not be done.\n";

// The configuration file of the game directory, found as the door finds it: the exact name,
// then the same name in any letter case.
std::string config_in(const std::string& dir)
{
    const std::string found = sys_find_dos_name(dir, "WQL.CFG");
    return found.empty() ? dir + "/WQL.CFG" : found;
}

// The two keywords of the web pages the maintenance run honours too.
void web_keywords(const std::string& path, std::string* web_dir, bool* web_off)
{
    std::string why;
    league_each_keyword(path, [&](const std::string& key, const std::string& value) {
        if (strcasecmp(key.c_str(), "WebDir") == 0)
            *web_dir = value;
        else if (strcasecmp(key.c_str(), "NoWebPages") == 0)
            *web_off = true;
    }, &why);
}

}  // namespace

int cmd_league(const std::vector<std::string>& args) {
    if (wants_help(args)) {
        std::fputs(league_usage, stdout);
        return 0;
    }
    const bool forget = !args.empty() && args[0] == "forget";
    const bool season = !args.empty() && args[0] == "new-season";
    const size_t first = forget || season ? 1 : 0;
    if (args.size() <= first || args[first].empty() || (forget && args.size() != 3) ||
        (!forget && args.size() > first + 2)) {
        std::fputs(league_usage, stderr);
        return 1;
    }
    const std::string& dir = args[first];
    std::string why;
    tool_lib_init(0, 0);
    if (forget) {
        league_addr board;
        if (!league_parse_addr(args[2], &board))
            return fail("'" + args[2] + "' is not an address like 21:1/101");
        bool found = false;
        if (!league_forget(dir, board, &found, &why))
            return fail("league forget: " + why);
        std::printf(found ? "forgot %s: its next packet is taken whatever its count\n"
                          : "%s is not in the league table; nothing to forget\n",
                    league_addr_text(board).c_str());
        return 0;
    }
    const std::string config = args.size() == first + 2 ? args[first + 1] : config_in(dir);
    league_reset();
    if (!league_read_config(config, &why))
        return fail(why);
    league_setup setup;
    if (!league_check(league_cfg, &setup, &why))
        return fail("no league set up in " + config + ": " + why);
    if (season) {
        std::vector<std::string> lines;
        const bool ok = league_new_season(dir, setup, &lines, &why);
        for (const std::string& line : lines)
            std::printf("%s\n", line.c_str());
        return ok ? 0 : fail("league new-season: " + why);
    }
    league_result result;
    const bool ok = league_exchange(dir, setup, &result, &why);
    for (const std::string& line : result.lines)
        std::printf("%s\n", line.c_str());
    if (!ok)
        return fail("league exchange stopped: " + why);
    std::printf("league: %d applied, %d passed over, %d set aside, %d queued\n", result.applied,
                result.stale, result.set_aside, result.queued);

    std::string web_dir;
    bool web_off = false;
    web_keywords(config, &web_dir, &web_off);
    if (!web_off) {
        // A relative WebDir is taken from the game directory, as the maintenance run takes it.
        const std::string out = web_dir.empty() ? dir : web_dir[0] == '/' ? web_dir : dir + "/" + web_dir;
        if (!league_write_page(dir, out, setup.name, &why))
            return fail("league.html: " + why);
        std::printf("wrote %s/league.html\n", out.c_str());
    }
    return 0;
}
