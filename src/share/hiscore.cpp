// The high scorers at resets: their table opened and closed, and the leader recorded when the
// game is reset.
#include "share/share.h"

#include "tables/tables.h"
#include "schema/schema.h"

void openhiscore(void)
{
    wql_open_table(&game.tables.dbf_hiscore, schema_hiscore.table,
                   {{&game.tables.d_alias, schema_hiscore.alias},
                    {&game.tables.d_day, schema_hiscore.day},
                    {&game.tables.d_month, schema_hiscore.month},
                    {&game.tables.d_year, schema_hiscore.year},
                    {&game.tables.d_score, schema_hiscore.score}},
                   {{&game.tables.tag_d_score, schema_hiscore.score}}, &game.tables.tag_d_score);
}

void closehiscore(void)
{
    if (game.tables.dbf_hiscore != nullptr)
        tb_close(game.tables.dbf_hiscore);
    game.tables.dbf_hiscore = nullptr;
    game.tables.d_alias = game.tables.d_day = game.tables.d_month = game.tables.d_year =
        game.tables.d_score = nullptr;
    game.tables.tag_d_score = nullptr;
}

// The players table's current record is the leader. The date kept is the day the leader last
// played, not the day of the reset.
void make_hiscorer(void)
{
    openhiscore();
    char alias[13];
    fld_ncpy(game.tables.p_alias, alias, sizeof alias);
    tb_append_start(game.tables.dbf_hiscore);
    tb_blank(game.tables.dbf_hiscore);
    fld_assign(game.tables.d_alias, alias);
    fld_assign_int(game.tables.d_day, fld_int(game.tables.p_day));
    fld_assign_int(game.tables.d_year, fld_int(game.tables.p_year));
    fld_assign_int(game.tables.d_month, fld_int(game.tables.p_month));
    fld_assign_long(game.tables.d_score, fld_long(game.tables.p_score));
    tb_append(game.tables.dbf_hiscore);
    tb_flush(game.tables.dbf_hiscore);
    tb_unlock(game.tables.dbf_hiscore);
    closehiscore();
}
