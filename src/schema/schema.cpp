// The fields and tags of the game's five tables, the widths the game's files have always had,
// and of the league's table. Counts are kept as twenty digits of text, so that a 64-bit count is
// held whole.
#include "schema/schema.h"

#include <strings.h>

const std::vector<schema_table>& schema_game_tables()
{
    static const std::vector<schema_table> tables = {
        {schema_phrase.table,
         {{schema_phrase.number, 'N', 6, 0},
          {schema_phrase.phrase, 'C', 100, 0},
          {schema_phrase.category, 'N', 3, 0}},
         {{schema_phrase.number, "PH_NUMBER", 0}}},
        {schema_players.table,
         {{schema_players.name, 'C', 35, 0},
          {schema_players.alias, 'C', 12, 0},
          {schema_players.number, 'N', 10, 0},
          {schema_players.score, 'N', 10, 0},
          {schema_players.tries, 'N', 3, 0},
          {schema_players.year, 'N', 4, 0},
          {schema_players.month, 'N', 2, 0},
          {schema_players.day, 'N', 2, 0},
          {schema_players.node, 'N', 5, 0},
          {schema_players.category, 'N', 10, 0}},
         // p_name and p_alias hold the plain field values: the game seeks them exactly as typed.
         {{schema_players.name, "P_NAME", 0},
          {schema_players.alias, "P_ALIAS", 0},
          {schema_players.score, "P_SCORE", 1}}},
        {schema_hiscore.table,
         {{schema_hiscore.alias, 'C', 12, 0},
          {schema_hiscore.day, 'N', 2, 0},
          {schema_hiscore.month, 'N', 2, 0},
          {schema_hiscore.year, 'N', 4, 0},
          {schema_hiscore.score, 'N', 10, 0}},
         {{schema_hiscore.score, "D_SCORE", 1}}},
        {schema_talk.table,
         {{schema_talk.number, 'N', 5, 0}, {schema_talk.text, 'C', 100, 0}},
         {{schema_talk.number, "T_NUMBER", 0}}},
        {schema_maint.table,
         {{schema_maint.year, 'N', 4, 0},
          {schema_maint.month, 'N', 2, 0},
          {schema_maint.day, 'N', 2, 0},
          {schema_maint.last_number, 'N', 10, 0}},
         {}},
    };
    return tables;
}

const schema_table* schema_find(const char* name)
{
    for (const schema_table& t : schema_game_tables())
        if (name != nullptr && strcasecmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

const schema_table& schema_league_table()
{
    static const schema_table league = {
        schema_league.table,
        {{schema_league.kind, 'C', 1, 0},
         {schema_league.addr, 'C', 23, 0},
         {schema_league.name, 'C', 36, 0},
         {schema_league.score, 'N', 10, 0},
         {schema_league.date, 'N', 8, 0},
         {schema_league.count, 'C', 20, 0},
         {schema_league.sysop, 'C', 36, 0},
         {schema_league.place, 'C', 36, 0}},
        {{schema_league.score, "L_SCORE", 1}}};
    return league;
}
