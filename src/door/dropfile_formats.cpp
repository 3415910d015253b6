// Readers of the text drop files: DORINFOn.DEF, CHAIN.TXT, SFDOORS.DAT, DOOR.SYS, CALLINFO.BBS
// and DOOR32.SYS. Each takes only the lines it needs; a line that is missing or not a number
// leaves its fact unknown, so short, long and damaged files read as far as they make sense.
#include "door/door.h"
#include "door/dropfile.h"

#include <sys/socket.h>
#include <sys/stat.h>

namespace {

// A fact from a line that holds a number, or nothing.
std::optional<long> number_at(const dk_text_file& f, size_t n)
{
    return dk_leading_number(dk_text_line(f, n));
}

std::optional<std::string> text_at(const dk_text_file& f, size_t n)
{
    if (!dk_text_has(f, n)) return std::nullopt;
    return dk_text_line(f, n);
}

// "COM0" or "COM0:" marks a caller at the BBS's own console.
bool local_port(const std::string& line)
{
    std::string s = line;
    size_t i = s.find_first_not_of(" \t");
    s = i == std::string::npos ? "" : s.substr(i);
    return dk_same_text(s, "COM0") || dk_same_text(s, "COM0:");
}

std::string first_word(const std::string& line)
{
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) return "";
    size_t j = line.find_first_of(" \t", i);
    return line.substr(i, j == std::string::npos ? std::string::npos : j - i);
}

std::optional<int> yes_no_at(const dk_text_file& f, size_t n, const char* yes, const char* no)
{
    std::string w = first_word(dk_text_line(f, n));
    if (dk_same_text(w, yes)) return 1;
    if (dk_same_text(w, no)) return 0;
    return std::nullopt;
}

std::optional<int> sane_screen_length(std::optional<long> v)
{
    if (!v || *v < 5 || *v > 200) return std::nullopt;
    return static_cast<int>(*v);
}

std::optional<long> non_negative(std::optional<long> v)
{
    if (!v || *v < 0) return std::nullopt;
    return v;
}

}  // namespace

// DORINFOn.DEF: 1 BBS, 2-3 sysop first and last, 4 COMn, 5 "<bps> BAUD,N,8,1", 7-8 caller's
// first and last name, 9 location, 10 graphics, 11 security, 12 minutes left.
bool dk_read_dorinfo(const std::string& path, dk_drop_facts& facts)
{
    dk_text_file f;
    if (!dk_text_load(path, f)) return false;
    if (auto s = text_at(f, 1)) facts.system = *s;
    if (dk_text_has(f, 2)) {
        std::string sysop = dk_text_line(f, 2), last = dk_text_line(f, 3);
        if (!last.empty()) sysop += " " + last;
        facts.sysop = sysop;
    }
    if (dk_text_has(f, 4) && local_port(dk_text_line(f, 4))) facts.baud = 0;
    else if (auto b = non_negative(number_at(f, 5))) facts.baud = *b;
    if (dk_text_has(f, 7)) {
        std::string name = dk_text_line(f, 7), last = dk_text_line(f, 8);
        if (!last.empty()) name += " " + last;
        facts.name = name;
    }
    if (auto s = text_at(f, 9)) facts.location = *s;
    // 1 is ANSI for the QuickBBS family, 2 is AVATAR there and ANSI colour for the older RBBS
    // convention: both camps are served by taking 2 as ANSI. 3 (RIP) is written by one BBS only.
    if (auto g = number_at(f, 10)) {
        facts.ansi = *g >= 1 && *g <= 3;
        facts.avatar = 0;
        facts.rip = *g == 3;
    }
    if (auto v = non_negative(number_at(f, 11))) facts.security = *v;
    if (auto v = number_at(f, 12)) facts.minutes = dk_clamp_minutes(*v);
    return true;
}

// CHAIN.TXT: 2 alias, 3 real name, 10 screen length, 11 security, 14 ANSI, 15 remote,
// 16 seconds left (may be "3600.00"), 20 baud ("KB" at the local keyboard), 22 BBS, 23 sysop.
bool dk_read_chain(const std::string& path, dk_drop_facts& facts)
{
    dk_text_file f;
    if (!dk_text_load(path, f)) return false;
    if (auto s = text_at(f, 2)) facts.handle = *s;
    std::string real = dk_text_line(f, 3);
    if (!real.empty()) facts.name = real;
    else if (facts.handle && !facts.handle->empty()) facts.name = *facts.handle;
    facts.screen_length = sane_screen_length(number_at(f, 10));
    if (auto v = non_negative(number_at(f, 11))) facts.security = *v;
    if (auto v = number_at(f, 14)) facts.ansi = *v != 0;
    if (auto v = number_at(f, 16)) facts.minutes = dk_clamp_minutes(*v / 60);
    std::string baud = first_word(dk_text_line(f, 20));
    auto remote = number_at(f, 15);
    if (dk_same_text(baud, "KB") || (remote && *remote == 0)) facts.baud = 0;
    else if (auto b = non_negative(dk_leading_number(baud))) facts.baud = *b;
    if (auto s = text_at(f, 22)) facts.system = *s;
    if (auto s = text_at(f, 23)) facts.sysop = *s;
    return true;
}

// SFDOORS.DAT: 2 name, 5 baud (0 local), 7 minutes left, 10 ANSI TRUE/FALSE, 11 security,
// 24 node, 32 city and state.
bool dk_read_sfdoors(const std::string& path, dk_drop_facts& facts)
{
    dk_text_file f;
    if (!dk_text_load(path, f)) return false;
    if (auto s = text_at(f, 2)) facts.name = *s;
    if (auto b = non_negative(number_at(f, 5))) facts.baud = *b;
    if (auto v = number_at(f, 7)) facts.minutes = dk_clamp_minutes(*v);
    if (auto a = yes_no_at(f, 10, "TRUE", "FALSE")) facts.ansi = *a;
    if (auto v = non_negative(number_at(f, 11))) facts.security = *v;
    if (auto v = number_at(f, 24); v && *v > 0) facts.node = *v;
    if (auto s = text_at(f, 32)) facts.location = *s;
    return true;
}

// DOOR.SYS, 31 or 52 lines or anything in between: 1 "COMn:", 2 baud, 4 node, 10 name,
// 11 location, 15 security, 18 seconds left, 19 minutes left, 20 GR/NG/7E/RIP, 21 screen
// length, 35 sysop, 36 alias, 39 "ANSI supported" Y/N.
bool dk_read_doorsys(const std::string& path, dk_drop_facts& facts)
{
    dk_text_file f;
    if (!dk_text_load(path, f)) return false;
    if (dk_text_has(f, 1) && local_port(dk_text_line(f, 1))) facts.baud = 0;
    else if (auto b = non_negative(number_at(f, 2))) facts.baud = *b;
    if (auto v = number_at(f, 4); v && *v > 0) facts.node = *v;
    if (auto s = text_at(f, 10)) facts.name = *s;
    if (auto s = text_at(f, 11)) facts.location = *s;
    if (auto v = non_negative(number_at(f, 15))) facts.security = *v;
    if (auto v = number_at(f, 19)) facts.minutes = dk_clamp_minutes(*v);
    else if (auto s = number_at(f, 18)) facts.minutes = dk_clamp_minutes(*s / 60);
    if (dk_text_has(f, 20)) {
        std::string g = first_word(dk_text_line(f, 20));
        bool rip = dk_same_text(g, "RIP");
        bool ansi = rip || dk_same_text(g, "GR") || dk_same_text(first_word(dk_text_line(f, 39)), "Y");
        facts.ansi = ansi;
        facts.rip = rip;
    }
    facts.screen_length = sane_screen_length(number_at(f, 21));
    if (auto s = text_at(f, 35); s && !s->empty()) facts.sysop = *s;
    if (auto s = text_at(f, 36)) facts.handle = *s;
    return true;
}

// CALLINFO.BBS: 1 name, 2 baud code, 3 location, 4 security, 5 minutes left, 6 COLOR/MONO,
// 23 lines per page, 28 LOCAL/REMOTE, 31 port speed, 35 node.
bool dk_read_callinfo(const std::string& path, dk_drop_facts& facts)
{
    dk_text_file f;
    if (!dk_text_load(path, f)) return false;
    if (auto s = text_at(f, 1)) facts.name = *s;
    static const long codes[] = {2400, 300, 1200, 9600, 19200, 0, 38400};
    if (auto c = number_at(f, 2); c && *c >= 0 && *c <= 7) {
        if (*c == 7) facts.baud = non_negative(number_at(f, 31)).value_or(19200);
        else facts.baud = codes[*c];
    }
    if (dk_same_text(first_word(dk_text_line(f, 28)), "LOCAL")) facts.baud = 0;
    if (auto s = text_at(f, 3)) facts.location = *s;
    if (auto v = non_negative(number_at(f, 4))) facts.security = *v;
    if (auto v = number_at(f, 5)) facts.minutes = dk_clamp_minutes(*v);
    if (auto a = yes_no_at(f, 6, "COLOR", "MONO")) facts.ansi = *a;
    facts.screen_length = sane_screen_length(number_at(f, 23));
    if (auto v = number_at(f, 35); v && *v > 0) facts.node = *v;
    return true;
}

// DOOR32.SYS: 1 comm type (0 local or stdio, 1 serial, 2 socket), 2 handle, 3 baud, 4 BBS id,
// 6 real name, 7 alias, 8 security, 9 minutes left, 10 emulation, 11 node.
bool dk_read_door32(const std::string& path, dk_drop_facts& facts)
{
    dk_text_file f;
    if (!dk_text_load(path, f)) return false;
    auto comm = number_at(f, 1);
    auto handle = number_at(f, 2);
    // Writers put all sorts of numbers here (-1, 0, a pty's descriptor): only a descriptor
    // that really is an open socket is taken.
    facts.socket = -1;
    if (comm && *comm == 2 && handle && *handle >= 0 && *handle < 65536) {
        struct stat st;
        if (fstat(static_cast<int>(*handle), &st) == 0 && S_ISSOCK(st.st_mode))
            facts.socket = static_cast<int>(*handle);
    }
    if (auto b = non_negative(number_at(f, 3))) facts.baud = *b;
    // Comm type 0 with a speed of 0 is a caller at the console; several Linux BBS packages
    // write 0 for a remote caller on stdio too, and give a speed then.
    if (comm && *comm == 0 && (!facts.baud || *facts.baud == 0)) facts.baud = 0;
    if (auto s = text_at(f, 6)) facts.name = *s;
    if (facts.name && facts.name->empty()) {
        if (auto a = text_at(f, 7); a && !a->empty()) facts.name = *a;
    }
    if (auto s = text_at(f, 7)) facts.handle = *s;
    if (auto v = non_negative(number_at(f, 8))) facts.security = *v;
    if (auto v = number_at(f, 9)) {
        // One BBS writes seconds on this line; it names itself on line 4.
        long m = *v;
        if (dk_text_line(f, 4).find("WWIV") != std::string::npos) m /= 60;
        facts.minutes = dk_clamp_minutes(m);
    }
    if (auto e = number_at(f, 10)) {
        facts.ansi = *e >= 1 && *e <= 4;
        facts.avatar = *e == 2;
        facts.rip = *e == 3;
    }
    if (auto v = number_at(f, 11); v && *v > 0) facts.node = *v;
    return true;
}

bool dk_read_format(int16_t format, const std::string& path, dk_drop_facts& facts)
{
    switch (format) {
    case DK_DROP_DORINFO: return dk_read_dorinfo(path, facts);
    case DK_DROP_CHAIN: return dk_read_chain(path, facts);
    case DK_DROP_SFDOORS: return dk_read_sfdoors(path, facts);
    case DK_DROP_DOORSYS: return dk_read_doorsys(path, facts);
    case DK_DROP_CALLINFO: return dk_read_callinfo(path, facts);
    case DK_DROP_DOOR32: return dk_read_door32(path, facts);
    case DK_DROP_EXITINFO: return dk_read_exitinfo(path, facts);
    default: return false;
    }
}
