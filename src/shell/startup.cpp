// The visit's opening: the caller's record found or made with the day's phrases granted, and the
// title screen of the build's variant with the date the game was started.
#include "door/door.h"
#include "share/share.h"
#include "shell/shell.h"

void startup_screen(void)
{
    colormitem(14);
    colorback(0);
    lookupplayer();
}

void middlescreen(void)
{
    const wql_variant& v = wql_variant_of(game.variant);
    clearscreen(1);
    dk_control.dk_page_pausing = 0;
    if (v.title_file != nullptr)
        dk_send_file(v.title_file);
    colorback(0);
    colormitem(10);
    if (v.title_row > 0 && v.title_line != nullptr) {
        dk_set_cursor(v.title_row, v.title_col);
        dk_printf("%s", v.title_line);
    }
    talk2(15, 13, 19);
    if (v.credit_row > 0 && v.credit_line != nullptr) {
        dk_set_cursor(v.credit_row, v.credit_col);
        dk_printf("%s", v.credit_line);
    }
    show_game_date_line();
    anykey();
}
