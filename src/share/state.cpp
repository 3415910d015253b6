// The game's shared state: the tables' handles, how they are opened, the variant, today's date,
// the colour pair, the insiders, the web pages' settings, the caller, the unknown keywords told
// and the mend's screen row, one instance for the whole run.
#include "share/share.h"

wql_game_state game;
