// The program's entry: reads the command line into the kit's control record and the game's state
// (the caller's node, how the game's opens take a table) before either does any work, then runs
// the maintenance run, the sysop editor or play.
// Every way out goes through the kit's exit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "door/door.h"
#include "share/share.h"
#include "shell/shell.h"
#include "tables/tables.h"

int main(int argc, char** argv)
{
    wql_options(&argc, argv);
    wqlcolors();
    // The check starts no visit: its report is for the sysop's terminal or a script.
    if (argc >= 2 && strcasecmp(argv[1], "check") == 0) {
        if (argc > 3) {
            std::fputs("tumbleweed: check takes at most the configuration file's name\n", stderr);
            return 64;
        }
        // An option is no configuration file's name: asked for help, the check says what it does.
        if (argc == 3 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
            std::fputs("usage: tumbleweed check [CONFIG]\n"
                       "Reads CONFIG (WQL.CFG in the current directory when none is given) as the door\n"
                       "reads it and lists every fault found, then the tables' state; ends 0 only when\n"
                       "nothing was found.\n", stdout);
            return 0;
        }
        if (argc == 3 && argv[2][0] == '-') {
            std::fprintf(stderr, "tumbleweed: check: unknown option %s\n", argv[2]);
            return 64;
        }
        tb_init();
        tb_set_report(nullptr);
        return wql_check_config(argc == 3 ? argv[2] : "WQL.CFG");
    }
    if (argc >= 3) {
        game.caller.node = static_cast<int16_t>(std::atoi(argv[2]));
        dk_control.dk_node = game.caller.node;
    } else {
        game.caller.node = 0;
    }
    // A mode word names no drop file: the kit then looks where a start without a path does.
    const bool mode_word = argc >= 2 && (strcasecmp(argv[1], "maint") == 0 || strcasecmp(argv[1], "sysop") == 0);
    if (argc >= 2 && !mode_word) {
        if (std::strlen(argv[1]) >= sizeof dk_control.info_path) {
            std::fputs("tumbleweed: the drop-file path is too long\n", stderr);
            return DK_EXIT_CRITICAL;
        }
        tb_ncpy(dk_control.info_path, argv[1], sizeof dk_control.info_path);
    }
    play.localmode = static_cast<int16_t>(argc);
    tb_ncpy(dk_control.dk_config_filename, argc == 4 ? argv[3] : "WQL.CFG",
            sizeof dk_control.dk_config_filename);
    dk_control.dk_config_file = option_config;
    dk_control.dk_config_extra = wql_config_extra;
    if (play.localmode == 1)
        dk_set_statusline(DK_STATUS_NONE);
    // The sysop editor is the sysop's, on the terminal it is started from: no drop file and no
    // caller, the door user the sysop (SysopName in the configuration).
    if (argc >= 2 && strcasecmp(argv[1], "sysop") == 0) {
        if (!isatty(0) || !isatty(1)) {
            std::fputs("tumbleweed: the sysop editor runs on a terminal; start it from one, in the "
                       "game directory: tumbleweed sysop\n", stderr);
            return 64;
        }
        dk_control.dk_force_local = 1;
        // No caller: no line to hang up, no time to count. The kit starts here.
        dk_set_statusline(DK_STATUS_NONE);
    }

    // The engine's reports reach the local console (wql_table_report). The game's opens take the
    // engine's defaults (shared, for writing, with the index) but for how long a lock is waited for.
    tb_init();
    tb_set_report(wql_table_report);
    // A lock held longer than a few seconds is no other node in the middle of a write (they hold
    // them for microseconds) but a program or another account holding on: the door gives up with
    // the engine's lock status, naming the record, instead of waiting on it with every node.
    game.open_options.lock_attempts = 50;

    if (argc >= 2 && strcasecmp(argv[1], "maint") == 0) {
        if (argc >= 3 && strcasecmp(argv[2], "M") == 0)
            maintenance_run(wql_schedule::monthly);
        else if (argc >= 3 && strcasecmp(argv[2], "W") == 0)
            maintenance_run(wql_schedule::weekly);
        else
            maintenance_run(wql_schedule::pack_only);
        dk_exit(DK_EXIT_GAME, 0);
    }

    openplayer();
    opentalk();
    whgame();
    wql_refuse_while_mending();

    if (argc >= 2 && strcasecmp(argv[1], "sysop") == 0) {
        play.editmode = 1;
        DoUserEditor();
        dk_exit(DK_EXIT_GAME, 0);
    }

    dk_control.dk_mps = dk_personalities;
    dk_control.dk_before_exit = save_file;
    if (play.localmode == 1)
        dk_control.dk_inactivity = 0;

    const wql_variant& v = wql_variant_of(game.variant);
    play.layout.wql_col = v.menu_col;
    play.layout.wql_col1 = v.panel_col;

    startup_screen();
    caller_visit_begun();
    middlescreen();

    // A count below 0 (a record edited by hand) is no phrase left either.
    if (fld_int(game.tables.p_tries) > 0)
        playgame();
    clearscreen(1);
    clearset(15, 5);
    dk_printf("You have played all your turns for the day. Try again tomorrow.");
    anykey();
    play.quitgame = 1;
    scores(SCORES_BY_ALIAS);
    dk_exit(DK_EXIT_GAME, 0);
}
