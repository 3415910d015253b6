// The game's start-or-reset date in the maint table and the scheduled maintenance run: the date
// line, the monthly and weekly reset (leader into the high scorers, every score to 0), the pack
// of the players table under an exclusive open, and the switchboard of players-table commands.
#include "share/share.h"

#include <string>

#include "door/door.h"
#include "tables/tables.h"

static int16_t do_itt = 0;   // the schedule calls for a reset today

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

// A reason may quote a path or a file's text: shown as it is, never as markup or control.
std::string shown_text(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127 || c == dk_control.dk_colour_delimiter ||
            c == dk_control.dk_colour_char)
            c = '?';
    return text;
}

}  // namespace

// The date lives in the first record only; a table without one cannot keep it, and every later
// store would be discarded without a word. Stop there, as for a table that cannot be opened.
static void require_maint_record(void)
{
    if (tb_reccount(dbf_maint) > 0 && !tb_eof(dbf_maint))
        return;
    if (tb_lib.report != nullptr)
        tb_lib.report("maint: the table holds no record; the game's date cannot be kept");
    tb_close(dbf_maint);
    dbf_maint = nullptr;
    tb_lib.error_code = TB_ERR_CORRUPT;
    tb_exit_test();
    dk_exit(TB_ERR_CORRUPT & 0xff, 0);
}

static void store_today(void)
{
    fld_assign_int(m_year, currdate.year);
    fld_assign_int(m_day, currdate.day);
    fld_assign_int(m_month, currdate.month);
}

static void close_maint(void)
{
    tb_flush(dbf_maint);
    tb_unlock(dbf_maint);
    tb_close(dbf_maint);
    dbf_maint = nullptr;
}

// What the engine says while it mends a table goes on the run's screen and into the system log,
// without the wait for a key that its error reports have.
static int16_t mend_row = 4;
static void mend_said(const char* message)
{
    clearset(mend_row, 2);
    wql_show_text(message);
    if (mend_row < 22)
        mend_row++;
    dk_console_log(message);
}

// A players table whose record count reaches past its end (appends a power loss took part way)
// refuses every write, and so every visit: the run, which has the table to itself, mends it as
// a reindex does before it resets or packs.
static void mend_players(void)
{
    if (!tb_needs_mend(dbf_players))
        return;
    void (*report)(const char*) = tb_lib.report;
    tb_lib.report = mend_said;
    tb_mend(dbf_players);
    tb_lib.report = report;
    tb_exit_test();
}

void openmmaint(void)
{
    tb_lib.read_only = 0;
    const wql_exclusive_scope shared(0);
    wql_open_table(&dbf_maint, "maint",
                   {{&m_year, "m_year"}, {&m_day, "m_day"}, {&m_month, "m_month"}}, {}, nullptr);
}

void maint_require(void)
{
    openmmaint();
    require_maint_record();
    tb_close(dbf_maint);
    dbf_maint = nullptr;
}

// The label's place is the variant's: most clear row 1 from the label's column first.
static void date_line(void)
{
    const wql_variant& v = wql_variant_of(gamenum);
    if (v.date_row_col > 0)
        clearset(1, v.date_row_col);
    else
        dk_set_cursor(1, v.date_cursor_col);
    dk_printf("%s", v.date_label);
    dk_printf("%d/%d/%d", fld_int(m_month), fld_int(m_day), fld_int(m_year));
}

void maintenance(int16_t howoften)
{
    const bool scheduled = howoften != MAINT_DATE_LINE && howoften != MAINT_RESET_DATE;
    // The scheduled run has no caller and, under cron or a timer, no drop file: the kit starts
    // it on the local console. Its report stays on the screen after the exit.
    if (scheduled && !dk_has_started())
        dk_control.dk_force_local = 1;
    if (scheduled)
        wql_web_config();
    if (howoften != MAINT_DATE_LINE)
        clearscreen(1);
    if (scheduled)
        dk_control.dk_clear_on_exit = 0;
    openmmaint();
    require_maint_record();
    wql_refill_date();
    // The first use of the game, in any mode, stores its start date.
    if (fld_int(m_day) == 0)
        store_today();
    date_line();
    if (howoften == MAINT_DATE_LINE) {
        close_maint();
        return;
    }

    if ((howoften == MAINT_MONTHLY && currdate.day == 1) ||
        (howoften == MAINT_WEEKLY && dayofweek() == 1))
        do_itt = 1;

    if (howoften == MAINT_RESET_DATE) {
        wql_refill_date();
        store_today();
        close_maint();
        return;
    }

    // The reset date is stored only once the players table is held exclusively and the leader
    // and the scores are done: a run that another node's open table stops changes nothing.
    close_maint();

    maint_outcome run;
    run.mode = howoften == MAINT_MONTHLY ? "M" : howoften == MAINT_WEEKLY ? "W" : "pack";
    run.reset = do_itt == 1;
    clearset(2, 2);
    dk_printf("Packing & Reindexing Database.");
    {
        // The players table to itself for the pack; the high scorers' table, opened to record
        // the leader, is held exclusively too. The maint table opens shared all the same.
        const wql_exclusive_scope exclusive(1);
        tb_lib.read_only = 0;
        gameswitch(GAME_OPEN_PLAYERS);
        mend_players();
        tb_top(dbf_players);

        if (do_itt == 1 && !tb_eof(dbf_players)) {
            gameswitch(GAME_RECORD_LEADER);
            gameswitch(GAME_ZERO_SCORES);
            tb_flush(dbf_players);
        }
        if (do_itt == 1) {
            openmmaint();
            require_maint_record();
            wql_refill_date();
            store_today();
            close_maint();
        }

        // The engine has shown its report (file and reason) as it failed; the run goes on to
        // the pages and the league, which need no pack, and ends with the engine's status.
        int rc = tb_pack(dbf_players);
        if (rc == 0)
            rc = tb_sync(dbf_players);   // whatever the pack did not write anew
        if (rc != 0)
            run.fail("pack", rc & 0xff, tb_error_text());
        else
            run.steps += ", pack done";
        tb_close(dbf_players);
        dbf_players = nullptr;
        tb_error_clear();
    }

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
        dk_printf("Maintenance failed (status %d): %s.", run.status, shown_text(run.first).c_str());
    dk_log_notice(run.line().c_str());
    dk_exit(run.status, 0);
}

void gameswitch(int16_t whichone)
{
    switch (whichone) {
    case GAME_DELETE_PLAYER:
        // At the end of the table there is no player to delete: a change there is discarded.
        if (!tb_eof(dbf_players)) {
            fld_assign(p_name, "");
            fld_assign(p_alias, "");
            fld_assign_int(p_node, 0);
            tb_delete(dbf_players);
            tb_flush(dbf_players);
        }
        // The blanked name sorts first in name order: pass over deleted records, so that the
        // editor goes on with a live player rather than the one just deleted.
        tb_top(dbf_players);
        while (!tb_eof(dbf_players) && tb_deleted(dbf_players))
            tb_skip(dbf_players, 1);
        break;
    case GAME_RESET_DATE:
        maintenance(MAINT_RESET_DATE);
        break;
    case GAME_ZERO_SCORES:
        // Record order: walking the score tag while its keys change would pass records over.
        tb_select(dbf_players, nullptr);
        if (!tb_eof(dbf_players)) {
            for (tb_top(dbf_players); !tb_eof(dbf_players); tb_skip(dbf_players, 1))
                fld_assign_long(p_score, 0);
        }
        break;
    case GAME_RECORD_LEADER:
        // A player deleted in the editor keeps the score until the pack: never the leader.
        tb_select(dbf_players, tag_p_score);
        tb_top(dbf_players);
        while (!tb_eof(dbf_players) && tb_deleted(dbf_players))
            tb_skip(dbf_players, 1);
        if (!tb_eof(dbf_players))
            make_hiscorer();
        tb_select(dbf_players, nullptr);
        tb_top(dbf_players);
        break;
    case GAME_OPEN_PLAYERS:
        openplayer();
        break;
    default:
        break;
    }
}
