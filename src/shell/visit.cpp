// The visit's record: the caller's record looked up (or made for a new caller) and held, the
// daily refill and the node mark, and the exit hook that writes the record.
#include <cstring>

#include "door/door.h"
#include "share/share.h"
#include "shell/shell.h"
#include "tables/tables.h"

void dailyupdate(void)
{
    wql_refill_date();
    fld_assign_int(game.tables.p_year, game.today.year);
    fld_assign_int(game.tables.p_day, game.today.day);
    fld_assign_int(game.tables.p_month, game.today.month);
    caller_refill_day(wql_variant_of(game.variant).phrases_per_day);
}

void flushplayer(void)
{
    tb_flush(game.tables.dbf_players);
}

// The trail cannot be entered now: a lock that is no door's stands in the way (the sysop's log
// has named it). The caller is told so and goes back to the BBS with nothing written.
static void turned_away(void)
{
    dk_control.dk_before_exit = nullptr;
    clearscreen(1);
    clearset(12, 5);
    dk_printf("`b y`The trail cannot be entered just now. Please try again in a while.");
    anykey();
    dk_exit(DK_EXIT_GAME, 0);
}

// A new caller's record: the ANSI question, then the alias and the record in one step.
static void createplayer(void)
{
    const wql_variant& v = wql_variant_of(game.variant);
    clearscreen(1);
    clearset(2, 1);
    dk_printf("`b w`You have ANSI if you see this little smiley guy: `b c`%c", 1);
    clearset(3, 1);
    dk_printf("%s`b w` requires you have ANSI graphics. Continue?", v.newplayer_title);
    if (yesorno(4, 1) == 0)
        dk_exit(DK_EXIT_GAME, 0);
    if (!newplayer())
        turned_away();
}

// The same player on a second node: told so, and back to the BBS with the record untouched.
static void held_elsewhere(int16_t holder)
{
    dk_control.dk_before_exit = nullptr;
    clearscreen(1);
    clearset(12, 5);
    dk_printf("`b y`You are already on the trail on node %d.", holder);
    anykey();
    dk_exit(DK_EXIT_GAME, 0);
}

void lookupplayer(void)
{
    if (!findplayer())
        createplayer();
    int16_t holder = -1;
    const int16_t held =
        wql_hold_player(tb_recno(game.tables.dbf_players), game.caller.node, &holder);
    if (held == 0)
        held_elsewhere(holder);
    if (held < 0)
        turned_away();
    game.caller.recno = tb_recno(game.tables.dbf_players);
    game.caller.insider = if_insider();
    // Read again now that it is held: the node that held it last may have written it since.
    tb_go(game.tables.dbf_players, game.caller.recno);
    wql_refill_date();
    if (game.caller.insider == 2 || fld_int(game.tables.p_year) != game.today.year ||
        fld_int(game.tables.p_day) != game.today.day ||
        fld_int(game.tables.p_month) != game.today.month)
        dailyupdate();
    fld_assign_int(game.tables.p_node, game.caller.node);
    flushplayer();
}

void save_player(void)
{
    if (findplayer()) {
        fld_assign_int(game.tables.p_node, 0);
        flushplayer();
    }
}

void save_file(void)
{
    // An error recorded by another table (a phrase or high-scorer table that failed to open in
    // mid-visit) would make the library refuse this write too and lose the visit's points. The
    // exit status is already chosen by then; the players table itself is sound.
    tb_error_clear();
    save_player();
    wql_visit_log_end();
    // The one wait for the disk of a visit: every flush before handed the changes to the
    // operating system only.
    tb_sync_all();
    talk(99, 21, 1);
    tb_close_all();
    game.tables.dbf_players = game.tables.dbf_talk = game.tables.dbf_phrase =
        game.tables.dbf_hiscore = game.tables.dbf_maint = nullptr;
}
