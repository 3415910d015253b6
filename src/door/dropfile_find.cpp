// Finding the drop file and reading the caller's facts from it: a path naming a drop file is
// read directly (by its content when its name is none of the known ones), otherwise the first
// directory holding one of the known names gives its newest candidate; EXITINFO.BBS beside it
// adds its facts. A start that finds no caller says which path it looked at and why it failed.
#include "door/door.h"
#include "door/dropfile.h"
#include "door/kit.h"
#include "sys/sys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct candidate {
    int16_t format;
    const char* name;   // nullptr for position 0, whose name depends on the node
};

// Search positions in order; on equal file times the earlier position wins. DOOR32.SYS is
// taken only from a directory that holds none of the others.
const candidate positions[] = {
    {DK_DROP_DORINFO, nullptr}, {DK_DROP_DORINFO, "DORINFO1.DEF"}, {DK_DROP_CHAIN, "CHAIN.TXT"},
    {DK_DROP_SFDOORS, "SFDOORS.DAT"}, {DK_DROP_DOORSYS, "DOOR.SYS"},
    {DK_DROP_CALLINFO, "CALLINFO.BBS"},
};

std::string dorinfo_name(int node)
{
    char buf[16];
    if (node >= 0 && node <= 9) snprintf(buf, sizeof buf, "DORINFO%d.DEF", node);
    else if (node >= 10 && node <= 35) snprintf(buf, sizeof buf, "DORINFO%c.DEF", 'A' + node - 10);
    else snprintf(buf, sizeof buf, "DORINFO1.DEF");
    return buf;
}

// The format a file name announces, for a path that names the drop file itself.
int16_t format_of_name(const std::string& path)
{
    std::string base = sys_base_part(path);
    if (base.size() >= 11 && strncasecmp(base.c_str(), "DORINFO", 7) == 0 && dk_ends_with_nocase(base, ".DEF"))
        return DK_DROP_DORINFO;
    if (dk_ends_with_nocase(base, "CHAIN.TXT")) return DK_DROP_CHAIN;
    if (dk_ends_with_nocase(base, "SFDOORS.DAT")) return DK_DROP_SFDOORS;
    if (dk_ends_with_nocase(base, "DOOR32.SYS")) return DK_DROP_DOOR32;
    if (dk_ends_with_nocase(base, "DOOR.SYS")) return DK_DROP_DOORSYS;
    if (dk_ends_with_nocase(base, "CALLINFO.BBS")) return DK_DROP_CALLINFO;
    return DK_DROP_NONE;
}

// The drop-file names a directory is searched for, as a message lists them.
constexpr const char* searched_names = "DOOR.SYS, DOOR32.SYS, DORINFOn.DEF, CHAIN.TXT, SFDOORS.DAT or CALLINFO.BBS";

// Why a file that is there cannot be taken as a drop file at all.
std::string why_unreadable(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_size > static_cast<off_t>(DK_DROP_MAX_BYTES))
        return "it holds " + std::to_string(st.st_size) + " bytes, more than any drop file";
    if (access(path.c_str(), R_OK) != 0) return std::string("it cannot be read (") + strerror(errno) + ")";
    return "it cannot be read";
}

// The known drop files in a directory, by their names on disk ("" when none): told beside a
// missing file the BBS named, they show the sysop which name the BBS wrote instead. None is read.
std::string drop_files_in(const std::string& dir)
{
    std::string names;
    for (const char* name : {"DOOR.SYS", "DOOR32.SYS", "DORINFO1.DEF", "CHAIN.TXT", "SFDOORS.DAT", "CALLINFO.BBS"}) {
        std::string path = sys_find_dos_name(dir, name);
        if (!path.empty()) names += (names.empty() ? "" : ", ") + sys_base_part(path);
    }
    return names;
}

bool newer(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The newest candidate of one directory; DK_DROP_NONE when it holds none.
int16_t search_dir(const std::string& dir, int node, std::string& found)
{
    int16_t best = DK_DROP_NONE;
    struct timespec best_time = {};
    bool node_file_there = false;
    for (size_t i = 0; i < sizeof positions / sizeof positions[0]; ++i) {
        std::string name = positions[i].name ? positions[i].name : dorinfo_name(node);
        if (i == 1 && node_file_there) continue;
        std::string path = sys_find_dos_name(dir, name);
        if (path.empty() || !sys_readable_file(path)) continue;
        if (i == 0) node_file_there = true;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;
        if (best == DK_DROP_NONE || newer(st.st_mtim, best_time)) {
            best = positions[i].format;
            best_time = st.st_mtim;
            found = path;
        }
    }
    if (best != DK_DROP_NONE) return best;
    std::string path = sys_find_dos_name(dir, "DOOR32.SYS");
    if (!path.empty() && sys_readable_file(path)) {
        found = path;
        return DK_DROP_DOOR32;
    }
    return DK_DROP_NONE;
}

// The value without control bytes or the blanks around it.
std::string trimmed(const std::string& raw)
{
    return dk_trim_blanks(dk_printable(raw));
}

// Whether an EXITINFO.BBS belongs to the call the drop file describes: the BBS writes both as
// the door starts, for the same caller. One left from an earlier call (another caller's, or this
// caller's with a stale time left) would otherwise give its identity and be rewritten at exit.
bool exitinfo_belongs(const dk_drop_facts& drop, const std::string& drop_path, const std::string& exit_path,
                      std::string& why)
{
    struct stat a, b;
    dk_drop_facts own;
    if (stat(drop_path.c_str(), &a) != 0 || stat(exit_path.c_str(), &b) != 0 || !dk_read_exitinfo(exit_path, own)) {
        why = "it cannot be read";
        return false;
    }
    long long apart = static_cast<long long>(a.st_mtim.tv_sec) - static_cast<long long>(b.st_mtim.tv_sec);
    if (apart < 0) apart = -apart;
    if (apart > DK_EXITINFO_APART_SECONDS) {
        why = "it was written " + std::to_string(apart / 60) + " minutes apart from " + sys_base_part(drop_path);
        return false;
    }
    // Its name (or alias) must be the caller's name or alias in the drop file.
    auto same = [](const std::optional<std::string>& x, const std::optional<std::string>& y) {
        if (!x || !y) return false;
        std::string p = trimmed(*x), q = trimmed(*y);
        return !p.empty() && strcasecmp(p.c_str(), q.c_str()) == 0;
    };
    for (const auto* mine : {&own.name, &own.handle})
        if (same(*mine, drop.name) || same(*mine, drop.handle)) return true;
    why = "it names another caller";
    return false;
}

// The file a path given by the BBS names: by the format its name announces, else by the format
// its lines show.
int16_t named_file(const std::string& info_path, std::string& found, std::string& why)
{
    std::string direct = sys_find_dos_path(info_path);
    if (direct.empty()) {
        why = info_path + ": " + strerror(ENOENT);
        std::string beside = drop_files_in(sys_dir_part(info_path));
        if (!beside.empty()) why += "; its directory holds " + beside + ", which was not read";
        return DK_DROP_NONE;
    }
    if (!sys_readable_file(direct)) {
        why = direct + ": " + why_unreadable(direct);
        return DK_DROP_NONE;
    }
    int16_t format = format_of_name(direct);
    if (format == DK_DROP_NONE) {
        dk_text_file text;
        if (!dk_text_load(direct, text)) {
            why = direct + ": " + why_unreadable(direct);
            return DK_DROP_NONE;
        }
        std::string reason;
        format = dk_format_of_content(text, reason);
        if (format == DK_DROP_NONE) {
            why = direct + ": " + reason;
            return DK_DROP_NONE;
        }
    }
    found = direct;
    return format;
}

}  // namespace

int16_t dk_find_dropfile(const std::string& info_path, int node, std::string& found, std::string* why)
{
    found.clear();
    std::string reason;
    int16_t format = DK_DROP_NONE;
    // A path the BBS gave is the only place looked at: a file missing there must not let a stale
    // drop file elsewhere (the game directory, another BBS's) say who the caller is.
    if (!info_path.empty()) {
        std::string direct = sys_find_dos_path(info_path);
        struct stat st;
        if (!direct.empty() && stat(direct.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            format = search_dir(direct, node, found);
            if (format == DK_DROP_NONE) reason = direct + ": it holds no drop file (" + searched_names + ")";
        } else {
            format = named_file(info_path, found, reason);
        }
    } else {
        std::vector<std::pair<std::string, std::string>> dirs;   // the place, and how a message names it
        char cwd[4096];
        dirs.emplace_back("", std::string("the current directory (") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + ")");
        for (const char* var : {"RA", "QUICK", "PCB", "BBS"}) {
            const char* v = getenv(var);
            if (v && *v) dirs.emplace_back(v, std::string("$") + var + " (" + v + ")");
        }
        for (const auto& [dir, said] : dirs) {
            format = search_dir(dir, node, found);
            if (format != DK_DROP_NONE) break;
            reason += (reason.empty() ? "no path given and no drop file in " : ", nor in ") + said;
        }
    }
    if (format == DK_DROP_NONE && why) *why = reason;
    return format;
}

void dk_apply_facts(const dk_drop_facts& f)
{
    dk_control_t& c = dk_control;
    dk_drop_record& d = dk_kit.drop;
    if (f.name) dk_copy_text(c.user_name, 36, dk_name_case(trimmed(*f.name)));
    if (f.handle) dk_copy_text(d.user_handle, 36, dk_name_case(trimmed(*f.handle)));
    if (f.location) dk_copy_text(d.user_location, 26, trimmed(*f.location));
    if (f.sysop && !trimmed(*f.sysop).empty()) dk_copy_text(d.sysop_name, 40, trimmed(*f.sysop));
    if (f.system && !trimmed(*f.system).empty()) dk_copy_text(d.system_name, 40, trimmed(*f.system));
    if (f.ansi) d.user_ansi = static_cast<uint8_t>(*f.ansi != 0);
    if (f.avatar) d.user_avatar = static_cast<uint8_t>(*f.avatar != 0);
    if (f.rip) d.user_rip = static_cast<uint8_t>(*f.rip != 0);
    if (f.screen_length) d.user_screen_length = static_cast<int16_t>(*f.screen_length);
    if (f.clearing) d.user_screen_clearing = static_cast<uint8_t>(*f.clearing != 0);
    if (f.pausing) c.dk_page_pausing = static_cast<uint8_t>(*f.pausing != 0);
    if (f.minutes) dk_time_set(*f.minutes);
    if (f.security) d.user_security = static_cast<uint16_t>(*f.security > 65535 ? 65535 : *f.security);
    if (f.baud) d.baud = static_cast<uint32_t>(*f.baud > 0xffffffffL ? 0xffffffffL : *f.baud);
    if (f.socket) d.socket = *f.socket;
    if (f.node && *f.node > 0 && *f.node <= 32767)
        dk_kit.drop_node = static_cast<int16_t>(*f.node);
}

int dk_dropfile_read(std::string* why)
{
    dk_kit.drop.socket = -1;
    dk_kit.drop_node = 0;
    std::string path;
    int16_t format = dk_find_dropfile(dk_control.info_path, dk_control.dk_node, path, why);
    if (format == DK_DROP_NONE) return 0;

    dk_drop_facts facts;
    if (!dk_read_format(format, path, facts)) {
        if (why) *why = path + ": " + why_unreadable(path);
        return 0;
    }
    // EXITINFO.BBS lies beside the file found and is the one the BBS reads back.
    std::string exitinfo = sys_find_dos_name(sys_dir_part(path), "EXITINFO.BBS");
    bool exitinfo_read = false;
    if (!exitinfo.empty() && sys_readable_file(exitinfo)) {
        dk_drop_facts with_exit = facts;
        std::string why;
        if (exitinfo_belongs(facts, path, exitinfo, why) && dk_read_exitinfo(exitinfo, with_exit)) {
            facts = with_exit;
            exitinfo_read = true;
        } else if (static bool told = false; !told) {
            // A door reads its drop file once; a process that reads many (a fuzzer) logs one.
            told = true;
            dk_console_log((exitinfo + " is not this call's and was not read: " + why).c_str());
        }
    }
    // The caller's name is the game's only key to the caller's record: a file without one
    // describes nobody.
    if (!facts.name || trimmed(*facts.name).empty()) {
        if (why) *why = path + ": it reads as " + dk_drop_format_name(format) + " but names no caller";
        return 0;
    }

    dk_apply_facts(facts);
    if (exitinfo_read) {
        dk_kit.drop.user_settings_given = 1;
        // Only a variant whose time-left field is known is the file rewritten at exit.
        struct stat st;
        bool rewritable = stat(exitinfo.c_str(), &st) == 0 && dk_exitinfo_timelimit_offset(st.st_size) >= 0;
        if (rewritable) {
            format = DK_DROP_EXITINFO;
            path = exitinfo;
        }
    }
    dk_kit.drop.format = format;
    // Kept absolute: the door's working directory may change ("DoorDir") before the exit
    // rewrites the file.
    char cwd[4096];
    if (!path.empty() && path[0] != '/' && getcwd(cwd, sizeof cwd)) path = sys_join_path(cwd, path);
    dk_copy_text(dk_kit.drop.path, sizeof dk_kit.drop.path, path);
    return 1;
}
