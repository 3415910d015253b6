// The game's shared library: its state (the variant id, the tables' handles), prompts and screen
// helpers, the player library, the high scorers' record, the message table, maintenance and game
// reset.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "share/variant.h"
#include "tables/tables.h"

// --- The game's shared state (share/state.cpp) ---
// The game's tables and the handles of their fields and tags, each set while its table is open
// (null otherwise); the members are named after the fields and tags they hold.
struct wql_table_handles {
    tb_table *dbf_phrase, *dbf_players, *dbf_hiscore, *dbf_talk, *dbf_maint;
    tb_field *ph_phrase, *ph_number, *ph_cat;
    tb_field *p_name, *p_alias, *p_number, *p_score, *p_tries, *p_year, *p_month, *p_day,
             *p_node, *p_cat1;
    tb_field *d_alias, *d_day, *d_month, *d_year, *d_score;
    tb_field *t_number, *t_talk;
    tb_field *m_year, *m_month, *m_day, *m_number;
    tb_tag   *tag_ph_number, *tag_p_name, *tag_p_alias, *tag_p_score, *tag_d_score,
             *tag_t_number;
};
struct wql_date {
    int16_t year;    // four digits
    uint8_t day;     // 1 to 31
    uint8_t month;   // 1 to 12
};
// The colour pair the prompts last set (wqlcolors, colormitem, colorback).
struct wql_colours {
    uint8_t foreground = 0;
    uint8_t background = 15;
};
// Where the maintenance run writes the standings on the web (share/webmaint.cpp's keywords).
struct wql_web_settings {
    std::string dir;    // "WebDir": where the pages go; empty for the game directory
    bool off = false;   // "NoWebPages"
    // The reader the game had for its other keywords; the web's reader (wql_web_config) takes
    // its two and hands every other one on to this.
    void (*next_keywords)(const char* keyword, const char* value) = nullptr;
};
// The caller of this visit: the record the visit holds, how the visit began, the insider level.
// The score and the phrases left stay in the record's fields (see share/caller.cpp).
struct wql_caller_state {
    long recno = 0;                 // the caller's players record while the visit holds it, else 0
    // The node the caller's record carries (p_node while the visit lasts): the command line's
    // second argument, 0 when none is given. The kit's dk_node, which its status line shows, can
    // differ: the start takes TASK, the configuration's "Node" or the drop file's node over it.
    int16_t node = 0;
    bool begun = false;             // the record was found or made and the visit began
    int32_t points_at_start = 0;    // p_score when the visit began
    int16_t phrases_at_start = 0;   // p_tries then (today's phrases, refilled on a new day)
    int16_t insider = 0;            // if_insider's level for the caller: 2, 1, or 0 for none
};
// Everything the game's shared library keeps for the run, one instance (`game`).
struct wql_game_state {
    wql_table_handles tables;       // the five tables, their fields and tags while open
    tb_open_options open_options;   // how the game's opens take a table (see wql_exclusive_scope)
    int16_t variant = 0;            // the variant id, set by the shell's whgame at start-up
    wql_date today = {0, 0, 0};     // today's date, refilled by wql_refill_date
    wql_colours colours;            // the colour pair last set
    // The privileged user names from the configuration's "Insider" lines (the first is level
    // 2); an empty slot matches nobody.
    char insiders[4][36] = {};
    wql_web_settings web;           // the web pages' keywords
    wql_caller_state caller;        // the caller of this visit
    // The unknown configuration keywords already in the system log this run, each told once.
    std::vector<std::string> unknown_keywords_told;
    // The row of the maintenance run's screen for the next line the engine says while it mends.
    int16_t mend_row = 4;
};
extern wql_game_state game;

// A field or tag handle of the shared state and the name it is found by in its table.
struct wql_field_at {
    tb_field** handle;
    const char* name;
};
struct wql_tag_at {
    tb_tag** handle;
    const char* name;
};
// Opens table `name` into *table and finds its fields and tags; with `order` its tag is selected.
// The table stands at its top. A table that cannot be opened, or one without any of the fields
// or tags, stops the door with the engine's report (share/opentable.cpp).
void wql_open_table(tb_table** table, const char* name, std::initializer_list<wql_field_at> fields,
                    std::initializer_list<wql_tag_at> tags, tb_tag* const* order);

// What the standings show beside the points (the shell's scores).
enum : int16_t {
    SCORES_BY_ALIAS = 1,   // each player's alias
    SCORES_BY_NAME  = 2,   // each player's name, for the first insider and the sysop
};

// The game's opens (wql_open_table and the others) give game.open_options to the engine: shared
// and for writing, the door's lock wait and the sysop's SyncEveryFlush. While this scope lives
// they take the table exclusively (1) or shared (0), the rest unchanged (the opens of a pack or a
// mend, and the reset run's); the setting from before comes back when it ends.
struct wql_exclusive_scope {
    explicit wql_exclusive_scope(int exclusive) : saved(game.open_options.exclusive)
    {
        game.open_options.exclusive = exclusive;
    }
    ~wql_exclusive_scope() { game.open_options.exclusive = saved; }
    wql_exclusive_scope(const wql_exclusive_scope&) = delete;
    wql_exclusive_scope& operator=(const wql_exclusive_scope&) = delete;
    int saved;
};

// --- Prompts and screen helpers (share/prompts.cpp) ---
void    wqlcolors(void);
void    yes(int16_t con_row, int16_t con_col);
void    anykey(void);
int16_t yesorno(int16_t con_row, int16_t con_col);
int16_t yes_no(int16_t con_row, int16_t con_col);
// The end of a listing's page: after the last page "Any Key..." and 0; before it, 0 only when
// the caller answers N to "Continue?".
int16_t page_more(bool last_page);
void    clearset(int16_t lrow, int16_t lcol);
// Shows text from a table (a name, an alias) as text: no colour markup acts in it, and control
// bytes show as blanks.
void    wql_show_text(const char* text);
void    clearscreen(int16_t startat);
void    colormitem(int16_t foreground);
void    colorback(int16_t background);
uint32_t StartTimer(void);
void    WaitForTimerToElapse(uint32_t lnStartValue, uint32_t lnDuration);
void    pause(int16_t pauseamt);
int16_t randnum(int16_t maxrand);
int16_t dayofweek(void);
// Refills game.today from the system date (what dayofweek and maintenance do first).
void    wql_refill_date(void);

// --- Player library (share/player.cpp) ---
// Holds the player at this record number for this node for as long as the door runs (the hold
// ends with the process, however it ends). 1 when held; 0 when a running door already holds the
// player, with that door's node number in *holder; -1 when a lock no door makes is in the way
// or the gate stays held (the sysop's log is told which).
int16_t wql_hold_player(long recno, int16_t node, int16_t* holder);
// Takes the players table's gate for a sign-up: 1 when had, 0 when not within a short wait (the
// sysop's log is told what held it). tb_ungate(dbf_players) ends it.
int     wql_gate_players(void);
// The sysop's log line for a lock in the way of `what` ("holding the player", "signing up").
struct tb_holder;
void    wql_log_blocker(const char* what, const tb_holder& who);
void    openplayer(void);
// Sends the caller back with a word when the players or maint table needs mending before it can
// be written (see share/mending.cpp); returns otherwise.
void    wql_refuse_while_mending(void);
// 1 when the maint table's record count reaches past its end (it opens shared for the look).
bool    wql_maint_needs_mend(void);
int16_t findplayer(void);        // makes the caller's record current; 1 found, 0 not
int16_t seekplayer(void);        // the same, 0 found, 1 not
// 1 for a character an alias may hold (the alias prompt and the sysop's alias search).
int     wql_alias_char(unsigned char c);
// Asks a new caller for an alias and makes the record in one step with it (the caller's record
// is then current): 1 when made, or found made by another node meanwhile; 0 when the players
// table's gate could not be had (the sysop's log says what held it).
int16_t newplayer(void);
int16_t lookagent(void);
void    resetplayer(void);
void    maintopen(void);
void    maintclose(void);
int16_t if_insider(void);
// The configuration reader's hook for keywords that are not the kit's: collects the "Insider"
// lines, up to four, in file order.
void    wql_config_extra(const char* keyword, const char* value);

// --- The caller's score and phrases (share/caller.cpp) ---
// The score (p_score) and the phrases left today (p_tries) of the players table's current record,
// the caller's during a visit, change only through these; the fields are their only storage.
// value + add, held at the ends of the 32-bit range instead of overflowing (a table a sysop
// edited by hand may hold anything).
int32_t wql_add_sat(int32_t value, int32_t add);
void caller_add_points(int32_t points);
void caller_clear_points(void);   // 0: a new record, every record at a reset
void caller_use_phrase(void);     // one less, held at INT16_MIN
// A new day's phrases: the allowance, or the count left alone when the variant sets none (< 0).
void caller_refill_day(int16_t allowance);
// The record as the visit finds it, what the visit's log line compares the end with.
void caller_visit_begun(void);

// --- The high scorers at resets (share/hiscore.cpp) ---
void openhiscore(void);
void closehiscore(void);
// Appends the players table's current record, the leader, to the high scorers.
void make_hiscorer(void);

// --- Message table (share/talk.cpp) ---
void opentalk(void);
void talk(int16_t talknum, int16_t trow, int16_t tcol);
void talk2(int16_t talknum, int16_t trow, int16_t tcol);
void talker(int16_t talknum, int16_t trow, int16_t tcol, int16_t whichtalk);

// --- Maintenance and game reset (share/maintain.cpp) ---
// The scheduled maintenance run from the command line: the date line, a reset when the schedule
// calls for one today (the leader joins the high scorers, every score goes to 0), the pack of
// the players table, the league exchange and the web pages; it ends the program.
enum class wql_schedule {
    pack_only,   // "maint": pack the players table only
    monthly,     // "maint M": and reset on the first of the month
    weekly,      // "maint W": and reset on a Sunday
};
// A scheduled run ends with 10 when every step succeeded; a pack the engine refused ends with
// the engine's status (the low 8 bits of its error), and web pages or a league exchange that
// failed with MAINT_STATUS_OUTPUT; the first failure decides. Each run leaves a line in syslog.
enum : int { MAINT_STATUS_OUTPUT = 74 };
void maintenance_run(wql_schedule schedule);
// The title screen's date line (the game's start or last reset), nothing changed.
void show_game_date_line(void);
// The screen cleared, the date line shown, then today stored as the reset date.
void store_reset_date(void);
void openmmaint(void);
// The players table's operations of a reset, on the open table.
void delete_current_player(void);   // the current player deleted, moved on to a live one
void zero_all_scores(void);         // every player's score set to 0
void record_leader(void);           // the highest live score appended to the high scorers
// Stops with the library's error unless the maint table opens and holds its record; a reset
// checks this before it changes anything.
void maint_require(void);

// --- The game's configuration keywords (share/keywords.cpp) ---
// Whether a keyword is one of the game's own (not the kit's), and the i-th (nullptr past the last).
int         wql_keyword_known(const char* keyword);
const char* wql_keyword_name(int i);
// 1 with the reason in why when the game's keyword cannot take the value.
int         wql_keyword_value_fault(const char* keyword, const char* value, char* why, size_t n);
// " (did you mean NAME?)" for the known name nearest a misspelt keyword; "" when none is near.
std::string wql_nearest_text(const std::string& keyword, const std::vector<std::string>& names);
// Text from a file for a terminal or a log: control bytes as "?".
std::string wql_shown(std::string text);
// The same for text quoted in a dk_printf line: the colour markup's delimiter and prefix also as
// "?", so that a path or a file's text is shown as it is and never read as markup.
std::string wql_shown_in_markup(std::string text);
// Says in syslog, once a run, that the configuration holds a keyword nobody knows.
void        wql_unknown_keyword(const char* keyword);

// --- The standings on the web in the maintenance run (share/webmaint.cpp) ---
// Puts the "WebDir" and "NoWebPages" keywords in front of the game's own configuration keywords;
// called before the kit starts and reads the configuration.
void wql_web_config(void);
// Writes standings.html and hiscores.html (see web/webpages.h) unless "NoWebPages" was given;
// a failure is told on the local console, its reason put in *why, and false returned.
bool wql_web_pages(std::string* why);

// --- The inter-BBS league in the door (share/league_door.cpp, share/league_screen.cpp) ---
// 1 when the configuration sets up a league (its keywords are read with the game's own).
int16_t wql_league_on(void);
// The maintenance run's league exchange, with its report on the local console: 0 (nothing at
// all) when no league keyword was given, 1 when it ran, -1 when it could not, *why saying why.
int     wql_league_maint(std::string* why);
// The league standings for the caller whose alias is given; the caller repaints afterwards.
void    wql_league_scores(const char* caller_alias);
