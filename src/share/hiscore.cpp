// The high scorers at resets: their table opened and closed, and the leader recorded when the
// game is reset.
#include "share/share.h"

#include "tables/tables.h"
#include "schema/schema.h"

void openhiscore(void)
{
    wql_open_table(&wql_tables.dbf_hiscore, schema_hiscore.table,
                   {{&wql_tables.d_alias, schema_hiscore.alias},
                    {&wql_tables.d_day, schema_hiscore.day},
                    {&wql_tables.d_month, schema_hiscore.month},
                    {&wql_tables.d_year, schema_hiscore.year},
                    {&wql_tables.d_score, schema_hiscore.score}},
                   {{&wql_tables.tag_d_score, schema_hiscore.score}}, &wql_tables.tag_d_score);
}

void closehiscore(void)
{
    if (wql_tables.dbf_hiscore != nullptr)
        tb_close(wql_tables.dbf_hiscore);
    wql_tables.dbf_hiscore = nullptr;
    wql_tables.d_alias = wql_tables.d_day = wql_tables.d_month = wql_tables.d_year = wql_tables.d_score = nullptr;
    wql_tables.tag_d_score = nullptr;
}

// The players table's current record is the leader. The date kept is the day the leader last
// played, not the day of the reset.
void make_hiscorer(void)
{
    openhiscore();
    char alias[13];
    fld_ncpy(wql_tables.p_alias, alias, sizeof alias);
    tb_append_start(wql_tables.dbf_hiscore);
    tb_blank(wql_tables.dbf_hiscore);
    fld_assign(wql_tables.d_alias, alias);
    fld_assign_int(wql_tables.d_day, fld_int(wql_tables.p_day));
    fld_assign_int(wql_tables.d_year, fld_int(wql_tables.p_year));
    fld_assign_int(wql_tables.d_month, fld_int(wql_tables.p_month));
    fld_assign_long(wql_tables.d_score, fld_long(wql_tables.p_score));
    tb_append(wql_tables.dbf_hiscore);
    tb_flush(wql_tables.dbf_hiscore);
    tb_unlock(wql_tables.dbf_hiscore);
    closehiscore();
}
