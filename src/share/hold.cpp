// One player on one node: the door holds the record it plays through the table engine (the hold
// ends with the door's process), so that a second node entering as the same player is turned
// away instead of both writing the record and the last writer's score winning. A lock that no
// door made (another account's read lock, a program's lock over the range) is never taken for a
// player: it is named in the sysop's log, and the caller told the trail cannot be entered now.
#include "share/share.h"

#include <cstdio>

#include "door/door.h"
#include "sys/sys.h"
#include "tables/tables.h"

namespace {

// Doors hold the gate for a look and a lock (or a sign-up's seek and append): milliseconds.
constexpr int kGateWaitMs = 3000;

}  // namespace

void wql_log_blocker(const char* what, const tb_holder& who)
{
    char by[100];
    if (who.pid > 0)
        std::snprintf(by, sizeof by, "a %s lock of process %ld", who.write ? "write" : "read",
                      who.pid);
    else
        std::snprintf(by, sizeof by, "a %s lock of another open file (the system does not name "
                      "its process)", who.write ? "write" : "read");
    sys_log(SYS_LOG_WARNING,
            "players.dbf: %s for %s on node %d was given up: the way is held by "
            "%s; the caller was sent back",
            what, dk_control.user_name, int(dk_control.dk_node), by);
}

int16_t wql_hold_player(long recno, int16_t node, int16_t* holder)
{
    *holder = -1;
    if (game.tables.dbf_players == nullptr || recno < 1)
        return 1;
    tb_holder who{};
    const int rc =
        tb_hold_record(game.tables.dbf_players, recno, node < 0 ? 0 : node, kGateWaitMs, &who);
    if (rc == TB_HOLD_TAKEN)
        return 1;
    if (rc == TB_HOLD_BUSY) {
        *holder = static_cast<int16_t>(who.node);
        return 0;
    }
    wql_log_blocker("holding the player", who);
    return -1;
}

int wql_gate_players(void)
{
    tb_holder who{};
    if (tb_gate(game.tables.dbf_players, kGateWaitMs, &who) == 0)
        return 1;
    wql_log_blocker("signing up", who);
    return 0;
}
