// The play screen: the variant's art with its title and menu, the four panels, the alphabet line
// and the phrase line, the full repaint after a listing, and the help text.
#include <cstdlib>
#include <ctime>

#include "door/door.h"
#include "share/share.h"
#include "shell/shell.h"
#include "tables/tables.h"

void bottommenu(void)
{
    const wql_variant& v = wql_variant_of(game.variant);
    clearscreen(1);
    dk_control.dk_page_pausing = 0;
    colorback(0);

    int files = 0;
    while (files < 3 && v.play_files[files] != nullptr)
        ++files;
    if (files > 1) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        dk_send_file(v.play_files[randnum(static_cast<int16_t>(files)) - 1]);
    } else if (files == 1) {
        dk_send_file(v.play_files[0]);
    }

    if (v.play_title_row > 0) {
        dk_set_cursor(v.play_title_row, play.layout.wql_col);
        dk_printf("%s", v.play_title);
    }
    // The last three lines rely on the yellow left by the line before them, so the five are
    // always drawn together and in this order.
    static const char* const menu[5] = {
        "`b y`(`b c`1`b y`) Scores",
        "`b y`(`b c`2`b y`) Hi Reset Scores",
        "(`b c`3`b y`) Instructions",
        "(`b c`4`b y`) Redraw",
        "(`b c`5`b y`) Quit Back to BBS",
    };
    for (int i = 0; i < 5; ++i) {
        dk_set_cursor(v.menu_row + i, play.layout.wql_col);
        dk_printf("%s", menu[i]);
    }
    if (wql_league_on()) {
        dk_set_cursor(v.menu_row + 5, play.layout.wql_col);
        dk_printf("`b y`(`b c`6`b y`) League Scores");
    }
}

void printscore(void)
{
    clearset(10, play.layout.wql_col1);
    dk_printf("`b c`Number:  `b g` %8ld", static_cast<long>(fld_long(game.tables.p_cat1)));
    clearset(12, play.layout.wql_col1);
    dk_printf("`b c`Phrases  left:`b g` %3d", fld_int(game.tables.p_tries));
    scoremiss();
}

// printcash: the points line (row 11 of the score panel) from the caller's p_score.
void printcash(void)
{
    const wql_variant& v = wql_variant_of(game.variant);
    clearset(11, play.layout.wql_col1);
    if (v.points_line != nullptr)
        dk_printf(v.points_line, static_cast<long>(fld_long(game.tables.p_score)));
}

void scoremiss(void)
{
    clearset(13, play.layout.wql_col1);
    dk_printf("`b c`Misses Allowed: `b g` %1d", play.phrase.wql_misses);
}

void printalpha(void)
{
    const wql_variant& v = wql_variant_of(game.variant);
    if (v.alpha_step == 0)
        return;
    if (v.alpha_clear_col > 0)
        clearset(19, v.alpha_clear_col);
    else
        dk_set_cursor(19, v.alpha_step + v.alpha_offset);
    for (int k = 1; k <= 26; ++k) {
        const char* form = play.phrase.alpha_num[k] == 1 ? (v.alpha_blank ? "`gy`%c " : "`gy`%c")
                                             : (v.alpha_blank ? "`b c`%c " : "`b c`%c");
        dk_printf(form, play.phrase.alpha_uc[k]);
    }
}

// Phrase characters are sent as bytes, not through the markup, so that a backquote or an "@"
// in a phrase shows as typed; a control byte would move the caller's cursor and is shown as a
// blank.
void wql_show_phrase_text(int attrib, int reveal_all)
{
    unsigned char line[80];
    int n = 0;
    for (int i = 1; i <= play.phrase.maxcount && n < 79; ++i) {
        unsigned char c = static_cast<unsigned char>(play.phrase.sayphrase[i - 1]);
        if (!reveal_all && play.phrase.phrase_num[i] != 1)
            c = '_';
        else if (c < 32 || c == 127)
            c = ' ';
        line[n++] = c;
    }
    dk_set_attrib(attrib);
    if (n > 0)
        dk_disp(reinterpret_cast<const char*>(line), static_cast<size_t>(n), 1);
}

void printphrase(void)
{
    clearset(22, 1);
    wql_show_phrase_text(15, 0);
}

void redraw(void)
{
    // The sysop's terminal may no longer show what the renderer believes (a resized window).
    dk_local_repaint();
    clearscreen(1);
    if (play.editmode == 1) {
        editmenu();
        return;
    }
    bottommenu();
    printalpha();
    if (wql_variant_of(game.variant).shows_category)
        category();
    printscore();
}

void help(void)
{
    clearscreen(1);
    dk_control.dk_page_pausing = 1;
    colormitem(15);
    dk_send_file("P_HELP.TXT");
    // A text that reached the screen's last rows has scrolled: its last line is just above the
    // cursor, and the prompt row would cover one of its lines. The prompt goes under the text.
    int row = 0, col = 0;
    dk_cursor_at(&row, &col);
    if (row <= 23) {
        anykey();
        return;
    }
    colormitem(15);
    if (col != 1)
        dk_printf("\r\n");
    dk_printf("Any Key...");
    dk_get_key(1);
}
