// Rewriting the drop file at exit with the caller's new time left, in the file's own format:
// every other line (or byte) stays as the BBS wrote it, the name, case and line ends are kept,
// and the new contents replace the old through a renamed temporary file, so a crash leaves
// either the old file or the new one, never a truncated one.
#include "door/door.h"
#include "door/dropfile.h"
#include "door/kit.h"
#include "sys/sys.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The line with its leading number replaced by value: leading blanks (a right-aligned field
// keeps its width) and what follows the number (".00", a trailing "\r") stay.
std::string with_number(const std::string& line, long value)
{
    size_t a = 0;
    while (a < line.size() && (line[a] == ' ' || line[a] == '\t')) ++a;
    size_t b = a;
    if (b < line.size() && (line[b] == '-' || line[b] == '+')) ++b;
    size_t first_digit = b;
    while (b < line.size() && isdigit(static_cast<unsigned char>(line[b]))) ++b;
    std::string digits = std::to_string(value);
    if (b == first_digit) {
        // No number there: the line becomes the number, keeping a CR line end.
        bool cr = !line.empty() && line.back() == '\r';
        return digits + (cr ? "\r" : "");
    }
    std::string lead;
    if (a > 0 && digits.size() < b) lead.assign(b - digits.size(), ' ');
    return lead + digits + line.substr(b);
}

}  // namespace

bool dk_replace_file(const std::string& given, const std::string& contents)
{
    // A drop file reached through a symbolic link is replaced where it really lies; the BBS's
    // file must be there, and the new one keeps its owner, group and mode.
    char* real = realpath(given.c_str(), nullptr);
    if (!real) return false;
    std::string path = real;
    free(real);
    if (!sys_owner_of(path).known) return false;
    return sys_replace_file(path, contents, 0600);
}

bool dk_rewrite_text(int16_t format, const std::string& path, long minutes)
{
    dk_text_file f;
    if (!dk_text_load(path, f)) return false;
    long m = dk_clamp_minutes(minutes);
    auto set = [&](size_t n, long value) {
        if (dk_text_has(f, n)) f.raw[n - 1] = with_number(f.raw[n - 1], value);
    };
    switch (format) {
    case DK_DROP_CHAIN: set(16, m * 60); break;
    case DK_DROP_SFDOORS: set(7, m); break;
    case DK_DROP_DOORSYS: set(18, m * 60); set(19, m); break;
    default: return false;
    }
    std::string out;
    for (size_t i = 0; i < f.raw.size(); ++i) {
        out += f.raw[i];
        if (i + 1 < f.raw.size() || f.ends_with_newline) out += '\n';
    }
    return dk_replace_file(path, out);
}

void dk_dropfile_write(void)
{
    const dk_control_t& c = dk_control;
    const dk_drop_record& d = dk_kit.drop;
    if (c.dk_force_local || d.path[0] == '\0') return;
    switch (d.format) {
    case DK_DROP_EXITINFO: dk_rewrite_exitinfo(d.path, c.user_timelimit); break;
    case DK_DROP_CHAIN:
    case DK_DROP_SFDOORS:
    case DK_DROP_DOORSYS: dk_rewrite_text(d.format, d.path, c.user_timelimit); break;
    default: break;   // DORINFO, CALLINFO.BBS, DOOR32.SYS and a custom file are left alone
    }
}
