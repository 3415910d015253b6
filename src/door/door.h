// The door kit's public face: the control record dk_control and the operations the game calls
// for caller output, screen files, key and line input, the configuration file and the exit path.
// Every operation starts the kit first if it has not started yet.
// Any dk_ call may end the visit and never return: a lost line, the time limit, inactivity or the
// sysop end it from inside whatever call noticed, through the exit path (dk_exit), which runs the
// game's dk_before_exit hook and ends the program. Nothing stored may wait on the call returning.
#pragma once

#include <cstddef>
#include <cstdint>

// Fixed errorlevels of the kit's own exits; every exit the game makes uses 10.
enum : int16_t {
    DK_EXIT_CRITICAL = 0,   // no drop file, no memory, no line at start
    DK_EXIT_CARRIER  = 1,   // caller's line lost (also SIGHUP, SIGTERM)
    DK_EXIT_HANGUP   = 2,   // sysop hang-up or lock-out
    DK_EXIT_TIMEUP   = 3,   // caller's time used up
    DK_EXIT_INACTIVE = 4,   // keyboard inactivity
    DK_EXIT_DROP     = 5,   // sysop sends the caller back to the BBS
    DK_EXIT_ABNORMAL = 6,   // the program ended by another path while the kit ran
    DK_EXIT_GAME     = 10,  // every exit the game itself makes
    DK_EXIT_NO_LINE  = 69,  // the connect-back address named by the BBS cannot be reached
};

// Status-line style that blanks rows 24 and 25 and gives the whole local screen to the output.
constexpr int DK_STATUS_NONE = 8;

// Which drop file the caller's facts came from; the exit rewrites the formats that allow it.
enum dk_drop_format : int16_t {
    DK_DROP_NONE = 0, DK_DROP_DORINFO, DK_DROP_CHAIN, DK_DROP_SFDOORS, DK_DROP_DOORSYS,
    DK_DROP_CALLINFO, DK_DROP_DOOR32, DK_DROP_CUSTOM, DK_DROP_EXITINFO,
};

// The caller's character set. CP437 sends the door's bytes as they are; UTF8 sends each CP437
// glyph in its UTF-8 form and reads the caller's UTF-8 characters as CP437 keys; AUTO asks the
// caller's terminal at the start of a remote visit which of the two it is.
enum dk_charset : int8_t { DK_CHARSET_CP437 = 0, DK_CHARSET_UTF8 = 1, DK_CHARSET_AUTO = 2 };
// "CP437", "UTF8" (or "UTF-8") and "AUTO" in any case; -1 for any other text.
int dk_charset_from_name(const char* text);

// What the game reads of the caller and the kit, and what it gives the kit before the start.
// The rest of the kit's state (the drop file's other facts, the configuration's texts, the
// listing's prompt) is the kit's own (kit.h).
struct dk_control_t {
    // --- The caller's facts, filled when the kit starts (drop file, configuration) ---
    char     user_name[36];          // caller's name in name case; the game's only identity
    int16_t  user_timelimit;         // minutes left for this call (door/timeleft.cpp writes it)
    // The visit's node (status line, DORINFOn.DEF): the game may store one before the start, which
    // decides it from TASK, the configuration's "Node", that, the drop file's node, else 1.
    int16_t  dk_node;
    // The drop file or its directory as given, never cut: a cut path can name another node's
    // file. The empty text means none was given.
    char     info_path[4096];

    // --- Hooks and settings the game gives before the start ---
    char     dk_config_filename[256];     // "WQL.CFG" or the third argument
    void   (*dk_config_file)(void);       // the configuration reader, option_config
    void   (*dk_mps)(void);               // makes the status-line personalities available
    void   (*dk_before_exit)(void);       // the game's exit hook (save_file in play mode)
    // Called by the configuration reader for each keyword that is not one of the kit's own, so
    // that the game can take settings of its own from the same file.
    void   (*dk_config_extra)(const char* keyword, const char* value);
    uint8_t  dk_force_local;         // "LocalMode": no drop file, the local console is the caller
    char     dk_connect_back[256];   // "tcp:HOST:PORT" or "unix:PATH" for the connect-back model
    // The caller's socket named on the command line (--socket=N), -1 for none. Unlike the drop
    // file's (dk_kit.drop.socket) it outlives the drop-file read and wins over whatever the drop
    // file's comm type says.
    int      dk_cmdline_socket = -1;
    // --charset= on the command line, -1 when not given; it wins over the configuration's.
    int8_t   dk_cmdline_charset = -1;
    int16_t  dk_inactivity;          // keyboard inactivity limit in seconds, 0 = none
    uint8_t  dk_clear_on_exit;       // clear the local console at exit

    // --- Output (markup, colours, listing) ---
    char     dk_colour_delimiter;    // opens and closes a colour description, '`'
    char     dk_colour_char;         // prefix of a raw attribute byte, '@'
    char     dk_colour_names[12][33];
    uint8_t  dk_page_pausing;        // dk_send_file pauses at each screenful
};

extern dk_control_t dk_control;
// The status the program is ending with, for the game's exit hook; -1 before the exit.
// DK_EXIT_ABNORMAL when the program ends by another path than dk_exit.
extern int dk_exit_status;

// --- Output and colour markup ---
void     dk_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
uint8_t  dk_colour_config(const char* text);
void     dk_set_attrib(int attrib);
void     dk_set_cursor(int row, int col);
// Where the cursor stands now on the caller's screen, from 1, as the screen model follows it.
void     dk_cursor_at(int* row, int* col);
void     dk_clr_line(void);
void     dk_repeat(unsigned char ch, uint8_t count);
int16_t  dk_draw_box(int left, int top, int right, int bottom);
void     dk_clr_scr(void);
void     dk_disp(const char* buffer, size_t count, int local_echo);
void     dk_disp_str(const char* text);
void     dk_putch(int ch);

// --- Start, housekeeping and exit ---
void     dk_kernel(void);
void     dk_set_statusline(int style);
// The kit's status-line personality system; the game puts it in dk_control.dk_mps in play mode.
void     dk_personalities(void);
[[noreturn]] void dk_exit(int errorlevel, int hangup);
uint32_t dk_ticks(void);             // 18.2 per second since local midnight
// 1 once the kit has started (the first dk_ call that needs it), 0 before.
int      dk_has_started(void);
// Blocks in poll() on the caller's line and the local keyboard until a key arrives or timeout_ms
// passes, then runs the housekeeping once; the key waits for dk_get_key. Every wait of the kit
// goes through here.
void     dk_wait(int timeout_ms);

// --- Screen files and input ---
int16_t  dk_send_file(const char* name);
unsigned char dk_get_key(int wait);
char     dk_get_answer(const char* list);
void     dk_input_str(char* buffer, int max, unsigned char low, unsigned char high);
// dk_input_str for a set that is no range: accept(byte) is nonzero for each character taken.
void     dk_input_chars(char* buffer, int max, int (*accept)(unsigned char));
void     dk_clear_keybuffer(void);

// --- Configuration file ---
void     option_config(void);
uint16_t get_config_unsigned(const char* value);
uint32_t get_config_ulong(const char* value);
uint16_t get_config_hex(const char* value);
int16_t  is_true(const char* value);
// Reads up to three numbers of one time at *pos, advancing *pos; returns how many were read.
int      get_next_time(const char** pos, int16_t numbers[3]);

// --- For the other layers: the local console (syslog when there is none) ---
void     dk_local_message(const char* text);
// A line for the sysop's log (syslog), whatever the console: what was refused or mended and why.
void     dk_console_log(const char* text);
// The configuration check's view of the kit's keywords (config_read.cpp): whether one is the
// kit's (Charset included), the i-th name (nullptr past the last), and what is wrong with a value
// the kit cannot take (1 with the reason in why; 0 when it can). The door logs each such value
// once a run to syslog as it reads the file.
int         dk_config_keyword_known(const char* keyword);
const char* dk_config_keyword_name(int i);
int         dk_config_value_fault(const char* keyword, const char* value, char* why, size_t n);
// The configuration file's path as the kit finds it (a DOS name in any letter case), "" when none.
void        dk_config_path(const char* filename, char* path, size_t n);

// What the sysop must see (a table that cannot be opened, a refused start): in syslog, and on
// the local console, kept there after the end, or else on stderr unless stderr is the caller's.
void     dk_sysop_message(const char* text);
// A line for the sysop's log (syslog), whatever the console: what a run did, for the record.
void     dk_log_notice(const char* text);
// The local console repaints every cell at its next draw (the game's redraw key).
void     dk_local_repaint(void);
// 1 when a sysop keyboard (a terminal that is not the caller's line) is there to press a key on.
int      dk_local_keyboard(void);
// Waits up to `seconds` for a local key; returns it, or -1 when none came or there is no keyboard.
int      dk_local_wait_key(int seconds);
