// The standings: every player in score order, sixteen to a page in a box, with alias (or name),
// points and the last day played; the caller's own row stands out in light cyan.
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "share/share.h"
#include "shell/shell.h"
#include "tables/tables.h"

namespace {

// Records marked deleted but not yet packed stay in the tag; they are never listed.
void skip_deleted(void)
{
    while (!tb_eof(game.tables.dbf_players) && tb_deleted(game.tables.dbf_players))
        tb_skip(game.tables.dbf_players, 1);
}

// The caller's record is the one whose name, without trailing blanks, equals the caller's name
// cut to the field's width; a longer name that merely begins with it is somebody else.
bool is_caller(const char* stored_name)
{
    char me[sizeof dk_control.user_name];
    tb_ncpy(me, dk_control.user_name, sizeof me);
    int width = fld_len(game.tables.p_name);
    if (width >= 0 && width < static_cast<int>(sizeof me))
        me[width] = '\0';
    tb_trim(me);
    return me[0] != '\0' && std::strcmp(stored_name, me) == 0;
}

void draw_headings(void)
{
    const wql_variant& v = wql_variant_of(game.variant);
    listing_frame();
    if (v.scores_title_row > 0 && v.scores_title != nullptr) {
        dk_set_cursor(v.scores_title_row, v.scores_title_col);
        dk_printf("%s", v.scores_title);
    }
    dk_set_cursor(4, 18);
    dk_printf("Player:");
    dk_set_cursor(4, 50);
    dk_printf("Last Played:");
    dk_set_cursor(4, 35);
    dk_printf("%s", v.scores_header);
}

}  // namespace

void scores(int16_t whichone)
{
    tb_flush(game.tables.dbf_players);
    tb_select(game.tables.dbf_players, game.tables.tag_p_score);
    tb_top(game.tables.dbf_players);
    skip_deleted();
    // A damaged table (cut short under the game, say) ends the door with its status here,
    // not with an empty list and a game that carries on writing to it.
    tb_exit_test();

    for (;;) {
        draw_headings();
        // The page's skips in one look at the index instead of a look each.
        tb_look_ahead(game.tables.dbf_players, 16, nullptr);
        for (int16_t row = 5; row <= 20 && !tb_eof(game.tables.dbf_players); ++row) {
            char name[37];
            fld_ncpy(game.tables.p_name, name, sizeof name);
            tb_trim(name);
            colormitem(is_caller(name) ? 11 : 15);
            // Name or alias goes first: a long name runs on under the score and the date,
            // which are printed over it.
            char shown[37];
            fld_ncpy(whichone == SCORES_BY_NAME ? game.tables.p_name : game.tables.p_alias, shown,
                     sizeof shown);
            listing_row(row, shown, fld_long(game.tables.p_score), fld_int(game.tables.p_month),
                        fld_int(game.tables.p_day), fld_int(game.tables.p_year));
            tb_skip(game.tables.dbf_players, 1);
            // Passing over deleted records here, not only before a row, keeps a page of
            // live players from being followed by an empty one.
            skip_deleted();
            tb_exit_test();
        }

        if (!listing_more(game.tables.dbf_players))
            break;
    }

    tb_select(game.tables.dbf_players, game.tables.tag_p_name);
    findplayer();
    if (play.quitgame != 1)
        redraw();
}
