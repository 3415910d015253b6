// The game's tables as they are on disk: each table's base name, its fields (name, type, width,
// decimals) in record order and its tags, and the names the code reaches them by.
//
// It is the game's schema, so it cannot live in the table engine, which knows nothing of the game;
// it sits just above the engine, below every layer that makes or reads the game's tables (the
// standings pages, the league, the game, the table tool and the benches), so that each of them
// spells a table the one way written here.
#pragma once

#include <vector>

#include "tables/admin.h"

// One of the game's tables: its base name and the fields and tags it is created with.
struct schema_table {
    const char* name;
    std::vector<tb_field_def> fields;
    std::vector<tb_tag_def> tags;
};

// The names of each table, its fields and its tags (a tag is named as the field it orders by).
struct schema_phrase_names {
    const char* table = "phrase";
    const char* number = "ph_number";   // the phrase's number, from 1; its tag
    const char* phrase = "ph_phrase";
    const char* category = "ph_cat";
};
struct schema_players_names {
    const char* table = "players";
    const char* name = "p_name";     // tag: the plain value, sought exactly as typed
    const char* alias = "p_alias";   // tag, as p_name
    const char* number = "p_number";
    const char* score = "p_score";   // tag, highest first
    const char* tries = "p_tries";
    const char* year = "p_year";   // the last play
    const char* month = "p_month";
    const char* day = "p_day";
    const char* node = "p_node";
    const char* category = "p_cat1";
};
struct schema_hiscore_names {
    const char* table = "hiscore";
    const char* alias = "d_alias";
    const char* day = "d_day";   // the date of the play
    const char* month = "d_month";
    const char* year = "d_year";
    const char* score = "d_score";   // tag, highest first
};
struct schema_talk_names {
    const char* table = "talk";
    const char* number = "t_number";   // the message's number; its tag
    const char* text = "t_talk";
};
struct schema_maint_names {
    const char* table = "maint";
    const char* year = "m_year";   // the game's start date (m_day 0: not started)
    const char* month = "m_month";
    const char* day = "m_day";
    const char* last_number = "m_flag10a";   // the last player number issued
};

// The league's table: boards, their players, the season and its champions, one kind a letter.
struct schema_league_names {
    const char* table = "league";
    const char* kind = "l_kind";     // "B" a board, "P" a player, "S" the season, "C" a champion,
                                     // "Z" one of this board's players at the season's start
    const char* addr = "l_addr";     // the board's address
    const char* name = "l_name";     // the board's name, or the player's alias
    const char* score = "l_score";   // points (a board: its players); tag, highest first
    const char* date = "l_date";     // CCYYMMDD: the board last heard from, the player's last play
    const char* count = "l_count";   // a board's newest count, the season's number, a rank
    const char* sysop = "l_sysop";   // a board's sysop; a champion's board's name
    const char* place = "l_place";   // a board's location
};

inline constexpr schema_phrase_names schema_phrase;
inline constexpr schema_players_names schema_players;
inline constexpr schema_hiscore_names schema_hiscore;
inline constexpr schema_talk_names schema_talk;
inline constexpr schema_maint_names schema_maint;
inline constexpr schema_league_names schema_league;

// The game's five tables in the order they are made: phrase, players, hiscore, talk, maint.
const std::vector<schema_table>& schema_game_tables();
// One of them by its base name (ASCII case ignored), nullptr when the game has no such table.
const schema_table* schema_find(const char* name);
// The league's table, made by the first league run (not one of the five the tool creates).
const schema_table& schema_league_table();
