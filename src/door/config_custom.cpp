// The custom drop file: a BBS whose drop file is none of the named formats is described in the
// configuration, one "CustomFileLine" keyword for each line of its file, in order.
#include "door/config.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "door/kit.h"
#include "sys/sys.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

// The open custom file: its contents and the position of the next line.
struct custom_file {
    bool open = false;
    std::string data;
    size_t next = 0;
};
custom_file custom;

// Longest custom-file line; the rest of a longer line is skipped.
constexpr size_t CUSTOM_LINE_MAX = 254;

// The next line without its line end, or false at the end of the file.
bool next_line(std::string& line)
{
    if (!custom.open || custom.next >= custom.data.size()) return false;
    size_t nl = custom.data.find('\n', custom.next);
    size_t end = nl == std::string::npos ? custom.data.size() : nl;
    line = custom.data.substr(custom.next, end - custom.next);
    custom.next = nl == std::string::npos ? custom.data.size() : nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == 0x1a)) line.pop_back();
    if (line.size() > CUSTOM_LINE_MAX) line.resize(CUSTOM_LINE_MAX);
    return true;
}

bool load(const std::string& path)
{
    const int fd = sys_open(path, SYS_REGULAR);
    if (fd < 0) return false;
    custom = custom_file{};
    char buf[4096];
    long got;
    while (custom.data.size() <= DK_DROP_MAX_BYTES && (got = sys_read_some(fd, buf, sizeof buf)) > 0)
        custom.data.append(buf, size_t(got));
    sys_close(fd);
    custom.open = true;
    return true;
}

// Adds minutes to the time left, never beyond a day.
void add_minutes(long minutes)
{
    dk_time_add(minutes);
}

// "First" then " Last" into a member of `size` bytes, the whole kept within size - 1.
void append_name(char* member, size_t size, const std::string& last)
{
    std::string whole = std::string(member) + " " + dk_name_case(dk_trim_blanks(last));
    dk_copy_text(member, size, whole);
}

}  // namespace

void dk_custom_close(void)
{
    custom = custom_file{};
}

void dk_custom_start(const std::string& name)
{
    std::string path;
    if (name.find('/') != std::string::npos) {
        path = sys_find_dos_path(name);
        if (!sys_readable_file(path)) path.clear();
    } else {
        std::vector<std::string> dirs;
        // info_path may name the drop file itself: its directory is then the place to look, and
        // the only one, as for the BBS's own drop files.
        const std::string info = dk_control.info_path;
        struct stat st;
        if (!info.empty()) {
            // A path that names nothing gives no place to look; "" is the current directory, for
            // a bare file name.
            if (stat(info.c_str(), &st) == 0) dirs.push_back(S_ISDIR(st.st_mode) ? info : sys_dir_part(info));
        } else {
            dirs.push_back("");
            for (const char* var : {"RA", "QUICK", "PCB", "BBS"}) {
                const char* v = getenv(var);
                if (v && *v) dirs.push_back(v);
            }
        }
        for (const std::string& dir : dirs) {
            std::string p = sys_find_dos_name(dir, name);
            if (!p.empty() && sys_readable_file(p)) {
                path = p;
                break;
            }
        }
    }
    if (path.empty() || !load(path)) return;

    dk_control_t& c = dk_control;
    dk_drop_record& d = dk_kit.drop;
    dk_kit.config_found.custom_open = 1;
    d.user_ansi = 1;
    d.user_avatar = 0;
    d.user_rip = 0;
    d.user_screen_length = 23;
    c.dk_page_pausing = 1;
    d.user_screen_clearing = 1;
    d.user_settings_given = 1;
    dk_kit.stored.page_len = 15;
    dk_time_set(0);
    d.user_security = 1;
    d.socket = -1;
    dk_copy_text(c.user_name, sizeof c.user_name, "Unknown User");
    dk_copy_text(d.user_location, sizeof d.user_location, "Unknown Location");
    d.format = DK_DROP_CUSTOM;
    dk_copy_text(d.path, sizeof d.path, path);
}

void dk_custom_line(const std::string& keyword)
{
    std::string line;
    if (!next_line(line)) return;
    line = dk_printable(line);
    int k = -1;
    for (int i = 0; i < 25; ++i)
        if (strcasecmp(keyword.c_str(), dk_kit.cfg.lines[i]) == 0) k = i;
    dk_control_t& c = dk_control;
    dk_drop_record& d = dk_kit.drop;
    const char* v = line.c_str();
    int16_t t[3];
    switch (k) {
    case 1: {   // ComPort, counted from 1
        uint16_t n = get_config_unsigned(v);
        if (n >= 1) dk_kit.stored.port = static_cast<int16_t>(n > 32767 ? 32766 : n - 1);
        break;
    }
    case 2: {   // FossilPort, counted from 0
        uint16_t n = get_config_unsigned(v);
        dk_kit.stored.port = static_cast<int16_t>(n > 32767 ? 32767 : n);
        break;
    }
    case 3: d.baud = get_config_unsigned(v); break;   // ModemBPS
    case 4: if (is_true(v)) d.baud = 0; break;       // LocalMode
    case 5: case 6: dk_copy_text(c.user_name, 35, dk_name_case(dk_trim_blanks(line))); break;
    case 7: append_name(c.user_name, sizeof c.user_name, line); break;
    case 8: dk_copy_text(d.user_handle, sizeof d.user_handle, dk_name_case(dk_trim_blanks(line))); break;
    case 9: {   // HoursLeft
        const char* p = v;
        get_next_time(&p, t);
        add_minutes(static_cast<long>(t[0]) * 60);
        break;
    }
    case 10: {  // MinutesLeft: one number, or hours:minutes
        const char* p = v;
        int n = get_next_time(&p, t);
        add_minutes(n >= 2 ? static_cast<long>(t[0]) * 60 + t[1] : t[0]);
        break;
    }
    case 11: {  // SecondsLeft: seconds, minutes:seconds or hours:minutes:seconds
        const char* p = v;
        int n = get_next_time(&p, t);
        if (n <= 1) add_minutes(t[0] / 60);
        else if (n == 2) add_minutes(t[0] + t[1] / 60);
        else add_minutes(static_cast<long>(t[0]) * 60 + t[1] + t[2] / 60);
        break;
    }
    case 12: d.user_ansi = static_cast<uint8_t>(is_true(v)); break;
    case 13: d.user_avatar = static_cast<uint8_t>(is_true(v)); break;
    case 14: c.dk_page_pausing = static_cast<uint8_t>(is_true(v)); break;
    case 15: {  // ScreenLength
        uint16_t n = get_config_unsigned(v);
        if (n >= 5 && n <= 200) d.user_screen_length = static_cast<int16_t>(n);
        break;
    }
    case 16: d.user_screen_clearing = static_cast<uint8_t>(is_true(v)); break;
    case 17: d.user_security = get_config_unsigned(v); break;
    case 18: dk_copy_text(d.user_location, sizeof d.user_location, dk_name_case(dk_trim_blanks(line))); break;
    case 19: {  // Node, as the "Node" keyword
        uint16_t n = get_config_unsigned(v);
        dk_kit.config_found.node = static_cast<int16_t>(n > 32767 ? 32767 : n);
        break;
    }
    case 20: case 21: dk_copy_text(d.sysop_name, 39, dk_name_case(dk_trim_blanks(line))); break;
    case 22: append_name(d.sysop_name, sizeof d.sysop_name, line); break;
    case 23: dk_copy_text(d.system_name, sizeof d.system_name, line); break;
    case 24: d.user_rip = static_cast<uint8_t>(is_true(v)); break;
    default: break;   // "Ignore", or a keyword that matches none: the line is used up
    }
}
