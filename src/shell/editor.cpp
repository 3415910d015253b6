// The sysop user editor: one player shown at a time, found by alias, deleted, the standings by
// alias or by name, a full game reset, and quitting; every command key works in either case.
#include "door/door.h"
#include "share/share.h"
#include "shell/shell.h"
#include "tables/tables.h"

// editmenu: the editor's screen, its commands and the player shown, drawn afresh.
void editmenu(void)
{
    char alias[13];
    char name[21];
    fld_ncpy(game.tables.p_alias, alias, sizeof alias);
    fld_ncpy(game.tables.p_name, name, sizeof name);
    clearscreen(1);
    colorback(0);
    talk(50, 1, 1);
    if (wql_variant_of(game.variant).editor_shows_player) {
        talk(277, 13, 1);
        dk_printf("`b y` ");
        wql_show_text(alias);
        dk_printf(" `b g`Name: `b y`");
        wql_show_text(name);
    }
}

static void deleteplayer(void)
{
    // After a search that found nobody (or on an empty table) no player is shown: there is
    // nobody to ask about, and a confirmed delete would change nothing.
    if (tb_eof(game.tables.dbf_players) || tb_deleted(game.tables.dbf_players)) {
        clearset(19, 1);
        dk_printf("`b y`No player is shown: find one with `b w`P`b y` first.");
        anykey();
        clearscreen(19);
        return;
    }
    char alias[13];
    char name[37];
    fld_ncpy(game.tables.p_alias, alias, sizeof alias);
    fld_ncpy(game.tables.p_name, name, sizeof name);
    tb_trim(name);
    talk(278, 19, 1);
    dk_printf("`b y`");
    wql_show_text(alias);
    dk_printf(" `b g`Name: `b y`");
    wql_show_text(name);
    talk(52, 20, 1);
    if (yes_no(23, 1)) {
        delete_current_player();
        editmenu();
    } else {
        clearscreen(19);
    }
}

static void selectplayer(void)
{
    lookagent();
    clearscreen(1);
    editmenu();
}

static void resetgame(void)
{
    talk(279, 19, 1);
    if (yesorno(23, 1) == 0) {
        clearscreen(19);
        return;
    }
    // The reset ends by storing today in the maint table; make sure it can before the leader is
    // recorded and the players are removed, so that a broken table stops it with nothing done.
    maint_require();
    record_leader();
    resetplayer();
    store_reset_date();
    talk(280, 19, 1);
    anykey();
    clearscreen(1);
    editmenu();
}

// DoUserEditor: the sysop user editor's key loop, until Q writes the tables back and exits.
void DoUserEditor(void)
{
    // Players deleted since the last pack have blank names and come first in name order.
    while (!tb_eof(game.tables.dbf_players) && tb_deleted(game.tables.dbf_players))
        tb_skip(game.tables.dbf_players, 1);
    editmenu();
    tb_error_clear();
    for (;;) {
        dk_clear_keybuffer();
        dk_set_cursor(22, 1);
        switch (dk_get_key(1)) {
        case 'D': case 'd': deleteplayer(); break;
        case 'P': case 'p': selectplayer(); break;
        case 'R': case 'r': resetgame(); break;
        case 'S': case 's': scores(SCORES_BY_ALIAS); break;
        case '}': scores(SCORES_BY_NAME); break;
        case 'Q': case 'q':
            // No exit hook runs in the editor: write everything back before leaving.
            tb_close_all();
            dk_exit(DK_EXIT_GAME, 0);
        default: break;
        }
    }
}
