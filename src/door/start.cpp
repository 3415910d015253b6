// The kit's start at its first call: the kit's defaults, the personality hook and the
// configuration reader (dk_ensure_started), then the visit proper (dk_start_rest): clock, node,
// caller facts from the drop file or local mode, the caller's line, the local console, defaults.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "door/charset.h"
#include "door/door.h"
#include "door/kit.h"
#include "door/screen.h"

dk_kit_state dk_kit;

void dk_kit_settings_reset(void)
{
    dk_control = dk_control_t{};
    dk_kit.drop = {};
    dk_kit.out = {};
    dk_kit.listing = {};
    dk_kit.keys = {};
    dk_kit.cfg = {};
    dk_kit.stored = {};
    dk_kit.charset_in_use = DK_CHARSET_CP437;
}

void dk_listing_defaults(void)
{
    dk_copy_text(dk_kit.listing.prompt, sizeof dk_kit.listing.prompt, "Continue? [Y/n/=]");
    if (!dk_kit.listing.prompt_col)
        dk_kit.listing.prompt_col = 15;
    dk_kit.listing.yes = 'y';
    dk_kit.listing.no = 'n';
    dk_kit.listing.nonstop = '=';
    dk_kit.listing.pause = 1;
    dk_kit.listing.stop = 1;
}

static int rest_done = 0;

int dk_has_started(void)
{
    return dk_kit.started ? 1 : 0;
}

static const char* const default_colour_names[12] = {
    "BLACK", "BLUE", "GREEN", "CYAN", "RED", "MAGENTA",
    "YELLOW", "WHITE", "BROWN", "GREY", "BRIGHT", "FLASHING",
};

void dk_ensure_started(void)
{
    if (dk_kit.started)
        return;
    // Marked first: the configuration reader and the start itself call kit operations. Until
    // the start is through, the housekeeping stays still (the time limit is not known yet).
    dk_kit.started = 1;
    dk_kit.starting = 1;
    dk_control_t& c = dk_control;

    // 1. The kit's defaults where the game left an entry empty.
    for (int i = 0; i < 12; i++)
        if (!c.dk_colour_names[i][0])
            dk_copy_text(c.dk_colour_names[i], sizeof c.dk_colour_names[i], default_colour_names[i]);
    dk_config_fill_names();
    // Only a DOOR32.SYS that names one hands over a socket; descriptor 0 is never assumed.
    dk_kit.drop.socket = -1;

    // 2. The status-line personalities, when the game made them available.
    if (c.dk_mps)
        c.dk_mps();

    // 3. The configuration reader resumes the start through dk_start_rest.
    if (c.dk_config_file)
        c.dk_config_file();
    if (!rest_done)
        dk_start_rest();
    dk_kit.starting = 0;
}

static int node_from_env(int16_t* node)
{
    const char* task = getenv("TASK");
    if (!task || !*task)
        return 0;
    char* end = nullptr;
    long n = strtol(task, &end, 10);
    if (end == task || n < 1 || n > 32767)
        return 0;
    *node = int16_t(n);
    return 1;
}

// The visit's node, decided here alone: TASK, then the configuration's "Node", then what the
// program stored (its command line), then the node the drop file names, else 1. It runs before the
// drop file is read, whose name may carry the node (DORINFOn.DEF), and again once a file was read.
// A stored node of 1 counts as not given, and a TASK that is set, even to no number, keeps the
// drop file's node out.
static void decide_node(void)
{
    dk_control_t& c = dk_control;
    int16_t node = 0;
    if (node_from_env(&node))
        c.dk_node = node;
    else if (dk_kit.config_found.node > 0)
        c.dk_node = dk_kit.config_found.node;
    else if (dk_kit.drop_node > 0 && !getenv("TASK") && c.dk_node <= 1)
        c.dk_node = dk_kit.drop_node;
    if (c.dk_node <= 0)
        c.dk_node = 1;
}

static void critical(const char* text)
{
    // The visit never began: no hook, no end-of-program handler, nothing written back.
    dk_console_critical(text);
    exit(DK_EXIT_CRITICAL);
}

void dk_refuse_start(const std::string& what, const std::string& why)
{
    std::string text = dk_shown_text("Critical Error: " + what + ": " + why + ".") + "\n";
    dk_console_critical(text.c_str());
    if (!(isatty(1) && isatty(2)))
        dk_write_all(2, reinterpret_cast<const unsigned char*>(text.data()), text.size(), 0);
    exit(DK_EXIT_CRITICAL);
}

void dk_start_rest(void)
{
    if (rest_done)
        return;
    rest_done = 1;
    dk_control_t& c = dk_control;

    // 4. The visit's clock: the time limit counts from here.
    dk_kit.start_ms = dk_now_ms();
    dk_note_activity();

    // 5. The node, as far as it is known before the drop file.
    dk_kit.drop_node = 0;
    decide_node();

    // 6. Single-line CP437 box characters; the bottom line and right side fall back.
    static const unsigned char box[8] = {218, 196, 191, 179, 192, 217, 0, 0};
    memcpy(dk_kit.out.box_chars, box, sizeof box);

    // 7. No-information caller facts, unless a custom drop file already gave them.
    if (!dk_kit.config_found.custom_open) {
        dk_kit.drop.user_ansi = 0;
        dk_kit.drop.user_avatar = 0;
        dk_kit.drop.user_rip = 0;
        dk_kit.drop.user_screen_length = 23;
        c.dk_page_pausing = 1;
        dk_kit.drop.user_screen_clearing = 1;
    }

    if (c.dk_force_local) {
        // 8. Local mode: the console is the caller. A BBS that named a drop file meant a
        // caller: the sysop's log says whose visit became the sysop's.
        if (dk_kit.config_found.local_mode && c.info_path[0]) {
            const std::string text = std::string("LocalMode in ") + c.dk_config_filename +
                                     " overrides the drop file " + c.info_path +
                                     ": the visit is the sysop's, on the local console";
            dk_console_log(text.c_str());
        }
        dk_kit.drop.baud = 0;
        dk_kit.drop.user_ansi = 1;
        dk_time_set(60);
        const char* where = dk_kit.config_found.system_name[0] ? dk_kit.config_found.system_name
                            : dk_kit.drop.system_name[0]                 ? dk_kit.drop.system_name
                                                               : "Unknown Location";
        dk_copy_text(dk_kit.drop.user_location, sizeof dk_kit.drop.user_location, where);
    } else if (!dk_kit.config_found.custom_open) {
        // 9-11. The drop file (EXITINFO.BBS beside it is read by the drop-file reader).
        std::string why;
        if (!dk_dropfile_read(&why))
            dk_refuse_start("Unable to read door information (drop) file", why);
        decide_node();
    }

    // A socket named on the command line is a caller on the far end of it, whatever speed the
    // drop file gives: one BBS writes comm type 0 beside it, which with a speed of 0 reads as a
    // caller at the console.
    if (!c.dk_force_local && c.dk_cmdline_socket >= 0 && dk_kit.drop.baud == 0)
        dk_kit.drop.baud = 38400;

    // 12. The caller's line, the signals that end a visit, and the local console.
    dk_signals_install();
    if (dk_line_open() != 0) {
        if (c.dk_connect_back[0]) {
            // Its own status: the BBS's door entry names a listener that is not there, which a
            // sysop must be able to tell from a missing drop file (0) in the BBS's log.
            // The address may come from the environment: no control byte reaches the terminal.
            std::string text = "Critical Error: Unable to connect back to the BBS at " +
                               dk_shown_text(c.dk_connect_back);
            text.append(" (").append(dk_kit.line_connect_failure).append(").\n");
            dk_console_critical(text.c_str());
            exit(DK_EXIT_NO_LINE);
        }
        critical("Critical Error: Unable to connect to the caller's line.\n");
    }
    dk_console_open();

    c.dk_colour_delimiter = '`';
    c.dk_colour_char = '@';
    dk_kit.out.attrib = -1;
    c.dk_inactivity = 200;
    dk_kit.cfg.inactive_warning = 10;
    c.dk_clear_on_exit = 1;
    dk_listing_defaults();
    if (!dk_kit.drop.sysop_name[0])
        dk_copy_text(dk_kit.drop.sysop_name, sizeof dk_kit.drop.sysop_name, "Sysop");
    if (c.dk_force_local && !c.user_name[0])
        dk_copy_text(c.user_name, sizeof c.user_name,
                     dk_kit.config_found.sysop_name[0] ? dk_kit.config_found.sysop_name
                                                       : dk_kit.drop.sysop_name);
    // The maximum door time cuts the caller's time; the exit gives the cut minutes back.
    dk_kit.cfg.withheld_minutes = 0;
    if (dk_kit.cfg.maxtime >= 1 && dk_kit.cfg.maxtime <= 1440 &&
        c.user_timelimit > dk_kit.cfg.maxtime) {
        dk_kit.cfg.withheld_minutes = int16_t(c.user_timelimit - dk_kit.cfg.maxtime);
        dk_time_set(dk_kit.cfg.maxtime);
    }
    dk_install_exit_handler();
    // Before the first screen: under AUTO the caller's terminal is asked which charset it has.
    dk_charset_start();
    dk_screen_reset(&dk_local_screen);
    // The local console shows what the caller's terminal shows: bytes 22 and 25 of a screen file
    // are AVATAR codes only to an AVATAR terminal, and CP437 glyphs to any other.
    dk_local_screen.avatar = dk_kit.drop.user_avatar ? 1 : 0;
}
