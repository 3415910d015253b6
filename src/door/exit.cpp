// The exit path: every end of a visit runs here once, whether the game asks, the line is lost,
// time or inactivity run out, the sysop acts, or the program ends some other way while the kit
// runs (the end-of-program handler, errorlevel 6, keeping the status the program ends with).
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "door/door.h"
#include "door/kit.h"

int dk_exit_status = -1;
static int work_done = 0;   // the exit's steps ran to their end

// The terminals back as they were found: the caller's pty and the sysop's console.
static void release_terminals(void)
{
    dk_line_flush();
    if (dk_kit.current_line.close)
        dk_kit.current_line.close(dk_kit.current_line.self);
    dk_kit.current_line = dk_line{};
    dk_console_close();
}

// Steps 1 to 7 of the exit; the caller ends the program.
static void exit_work(int hangup)
{
    // 1. Minutes withheld by the maximum door time go back to the caller.
    dk_time_add(dk_kit.cfg.withheld_minutes);
    dk_kit.cfg.withheld_minutes = 0;

    // 2. The game's hook, once. It may still print: a live line carries its farewell, a dead
    // one drops it quietly, and the housekeeping does nothing from here on.
    if (void (*hook)(void) = dk_control.dk_before_exit) {
        dk_control.dk_before_exit = nullptr;
        hook();
    }

    // 3. The local window on a hang-up.
    if (hangup)
        dk_console_window("Terminating Call");

    // 4. Back to the directory the door started in, if "DoorDir" changed it.
    if (dk_kit.start_dir[0]) {
        [[maybe_unused]] int r = chdir(dk_kit.start_dir);
    }

    // 5. The caller's facts back into the drop file they came from (never in local mode).
    if (!dk_control.dk_force_local)
        dk_dropfile_write();

    // 6. Hang up and release the line (its terminal modes restored), once what was gathered
    // for the caller (the farewell among it) has gone out.
    dk_line_flush();
    // On a socket that means disconnecting the caller; on stdio the BBS hangs up once the door
    // has ended.
    if (hangup && dk_kit.current_line.name &&
        (strcmp(dk_kit.current_line.name, "socket") == 0 ||
         strcmp(dk_kit.current_line.name, "connect") == 0))
        dk_line_socket_hangup();
    // 7. The local console: attribute 7, cleared when asked, its terminal restored.
    release_terminals();
    work_done = 1;
}

void dk_exit(int errorlevel, int hangup)
{
    dk_ensure_started();
    if (dk_kit.exiting) {
        // Reached again from inside the exit (a hook that calls dk_exit): the first exit's work
        // cannot be finished from here; the terminals at least are left sane.
        release_terminals();
        _exit(errorlevel & 0xFF);
    }
    dk_kit.exiting = 1;
    dk_exit_status = errorlevel & 0xFF;
    exit_work(hangup);
    exit(errorlevel & 0xFF);
}

// The end-of-program handler: a return from main or a library's exit() while the kit runs.
static void at_program_end(void)
{
    if (dk_kit.exiting) {
        // exit() called from inside the exit path (a table error in the game's hook): the
        // remaining steps are lost, but no terminal is left in raw mode.
        if (!work_done)
            release_terminals();
        return;
    }
    dk_kit.exiting = 1;
    dk_exit_status = DK_EXIT_ABNORMAL;
    exit_work(0);
}

void dk_install_exit_handler(void)
{
    static int installed = 0;
    if (!installed) {
        installed = 1;
        atexit(at_program_end);
    }
}
