// Inside the door kit: what its modules share and the game never sees. The caller's line is one
// small interface so that stdio, an inherited socket, a connect-back socket, nothing (local mode)
// or a test's capture all plug in the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/door.h"

struct dk_line {
    const char* name;                 // "stdio", "socket", "connect", "none", "capture"
    void* self;                       // the backend's own state
    // Sends len bytes as one block; 0 when sent, -1 when the line is gone (carrier lost).
    int  (*send)(void* self, const unsigned char* data, size_t len);
    // Takes what has arrived, never blocking; bytes read, 0 for none, -1 when the line is gone.
    long (*receive)(void* self, unsigned char* buf, size_t cap);
    // Descriptor to poll() for arriving bytes, or -1 when there is none.
    int  (*poll_fd)(void* self);
    // Drops what still waits to be sent (a stop key during a screen file).
    void (*purge_output)(void* self);
    // Restores the line (terminal modes) and releases it.
    void (*close)(void* self);
};

// Values the configuration reader leaves for the start (config_read.cpp).
struct dk_config_found_t {
    int     custom_open = 0;       // a custom drop file was opened and read
    int16_t node = -1;             // "Node" from the configuration, -1 when not given
    int     local_mode = 0;        // "LocalMode" was given
    // "SysopName" and "SystemName" as configured, empty when not given; the local-mode start
    // uses them before the deferred settings are applied.
    char    sysop_name[40] = {};
    char    system_name[40] = {};
};

// The drop file's facts beyond those the game reads (dk_control), and the BBS's names; in local
// mode the configuration's names stand in.
struct dk_drop_record {
    uint8_t  user_ansi = 0;            // nonzero: ANSI terminal
    uint32_t baud = 0;                 // connection speed; 0 = caller at the local console
    int      socket = 0;               // inherited socket handle from DOOR32.SYS, -1 for none
    char     user_handle[36] = "";     // alias from the drop file
    char     user_location[26] = "";   // caller's city
    char     sysop_name[40] = "";
    char     system_name[40] = "";
    uint8_t  user_avatar = 0;          // nonzero: AVATAR terminal (wins over ANSI)
    uint8_t  user_rip = 0;             // nonzero: RIP screen files
    uint8_t  user_screen_clearing = 0; // caller's screen-clearing setting (EXITINFO, custom file)
    uint8_t  user_settings_given = 0;  // the facts came from EXITINFO.BBS or a custom drop file
    int16_t  user_screen_length = 0;   // lines on the caller's screen, 23 when not known
    uint16_t user_security = 0;        // stored only (0 after a sysop lock-out)
    int16_t  format = 0;               // dk_drop_format of the file the facts came from
    char     path[4096] = "";          // that file's path as found on disk
};

// What the output operations leave for the caller to look at, how clearing is taken, the
// attribute last sent and the box's characters.
struct dk_output_state {
    uint8_t always_clear = 0;   // dk_clr_scr clears even when the caller turned clearing off
    int16_t error = 0;          // 2 needs ANSI/AVATAR, 3 bad parameter, 4 file not found
    int16_t attrib = 0;         // attribute last sent to the caller, -1 = send in full
    unsigned char box_chars[8] = {};   // ul, top, ur, left, ll, lr, bottom, right
};

// The pause prompt of dk_send_file at each screenful, and the keys that pause and stop it.
struct dk_listing_prompt {
    uint8_t pause = 0;          // caller's pause key works during dk_send_file
    uint8_t stop = 0;           // caller's stop key works during dk_send_file
    char    prompt[40] = "";    // "Continue? [Y/n/=]"
    uint8_t prompt_col = 0;     // its colour, 15
    char    yes = 0, no = 0, nonstop = 0;
};

// How keys are taken in.
struct dk_key_state {
    int16_t ring_size = 0;      // key ring size, 0 gives 256
    uint8_t last_local = 0;     // 1 when the last key came from the local keyboard
};

// The configuration keywords that are read from the file and kept, so that every keyword of it
// is taken as it always was; nothing in the kit or the game acts on them (there is no serial
// port, log file, swapping, sysop page, chat or menu here).
struct dk_stored_keywords {
    char     logfile_name[80];
    uint8_t  logfile_disable;
    // Paging window, minutes after midnight, 1440 for none.
    int16_t  pagestartmin, pageendmin;
    uint8_t  swapping_disable;
    char     swapping_path[80];
    uint8_t  swapping_noems;
    uint32_t locked_bps;          // 1 = not locked
    int16_t  port;                // serial port counted from 0
    int16_t  page_len;            // seconds a page rings
    uint8_t  chat_colour1, chat_colour2;
    uint8_t  list_title_col, list_name_col, list_size_col, list_comment_col, list_offline_col;
    uint8_t  no_fossil;
    uint16_t com_address;
    uint8_t  com_irq;
    uint16_t com_rx_buf, com_tx_buf;
    uint8_t  menu_title_col, menu_border_col, menu_text_col, menu_key_col, menu_highlight_col,
             menu_highkey_col;
    uint8_t  com_no_fifo;
    uint8_t  com_fifo_trigger;
};

// The configuration's texts and the settings the kit takes from it.
struct dk_cfg_texts {
    // The kit's keyword names (a game may rename one, same place as the keyword table) and the
    // custom drop file's line keywords; empty entries get the kit's names at the start.
    char    text[47][33] = {};
    char    lines[25][33] = {};
    int16_t maxtime = 0;            // maximum door time in minutes
    int16_t withheld_minutes = 0;   // minutes cut by maxtime, given back at exit
    char    personality[33] = "";   // "STANDARD", "REMOTEACCESS", "WILDCAT" or "PCBOARD"
    int16_t inactive_warning = 0;   // seconds before the inactivity limit for the warning
    int8_t  charset = DK_CHARSET_CP437;   // "Charset"; the command line's (dk_control) wins
};

// The kit's own state for the run, one instance (dk_kit, start.cpp); the game never sees it.
struct dk_kit_state {
    dk_line current_line = {};     // the line in use; all caller output goes through dk_line_send
    int started = 0;               // nonzero once the kit has started (dk_ensure_started)
    int starting = 0;              // nonzero while the start runs: the housekeeping waits for it
    int pending_stop = 0;          // a stop key seen by the housekeeping, consumed by dk_send_file
    int pending_pause = 0;         // a pause key, likewise
    dk_config_found_t config_found;   // what the configuration reader leaves for the start
    int16_t drop_node = 0;         // the node a drop file gave, 0 when none did (dropfile*.cpp)
    // The working directory saved when the configuration's "DoorDir" changed it (config_option.cpp
    // sets it, the exit changes back to it); empty when the directory was never changed.
    char start_dir[4096] = "";
    // Nonzero from the moment an exit begins: output after it is dropped quietly, and a lost line
    // found inside the exit path never starts a second exit.
    volatile int exiting = 0;
    int line_lost = 0;             // nonzero once a send or receive found the caller's line gone
    // SIGHUP/SIGTERM seen (signals.cpp); the handlers only set it and wake dk_wait's poll().
    volatile int signal_hangup = 0;
    volatile int signal_winch = 0;   // SIGWINCH seen: the console reads its window's size again
    int64_t start_ms = 0;          // the visit's clock runs from here (monotonic milliseconds)
    int caller_keyboard_off = 0;   // the sysop turned it off: bytes from the line are dropped
    int status_style = 0;          // dk_set_statusline's style; DK_STATUS_NONE hides it
    char line_connect_failure[160] = "";   // why the last dk_line_connect failed
    dk_drop_record drop;           // the drop file's facts the game does not read
    dk_output_state out;
    dk_listing_prompt listing;
    dk_key_state keys;
    dk_cfg_texts cfg;              // the configuration's texts and settings
    dk_stored_keywords stored = {};   // the keywords taken and kept, acted on by nothing
    // The charset the visit settled on once the kit started (CP437 or UTF8).
    int8_t charset_in_use = DK_CHARSET_CP437;
};
extern dk_kit_state dk_kit;
// The control record, the drop file's facts, the configuration's texts and the output, listing
// and key settings back as before any start (start.cpp): a fresh visit in one process.
void dk_kit_settings_reset(void);
// The listing's prompt, its keys and the pause and stop keys as every visit starts with them; a
// prompt colour the configuration gave is kept (start.cpp).
void dk_listing_defaults(void);

// The caller's time left (dk_control.user_timelimit) set, or changed by minutes, held to 0 to a
// day (timeleft.cpp); nothing else writes it.
void dk_time_set(long minutes);
void dk_time_add(long minutes);

// Copies text into a fixed member of `size` bytes, cut before a NUL byte and to size - 1 bytes;
// the member always ends with a NUL (text.cpp).
void dk_copy_text(char* member, size_t size, std::string_view text);
// The text without the blanks and tabs around it (text.cpp).
std::string dk_trim_blanks(std::string_view text);
// Text from a drop file, the environment or the configuration for the sysop's screen: every
// control byte shown as "?" so that none acts on the terminal (text.cpp).
std::string dk_shown_text(std::string_view text);

// Sends what the old line still holds gathered, then uses the new one.
void dk_line_install(const dk_line& line);
// Caller output is gathered and leaves in one write when the kit is about to wait (for a key, a
// timer or the sysop), when the gathering buffer fills, and at the end of the visit.
// dk_line_send gathers (a block bigger than the buffer goes straight out); 0 when gathered or
// sent; on a lost line the kit ends the visit with errorlevel 1 (at most once).
int  dk_line_send(const unsigned char* data, size_t len);
// Sends what was gathered; 0 when sent or nothing waited, -1 when the line is gone (and, outside
// the exit path, the visit has ended).
int  dk_line_flush(void);
// Drops what was gathered and not yet sent (a stop key during a screen file).
void dk_line_discard(void);

void dk_ensure_started(void);   // starts the kit on the first call

// The key ring: 256 entries, one always empty, so at most 255 keys wait.
int  dk_ring_put(unsigned char key, int local);   // 0 when stored, -1 when full (dropped)
int  dk_ring_get(unsigned char* key, int* local); // 1 when a key was taken, 0 when empty
int  dk_ring_count(void);
void dk_ring_clear(void);

// The housekeeping as output runs it. A screen update is dozens of small output operations in a
// burst, and asking the kernel for the caller's bytes at each of them is a system call apiece that
// finds nothing new: from here the line and the sysop's keyboard are read at most once in a
// millisecond. Every other check runs each time; dk_kernel, which waits, key reads and screen
// files use, always reads.
void dk_kernel_output(void);

// --- The start sequence, split between the configuration reader and the start proper ---
// Steps after the configuration is read: start time, node, box characters, caller facts, local
// mode, the drop file, the line, the defaults (start.cpp). option_config calls it.
void dk_start_rest(void);
// Finds and reads the drop file (then EXITINFO.BBS beside it); 1 when caller facts were read,
// 0 when nothing usable was found, with "<path>: <reason>" in *why when given (dropfile*.cpp).
int  dk_dropfile_read(std::string* why = nullptr);
// Rewrites the drop file whose facts were used, in its own format, at exit (dropfile*.cpp).
void dk_dropfile_write(void);

// Fills every empty entry of dk_kit.cfg.text and cfg.lines with the kit's keyword names.
void dk_config_fill_names(void);

// --- The visit's clock and its end (start.cpp, exit.cpp, signals.cpp) ---
// Opens the caller's line for the visit (stdio, an inherited socket, a connect-back socket, or
// none in local mode) and installs it; 0 when a line is there (line.cpp).
int  dk_line_open(void);
// The signal handlers and their wake-up pipe (signals.cpp).
void dk_signals_install(void);
int  dk_signal_fd(void);             // read end of the wake-up pipe, -1 when there is none
void dk_signal_drain(void);

// Milliseconds on the monotonic clock; the visit's clock runs from dk_kit.start_ms (start.cpp).
int64_t dk_now_ms(void);
// A key from either side: restarts the inactivity count (kernel.cpp).
void dk_note_activity(void);

// The local console (console*.cpp): a terminal that is not the caller's line, or in local mode
// the terminal the door runs on. Without one nothing is drawn and messages go to syslog.
void dk_console_open(void);          // chooses and prepares the console at the start
int  dk_console_key_fd(void);        // descriptor of the sysop's keyboard, -1 when none
void dk_console_keys(void);          // reads the local keys: sysop commands, the rest to the ring
void dk_console_draw(void);          // draws what changed on the local screen (and status line)
void dk_console_window(const char* text);   // a small framed window, e.g. "Terminating Call"
void dk_console_close(void);         // attribute 7, cleared when asked, terminal modes restored
// A start failure before the console exists: on the terminal of stdout when it is one (nobody
// wrote a drop file, so nobody else is on it), and to syslog.
void dk_console_critical(const char* text);
// A start that cannot go on: "Critical Error: <what>: <why>." through dk_console_critical, and
// on stderr (which some BBS packages keep in their log) unless stdout and stderr are both
// terminals and so saw it already; then the status of a start that never began. Bytes below 32
// and 127 in the text, which can come from a path, are shown as '?' (start.cpp).
[[noreturn]] void dk_refuse_start(const std::string& what, const std::string& why);

// The line backends (line_*.cpp). A socket line speaks telnet only when asked (a DOOR32.SYS
// socket the door owns); a connect-back line carries plain bytes.
dk_line dk_line_none(void);
dk_line dk_line_stdio(int in_fd, int out_fd);
dk_line dk_line_socket(int fd, int telnet);
// Connects to "tcp:HOST:PORT" or "unix:PATH"; 0 with *line filled, -1 when it cannot.
int     dk_line_connect(const char* target, dk_line* line);
// Writes a block whole, looping only on partial writes; 0 when sent, -1 when the line is gone.
int  dk_write_all(int fd, const unsigned char* data, size_t len, int is_socket);
// Reads what has arrived without blocking; bytes read, 0 for none, -1 at end of file or error.
long dk_read_ready(int fd, unsigned char* buf, size_t cap, int is_socket);
void    dk_line_socket_hangup(void);   // shuts the socket line down (a sysop hang-up)
void    dk_install_exit_handler(void);   // the end-of-program handler, installed once (exit.cpp)
