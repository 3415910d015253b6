// The game's shared state: the variant id and the handles of the five tables, their fields and
// tags, one instance each for the whole run.
#include "share/share.h"

// gamenum: the game variant id (5 in this build), 0 until whgame sets it at start-up.
int16_t gamenum = 0;

tb_open_options wql_table_options;

wql_table_handles wql_tables;
