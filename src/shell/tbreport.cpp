// The table engine's error report for the door: in syslog and on the local console, or on
// stderr when that is not the caller's line (as it is on some BBS packages), with a bounded
// wait for the sysop's key.
#include "door/door.h"
#include "shell/shell.h"

void wql_table_report(const char* message)
{
    dk_sysop_message(message);
    // Only a real sysop keyboard is waited on, and only for a while: a door on a node with no
    // one at the console must still end and hand the line back.
    if (dk_local_keyboard())
        dk_local_wait_key(30);
}
