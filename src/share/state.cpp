// The game's shared state: the variant id and the handles of the five tables, their fields and
// tags, one instance each for the whole run.
#include "share/share.h"

// gamenum: the game variant id (5 in this build), 0 until whgame sets it at start-up.
int16_t gamenum = 0;

tb_open_options wql_table_options;

tb_table *dbf_phrase, *dbf_players, *dbf_hiscore, *dbf_talk, *dbf_maint;
tb_field *ph_phrase, *ph_number, *ph_cat;
tb_field *p_name, *p_alias, *p_number, *p_score, *p_tries, *p_year, *p_month, *p_day, *p_node,
         *p_cat1;
tb_field *d_alias, *d_day, *d_month, *d_year, *d_score;
tb_field *t_number, *t_talk;
tb_field *m_year, *m_month, *m_day, *m_number;
tb_tag   *tag_ph_number, *tag_p_name, *tag_p_alias, *tag_p_score, *tag_d_score, *tag_t_number;
