// The game shell's program-wide state and operations: start-up and mode dispatch, phrase
// selection, phrase play, the play screen, the standings and the high scorers.
#pragma once

#include <cstdint>

#include "tables/tables.h"

// --- The shell's state (shell/globals.cpp): one instance, `play`, for the whole run ---
// The phrase being played: shell/phrase.cpp draws it, shell/play.cpp plays it, the play screen
// shows it. Positions and letters count from 1, as the screen's columns do.
struct wql_phrase_state {
    char    sayphrase[80];     // the phrase's text
    int16_t maxcount;          // its length
    int16_t phrase_num[80];    // 1 where position i is shown (a letter found, or no letter)
    char    alpha_uc[28];      // " ABCDEFGHIJKLMNOPQRSTUVWXYZ": letter k at [k]
    int16_t alpha_num[28];     // 1 where letter k was tried
    int16_t wql_misses;        // misses still allowed
    int16_t wql_cat;           // the phrase's category
};
// Where the variant draws the play screen's columns.
struct wql_layout_state {
    int16_t wql_col;           // column of the in-game menu
    int16_t wql_col1;          // column of the score panels
};
struct wql_play_state {
    int16_t localmode;         // argc; 1 marks a local start
    int16_t editmode;          // 1 in the sysop editor
    int16_t quitgame;          // 1 just before an ordinary end of play
    wql_layout_state layout;
    wql_phrase_state phrase;
};
extern wql_play_state play;

// The table engine's error report on the local console (shell/tbreport.cpp).
void wql_table_report(const char* message);

// --- Start-up (shell/main.cpp, shell/startup.cpp) ---
int  main(int argc, char** argv);
// Takes the leading "--" options (--help, --version, --connect=) off the command line
// (shell/options.cpp); the positional arguments then start at argv[1] as before.
void wql_options(int* argc, char** argv);
void startup_screen(void);
void middlescreen(void);
void whgame(void);

// --- The sysop user editor (shell/editor.cpp) ---
// One player shown at a time: the key loop until Q, and its screen drawn again.
void DoUserEditor(void);
void editmenu(void);

// --- The rules of a phrase (shell/rules.cpp): plain functions over its state ---
// Letter (either case) tried: every position holding it is shown, and the number shown returned;
// none shown is a miss, which uses up one of the misses allowed. -1, with nothing changed, for a
// byte that is no letter or a letter tried already.
int wql_try_letter(wql_phrase_state& phrase, int letter);
// true when every position is shown.
bool wql_phrase_solved(const wql_phrase_state& phrase);

// --- Phrases and play ---
void openphrase(void);
void closephrase(void);
void getphrase(void);
void phraseinit(void);
void category(void);
void playgame(void);
void updatephrase(int16_t letter);
int16_t checkwin(void);       // 1 when the phrase is solved (bonus paid), else 0
void tryagain(void);

// --- Play screen ---
void bottommenu(void);
void printscore(void);
void printcash(void);
void scoremiss(void);
void printalpha(void);
void printphrase(void);
void redraw(void);
void help(void);
// Sends the phrase line's characters in one attribute: hidden letters as "_" unless reveal_all.
void wql_show_phrase_text(int attrib, int reveal_all);

// --- The visit's record (shell/visit.cpp): found or made, held, refilled, written at the exit ---
void lookupplayer(void);
void dailyupdate(void);
void flushplayer(void);
void save_player(void);
void save_file(void);
// "tumbleweed check [CONFIG]": lists what is wrong with the configuration and the tables; 0
// only when nothing is (shell/check.cpp).
int wql_check_config(const char* config_name);
// The visit's line in the system log, logged by the exit hook (shell/visitlog.cpp); its start is
// noted by caller_visit_begun once the caller's record is current.
void wql_visit_log_end(void);

// --- Standings and high scorers ---
// The two listings' page (shell/listing.cpp): the box with the headings' colour; one row of name
// (column 18), points (35) and date (50); and the page's end, "Any Key..." at the end of the
// table, otherwise the Continue question: 1 when the caller wants another page.
void    listing_frame(void);
void    listing_row(int16_t row, const char* name, long points, int month, int day, int year);
int16_t listing_more(tb_table* table);
void scores(int16_t whichone);
// The high scorers at resets, sixteen to a page, then the play screen again (shell/hiscorers.cpp).
void hiscorers(void);
