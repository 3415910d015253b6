// The game's start-or-reset date in the maint table and the scheduled maintenance run: the date
// line, the monthly and weekly reset (leader into the high scorers, every score to 0), the pack
// of the players table under an exclusive open, and the players-table operations of a reset.
#include "share/share.h"

#include <cstdlib>
#include <string>

#include "door/door.h"
#include "tables/tables.h"
#include "schema/schema.h"

namespace {

// What a scheduled run did, for its status and its line in the system log: each step in turn,
// the first failure's status (the run's) and reason.
struct maint_outcome {
    const char* mode = "pack";
    bool reset = false;
    std::string steps;            // ", pack done, web pages done"
    int status = DK_EXIT_GAME;
    std::string first;            // the first failure: "pack: players.dbf: ...: No space left"
    void fail(const char* step, int code, const std::string& why)
    {
        steps += std::string(", ") + step + " failed";
        if (status != DK_EXIT_GAME)
            return;
        status = code;
        first = std::string(step) + ": " + (why.empty() ? "no reason given" : why);
    }
    std::string line() const
    {
        std::string l = std::string("maintenance ") + mode + ": reset " + (reset ? "yes" : "no") + steps;
        if (status == DK_EXIT_GAME)
            return l + "; complete, status 10";
        return l + "; failed, status " + std::to_string(status) + " (" + first + ")";
    }
};

}  // namespace

// The date lives in the first record only; a table without one cannot keep it, and every later
// store would be discarded without a word. Stop there, as for a table that cannot be opened.
static void require_maint_record(void)
{
    if (tb_reccount(game.tables.dbf_maint) > 0 && !tb_eof(game.tables.dbf_maint))
        return;
    tb_report("maint: the table holds no record; the game's date cannot be kept");
    tb_close(game.tables.dbf_maint);
    game.tables.dbf_maint = nullptr;
    // The engine's status for a damaged table, ending the program as a failed open does.
    std::exit(TB_ERR_CORRUPT & 0xff);
}

static void store_today(void)
{
    fld_assign_int(game.tables.m_year, game.today.year);
    fld_assign_int(game.tables.m_day, game.today.day);
    fld_assign_int(game.tables.m_month, game.today.month);
}

static void close_maint(void)
{
    tb_flush(game.tables.dbf_maint);
    tb_unlock(game.tables.dbf_maint);
    tb_close(game.tables.dbf_maint);
    game.tables.dbf_maint = nullptr;
}

// What the engine says while it mends a table goes on the run's screen and into the system log,
// without the wait for a key that its error reports have.
static void mend_said(const char* message)
{
    clearset(game.mend_row, 2);
    wql_show_text(message);
    if (game.mend_row < 22)
        game.mend_row++;
    dk_console_log(message);
}

// A players table whose record count reaches past its end (appends a power loss took part way)
// refuses every write, and so every visit: the run, which has the table to itself, mends it as
// a reindex does before it resets or packs.
static void mend_players(void)
{
    if (!tb_needs_mend(game.tables.dbf_players))
        return;
    {
        const tb_report_scope on_screen(mend_said);
        tb_mend(game.tables.dbf_players);
    }
    tb_exit_test();
}

// The maint table likewise, before the run reads the game's date from it. Doors open it for a
// moment at every visit, so it is opened to itself only when it needs mending (and no door then
// writes it: they turn their callers away until it is mended).
static void mend_maint(void)
{
    if (!wql_maint_needs_mend())
        return;
    tb_table* m = nullptr;
    {
        const wql_exclusive_scope alone(1);
        m = tb_open_with(schema_maint.table, game.open_options);
    }
    tb_exit_test();
    {
        const tb_report_scope on_screen(mend_said);
        tb_mend(m);
    }
    tb_close(m);
    tb_exit_test();
}

void openmmaint(void)
{
    const wql_exclusive_scope shared(0);
    wql_open_table(&game.tables.dbf_maint, schema_maint.table,
                   {{&game.tables.m_year, schema_maint.year},
                    {&game.tables.m_day, schema_maint.day},
                    {&game.tables.m_month, schema_maint.month}},
                   {}, nullptr);
}

void maint_require(void)
{
    openmmaint();
    require_maint_record();
    tb_close(game.tables.dbf_maint);
    game.tables.dbf_maint = nullptr;
}

// The label's place is the variant's: most clear row 1 from the label's column first.
static void date_line(void)
{
    const wql_variant& v = wql_variant_of(game.variant);
    if (v.date_row_col > 0)
        clearset(1, v.date_row_col);
    else
        dk_set_cursor(1, v.date_cursor_col);
    dk_printf("%s", v.date_label);
    dk_printf("%d/%d/%d", fld_int(game.tables.m_month), fld_int(game.tables.m_day),
              fld_int(game.tables.m_year));
}

// Opens the maint table and shows the game's date on row 1; the first use of the game, in any
// mode, stores today as its start date. The table stays open.
static void open_and_show_date(void)
{
    openmmaint();
    require_maint_record();
    wql_refill_date();
    if (fld_int(game.tables.m_day) == 0)
        store_today();
    date_line();
}

void show_game_date_line(void)
{
    open_and_show_date();
    close_maint();
}

void store_reset_date(void)
{
    clearscreen(1);
    open_and_show_date();
    wql_refill_date();
    store_today();
    close_maint();
}

// The schedule's reset day: the first of the month, or a Sunday.
static bool reset_due(wql_schedule schedule)
{
    return (schedule == wql_schedule::monthly && game.today.day == 1) ||
           (schedule == wql_schedule::weekly && dayofweek() == 1);
}

// The leader joins the high scorers and every score goes to 0, then today is stored as the
// reset date; the players table is open exclusively and stands at its top.
static void reset_scores(void)
{
    if (!tb_eof(game.tables.dbf_players)) {
        record_leader();
        zero_all_scores();
        tb_flush(game.tables.dbf_players);
    }
    openmmaint();
    require_maint_record();
    wql_refill_date();
    store_today();
    close_maint();
}

// The players table to itself: mended if it must be, reset when due, packed and synced. The
// high scorers' table, opened to record the leader, is held exclusively too; the maint table
// opens shared all the same. The engine has shown its report (file and reason) as a pack
// failed; the run goes on to the pages and the league, which need no pack.
static void pack_players(bool reset, maint_outcome* run)
{
    const wql_exclusive_scope exclusive(1);
    openplayer();
    mend_players();
    tb_top(game.tables.dbf_players);
    if (reset)
        reset_scores();
    int rc = tb_pack(game.tables.dbf_players);
    if (rc == 0)
        rc = tb_sync(game.tables.dbf_players);   // whatever the pack did not write anew
    if (rc != 0)
        run->fail("pack", rc & 0xff, tb_error_text());
    else
        run->steps += ", pack done";
    tb_close(game.tables.dbf_players);
    game.tables.dbf_players = nullptr;
    tb_error_clear();
}

void maintenance_run(wql_schedule schedule)
{
    // The run has no caller and, under cron or a timer, no drop file: the kit starts it on the
    // local console. Its report stays on the screen after the exit.
    if (!dk_has_started())
        dk_control.dk_force_local = 1;
    wql_web_config();
    clearscreen(1);
    dk_control.dk_clear_on_exit = 0;
    mend_maint();
    open_and_show_date();
    const bool reset = reset_due(schedule);
    // The reset date is stored only once the players table is held exclusively and the leader
    // and the scores are done: a run that another node's open table stops changes nothing.
    close_maint();

    maint_outcome run;
    run.mode = schedule == wql_schedule::monthly ? "M" : schedule == wql_schedule::weekly ? "W" : "pack";
    run.reset = reset;
    clearset(2, 2);
    dk_printf("Packing & Reindexing Database.");
    pack_players(reset, &run);

    std::string league_why;
    const int league = wql_league_maint(&league_why);
    if (league > 0)
        run.steps += ", league done";
    else if (league < 0)
        run.fail("league", MAINT_STATUS_OUTPUT, league_why);
    std::string web_why;
    if (wql_web_pages(&web_why))
        run.steps += ", web pages done";
    else
        run.fail("web pages", MAINT_STATUS_OUTPUT, web_why);

    clearset(3, 2);
    if (run.status == DK_EXIT_GAME)
        dk_printf("Maintenance complete.");
    else
        dk_printf("Maintenance failed (status %d): %s.", run.status, wql_shown_in_markup(run.first).c_str());
    dk_log_notice(run.line().c_str());
    dk_exit(run.status, 0);
}

void delete_current_player(void)
{
    // At the end of the table there is no player to delete: a change there is discarded.
    if (!tb_eof(game.tables.dbf_players)) {
        fld_assign(game.tables.p_name, "");
        fld_assign(game.tables.p_alias, "");
        fld_assign_int(game.tables.p_node, 0);
        tb_delete(game.tables.dbf_players);
        tb_flush(game.tables.dbf_players);
    }
    // The blanked name sorts first in name order: pass over deleted records, so that the editor
    // goes on with a live player rather than the one just deleted.
    tb_top(game.tables.dbf_players);
    while (!tb_eof(game.tables.dbf_players) && tb_deleted(game.tables.dbf_players))
        tb_skip(game.tables.dbf_players, 1);
}

void zero_all_scores(void)
{
    // Record order: walking the score tag while its keys change would pass records over.
    tb_select(game.tables.dbf_players, nullptr);
    if (!tb_eof(game.tables.dbf_players)) {
        for (tb_top(game.tables.dbf_players); !tb_eof(game.tables.dbf_players);
             tb_skip(game.tables.dbf_players, 1))
            caller_clear_points();
    }
}

void record_leader(void)
{
    // A player deleted in the editor keeps the score until the pack: never the leader.
    tb_select(game.tables.dbf_players, game.tables.tag_p_score);
    tb_top(game.tables.dbf_players);
    while (!tb_eof(game.tables.dbf_players) && tb_deleted(game.tables.dbf_players))
        tb_skip(game.tables.dbf_players, 1);
    if (!tb_eof(game.tables.dbf_players))
        make_hiscorer();
    tb_select(game.tables.dbf_players, nullptr);
    tb_top(game.tables.dbf_players);
}
