// The caller's score and phrases left: the one place that changes the players record's p_score
// and p_tries, with one set of bounds, and what the visit keeps of how it began.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "share/share.h"
#include "tables/tables.h"

int32_t wql_add_sat(int32_t value, int32_t add)
{
    const int64_t sum = static_cast<int64_t>(value) + add;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

void caller_add_points(int32_t points)
{
    fld_assign_long(game.tables.p_score, wql_add_sat(fld_long(game.tables.p_score), points));
}

void caller_clear_points(void)
{
    fld_assign_long(game.tables.p_score, 0);
}

void caller_use_phrase(void)
{
    const int32_t left = wql_add_sat(fld_int(game.tables.p_tries), -1);
    fld_assign_int(game.tables.p_tries, static_cast<int16_t>(std::max(left, int32_t{INT16_MIN})));
}

void caller_refill_day(int16_t allowance)
{
    if (allowance >= 0)
        fld_assign_int(game.tables.p_tries, allowance);
}

void caller_visit_begun(void)
{
    game.caller.begun = true;
    game.caller.points_at_start = fld_long(game.tables.p_score);
    game.caller.phrases_at_start = fld_int(game.tables.p_tries);
}
