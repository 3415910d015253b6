// The high scorers at resets: their table opened and closed, and the leader recorded when the
// game is reset.
#include "share/share.h"

#include "tables/tables.h"
#include "schema/schema.h"

void openhiscore(void)
{
    wql_open_table(&dbf_hiscore, schema_hiscore.table,
                   {{&d_alias, schema_hiscore.alias},
                    {&d_day, schema_hiscore.day},
                    {&d_month, schema_hiscore.month},
                    {&d_year, schema_hiscore.year},
                    {&d_score, schema_hiscore.score}},
                   {{&tag_d_score, schema_hiscore.score}}, &tag_d_score);
}

void closehiscore(void)
{
    if (dbf_hiscore != nullptr)
        tb_close(dbf_hiscore);
    dbf_hiscore = nullptr;
    d_alias = d_day = d_month = d_year = d_score = nullptr;
    tag_d_score = nullptr;
}

// The players table's current record is the leader. The date kept is the day the leader last
// played, not the day of the reset.
void make_hiscorer(void)
{
    openhiscore();
    char alias[13];
    fld_ncpy(p_alias, alias, sizeof alias);
    tb_append_start(dbf_hiscore);
    tb_blank(dbf_hiscore);
    fld_assign(d_alias, alias);
    fld_assign_int(d_day, fld_int(p_day));
    fld_assign_int(d_year, fld_int(p_year));
    fld_assign_int(d_month, fld_int(p_month));
    fld_assign_long(d_score, fld_long(p_score));
    tb_append(dbf_hiscore);
    tb_flush(dbf_hiscore);
    tb_unlock(dbf_hiscore);
    closehiscore();
}
