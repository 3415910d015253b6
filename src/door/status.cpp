// The local status line on rows 24 and 25: who is on, where from, the node, the time left and
// the sysop's keys. Style 8 ("none") hides it and gives the output all 25 rows.
#include <cstdio>
#include <string>

#include "door/door.h"
#include "door/kit.h"

static int personalities = 0;

void dk_console_redraw(void);   // console.cpp

void dk_personalities(void)
{
    // Every personality draws the same status line and uses the same keys on this console; the
    // configured name is kept in dk_kit.cfg.personality.
    personalities = 1;
}

void dk_set_statusline(int style)
{
    dk_ensure_started();
    dk_kit.status_style = style;
    dk_console_redraw();
}

// Two rows of 80 characters, as one 160-character text.
void dk_status_compose(std::string* text)
{
    char row1[200], row2[200];
    snprintf(row1, sizeof row1, " %-35.35s  %-25.25s  Node %-5d      ", dk_control.user_name,
             dk_kit.drop.user_location, int(dk_control.dk_node));
    snprintf(row2, sizeof row2,
             " Time left %4d min %-9s  Alt-H hang up  Alt-L lock out  Alt-D drop  Alt-K keys",
             int(dk_control.user_timelimit), dk_kit.caller_keyboard_off ? "(kbd off)" : "");
    std::string a(row1), b(row2);
    a.resize(80, ' ');
    b.resize(80, ' ');
    *text = a + b;
    // Names come from the drop file: a control byte there must not act on the local screen.
    for (char& ch : *text)
        if (static_cast<unsigned char>(ch) < 32)
            ch = ' ';
    (void)personalities;
}
