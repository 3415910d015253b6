// Inside the door kit: what its modules share and the game never sees. The caller's line is one
// small interface so that stdio, an inherited socket, a connect-back socket, nothing (local mode)
// or a test's capture all plug in the same way.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The line in use; all caller output goes through dk_line_send.
extern dk_line dk_current_line;
void dk_line_install(const dk_line& line);
// 0 when sent; on a lost line the kit ends the visit with errorlevel 1 (at most once).
int  dk_line_send(const unsigned char* data, size_t len);

// Nonzero once the kit has started; dk_ensure_started starts it on the first call.
extern int dk_started;
void dk_ensure_started(void);

// The key ring: 256 entries, one always empty, so at most 255 keys wait.
int  dk_ring_put(unsigned char key, int local);   // 0 when stored, -1 when full (dropped)
int  dk_ring_get(unsigned char* key, int* local); // 1 when a key was taken, 0 when empty
int  dk_ring_count(void);
void dk_ring_clear(void);

// Stop and pause keys seen by the housekeeping, consumed by dk_send_file.
extern int dk_pending_stop;
extern int dk_pending_pause;

// Blocks in poll() on the caller's line and the local keyboard until a byte arrives or
// timeout_ms passes, then runs the housekeeping once. Every wait of the kit goes through here.
void dk_wait(int timeout_ms);

// --- The start sequence, split between the configuration reader and the start proper ---
// Steps after the configuration is read: start time, node, box characters, caller facts, local
// mode, the drop file, the line, the defaults (start.cpp). option_config calls it.
void dk_start_rest(void);
// Finds and reads the drop file (then EXITINFO.BBS beside it); 1 when caller facts were read,
// 0 when nothing usable was found (dropfile*.cpp).
int  dk_dropfile_read(void);
// Rewrites the drop file whose facts were used, in its own format, at exit (dropfile*.cpp).
void dk_dropfile_write(void);

// Values the configuration reader leaves for the start (config.cpp).
extern int     dk_custom_open;      // a custom drop file was opened and read
extern int16_t dk_cfg_node;         // "Node" from the configuration, -1 when not given
// "SysopName" and "SystemName" as configured, empty when not given; the local-mode start uses
// them before the deferred settings are applied (config.cpp).
extern char    dk_cfg_sysop_name[40];
extern char    dk_cfg_system_name[40];
// Fills every empty entry of dk_cfg_text and dk_cfg_lines with the kit's keyword names.
void dk_config_fill_names(void);
// Node number a drop file gave, 0 when none did (dropfile*.cpp).
extern int16_t dk_drop_node;

// The working directory saved when the configuration's "DoorDir" changed it (config.cpp sets it,
// the exit changes back to it); empty when the directory was never changed.
extern char dk_start_dir[4096];

// --- The visit's clock and its end (start.cpp, exit.cpp, signals.cpp) ---
// Nonzero from the moment an exit begins: output after it is dropped quietly, and a lost line
// found inside the exit path never starts a second exit.
extern volatile int dk_exiting;
// Opens the caller's line for the visit (stdio, an inherited socket, a connect-back socket, or
// none in local mode) and installs it; 0 when a line is there (line.cpp).
int  dk_line_open(void);
