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
struct wql_variant {
    int16_t id;
    int16_t phrases_per_day;
    const char* title_file;            // title screen, nullptr for none
    int16_t title_row, title_col;      // title line position, 0 for none
    const char* title_line;
    int16_t credit_row, credit_col;    // art credit position, 0 for none
    const char* newplayer_title;       // "`b m`Tumbleweed Trail", "" for none
    // ... further members as the shell needs them
};
const wql_variant& wql_variant_of(int16_t id);

// --- Start-up (shell/main.cpp, shell/startup.cpp) ---
int  main(int argc, char** argv);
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
void checkwin(void);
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
