// The game shell's program-wide state and operations: start-up and mode dispatch, the variant
// table, phrase selection, phrase play, the play screen, the standings and the high scorers.
#pragma once

#include <cstdint>
#include "tables/tables.h"

// --- Shell state (defined in shell/globals.cpp) ---
extern int16_t localmode;        // argc; 1 marks a local start
extern int16_t editmode;         // 1 in the sysop editor
extern int16_t gamenum;          // the variant id, set by whgame
extern int16_t wql_col;          // column of the in-game menu
extern int16_t wql_col1;         // column of the score panels
extern int16_t quitgame;         // 1 just before an ordinary end of play
extern int16_t node_on;          // node number from the command line

// Current phrase.
extern char    sayphrase[80];
extern int16_t maxcount;
extern int16_t phrase_num[80];
extern char    alpha_uc[28];
extern int16_t alpha_num[28];
extern int16_t wql_misses;
extern int16_t wql_cat;

// Tables, fields and tags.
extern tb_table *dbf_phrase, *dbf_players, *dbf_hiscore, *dbf_talk, *dbf_maint;
extern tb_field *ph_phrase, *ph_number, *ph_cat;
extern tb_field *p_name, *p_alias, *p_number, *p_score, *p_tries, *p_year, *p_month, *p_day,
                *p_node, *p_cat1;
extern tb_field *d_alias, *d_day, *d_month, *d_year, *d_score;
extern tb_field *t_number, *t_talk;
extern tb_field *m_year, *m_month, *m_day, *m_number;
extern tb_tag   *tag_ph_number, *tag_p_name, *tag_p_alias, *tag_p_score, *tag_d_score,
                *tag_t_number;

// --- Per-variant values, one row per variant id (shell/variants.cpp) ---
// Every place where the themed builds differ reads its value from the variant's row; ids without
// a row of their own get the "other" row.
struct wql_variant {
    int16_t id;
    const char* title;                 // the game's name, "" for none
    int16_t phrases_per_day;           // daily allowance, -1 when not set (p_tries left alone)
    int16_t menu_col, panel_col;       // wql_col and wql_col1
    // Title screen.
    const char* title_file;            // title screen, nullptr for none
    int16_t title_row, title_col;      // title line position, 0 for none
    const char* title_line;
    int16_t credit_row, credit_col;    // art credit position, 0 for none
    const char* credit_line;
    // New-player question.
    const char* newplayer_title;       // "`b m`Tumbleweed Trail", "" for none
    // Misses allowed by phrase length: 56 or more, 36-55, 16-35, 15 or less; -1 keeps the value
    // left from the previous phrase.
    int16_t misses[4];
    // Play screen.
    const char* play_files[3];         // play screen; several: one is drawn at random each time
    int16_t play_title_row;            // title row of the play screen, 0 for none
    const char* play_title;
    int16_t menu_row;                  // first of the five menu rows
    int16_t shows_category;            // category on rows 16 and 17
    const char* points_line;           // row 11 panel text, nullptr: the row is only cleared
    int16_t alpha_clear_col;           // alphabet line cleared from here first, 0 for not cleared
    int16_t alpha_step, alpha_offset;  // letter k at column step * k + offset; step 0: not drawn
    int16_t alpha_blank;               // each letter followed by a blank
    // Outcome messages.
    const char* solved_line;           // row 20, nullptr for none
    const char* lost_odd_line;         // row 20 after a lost phrase with 1 or 3 phrases left
    const char* lost_even_line;        // the same with 2 or 4 left
    const char* day_over_file;         // sent before the end-of-day line, nullptr for none
    const char* day_over_line;         // row 21, nullptr for none
    // Score listing.
    int16_t scores_title_row, scores_title_col;   // 0 for no title
    const char* scores_title;
    const char* scores_header;         // at (4, 35)
    // Shared maintenance and sysop-editor screens.
    int16_t date_row_col;              // date line: row 1 cleared from this column, 0: no clearing
    int16_t date_cursor_col;           // column the date line starts at
    const char* date_label;            // "`bl`Game Started: " or "`bl`Last Reset: "
    int16_t editor_shows_player;       // editor menu adds message 277 and the current player
};
const wql_variant& wql_variant_of(int16_t id);
// Misses allowed for a new phrase of `length` characters in variant `id`; `previous` is kept where
// the variant sets no value for that length.
int16_t wql_misses_for(int16_t id, int16_t length, int16_t previous);

// The table engine's error report on the local console (shell/tbreport.cpp).
void wql_table_report(const char* message);

// --- Start-up (shell/main.cpp, shell/startup.cpp) ---
int  main(int argc, char** argv);
// Takes the leading "--" options (--help, --version, --connect=) off the command line
// (shell/options.cpp); the positional arguments then start at argv[1] as before.
void wql_options(int* argc, char** argv);
void startup_screen(int16_t node_on);
void middlescreen(void);
void whgame(void);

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

// --- Player records (shell side) ---
int16_t findplayer(void);        // makes the caller's record current; 1 found, 0 not
void lookupplayer(int16_t node_on);
void dailyupdate(void);
void flushplayer(void);
void save_player(void);
void save_file(void);
int16_t seekplayer(void);

// --- Standings and high scorers ---
void scores(int16_t whichone);
void hiscorecall(int16_t callwhat);
void openhiscore(void);
void closehiscore(void);
void make_hiscorer(void);
void hiscorers(void);
