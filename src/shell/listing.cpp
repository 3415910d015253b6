// What the standings and the high-scorer list draw alike: the boxed page, a row of name, points
// and date, and the end of a page with its question.
#include "door/door.h"
#include "share/share.h"
#include "shell/shell.h"
#include "tables/tables.h"

void listing_frame(void)
{
    colormitem(5);
    clearscreen(1);
    dk_draw_box(15, 1, 64, 22);
    colormitem(14);
}

void listing_row(int16_t row, const char* name, long points, int month, int day, int year)
{
    dk_set_cursor(row, 18);
    wql_show_text(name);
    dk_set_cursor(row, 35);
    dk_printf("%10ld", points);
    dk_set_cursor(row, 50);
    dk_printf("%2d/%2d/%4d", month, day, year);
}

int16_t listing_more(tb_table* table)
{
    return page_more(tb_eof(table));
}
