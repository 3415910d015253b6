// Phrase play: the key loop of the play screen and the rules of a phrase (a point for every
// position a letter reveals, a miss for a letter not there, the bonus for a solved phrase) and
// what follows a solved or lost phrase.
#include <cstdint>

#include "door/door.h"
#include "share/share.h"
#include "shell/shell.h"
#include "tables/tables.h"

void playgame(void)
{
    tb_error_clear();
    tb_ncpy(play.phrase.alpha_uc, " ABCDEFGHIJKLMNOPQRSTUVWXYZ", sizeof play.phrase.alpha_uc);
    bottommenu();
    getphrase();
    phraseinit();
    printphrase();
    printalpha();
    while (play.quitgame == 0) {
        printcash();
        dk_clear_keybuffer();
        dk_set_cursor(20, 78);
        const unsigned char command = dk_get_key(1);
        switch (command) {
        case '1':
            scores(SCORES_BY_ALIAS);
            break;
        case '2':
            hiscorers();
            break;
        case '3':
            help();
            redraw();
            break;
        case '4':
            redraw();
            break;
        case '6':
            if (wql_league_on()) {
                char alias[37];
                fld_ncpy(game.tables.p_alias, alias, sizeof alias);
                wql_league_scores(alias);
                if (play.quitgame != 1)
                    redraw();
            }
            break;
        case '5':
            play.quitgame = 1;
            dk_exit(DK_EXIT_GAME, 0);
        case '}':
            if (game.caller.insider == 2)
                scores(SCORES_BY_NAME);
            break;
        default:
            if ((command >= 'A' && command <= 'Z') || (command >= 'a' && command <= 'z'))
                updatephrase(command);
            break;
        }
        printphrase();
    }
}

// The alphabet line's column of letter k, or 0 for a variant that draws no alphabet line.
static int16_t letter_col(int k)
{
    const wql_variant& v = wql_variant_of(game.variant);
    return v.alpha_step == 0 ? 0 : static_cast<int16_t>(v.alpha_step * k + v.alpha_offset);
}

// The end of the day's phrases: the variant's closing words, the listing and the exit.
static void day_over(void)
{
    const wql_variant& v = wql_variant_of(game.variant);
    if (v.day_over_file != nullptr) {
        dk_control.dk_page_pausing = 0;
        dk_set_cursor(1, 1);
        dk_send_file(v.day_over_file);
    }
    clearset(21, 1);
    if (v.day_over_line != nullptr)
        dk_printf("%s", v.day_over_line);
    anykey();
    play.quitgame = 1;
    scores(SCORES_BY_ALIAS);
    dk_exit(DK_EXIT_GAME, 0);
}

void updatephrase(int16_t letter)
{
    const int revealed = wql_try_letter(play.phrase, letter);
    if (revealed < 0)
        return;
    const int upper = (letter >= 'a' && letter <= 'z') ? letter - 'a' + 'A' : letter;
    const int k = upper - 'A' + 1;
    const int got_it = revealed > 0;
    // A point for every position the letter revealed.
    if (got_it)
        caller_add_points(revealed);

    // The points reach the file before the caller sees them: a door killed by its BBS when the
    // line drops runs no exit, and must not lose what the screen showed.
    if (got_it)
        flushplayer();

    const int16_t col = letter_col(k);
    dk_set_cursor(19, col > 0 ? col : 4);
    dk_printf("`gy`%c", upper);

    if (got_it == 0) {
        scoremiss();
        if (play.phrase.wql_misses == 0) {
            const wql_variant& v = wql_variant_of(game.variant);
            clearset(20, 1);
            const int16_t left = fld_int(game.tables.p_tries);
            if ((left == 1 || left == 3) && v.lost_odd_line != nullptr)
                dk_printf("%s", v.lost_odd_line);
            else if ((left == 2 || left == 4) && v.lost_even_line != nullptr)
                dk_printf("%s", v.lost_even_line);
            dk_set_cursor(22, 1);
            wql_show_phrase_text(11, 1);
        }
    }

    // A count of phrases left below 0 (a record edited by hand) is treated as none left: play
    // must not go on past a solved or lost phrase, where every further key would pay a bonus.
    const int16_t tries = fld_int(game.tables.p_tries);
    if (tries > 0 && checkwin() == 1) {
        tryagain();
        return;
    }
    if (play.phrase.wql_misses <= 0 && tries > 0) {
        tryagain();
        return;
    }
    if (play.phrase.wql_misses > 0 && checkwin() == 0)
        return;
    day_over();
}

int16_t checkwin(void)
{
    if (!wql_phrase_solved(play.phrase))
        return 0;
    printphrase();
    clearset(20, 1);
    const wql_variant& v = wql_variant_of(game.variant);
    if (v.solved_line != nullptr)
        dk_printf("%s", v.solved_line);
    caller_add_points(5);
    flushplayer();
    // The points line shows the bonus while the question after the phrase is asked.
    printcash();
    return 1;
}

void tryagain(void)
{
    if (fld_int(game.tables.p_tries) <= 0)
        return;
    clearset(21, 1);
    dk_printf("`b r`Would you like to try another one?");
    if (yesorno(21, 45) == 1) {
        clearset(20, 1);
        clearset(21, 1);
        getphrase();
        phraseinit();
        printalpha();
        return;
    }
    play.quitgame = 1;
    scores(SCORES_BY_ALIAS);
    dk_exit(DK_EXIT_GAME, 0);
}
