// The league standings on the caller's screen (the play menu's key 6): drawn like the standings,
// sixteen to a page in a box, each alias with its board's name, the caller's own row in light
// cyan. Names from other boards are outside input: sent as bytes, never as markup, control
// bytes shown as blanks.
#include "share/share.h"

#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "league/league.h"

namespace {

void show_text(const std::string& text, size_t width)
{
    std::string shown = text.substr(0, width);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    if (!shown.empty())
        dk_disp(shown.data(), shown.size(), 1);
}

void draw_headings(void)
{
    colormitem(5);
    clearscreen(1);
    dk_draw_box(3, 1, 78, 22);
    colormitem(14);
    std::string title = league_cfg.name.substr(0, 60);
    dk_set_cursor(2, static_cast<int>(41 - title.size() / 2));
    show_text(title, 60);
    dk_set_cursor(4, 6);
    dk_printf("Player:");
    dk_set_cursor(4, 20);
    dk_printf("Board:");
    dk_set_cursor(4, 44);
    dk_printf("     Points:");
    dk_set_cursor(4, 60);
    dk_printf("Last Played:");
}

}  // namespace

void wql_league_scores(const char* caller_alias)
{
    league_setup s;
    std::string why;
    std::vector<league_standing> rows;
    const bool ok = league_check(league_cfg, &s, &why) && league_read_standings(".", &rows, &why);
    std::string me = caller_alias != nullptr ? caller_alias : "";
    while (!me.empty() && me.back() == ' ')
        me.pop_back();

    size_t next = 0;
    for (;;) {
        draw_headings();
        if (!ok) {
            colormitem(15);
            dk_set_cursor(5, 6);
            dk_printf("The league's standings cannot be read just now.");
        }
        for (int row = 5; row <= 20 && next < rows.size(); ++row, ++next) {
            const league_standing& r = rows[next];
            colormitem(r.board == s.self && !me.empty() && r.alias == me ? 11 : 15);
            dk_set_cursor(row, 6);
            show_text(r.alias, 13);
            dk_set_cursor(row, 20);
            show_text(r.board_name, 23);
            dk_set_cursor(row, 44);
            dk_printf("%10ld", static_cast<long>(r.score));
            dk_set_cursor(row, 60);
            if (r.date > 0)
                dk_printf("%2d/%2d/%4d", r.date / 100 % 100, r.date % 100, r.date / 10000);
        }
        if (next >= rows.size()) {
            dk_set_cursor(23, 1);
            dk_printf("`b w`Any Key...");
            dk_get_key(1);
            break;
        }
        if (yes_no(23, 1) == 0)
            break;
    }
}
