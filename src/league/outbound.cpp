// Queuing a packet for binkd: the packet kept in the game directory's leagueout, and a line in
// the node's flow file ("^" and its full path: binkd deletes it once sent). The flow file is
// changed only while its busy flag is ours, as every program sharing a binkd outbound does. A
// flag left by a binkd that died is taken over as binkd itself takes it over: when the process
// it names (binkd writes its PID in it) is gone, or when it is older than the limit (binkd's
// kill-old-bsy; a live binkd touches its flags every few minutes).
#include "league/store.h"

#include "sys/sys.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// binkd keeps the flag for as long as it talks to the node; a session that carries one league
// packet is over in moments, so a few seconds' wait is enough, and a longer one gives up.
constexpr int BUSY_TRIES = 25;
constexpr long BUSY_PAUSE_NS = 200L * 1000 * 1000;

std::string node_hex(const league_addr& a)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x%04x", a.net & 0xffff, a.node & 0xffff);
    return text;
}

std::string err_text(int err)
{
    return err == ELOOP ? "it is a symbolic link" : err == SYS_ENOTREG ? "not a plain file"
                                                                      : sys_error_text(err);
}

bool append_line(const league_dir& out, const std::string& name, const std::string& line,
                 std::string* why)
{
    // Appended in one write, so that binkd reading it never sees half of the line.
    const int fd = sys_open_append_in(out.fd, name, sys_owner{}, 0660);
    if (fd < 0) {
        *why = "cannot open " + out.path + "/" + name + ": " + err_text(errno);
        return false;
    }
    bool ok = sys_write_all(fd, line.data(), line.size()) && sys_sync_data(fd);
    const int err = errno;
    ok = sys_close(fd) && ok;
    if (!ok)
        *why = "cannot write " + out.path + "/" + name + ": " + sys_error_text(err);
    return ok;
}

// Whether a process no longer runs: not there, or a zombie nobody has reaped (a binkd killed
// with its parent gone stays one where nothing reaps orphans).
bool process_gone(long pid)
{
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return errno == ESRCH;
    char path[64], stat[512] = "";
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = sys_open(path, SYS_REGULAR);
    if (fd < 0)
        return false;
    const long n = sys_read_some(fd, stat, sizeof stat - 1);
    sys_close(fd);
    if (n <= 0)
        return false;
    // "PID (NAME) STATE ...": the state follows the name's last parenthesis.
    const char* close = std::strrchr(stat, ')');
    return close != nullptr && close[1] == ' ' && close[2] == 'Z';
}

// Whether a busy flag is a dead binkd's: its process gone, or older than the limit. Says why in
// *note. The flag's file is checked to be the one looked at before it is removed.
bool stale_flag(const league_dir& out, const std::string& name, long limit, std::string* note)
{
    const int fd = sys_open_in(out.fd, name, SYS_NOFOLLOW | SYS_REGULAR);
    if (fd < 0)
        return false;
    struct stat st;
    char buf[32] = "";
    long got = -1;
    if (fstat(fd, &st) == 0)
        got = sys_read_some(fd, buf, sizeof buf - 1);
    sys_close(fd);
    if (got < 0)
        return false;
    buf[got] = '\0';
    long pid = 0;
    for (const char* p = buf; *p >= '0' && *p <= '9' && pid < 1000000000; ++p)
        pid = pid * 10 + (*p - '0');
    const long age = static_cast<long>(std::time(nullptr) - st.st_mtime);
    if (pid > 0 && process_gone(pid))
        *note = "the binkd that made it (process " + std::to_string(pid) + ") is gone";
    else if (age > limit)
        *note = "it is " + std::to_string(age / 3600) + " hours old, older than the " +
                std::to_string(limit / 3600) + " hours a live binkd's flag can be";
    else
        return false;
    struct stat now;
    if (fstatat(out.fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != st.st_ino ||
        now.st_dev != st.st_dev)
        return false;
    return sys_remove_in(out.fd, name);
}

}  // namespace

std::string league_flow_name(const league_addr& to)
{
    return node_hex(to) + ".flo";
}

std::string league_packet_name(const league_addr& from, const league_addr& to, uint64_t seq)
{
    char text[80];
    std::snprintf(text, sizeof text, "%s-%s-%016llx.twl", node_hex(from).c_str(),
                  node_hex(to).c_str(), static_cast<unsigned long long>(seq));
    return text;
}

bool league_queue(const std::string& gamedir, const std::string& outbound, const league_addr& from,
                  const league_addr& to, uint64_t seq, const std::string& packet, long busy_seconds,
                  std::string* note, std::string* why)
{
    note->clear();
    const std::string game = gamedir.empty() ? std::string(".") : gamedir;
    const std::string like = league_owner_model(game);
    // Group-writable: binkd's user, in the game's group, deletes the packets it has sent.
    league_dir spool, out;
    if (!league_open_dir(game + "/leagueout", true, 0770, like, &spool, why) ||
        !league_open_dir(outbound, false, 0, "", &out, why))
        return false;
    // binkd runs elsewhere: the flow file names the packet by its full path.
    char* real = ::realpath(game.c_str(), nullptr);
    if (real == nullptr) {
        *why = "cannot find the full path of " + game + ": " + sys_error_text(errno);
        return false;
    }
    const std::string spool_path = std::string(real) + "/leagueout";
    std::free(real);
    const std::string name = league_packet_name(from, to, seq);
    if (!league_write_in(spool, name, packet, like, 0660, why))
        return false;

    const std::string bsy = node_hex(to) + ".bsy";
    int fd = -1;
    bool looked = false;
    for (int tries = 0; tries < BUSY_TRIES; ++tries) {
        fd = sys_create_in(out.fd, bsy, 0660);
        if (fd >= 0 || errno != EEXIST)
            break;
        if (!looked) {
            looked = true;
            std::string reason;
            if (stale_flag(out, bsy, busy_seconds, &reason)) {
                *note = "took over " + out.path + "/" + bsy + ": " + reason;
                --tries;
                continue;
            }
        }
        const timespec pause = {0, BUSY_PAUSE_NS};
        nanosleep(&pause, nullptr);
    }
    if (fd < 0) {
        const int err = errno;
        sys_remove_in(spool.fd, name);
        *why = err == EEXIST ? "binkd is busy with " + league_addr_text(to) + " (" + out.path + "/" +
                                   bsy + "); this run's packet was not queued, the next run's will be"
                             : "cannot make " + out.path + "/" + bsy + ": " + sys_error_text(err);
        return false;
    }
    // binkd's own content for the flag: the process that holds it.
    const std::string pid = std::to_string(::getpid()) + "\n";
    (void)sys_write_all(fd, pid.data(), pid.size());
    sys_close(fd);
    const bool ok = append_line(out, league_flow_name(to), "^" + spool_path + "/" + name + "\n", why);
    sys_remove_in(out.fd, bsy);
    if (!ok)
        sys_remove_in(spool.fd, name);
    return ok;
}
