// The maintenance run's part in the standings on the web: its configuration keywords ("WebDir",
// "NoWebPages") and the writing of both pages after the pack, with a failure told on the local
// console (or the system log when there is none) and handed back for the run's status.
#include "share/share.h"

#include <strings.h>

#include <string>

#include "door/door.h"
#include "league/league.h"
#include "web/webpages.h"

namespace {

// Takes the two keywords and hands every other one on to the game's own reader.
void web_keywords(const char* keyword, const char* value)
{
    if (keyword != nullptr && strcasecmp(keyword, "WebDir") == 0) {
        game.web.dir = value != nullptr ? value : "";
        return;
    }
    if (keyword != nullptr && strcasecmp(keyword, "NoWebPages") == 0) {
        game.web.off = true;
        return;
    }
    if (game.web.next_keywords != nullptr)
        game.web.next_keywords(keyword, value);
}

}  // namespace

void wql_web_config(void)
{
    if (dk_control.dk_config_extra == web_keywords)
        return;
    game.web.next_keywords = dk_control.dk_config_extra;
    dk_control.dk_config_extra = web_keywords;
}

bool wql_web_pages(std::string* why_out)
{
    if (game.web.off)
        return true;
    std::string why;
    web_markup markup;
    markup.delimiter = dk_control.dk_colour_delimiter;
    markup.prefix = dk_control.dk_colour_char;
    // The tables are in the working directory: the game directory, after any "DoorDir".
    bool ok = web_write_pages(".", game.web.dir.empty() ? "." : game.web.dir, &why, markup);
    std::string league_why;
    if (wql_league_on() && !league_write_page(".", game.web.dir.empty() ? "." : game.web.dir,
                                              league_cfg.name, &league_why)) {
        if (!why.empty())
            why += '\n';
        why += "league.html: ";
        why += league_why;
        ok = false;
    }
    if (ok)
        return true;
    clearset(4, 2);
    // One line a page that failed: a reason that names a long path still reads as a whole.
    dk_local_message(("Web pages not written:\n" + why).c_str());
    *why_out = why;
    return false;
}
