// The numbered message texts of the "talk" table: opening it once, and printing message N at a
// screen position in one of two layouts (cleared lines, overwritten lines).
#include "share/share.h"

#include "door/door.h"
#include "tables/tables.h"
#include "schema/schema.h"

namespace {
constexpr int kLineWidth = 95;   // characters of t_talk a line may use
constexpr int kMaxLines = 23;    // lines of one message that are shown
}

void opentalk(void)
{
    wql_open_table(
        &game.tables.dbf_talk, schema_talk.table,
        {{&game.tables.t_number, schema_talk.number}, {&game.tables.t_talk, schema_talk.text}},
        {{&game.tables.tag_t_number, schema_talk.number}}, &game.tables.tag_t_number);
}

// talker: message talknum's lines from (trow, tcol) down; whichtalk 1 clears each line first
// (talk), 2 writes over what is there (talk2).
void talker(int16_t talknum, int16_t trow, int16_t tcol, int16_t whichtalk)
{
    if (game.tables.dbf_talk == nullptr || game.tables.t_number == nullptr ||
        game.tables.t_talk == nullptr)
        return;
    if (whichtalk < 1 || whichtalk > 2)
        return;
    tb_select(game.tables.dbf_talk, game.tables.tag_t_number);
    if (tb_seek_long(game.tables.dbf_talk, talknum) != 0)
        return;

    int16_t row = trow;
    for (int line = 1; line <= kMaxLines; ++line) {
        char text[kLineWidth + 2];
        fld_ncpy(game.tables.t_talk, text, kLineWidth + 1);
        tb_trim(text);
        if (whichtalk == 1) {
            clearset(row, tcol);
            dk_printf("%s ", text);
        } else {
            dk_set_cursor(row, tcol);
            dk_printf("%s", text);
        }
        tb_skip(game.tables.dbf_talk, 1);
        ++row;
        if (tb_eof(game.tables.dbf_talk) || fld_int(game.tables.t_number) != talknum)
            break;
    }
}

// talk and talk2: message talknum in talker's layouts 1 and 2.
void talk(int16_t talknum, int16_t trow, int16_t tcol)  { talker(talknum, trow, tcol, 1); }
void talk2(int16_t talknum, int16_t trow, int16_t tcol) { talker(talknum, trow, tcol, 2); }
