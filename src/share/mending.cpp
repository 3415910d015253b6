// A game whose tables need mending before they can be written: a record count past the end of
// the players or maint table (appends a power loss took part way) would refuse the first write
// of every visit. The caller is told the game is being mended and goes back to the BBS; the
// sysop's log says which table, and that the maintenance run (or a reindex) mends it.
#include "share/share.h"

#include <cstdio>

#include "door/door.h"
#include "tables/tables.h"
#include "schema/schema.h"

// The maint table is opened only for a moment in a visit (and by the maintenance run before it
// opens it to itself); it is looked at in the same way.
bool wql_maint_needs_mend(void)
{
    // A maint table that cannot be opened is reported once, by its own open later, which stops
    // the program with the reason: this look says nothing.
    tb_table* m = nullptr;
    {
        const tb_report_scope quiet(nullptr);
        m = tb_open_with(schema_maint.table, game.open_options);
    }
    if (m == nullptr) {
        tb_error_clear();
        return false;
    }
    const bool needs = tb_needs_mend(m) != 0;
    tb_close(m);
    return needs;
}

void wql_refuse_while_mending(void)
{
    const char* table = nullptr;
    if (game.tables.dbf_players != nullptr && tb_needs_mend(game.tables.dbf_players))
        table = schema_players.table;
    else if (wql_maint_needs_mend())
        table = schema_maint.table;
    if (table == nullptr)
        return;
    char line[200];
    std::snprintf(line, sizeof line,
                  "%s: its record count reaches past the end of the file; nothing can be written to "
                  "it until the maintenance run (tumbleweed maint) or tumbleweed-tables reindex "
                  "mends it. The caller was sent back.",
                  table);
    dk_console_log(line);
    dk_control.dk_before_exit = nullptr;
    clearscreen(1);
    clearset(12, 5);
    dk_printf("`b y`The trail is being mended. Please come back a little later.");
    anykey();
    dk_exit(DK_EXIT_GAME, 0);
}
