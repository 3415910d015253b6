// Drawing the caller's next phrase: the phrase table opened for each draw and checked to be this
// variant's, the caller's running order with its wrap-around, and the state a phrase starts with.
#include <cstring>

#include "door/door.h"
#include "share/share.h"
#include "shell/shell.h"
#include "tables/tables.h"
#include "schema/schema.h"

void openphrase(void)
{
    wql_open_table(&game.tables.dbf_phrase, schema_phrase.table,
                   {{&game.tables.ph_phrase, schema_phrase.phrase},
                    {&game.tables.ph_number, schema_phrase.number},
                    {&game.tables.ph_cat, schema_phrase.category}},
                   {{&game.tables.tag_ph_number, schema_phrase.number}},
                   &game.tables.tag_ph_number);
    // The first record in number order carries the variant id of the game the table belongs to;
    // an empty table reads as category 0 and fails the same way.
    if (fld_int(game.tables.ph_cat) == game.variant)
        return;
    colorback(8);
    clearscreen(1);
    clearset(14, 1);
    dk_printf("`b r`WARNING WARNING WARNING!!!! `b y`This DATABASE has been corrupted.");
    clearset(16, 1);
    dk_printf("`b g`WILL CEASE PROGRAM. `b w`Please have sysop reload program from original "
              "archive.");
    anykey();
    dk_exit(DK_EXIT_GAME, 0);
}

void closephrase(void)
{
    if (game.tables.dbf_phrase == nullptr)
        return;
    tb_flush(game.tables.dbf_phrase);
    tb_unlock(game.tables.dbf_phrase);
    tb_close(game.tables.dbf_phrase);
    game.tables.dbf_phrase = nullptr;
    game.tables.ph_phrase = game.tables.ph_number = game.tables.ph_cat = nullptr;
    game.tables.tag_ph_number = nullptr;
}

void getphrase(void)
{
    openphrase();
    int32_t next = wql_add_sat(fld_long(game.tables.p_cat1), 1);
    fld_assign_long(game.tables.p_cat1, next);
    // The sequence starts again at the first record at the first number that is missing,
    // whatever numbers follow it.
    if (tb_seek_long(game.tables.dbf_phrase, next) != 0) {
        fld_assign_long(game.tables.p_cat1, 1);
        tb_error_clear();
        tb_top(game.tables.dbf_phrase);
    }
    caller_use_phrase();
    play.phrase.wql_cat = fld_int(game.tables.ph_cat);
    fld_ncpy(game.tables.ph_phrase, play.phrase.sayphrase, sizeof play.phrase.sayphrase);
    tb_trim(play.phrase.sayphrase);
    play.phrase.maxcount = static_cast<int16_t>(std::strlen(play.phrase.sayphrase));
    play.phrase.wql_misses =
        wql_misses_for(game.variant, play.phrase.maxcount, play.phrase.wql_misses);
    closephrase();
    flushplayer();   // the phrase taken and its number, before the caller plays it
    printscore();
}

static int is_letter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void phraseinit(void)
{
    for (int i = 1; i <= play.phrase.maxcount; ++i)
        play.phrase.phrase_num[i] = is_letter(static_cast<unsigned char>(play.phrase.sayphrase[i - 1])) ? 0 : 1;
    for (int k = 0; k <= 27; ++k)
        play.phrase.alpha_num[k] = 0;
    if (wql_variant_of(game.variant).shows_category)
        category();
}

void category(void)
{
    static const char* const names[23] = {
        "", "Phones", "You're hooked if:", "Food", "Music", "Rednecks", "Politically Correct",
        "Cows", "Math", "Government", "Computers", "Dogs", "How to Annoy:", "Funny Stuff",
        "Barney", "Hockey", "Age", "Fire", "Cats", "Taglines", "More Food", "Pooh", "Humorous",
    };
    clearset(16, 59);
    colormitem(14);
    dk_printf("Category:");
    colormitem(3);
    clearset(17, 59);
    if (play.phrase.wql_cat >= 1 && play.phrase.wql_cat <= 22)
        dk_printf("%s", names[play.phrase.wql_cat]);
}
