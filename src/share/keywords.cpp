// The game's own configuration keywords beside the kit's: their names, the values they take, the
// nearest known name to a misspelt one, and the door's note in syslog of each keyword it does
// not know, once a run.
#include "share/share.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "door/door.h"
#include "sys/sys.h"

namespace {

// A word listed here counts as known in wql_keyword_known, can be reached by index through
// wql_keyword_name, and is offered as a suggestion for a misspelt one.
const char* const game_keywords[] = {
    "SyncEveryFlush", "Insider",        "WebDir",       "NoWebPages",     "LeagueName",
    "LeagueBoard",    "LeagueAddress",  "LeagueHub",    "LeagueOutbound", "LeagueInbound",
    "LeagueSysop",    "LeagueLocation", "LeagueKey",    "LeagueSeason",   "LeagueBusyHours",
    "LeagueMember",
};

// Edits from one word to the other, letters compared without regard to case.
size_t distance(const std::string& a, const std::string& b)
{
    // A single row of the edit table is kept: after pass i, row[j] is the number of edits between
    // the first i letters of a and the first j of b. It starts at j, since building j letters from
    // nothing takes j insertions.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left must be saved, because row[j - 1] has been overwritten by
        // the time row[j] is worked out.
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            // The cheapest of a deletion, an insertion, and a replacement that is free when the
            // letters match: "Insidr" to "Insider" costs 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

}  // namespace

int wql_keyword_known(const char* keyword)
{
    for (const char* k : game_keywords)
        if (keyword != nullptr && strcasecmp(keyword, k) == 0)
            return 1;
    return 0;
}

// An index out of range gives null, so names can be walked from 0 until null.
const char* wql_keyword_name(int i)
{
    return i >= 0 && i < static_cast<int>(std::size(game_keywords)) ? game_keywords[i] : nullptr;
}

// Returns 1 with the reason in why, or 0 with why untouched; a keyword without a check here also
// gives 0.
int wql_keyword_value_fault(const char* keyword, const char* value, char* why, size_t n)
{
    if (strcasecmp(keyword, "SyncEveryFlush") == 0) {
        // The empty value passes because wql_config_extra takes it as yes.
        for (const char* ok : {"", "yes", "on", "1", "no", "off", "0"})
            if (strcasecmp(value, ok) == 0)
                return 0;
        std::snprintf(why, n, "not yes or no");
        return 1;
    }
    if (strcasecmp(keyword, "Insider") == 0 && value[0] == '\0') {
        std::snprintf(why, n, "no name given");
        return 1;
    }
    return 0;
}

// The text starts with a space so that it can follow the keyword directly, and is empty when
// nothing is near. The limit is a third of the keyword's length but at least 2: a 15-letter word
// allows 5 edits, a 4-letter word 2.
std::string wql_nearest_text(const std::string& keyword, const std::vector<std::string>& names)
{
    size_t best = std::string::npos;
    std::string nearest;
    for (const std::string& name : names) {
        const size_t d = distance(keyword, name);
        // Strictly less, so the earlier name wins a tie.
        if (d < best) {
            best = d;
            nearest = name;
        }
    }
    // Further than a third of the word is no misspelling of it.
    if (nearest.empty() || best > std::max<size_t>(2, keyword.size() / 3))
        return "";
    return " (did you mean " + nearest + "?)";
}

std::string wql_shown(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

// For text that goes through dk_printf, where the two colour characters would be read as markup.
std::string wql_shown_in_markup(std::string text)
{
    text = wql_shown(std::move(text));
    for (char& c : text)
        if (c == dk_control.dk_colour_delimiter || c == dk_control.dk_colour_char)
            c = '?';
    return text;
}

void wql_unknown_keyword(const char* keyword)
{
    const std::string k = keyword != nullptr ? keyword : "";
    for (const std::string& s : game.unknown_keywords_told)
        if (strcasecmp(s.c_str(), k.c_str()) == 0)
            return;
    // Kept in the game's state, so that a repeat of the keyword in any letter case is not logged
    // again.
    game.unknown_keywords_told.push_back(k);
    std::vector<std::string> names;
    for (int i = 0; dk_config_keyword_name(i) != nullptr; ++i)
        names.push_back(dk_config_keyword_name(i));
    for (const char* g : game_keywords)
        names.push_back(g);
    sys_log(SYS_LOG_WARNING, "%s: unknown keyword %s%s; the line is passed over",
            dk_control.dk_config_filename, k.c_str(), wql_nearest_text(k, names).c_str());
}
