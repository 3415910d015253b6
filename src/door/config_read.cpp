// Reading the configuration file: each keyword line (split by the system layer's configuration
// line rules, which the table tool and the league share) compared ignoring case as a whole word,
// and what each of the kit's keywords stores. Keywords the kit does not know go to the game's dk_config_extra.
#include "door/config.h"
#include "door/door.h"
#include "door/kit.h"
#include "sys/sys.h"

#include <cctype>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

dk_config_deferred_t dk_config_deferred;

namespace {

const char* const line_names[25] = {
    "Ignore", "ComPort", "FossilPort", "ModemBPS", "LocalMode", "UserName", "UserFirstName",
    "UserLastName", "Alias", "HoursLeft", "MinutesLeft", "SecondsLeft", "ANSI", "AVATAR",
    "PagePausing", "ScreenLength", "ScreenClearing", "Security", "City", "Node", "SysopName",
    "SysopFirstName", "SysopLastName", "SystemName", "RIP",
};

// Only this many characters of a keyword count.
constexpr size_t KEYWORD_MAX = 32;
// A configuration file larger than this is read only this far.
constexpr size_t CONFIG_MAX_BYTES = 1024 * 1024;

int weekday_now = 0;

// A colour line stores its attribute only when it is not 0 (black on black counts as not
// given, so the default stays).
void colour(uint8_t& member, const std::string& value)
{
    uint8_t attr = dk_colour_config(value.c_str());
    if (attr != 0) member = attr;
}

int16_t minutes_of(const int16_t t[3])
{
    long m = static_cast<long>(t[0]) * 60 + t[1];
    return static_cast<int16_t>(m > 1440 ? 1440 : m);
}

// The sysop's "\" directories, on Linux: every "\" a "/", a drive letter dropped (only the
// directory changes, never a drive), and a trailing separator removed unless it is the root.
std::string door_directory(const std::string& value)
{
    std::string d = value;
    for (char& ch : d)
        if (ch == '\\') ch = '/';
    if (d.size() >= 2 && d[1] == ':' && isalpha(static_cast<unsigned char>(d[0]))) d = d.substr(2);
    if (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

int16_t clamped_16(const std::string& value)
{
    uint16_t n = get_config_unsigned(value.c_str());
    return static_cast<int16_t>(n > 32767 ? 32767 : n);
}

// "SundayPagingHours" to "SaturdayPagingHours": only today's line sets the paging hours.
template <int Day>
void paging_hours(const std::string& value)
{
    if (Day != weekday_now)
        return;
    const char* p = value.c_str();
    int16_t start[3], end[3];
    get_next_time(&p, start);
    get_next_time(&p, end);
    dk_config_deferred.paging_given = true;
    dk_config_deferred.page_start = minutes_of(start);
    dk_config_deferred.page_end = minutes_of(end);
}

void personality(const std::string& value)
{
    static const char* const styles[] = {"STANDARD", "REMOTEACCESS", "WILDCAT", "PCBOARD"};
    const char* chosen = "STANDARD";
    std::string name = value.substr(0, KEYWORD_MAX);
    for (const char* s : styles)
        if (strcasecmp(name.c_str(), s) == 0)
            chosen = s;
    dk_copy_text(dk_kit.cfg.personality, sizeof dk_kit.cfg.personality, chosen);
}

// One of the kit's keywords: its name unless the game renames it in dk_kit.cfg.text (same place),
// whether it acts with no value (every other keyword given without one is passed over, so that
// a half-written line changes nothing), and what it stores.
struct keyword {
    const char* name;
    bool flag;
    void (*apply)(const std::string& value);
};

// The record the keywords fill.
dk_control_t& kit = dk_control;

const keyword keywords[] = {
    {"Node", false, [](const std::string& v) { dk_kit.config_found.node = clamped_16(v); }},
    {"BBSDir", false,
     [](const std::string& v) { dk_copy_text(kit.info_path, sizeof kit.info_path, v); }},
    {"DoorDir", false,
     [](const std::string& v) {
         dk_config_deferred.door_dir_given = true;
         dk_config_deferred.door_dir = door_directory(v);
         char cwd[4096];
         dk_config_deferred.dir_before = getcwd(cwd, sizeof cwd) ? cwd : "";
     }},
    {"LogFileName", false,
     [](const std::string& v) {
         dk_copy_text(dk_kit.stored.logfile_name, sizeof dk_kit.stored.logfile_name, v);
     }},
    {"DisableLogging", true, [](const std::string&) { dk_kit.stored.logfile_disable = 1; }},
    {"SundayPagingHours", false, paging_hours<0>},
    {"MondayPagingHours", false, paging_hours<1>},
    {"TuesdayPagingHours", false, paging_hours<2>},
    {"WednesdayPagingHours", false, paging_hours<3>},
    {"ThursdayPagingHours", false, paging_hours<4>},
    {"FridayPagingHours", false, paging_hours<5>},
    {"SaturdayPagingHours", false, paging_hours<6>},
    {"MaximumDoorTime", false, [](const std::string& v) { dk_kit.cfg.maxtime = clamped_16(v); }},
    {"SysopName", false,
     [](const std::string& v) {
         dk_copy_text(dk_kit.config_found.sysop_name, sizeof dk_kit.config_found.sysop_name, v);
     }},
    {"SystemName", false,
     [](const std::string& v) {
         dk_copy_text(dk_kit.config_found.system_name, sizeof dk_kit.config_found.system_name, v);
     }},
    {"SwappingDisable", true, [](const std::string&) { dk_kit.stored.swapping_disable = 1; }},
    {"SwappingDir", false,
     [](const std::string& v) {
         dk_copy_text(dk_kit.stored.swapping_path, sizeof dk_kit.stored.swapping_path, v);
     }},
    {"SwappingNoEMS", true, [](const std::string&) { dk_kit.stored.swapping_noems = 1; }},
    {"LockedBPS", false,
     [](const std::string& v) { dk_kit.stored.locked_bps = get_config_ulong(v.c_str()); }},
    {"SerialPort", false, [](const std::string& v) { dk_kit.stored.port = clamped_16(v); }},
    {"CustomFileName", false,
     [](const std::string& v) {
         if (!dk_kit.config_found.custom_open && !kit.dk_force_local)
             dk_custom_start(v);
     }},
    {"CustomFileLine", false, [](const std::string& v) { dk_custom_line(v); }},
    {"InactivityTimeout", false,
     [](const std::string& v) { dk_config_deferred.inactivity = get_config_unsigned(v.c_str()); }},
    {"PageDuration", false,
     [](const std::string& v) {
         dk_config_deferred.page_len_given = true;
         dk_config_deferred.page_len = clamped_16(v);
     }},
    {"ChatUserColour", false, [](const std::string& v) { colour(dk_kit.stored.chat_colour2, v); }},
    {"ChatSysopColour", false, [](const std::string& v) { colour(dk_kit.stored.chat_colour1, v); }},
    {"FileListTitleColour", false,
     [](const std::string& v) { colour(dk_kit.stored.list_title_col, v); }},
    {"FileListNameColour", false,
     [](const std::string& v) { colour(dk_kit.stored.list_name_col, v); }},
    {"FileListSizeColour", false,
     [](const std::string& v) { colour(dk_kit.stored.list_size_col, v); }},
    {"FileListDescriptionColour", false,
     [](const std::string& v) { colour(dk_kit.stored.list_comment_col, v); }},
    {"FileListOfflineColour", false,
     [](const std::string& v) { colour(dk_kit.stored.list_offline_col, v); }},
    {"Personality", false, personality},
    {"NoFossil", true, [](const std::string&) { dk_kit.stored.no_fossil = 1; }},
    {"PortAddress", false,
     [](const std::string& v) { dk_kit.stored.com_address = get_config_hex(v.c_str()); }},
    {"PortIRQ", false,
     [](const std::string& v) {
         uint16_t n = get_config_unsigned(v.c_str());
         dk_kit.stored.com_irq = static_cast<uint8_t>(n >= 1 && n <= 15 ? n : 0);
     }},
    {"ReceiveBuffer", false,
     [](const std::string& v) {
         uint16_t n = get_config_unsigned(v.c_str());
         dk_kit.stored.com_rx_buf = n ? n : 256;
     }},
    {"TransmitBuffer", false,
     [](const std::string& v) {
         uint16_t n = get_config_unsigned(v.c_str());
         dk_kit.stored.com_tx_buf = n ? n : 1024;
     }},
    {"PagePromptColour", false, [](const std::string& v) { colour(dk_kit.listing.prompt_col, v); }},
    {"LocalMode", true,
     [](const std::string&) {
         kit.dk_force_local = 1;
         dk_kit.config_found.local_mode = 1;
     }},
    {"PopupMenuTitleColour", false,
     [](const std::string& v) { colour(dk_kit.stored.menu_title_col, v); }},
    {"PopupMenuBorderColour", false,
     [](const std::string& v) { colour(dk_kit.stored.menu_border_col, v); }},
    {"PopupMenuTextColour", false,
     [](const std::string& v) { colour(dk_kit.stored.menu_text_col, v); }},
    {"PopupMenuKeyColour", false,
     [](const std::string& v) { colour(dk_kit.stored.menu_key_col, v); }},
    {"PopupMenuHighlightColour", false,
     [](const std::string& v) { colour(dk_kit.stored.menu_highlight_col, v); }},
    {"PopupMenuHighKeyColour", false,
     [](const std::string& v) { colour(dk_kit.stored.menu_highkey_col, v); }},
    {"NoFIFO", true, [](const std::string&) { dk_kit.stored.com_no_fifo = 1; }},
    {"FIFOTriggerSize", false,
     [](const std::string& v) {
         uint16_t n = get_config_unsigned(v.c_str());
         dk_kit.stored.com_fifo_trigger =
             static_cast<uint8_t>(n == 1 || n == 4 || n == 8 || n == 14 ? n : 4);
     }},
};
constexpr int keyword_count = static_cast<int>(std::size(keywords));
static_assert(std::size(keywords) == std::size(dk_cfg_texts{}.text),
              "one entry of dk_kit.cfg.text for each of the kit's keywords");

bool ends_with(const char* s, const char* tail)
{
    const size_t n = strlen(s), m = strlen(tail);
    return n >= m && strcasecmp(s + n - m, tail) == 0;
}

// Each fault of the configuration said once a run in the sysop's log, however often it is read.
void log_once(const std::string& text)
{
    static std::vector<std::string> said;
    for (const std::string& s : said)
        if (s == text) return;
    said.push_back(text);
    sys_log(SYS_LOG_WARNING, "%s", text.c_str());
}

// One keyword line, split by the configuration line rules every reader shares.
void apply_line(const std::string& keyword, const std::string& value)
{
    std::string key = keyword.substr(0, KEYWORD_MAX);
    char why[160];
    // A value the keyword cannot take changes nothing ("InactivityTimeout ten" would otherwise
    // read as 0, no limit at all).
    if (dk_config_value_fault(key.c_str(), value.c_str(), why, sizeof why)) {
        log_once(std::string(dk_control.dk_config_filename) + ": " + key + " " + value + ": " + why +
                 "; the setting is left as it was");
        return;
    }
    // The caller's charset is a keyword of the kit's own beside the renamable ones; a value it
    // does not know leaves the setting as it was.
    if (strcasecmp(key.c_str(), "Charset") == 0) {
        const int charset = dk_charset_from_name(value.c_str());
        if (charset >= 0) dk_kit.cfg.charset = int8_t(charset);
        return;
    }
    for (int k = 0; k < keyword_count; ++k) {
        if (strcasecmp(key.c_str(), dk_kit.cfg.text[k]) == 0) {
            if (keywords[k].flag || !value.empty()) keywords[k].apply(value);
            return;
        }
    }
    if (dk_control.dk_config_extra) dk_control.dk_config_extra(keyword.c_str(), value.c_str());
}

// The interrupt goes with the port when none of 1-15 was given: 4 for the first and third port.
void settle_irq(void)
{
    int16_t port = dk_kit.stored.port;
    if (dk_kit.stored.com_irq == 0) dk_kit.stored.com_irq = port == 0 || port == 2 ? 4 : 3;
}

}  // namespace

int dk_config_keyword_known(const char* keyword)
{
    if (!keyword) return 0;
    if (strcasecmp(keyword, "Charset") == 0) return 1;
    for (int k = 0; k < keyword_count; ++k)
        if (strcasecmp(keyword, dk_config_keyword_name(k)) == 0) return 1;
    return 0;
}

const char* dk_config_keyword_name(int i)
{
    if (i == keyword_count) return "Charset";
    if (i < 0 || i > keyword_count) return nullptr;
    // The game may rename a keyword; before the kit has started the names are the kit's own.
    return dk_kit.cfg.text[i][0] ? dk_kit.cfg.text[i] : keywords[i].name;
}

int dk_config_value_fault(const char* keyword, const char* value, char* why, size_t n)
{
    const char* fault = nullptr;
    static const char* const numbers[] = {"Node", "MaximumDoorTime", "SerialPort", "InactivityTimeout",
                                          "PageDuration", "ReceiveBuffer", "TransmitBuffer", "PortIRQ",
                                          "FIFOTriggerSize", "LockedBPS"};
    if (strcasecmp(keyword, "Charset") == 0) {
        if (dk_charset_from_name(value) < 0) fault = "not CP437, UTF8 or AUTO";
    } else if (strcasecmp(keyword, "Personality") == 0) {
        static const char* const styles[] = {"STANDARD", "REMOTEACCESS", "WILDCAT", "PCBOARD"};
        bool ok = false;
        for (const char* s : styles) ok = ok || strcasecmp(value, s) == 0;
        if (!ok) fault = "not Standard, RemoteAccess, Wildcat or PCBoard";
    } else if (ends_with(keyword, "Colour") && dk_config_keyword_known(keyword)) {
        if (*value && dk_colour_config(value) == 0) fault = "not a colour (such as BRIGHT WHITE ON BLUE)";
    } else {
        // A number is read from its first digit on ("COM3" is 3); a value with no digit at all
        // would read as 0.
        for (const char* k : numbers)
            if (strcasecmp(keyword, k) == 0 && *value && strpbrk(value, "0123456789") == nullptr)
                fault = "no number in it";
    }
    if (!fault) return 0;
    snprintf(why, n, "%s", fault);
    return 1;
}

void dk_config_fill_names(void)
{
    for (int i = 0; i < keyword_count; ++i)
        if (dk_kit.cfg.text[i][0] == '\0') dk_copy_text(dk_kit.cfg.text[i], 33, keywords[i].name);
    for (int i = 0; i < 25; ++i)
        if (dk_kit.cfg.lines[i][0] == '\0') dk_copy_text(dk_kit.cfg.lines[i], 33, line_names[i]);
}

void dk_config_reset(void)
{
    dk_config_fill_names();
    dk_custom_close();
    dk_kit.config_found = dk_config_found_t{};
    dk_config_deferred = dk_config_deferred_t{};
    dk_kit.stored.pagestartmin = dk_kit.stored.pageendmin = 1440;
    dk_kit.stored.locked_bps = 1;
    dk_kit.stored.page_len = 15;
    dk_kit.stored.chat_colour1 = 12;
    dk_kit.stored.chat_colour2 = 15;
    dk_kit.stored.list_title_col = 15;
    dk_kit.stored.list_name_col = 14;
    dk_kit.stored.list_size_col = 13;
    dk_kit.stored.list_comment_col = 3;
    dk_kit.stored.list_offline_col = 12;
    dk_copy_text(dk_kit.cfg.personality, sizeof dk_kit.cfg.personality, "STANDARD");
    dk_kit.stored.com_rx_buf = 256;
    dk_kit.stored.com_tx_buf = 1024;
    dk_kit.listing.prompt_col = 15;
    dk_kit.stored.menu_title_col = 116;
    dk_kit.stored.menu_border_col = 112;
    dk_kit.stored.menu_text_col = 112;
    dk_kit.stored.menu_key_col = 127;
    dk_kit.stored.menu_highlight_col = 7;
    dk_kit.stored.menu_highkey_col = 15;
    dk_kit.stored.com_fifo_trigger = 4;
    dk_kit.cfg.charset = DK_CHARSET_CP437;
}

void dk_config_parse(const char* data, size_t len, int weekday)
{
    weekday_now = weekday;
    sys_each_config_line(std::string_view(data, len),
                         [](const sys_config_line& line) { apply_line(line.keyword, line.value); });
    settle_irq();
}

// The configuration file a name given on the command line stands for, "" when none can be read.
// A DOS path such as "C:\DOORS\WQL.CFG" names, on Linux, the file's own name in the current
// directory.
static std::string config_file(const char* filename)
{
    std::string name = filename ? filename : "";
    std::string path = sys_find_dos_path(name);
    if (!sys_readable_file(path)) {
        size_t cut = name.find_last_of("\\:");
        path = cut == std::string::npos ? "" : sys_find_dos_name("", name.substr(cut + 1));
    }
    return sys_readable_file(path) ? path : "";
}

void dk_config_path(const char* filename, char* out, size_t n)
{
    snprintf(out, n, "%s", config_file(filename).c_str());
}

int dk_config_read(const char* filename, int weekday)
{
    weekday_now = weekday;
    const std::string path = config_file(filename);
    const int fd = path.empty() ? -1 : sys_open(path, SYS_REGULAR);
    int result = 0;
    if (fd < 0) {
        dk_kit.out.error = 4;
        result = -1;
    } else {
        std::string data;
        char buf[8192];
        long got;
        while (data.size() < CONFIG_MAX_BYTES && (got = sys_read_some(fd, buf, sizeof buf)) > 0)
            data.append(buf, size_t(got));
        sys_close(fd);
        dk_config_parse(data.data(), data.size(), weekday);
    }
    dk_custom_close();
    settle_irq();
    return result;
}
