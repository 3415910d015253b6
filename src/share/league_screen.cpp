// The league on the caller's screen (the play menu's key 6): a small menu of the players'
// standings, the boards' table by total or by best five, and one board's players, with the
// season and the last season's champions. Drawn like the standings, sixteen to a page in a box, the caller's own row in light
// cyan. Names from other boards are outside input: sent as bytes, never as markup, control
// bytes shown as blanks.
#include "share/share.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/door.h"
#include "league/league.h"

namespace {

// The cut comes first, so a long name cannot run into the next column: an alias at column 6 cut to
// 13 ends at 18, and the board starts at 20.
void show_text(const std::string& text, size_t width)
{
    std::string shown = text.substr(0, width);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    if (!shown.empty())
        dk_disp(shown.data(), shown.size(), 1);
}

// Clears the whole screen and leaves colour 14 set, so callers choose their own colour afterwards.
// The title is centred about column 41: 10 letters start at column 36.
void draw_box(void)
{
    colormitem(5);
    clearscreen(1);
    dk_draw_box(3, 1, 78, 22);
    colormitem(14);
    std::string title = league_cfg.name.substr(0, 60);
    dk_set_cursor(2, static_cast<int>(41 - title.size() / 2));
    show_text(title, 60);
}

// The date is one number, year first: 20240309 gives month 3, day 9, year 2024. Zero or less
// leaves the column blank.
void show_date(int32_t date)
{
    if (date > 0)
        dk_printf("%2d/%2d/%4d", date / 100 % 100, date % 100, date / 10000);
}

int digit_char(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// The players, all of them or one board's, a page at a time.
void show_players(const league_view& view, const league_setup& s, const std::string& me,
                  const league_addr* board, bool ok)
{
    // These point into view.rows, keep its order, and hold only while the view lives.
    std::vector<const league_standing*> rows;
    for (const league_standing& r : view.rows)
        if (board == nullptr || r.board == *board)
            rows.push_back(&r);
    // Kept outside the page loop, so each page goes on where the last one stopped.
    size_t next = 0;
    for (;;) {
        draw_box();
        dk_set_cursor(4, 6);
        dk_printf("Player:");
        dk_set_cursor(4, 20);
        dk_printf("Board:");
        dk_set_cursor(4, 44);
        dk_printf("     Points:");
        dk_set_cursor(4, 60);
        dk_printf("Last Played:");
        if (!ok) {
            colormitem(15);
            dk_set_cursor(5, 6);
            dk_printf("The league's standings cannot be read just now.");
        }
        // Rows 5 to 20 hold sixteen players: 40 of them fill pages of 16, 16 and 8.
        for (int row = 5; row <= 20 && next < rows.size(); ++row, ++next) {
            const league_standing& r = *rows[next];
            // The board must match as well, since a player elsewhere may use the same alias; an
            // empty alias never marks a row.
            colormitem(r.board == s.self && !me.empty() && r.alias == me ? 11 : 15);
            dk_set_cursor(row, 6);
            show_text(r.alias, 13);
            dk_set_cursor(row, 20);
            show_text(r.board_name, 23);
            dk_set_cursor(row, 44);
            dk_printf("%10lld", static_cast<long long>(r.score));
            dk_set_cursor(row, 60);
            show_date(r.date);
        }
        // Tested after the page is drawn, so an empty list still shows its headings once. A zero
        // answer ends the listing.
        if (page_more(next >= rows.size()) == 0)
            return;
    }
}

// The boards, highest total (or best five) first: rank, name, players, total, best five, last
// heard from.
void show_boards(const league_view& view, const league_setup& s, bool by_best5)
{
    // Pointers are sorted rather than the boards themselves: wql_league_scores picks a board by
    // its place in view.boards, which must stay in order of total.
    std::vector<const league_board_view*> boards;
    for (const league_board_view& b : view.boards)
        boards.push_back(&b);
    // Without this the view's own order is used as the order by total. The stable sort keeps that
    // order among boards with equal best-five ranks.
    if (by_best5)
        std::stable_sort(boards.begin(), boards.end(),
                         [](const league_board_view* a, const league_board_view* b) {
                             return a->rank_best5 < b->rank_best5;
                         });
    size_t next = 0;
    for (;;) {
        draw_box();
        dk_set_cursor(4, 4);
        dk_printf(" #  Board:                 Players:     Total:  Best Five:  Last Heard:");
        for (int row = 5; row <= 20 && next < boards.size(); ++row, ++next) {
            const league_board_view& b = *boards[next];
            colormitem(b.board.addr == s.self ? 11 : 15);
            dk_set_cursor(row, 4);
            // The rank comes from the view and is not counted from the row, so boards that share a
            // rank show the same number.
            dk_printf("%2d", by_best5 ? b.rank_best5 : b.rank_total);
            dk_set_cursor(row, 8);
            show_text(b.board.name, 22);
            dk_set_cursor(row, 31);
            dk_printf("%8lld %10lld %11lld", static_cast<long long>(b.board.players),
                      static_cast<long long>(b.total), static_cast<long long>(b.best5));
            dk_set_cursor(row, 64);
            show_date(b.board.date);
        }
        if (page_more(next >= boards.size()) == 0)
            return;
    }
}

}  // namespace

void wql_league_scores(const char* caller_alias)
{
    league_setup s;
    std::string why;
    league_view view;
    // The view is read once, before the menu, so every list of this visit shows the same
    // standings. On failure the menu still opens, and the players' list tells the caller.
    const bool ok = league_check(league_cfg, &s, &why) && league_read_view(".", &view, &why);
    std::string me = caller_alias != nullptr ? caller_alias : "";
    // show_players compares aliases for exact equality, so trailing blanks would keep the caller's
    // own row from being found.
    while (!me.empty() && me.back() == ' ')
        me.pop_back();

    for (;;) {
        draw_box();
        colormitem(15);
        if (view.season.number > 0) {
            dk_set_cursor(5, 6);
            dk_printf("Season %llu, since ", static_cast<unsigned long long>(view.season.number));
            show_date(view.season.start);
        }
        dk_set_cursor(7, 6);
        dk_printf("(1) Players' Standings");
        dk_set_cursor(8, 6);
        dk_printf("(2) The Boards by Total");
        dk_set_cursor(9, 6);
        dk_printf("(3) The Boards by Best Five");
        dk_set_cursor(10, 6);
        dk_printf("(4) One Board's Players");
        dk_set_cursor(11, 6);
        dk_printf("(Q) Back to the Trail");
        // The champions belong to the season before the running one: during season 4 the heading
        // names season 3.
        if (!view.champions.empty()) {
            colormitem(14);
            dk_set_cursor(13, 6);
            dk_printf("Champions of season %llu:",
                      static_cast<unsigned long long>(view.season.number - 1));
            colormitem(15);
            int row = 14;
            for (const league_champion& c : view.champions) {
                dk_set_cursor(row++, 8);
                dk_printf("%d. ", c.rank);
                show_text(c.alias, 13);
                dk_printf(" of ");
                show_text(c.board_name, 23);
                dk_printf(" %lld", static_cast<long long>(c.score));
            }
        }
        dk_set_cursor(23, 1);
        dk_printf("`b w`Your choice: ");
        // Keys 1 to 4 come back to this menu after their list; any other key, Q among them, leaves
        // it.
        const unsigned char key = dk_get_key(1);
        if (key == '1') {
            show_players(view, s, me, nullptr, ok);
        } else if (key == '2' || key == '3') {
            show_boards(view, s, key == '3');
        } else if (key == '4') {
            dk_set_cursor(23, 1);
            dk_printf("`b w`Which board (its rank by total)? ");
            // Room for three digits and the closing zero, so the number is at most 999.
            char number[4] = "";
            dk_input_chars(number, 3, digit_char);
            const size_t n = static_cast<size_t>(std::atoi(number));
            // Rank 3 opens view.boards[2], which relies on the boards standing in order of total.
            // An empty answer reads as 0 and, like a rank past the last board, just draws the menu
            // again.
            if (n >= 1 && n <= view.boards.size())
                show_players(view, s, me, &view.boards[n - 1].board.addr, ok);
        } else {
            return;
        }
    }
}
