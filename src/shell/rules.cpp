// The rules of a phrase as plain functions over its state, with no screen and no table: what a
// letter reveals or costs, and when the phrase is solved. shell/play.cpp shows and scores them.
#include "shell/shell.h"

int wql_try_letter(wql_phrase_state& phrase, int letter)
{
    const int upper = (letter >= 'a' && letter <= 'z') ? letter - 'a' + 'A' : letter;
    if (upper < 'A' || upper > 'Z')
        return -1;
    const int k = upper - 'A' + 1;
    if (phrase.alpha_num[k] == 1)
        return -1;
    phrase.alpha_num[k] = 1;
    const int lower = upper - 'A' + 'a';
    int revealed = 0;
    for (int i = 1; i <= phrase.maxcount; ++i) {
        const int c = static_cast<unsigned char>(phrase.sayphrase[i - 1]);
        if (c == upper || c == lower) {
            phrase.phrase_num[i] = 1;
            ++revealed;
        }
    }
    if (revealed == 0)
        --phrase.wql_misses;
    return revealed;
}

bool wql_phrase_solved(const wql_phrase_state& phrase)
{
    for (int i = 1; i <= phrase.maxcount; ++i)
        if (phrase.phrase_num[i] == 0)
            return false;
    return true;
}
