// The shell's program-wide state: one instance for the whole run.
#include "shell/shell.h"

// localmode is argc; 1 (no arguments at all) marks a local start.
wql_play_state play = {
    .localmode = 0,
    .editmode = 0,
    .quitgame = 0,
    .layout = {.wql_col = 1, .wql_col1 = 1},
    .phrase = {.sayphrase = {},
               .maxcount = 0,
               .phrase_num = {},
               .alpha_uc = " ABCDEFGHIJKLMNOPQRSTUVWXYZ",
               .alpha_num = {},
               .wql_misses = 0,
               .wql_cat = 0},
};
