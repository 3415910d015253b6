// Inside the configuration reader: the reading of a file's lines apart from the kit's start,
// the settings kept back until the start is done, and the custom drop file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Settings applied only after the kit has finished its start, so that the drop file and the
// kit's defaults do not overwrite them.
struct dk_config_deferred_t {
    bool    paging_given;            // a paging-hours line for today's weekday was read
    int16_t page_start, page_end;    // minutes after midnight
    uint16_t inactivity;             // "InactivityTimeout", 0 when not given
    bool    page_len_given;
    int16_t page_len;
    bool    door_dir_given;
    std::string door_dir;            // as it will be given to chdir
    std::string dir_before;          // the working directory when the line was read
};
extern dk_config_deferred_t dk_config_deferred;

// Sets the kit's configuration defaults and forgets everything an earlier reading left.
void dk_config_reset(void);
// Reads the configuration file `filename` as if today were `weekday` (0 Sunday): steps 2 to 6
// of the reading, without the rest of the start. 0 when the file was read, -1 when no file
// could be opened (dk_kit.out.error is then 4).
int  dk_config_read(const char* filename, int weekday);
// Applies the lines in a buffer as a configuration file's contents (the fuzz target's entry).
void dk_config_parse(const char* data, size_t len, int weekday);
// Applies the deferred settings in their order (paging hours, inactivity, sysop name, system
// name, page duration, working directory).
void dk_config_apply_deferred(void);

// --- Custom drop file (config_custom.cpp) ---
// "CustomFileName": looks the file up and opens it; the caller facts then start from the
// custom file's defaults.
void dk_custom_start(const std::string& name);
// "CustomFileLine": reads the custom file's next line and stores it by its line keyword.
void dk_custom_line(const std::string& keyword);
// Closes the custom file (its facts stay).
void dk_custom_close(void);
