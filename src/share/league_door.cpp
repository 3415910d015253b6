// The league in the door: whether this board has one, its part in the maintenance run (the
// exchange and its report on the local console), and league.html beside the standings pages.
#include "share/share.h"

#include <string>

#include "door/door.h"
#include "league/league.h"

namespace {

league_setup setup_of(void)
{
    league_setup s;
    std::string why;
    if (!league_check(league_cfg, &s, &why))
        return league_setup{};
    s.delimiter = dk_control.dk_colour_delimiter;
    s.prefix = dk_control.dk_colour_char;
    return s;
}

}  // namespace

int16_t wql_league_on(void)
{
    league_setup s;
    std::string why;
    return league_check(league_cfg, &s, &why) ? 1 : 0;
}

int wql_league_maint(std::string* why_out)
{
    if (!league_any())
        return 0;
    league_setup s;
    std::string why;
    clearset(5, 2);
    if (!league_check(league_cfg, &s, &why)) {
        dk_printf("League not run: %s.", wql_shown_in_markup(why).c_str());
        *why_out = why;
        return -1;
    }
    s = setup_of();
    dk_printf("League exchange.");
    league_result r;
    if (!league_exchange(".", s, &r, &why)) {
        clearset(6, 2);
        dk_local_message(("League exchange stopped: " + why).c_str());
        *why_out = why;
        return -1;
    }
    clearset(6, 2);
    dk_printf("League: %d applied, %d passed over, %d set aside, %d queued.", r.applied, r.stale,
              r.set_aside, r.queued);
    if (r.set_aside > 0 || r.queued == 0) {
        clearset(7, 2);
        dk_printf("See league.log.");
    }
    return 1;
}
