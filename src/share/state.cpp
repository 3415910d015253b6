// The game's shared state: the tables' handles, how they are opened, the variant, today's date,
// the colour pair, the insiders and the web pages' settings, one instance for the whole run.
#include "share/share.h"

wql_game_state game;
