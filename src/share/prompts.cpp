// The prompt library every screen shares: yes/no and any-key prompts at a screen position, line
// and area clearing, the remembered colour pair, tick waits, random numbers and today's date.
// All output and every wait go through the door kit, so its housekeeping keeps running.
#include "share/share.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "door/door.h"
#include "tables/tables.h"

void wql_show_text(const char* text)
{
    // Sent as it is, past the colour markup, with control bytes as blanks: a stored name is
    // data, and a backquote or an escape in one must not act on the screens it is shown on.
    std::string shown = text ? text : "";
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 32 || c == 127)
            c = ' ';
    dk_disp_str(shown.c_str());
}

// clearset: row lrow cleared from column lcol to its end, the cursor left at (lrow, lcol).
void clearset(int16_t lrow, int16_t lcol)
{
    dk_set_cursor(lrow, lcol);
    dk_clr_line();
}

void clearscreen(int16_t startat)
{
    // Row 25 is the kit's status line and never ours; a start above row 1 is taken as row 1.
    if (startat < 1)
        startat = 1;
    for (int16_t row = startat; row <= 24; ++row) {
        dk_set_cursor(row, 1);
        dk_clr_line();
    }
}

void colormitem(int16_t foreground)
{
    dk_set_attrib(static_cast<uint8_t>(foreground + 16 * game.colours.background));
    game.colours.foreground = static_cast<uint8_t>(foreground);
}

void colorback(int16_t background)
{
    dk_set_attrib(static_cast<uint8_t>(game.colours.foreground + 16 * background));
    game.colours.background = static_cast<uint8_t>(background);
}

// yes: "Ready to continue?" at (con_row, con_col), waiting for Y or Enter; no answer returned.
void yes(int16_t con_row, int16_t con_col)
{
    clearset(con_row, con_col);
    dk_printf("`b g`Ready to continue? `b y`Y or Enter");
    dk_get_answer("Yy\n\r");
    clearset(con_row, con_col);
}

void anykey(void)
{
    colormitem(15);
    clearset(23, 1);
    dk_printf("Any Key...");
    dk_get_key(1);
    clearset(23, 1);
}

// yesorno: a Yes/No question taking only Y, N and Enter (Yes); 1 for Yes, 0 for No.
int16_t yesorno(int16_t con_row, int16_t con_col)
{
    clearset(con_row, con_col);
    dk_printf("`b g`(`b y`Y`b g`)es or (`b y`N`b g`)o? (or `b y`Enter`b g` for Yes)");
    char key = dk_get_answer("yYnN\n\r");
    clearset(con_row, con_col);
    return (key == 'N' || key == 'n') ? 0 : 1;
}

// yes_no: "Continue? (Y)/N" taking any key; 0 only for N, 1 for every other key.
int16_t yes_no(int16_t con_row, int16_t con_col)
{
    clearset(con_row, con_col);
    dk_printf("`b y`Continue? (`b g`Y`b y`)/N");
    unsigned char key = dk_get_key(1);
    clearset(con_row, con_col);
    return (key == 'N' || key == 'n') ? 0 : 1;
}

int16_t page_more(bool last_page)
{
    if (last_page) {
        dk_set_cursor(23, 1);
        dk_printf("`b w`Any Key...");
        dk_get_key(1);
        return 0;
    }
    return yes_no(23, 1);
}

uint32_t StartTimer(void)
{
    return dk_ticks();
}

// The tick counter runs from 0 at midnight, so a reading below the start means the day turned
// and the wait ends there. Between readings the kit blocks in poll() until about the tick the
// wait ends on (at most a second, so a midnight turn is noticed), running its housekeeping.
void WaitForTimerToElapse(uint32_t lnStartValue, uint32_t lnDuration)
{
    const uint64_t end = static_cast<uint64_t>(lnStartValue) + lnDuration;
    for (;;) {
        const uint32_t now = dk_ticks();
        if (now < lnStartValue || now > end)
            return;
        const uint64_t ticks_left = end + 1 - now;
        uint64_t ms = (ticks_left * 10000 + 181) / 182;
        if (ms > 1000)
            ms = 1000;
        dk_wait(static_cast<int>(ms));
    }
}

void pause(int16_t pauseamt)
{
    int16_t count = 0;
    do {
        uint32_t start = StartTimer();
        dk_printf(".");
        WaitForTimerToElapse(start, 1);
        ++count;
    } while (count <= pauseamt);
}

int16_t randnum(int16_t maxrand)
{
    if (maxrand < 1)
        return 1;
    int r = std::rand() % 32768;
    return static_cast<int16_t>(r % maxrand + 1);
}

void wql_refill_date(void)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    game.today.year = static_cast<int16_t>(local.tm_year + 1900);
    game.today.month = static_cast<uint8_t>(local.tm_mon + 1);
    game.today.day = static_cast<uint8_t>(local.tm_mday);
}

int16_t dayofweek(void)
{
    wql_refill_date();
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", game.today.year, game.today.month,
                  game.today.day);
    return static_cast<int16_t>(tb_dow(text));
}
