// The list of the high scorers at resets that callers open from the play menu, sixteen leaders to
// a page in the order of the "d_score" tag.
#include <cstdio>

#include "door/door.h"
#include "share/share.h"
#include "shell/shell.h"
#include "tables/tables.h"

// hiscorers: the high scorers at resets, sixteen to a page, then the play screen again.
void hiscorers(void)
{
    openhiscore();
    if (tb_eof(game.tables.dbf_hiscore)) {
        dk_set_cursor(19, 60);
        dk_printf("`b f r`NONE YET!");
        anykey();
        dk_set_cursor(19, 60);
        dk_printf("          ");
        closehiscore();
        return;
    }

    for (;;) {
        listing_frame();
        dk_set_cursor(2, 28);
        dk_printf("High Scorers at Resets");
        dk_set_cursor(4, 18);
        dk_printf("Player:");
        dk_set_cursor(4, 35);
        dk_printf("High Score:");
        dk_set_cursor(4, 50);
        dk_printf("Date of Play:");

        colormitem(15);
        for (int16_t row = 5; row <= 20 && !tb_eof(game.tables.dbf_hiscore); ++row) {
            char alias[13];
            fld_ncpy(game.tables.d_alias, alias, sizeof alias);
            listing_row(row, alias, fld_long(game.tables.d_score), fld_int(game.tables.d_month),
                        fld_int(game.tables.d_day), fld_int(game.tables.d_year));
            tb_skip(game.tables.dbf_hiscore, 1);
        }
        if (!listing_more(game.tables.dbf_hiscore))
            break;
    }
    closehiscore();
    redraw();
}
