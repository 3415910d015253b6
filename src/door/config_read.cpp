// Reading the configuration file: each keyword line (split by the system layer's configuration
// line rules, which the table tool and the league share) compared ignoring case as a whole word,
// and what each of the kit's keywords stores. Keywords the kit does not know go to the game's dk_config_extra.
#include "door/config.h"
#include "door/door.h"
#include "door/kit.h"
#include "sys/sys.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

int     dk_custom_open = 0;
int16_t dk_cfg_node = -1;
char    dk_cfg_sysop_name[40];
char    dk_cfg_system_name[40];
dk_config_deferred_t dk_config_deferred;

namespace {

// The kit's keywords in the order of dk_cfg_text; the switch in apply_keyword follows it.
const char* const keyword_names[47] = {
    "Node", "BBSDir", "DoorDir", "LogFileName", "DisableLogging",
    "SundayPagingHours", "MondayPagingHours", "TuesdayPagingHours", "WednesdayPagingHours",
    "ThursdayPagingHours", "FridayPagingHours", "SaturdayPagingHours",
    "MaximumDoorTime", "SysopName", "SystemName", "SwappingDisable", "SwappingDir",
    "SwappingNoEMS", "LockedBPS", "SerialPort", "CustomFileName", "CustomFileLine",
    "InactivityTimeout", "PageDuration", "ChatUserColour", "ChatSysopColour",
    "FileListTitleColour", "FileListNameColour", "FileListSizeColour",
    "FileListDescriptionColour", "FileListOfflineColour", "Personality", "NoFossil",
    "PortAddress", "PortIRQ", "ReceiveBuffer", "TransmitBuffer", "PagePromptColour",
    "LocalMode", "PopupMenuTitleColour", "PopupMenuBorderColour", "PopupMenuTextColour",
    "PopupMenuKeyColour", "PopupMenuHighlightColour", "PopupMenuHighKeyColour", "NoFIFO",
    "FIFOTriggerSize",
};

enum {
    K_NODE, K_BBSDIR, K_DOORDIR, K_LOGFILENAME, K_DISABLELOGGING,
    K_SUNDAY, K_MONDAY, K_TUESDAY, K_WEDNESDAY, K_THURSDAY, K_FRIDAY, K_SATURDAY,
    K_MAXDOORTIME, K_SYSOPNAME, K_SYSTEMNAME, K_SWAPDISABLE, K_SWAPDIR, K_SWAPNOEMS,
    K_LOCKEDBPS, K_SERIALPORT, K_CUSTOMFILENAME, K_CUSTOMFILELINE, K_INACTIVITY,
    K_PAGEDURATION, K_CHATUSER, K_CHATSYSOP, K_LISTTITLE, K_LISTNAME, K_LISTSIZE,
    K_LISTCOMMENT, K_LISTOFFLINE, K_PERSONALITY, K_NOFOSSIL, K_PORTADDRESS, K_PORTIRQ,
    K_RXBUF, K_TXBUF, K_PAGEPROMPT, K_LOCALMODE, K_MENUTITLE, K_MENUBORDER, K_MENUTEXT,
    K_MENUKEY, K_MENUHIGHLIGHT, K_MENUHIGHKEY, K_NOFIFO, K_FIFOTRIGGER,
};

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

void apply_keyword(int k, const std::string& value)
{
    dk_control_t& c = dk_control;
    dk_config_deferred_t& later = dk_config_deferred;
    const char* v = value.c_str();
    // Keywords that take no value act on their own; every other keyword given without a value
    // is passed over, so that a half-written line changes nothing.
    bool flag = k == K_DISABLELOGGING || k == K_SWAPDISABLE || k == K_SWAPNOEMS ||
                k == K_NOFOSSIL || k == K_LOCALMODE || k == K_NOFIFO;
    if (!flag && value.empty()) return;

    switch (k) {
    case K_NODE: {
        uint16_t n = get_config_unsigned(v);
        dk_cfg_node = static_cast<int16_t>(n > 32767 ? 32767 : n);
        break;
    }
    case K_BBSDIR: dk_copy_text(c.info_path, sizeof c.info_path, value); break;
    case K_DOORDIR: {
        later.door_dir_given = true;
        later.door_dir = door_directory(value);
        char cwd[4096];
        later.dir_before = getcwd(cwd, sizeof cwd) ? cwd : "";
        break;
    }
    case K_LOGFILENAME: dk_copy_text(c.dk_logfile_name, sizeof c.dk_logfile_name, value); break;
    case K_DISABLELOGGING: c.dk_logfile_disable = 1; break;
    case K_SUNDAY: case K_MONDAY: case K_TUESDAY: case K_WEDNESDAY:
    case K_THURSDAY: case K_FRIDAY: case K_SATURDAY: {
        if (k - K_SUNDAY != weekday_now) break;
        const char* p = v;
        int16_t start[3], end[3];
        get_next_time(&p, start);
        get_next_time(&p, end);
        later.paging_given = true;
        later.page_start = minutes_of(start);
        later.page_end = minutes_of(end);
        break;
    }
    case K_MAXDOORTIME: {
        uint16_t n = get_config_unsigned(v);
        c.dk_maxtime = static_cast<int16_t>(n > 32767 ? 32767 : n);
        break;
    }
    case K_SYSOPNAME: dk_copy_text(dk_cfg_sysop_name, sizeof dk_cfg_sysop_name, value); break;
    case K_SYSTEMNAME: dk_copy_text(dk_cfg_system_name, sizeof dk_cfg_system_name, value); break;
    case K_SWAPDISABLE: c.dk_swapping_disable = 1; break;
    case K_SWAPDIR: dk_copy_text(c.dk_swapping_path, sizeof c.dk_swapping_path, value); break;
    case K_SWAPNOEMS: c.dk_swapping_noems = 1; break;
    case K_LOCKEDBPS: c.dk_locked_bps = get_config_ulong(v); break;
    case K_SERIALPORT: {
        uint16_t n = get_config_unsigned(v);
        c.dk_port = static_cast<int16_t>(n > 32767 ? 32767 : n);
        break;
    }
    case K_CUSTOMFILENAME:
        if (!dk_custom_open && !c.dk_force_local) dk_custom_start(value);
        break;
    case K_CUSTOMFILELINE: dk_custom_line(value); break;
    case K_INACTIVITY: later.inactivity = get_config_unsigned(v); break;
    case K_PAGEDURATION: {
        uint16_t n = get_config_unsigned(v);
        later.page_len_given = true;
        later.page_len = static_cast<int16_t>(n > 32767 ? 32767 : n);
        break;
    }
    case K_CHATUSER: colour(c.dk_chat_colour2, value); break;
    case K_CHATSYSOP: colour(c.dk_chat_colour1, value); break;
    case K_LISTTITLE: colour(c.dk_list_title_col, value); break;
    case K_LISTNAME: colour(c.dk_list_name_col, value); break;
    case K_LISTSIZE: colour(c.dk_list_size_col, value); break;
    case K_LISTCOMMENT: colour(c.dk_list_comment_col, value); break;
    case K_LISTOFFLINE: colour(c.dk_list_offline_col, value); break;
    case K_PERSONALITY: {
        static const char* const styles[] = {"STANDARD", "REMOTEACCESS", "WILDCAT", "PCBOARD"};
        const char* chosen = "STANDARD";
        std::string name = value.substr(0, KEYWORD_MAX);
        for (const char* s : styles)
            if (strcasecmp(name.c_str(), s) == 0) chosen = s;
        dk_copy_text(c.dk_personality, sizeof c.dk_personality, chosen);
        break;
    }
    case K_NOFOSSIL: c.dk_no_fossil = 1; break;
    case K_PORTADDRESS: c.dk_com_address = get_config_hex(v); break;
    case K_PORTIRQ: {
        uint16_t n = get_config_unsigned(v);
        c.dk_com_irq = static_cast<uint8_t>(n >= 1 && n <= 15 ? n : 0);
        break;
    }
    case K_RXBUF: {
        uint16_t n = get_config_unsigned(v);
        c.dk_com_rx_buf = n ? n : 256;
        break;
    }
    case K_TXBUF: {
        uint16_t n = get_config_unsigned(v);
        c.dk_com_tx_buf = n ? n : 1024;
        break;
    }
    case K_PAGEPROMPT: colour(c.dk_continue_col, value); break;
    case K_LOCALMODE: c.dk_force_local = 1; break;
    case K_MENUTITLE: colour(c.dk_menu_title_col, value); break;
    case K_MENUBORDER: colour(c.dk_menu_border_col, value); break;
    case K_MENUTEXT: colour(c.dk_menu_text_col, value); break;
    case K_MENUKEY: colour(c.dk_menu_key_col, value); break;
    case K_MENUHIGHLIGHT: colour(c.dk_menu_highlight_col, value); break;
    case K_MENUHIGHKEY: colour(c.dk_menu_highkey_col, value); break;
    case K_NOFIFO: c.dk_com_no_fifo = 1; break;
    case K_FIFOTRIGGER: {
        uint16_t n = get_config_unsigned(v);
        c.dk_com_fifo_trigger = static_cast<uint8_t>(n == 1 || n == 4 || n == 8 || n == 14 ? n : 4);
        break;
    }
    default: break;
    }
}

// One keyword line, split by the configuration line rules every reader shares.
void apply_line(const std::string& keyword, const std::string& value)
{
    std::string key = keyword.substr(0, KEYWORD_MAX);
    // The caller's charset is a keyword of the kit's own beside the renamable ones; a value it
    // does not know leaves the setting as it was.
    if (strcasecmp(key.c_str(), "Charset") == 0) {
        const int charset = dk_charset_from_name(value.c_str());
        if (charset >= 0) dk_control.dk_charset = int8_t(charset);
        return;
    }
    for (int k = 0; k < 47; ++k) {
        if (strcasecmp(key.c_str(), dk_control.dk_cfg_text[k]) == 0) {
            apply_keyword(k, value);
            return;
        }
    }
    if (dk_control.dk_config_extra) dk_control.dk_config_extra(keyword.c_str(), value.c_str());
}

// The interrupt goes with the port when none of 1-15 was given: 4 for the first and third port.
void settle_irq(void)
{
    int16_t port = dk_control.dk_port;
    if (dk_control.dk_com_irq == 0) dk_control.dk_com_irq = port == 0 || port == 2 ? 4 : 3;
}

}  // namespace

void dk_config_fill_names(void)
{
    for (int i = 0; i < 47; ++i)
        if (dk_control.dk_cfg_text[i][0] == '\0') dk_copy_text(dk_control.dk_cfg_text[i], 33, keyword_names[i]);
    for (int i = 0; i < 25; ++i)
        if (dk_control.dk_cfg_lines[i][0] == '\0') dk_copy_text(dk_control.dk_cfg_lines[i], 33, line_names[i]);
}

void dk_config_reset(void)
{
    dk_control_t& c = dk_control;
    dk_config_fill_names();
    dk_custom_close();
    dk_custom_open = 0;
    dk_cfg_node = -1;
    dk_cfg_sysop_name[0] = dk_cfg_system_name[0] = '\0';
    dk_config_deferred = dk_config_deferred_t{};
    c.dk_pagestartmin = c.dk_pageendmin = 1440;
    c.dk_locked_bps = 1;
    c.dk_page_len = 15;
    c.dk_chat_colour1 = 12;
    c.dk_chat_colour2 = 15;
    c.dk_list_title_col = 15;
    c.dk_list_name_col = 14;
    c.dk_list_size_col = 13;
    c.dk_list_comment_col = 3;
    c.dk_list_offline_col = 12;
    dk_copy_text(c.dk_personality, sizeof c.dk_personality, "STANDARD");
    c.dk_com_rx_buf = 256;
    c.dk_com_tx_buf = 1024;
    c.dk_continue_col = 15;
    c.dk_menu_title_col = 116;
    c.dk_menu_border_col = 112;
    c.dk_menu_text_col = 112;
    c.dk_menu_key_col = 127;
    c.dk_menu_highlight_col = 7;
    c.dk_menu_highkey_col = 15;
    c.dk_com_fifo_trigger = 4;
    c.dk_charset = DK_CHARSET_CP437;
}

void dk_config_parse(const char* data, size_t len, int weekday)
{
    weekday_now = weekday;
    sys_each_config_line(std::string_view(data, len),
                         [](const sys_config_line& line) { apply_line(line.keyword, line.value); });
    settle_irq();
}

int dk_config_read(const char* filename, int weekday)
{
    weekday_now = weekday;
    std::string name = filename ? filename : "";
    std::string path = sys_find_dos_path(name);
    if (!sys_readable_file(path)) {
        // A DOS path such as "C:\DOORS\WQL.CFG" names, on Linux, the file's own name in the
        // current directory.
        size_t cut = name.find_last_of("\\:");
        path = cut == std::string::npos ? "" : sys_find_dos_name("", name.substr(cut + 1));
    }
    const int fd = sys_readable_file(path) ? sys_open(path, SYS_REGULAR) : -1;
    int result = 0;
    if (fd < 0) {
        dk_control.dk_error = 4;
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
