// The shell's program-wide state: one instance of each, for the whole run.
#include "shell/shell.h"

int16_t localmode = 0;
int16_t editmode = 0;
int16_t gamenum = 0;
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

tb_table *dbf_phrase, *dbf_players, *dbf_hiscore, *dbf_talk, *dbf_maint;
tb_field *ph_phrase, *ph_number, *ph_cat;
tb_field *p_name, *p_alias, *p_number, *p_score, *p_tries, *p_year, *p_month, *p_day, *p_node,
         *p_cat1;
tb_field *d_alias, *d_day, *d_month, *d_year, *d_score;
tb_field *t_number, *t_talk;
tb_field *m_year, *m_month, *m_day, *m_number;
tb_tag   *tag_ph_number, *tag_p_name, *tag_p_alias, *tag_p_score, *tag_d_score, *tag_t_number;
