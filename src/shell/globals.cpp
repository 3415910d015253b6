// The shell's program-wide state: one instance of each, for the whole run.
#include "shell/shell.h"

// localmode: the program's argc; 1 (no arguments at all) marks a local start.
int16_t localmode = 0;
int16_t editmode = 0;
int16_t wql_col = 1;
int16_t wql_col1 = 1;
int16_t quitgame = 0;
int16_t node_on = 0;

char    sayphrase[80];
int16_t maxcount = 0;
int16_t phrase_num[80];
char    alpha_uc[28] = " ABCDEFGHIJKLMNOPQRSTUVWXYZ";
int16_t alpha_num[28];
int16_t wql_misses = 0;
int16_t wql_cat = 0;
