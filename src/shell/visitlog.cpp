// The sysop's record of a visit: one line in the system log as it ends, with the node, the
// caller and the alias, the points before and after, the phrases played and how it ended.
#include <cstdio>
#include <cstring>
#include <string>

#include "door/door.h"
#include "share/share.h"
#include "shell/shell.h"
#include "tables/tables.h"

namespace {

const char* ending(int status)
{
    switch (status) {
    case DK_EXIT_GAME: return "the game's own end";
    case DK_EXIT_CARRIER: return "carrier lost";
    case DK_EXIT_HANGUP: return "sysop hang-up";
    case DK_EXIT_TIMEUP: return "time used up";
    case DK_EXIT_INACTIVE: return "inactivity";
    case DK_EXIT_DROP: return "sent back by the sysop";
    case DK_EXIT_ABNORMAL: return "ended another way";
    default: return "an error";
    }
}

std::string trimmed(tb_field* f)
{
    char text[64];
    fld_ncpy(f, text, sizeof text);
    tb_trim(text);
    return text;
}

}  // namespace

void wql_visit_log_end(void)
{
    const int status = dk_exit_status;
    std::string line = "visit ended on node " + std::to_string(dk_control.dk_node) + ": caller " +
                       dk_control.user_name;
    const wql_caller_state& visit = game.caller;
    if (visit.begun && game.tables.dbf_players != nullptr && !tb_eof(game.tables.dbf_players)) {
        const int played = visit.phrases_at_start - fld_int(game.tables.p_tries);
        line += ", alias " + trimmed(game.tables.p_alias) + ", points " +
                std::to_string(visit.points_at_start) + " -> " +
                std::to_string(fld_long(game.tables.p_score)) + ", phrases played " +
                std::to_string(played < 0 ? 0 : played);
    } else {
        line += ", before the game began";
    }
    line += std::string(", ") + ending(status) + " (status " + std::to_string(status) + ")";
    dk_log_notice(line.c_str());
}
