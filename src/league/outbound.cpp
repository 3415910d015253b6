// Queuing a packet for binkd: the packet kept in the game directory's leagueout, and a line in
// the node's flow file ("^" and its full path: binkd deletes it once sent). The flow file is
// changed only while its busy flag is ours, as every program sharing a binkd outbound does.
#include "league/store.h"
#include "web/webpages.h"

#include <fcntl.h>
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

bool append_line(const std::string& path, const std::string& line, std::string* why)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // The line goes in one write, so that a reader never sees half of it.
    ssize_t n;
    do
        n = ::write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    bool ok = n == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!ok)
        *why = "cannot write " + path + ": " + std::strerror(err);
    return ok;
}

}  // namespace

std::string league_flow_name(const league_addr& to)
{
    return node_hex(to) + ".flo";
}

std::string league_packet_name(const league_addr& from, const league_addr& to, int32_t seq)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s-%s-%08x.twl", node_hex(from).c_str(), node_hex(to).c_str(),
                  static_cast<unsigned>(seq));
    return text;
}

bool league_queue(const std::string& gamedir, const std::string& outbound, const league_addr& from,
                  const league_addr& to, int32_t seq, const std::string& packet, std::string* why)
{
    const std::string spool = (gamedir.empty() ? std::string(".") : gamedir) + "/leagueout";
    if (::mkdir(spool.c_str(), 0777) != 0 && errno != EEXIST) {
        *why = "cannot make " + spool + ": " + std::strerror(errno);
        return false;
    }
    // binkd runs elsewhere: the flow file names the packet by its full path.
    char* real = ::realpath(spool.c_str(), nullptr);
    if (real == nullptr) {
        *why = "cannot find the full path of " + spool + ": " + std::strerror(errno);
        return false;
    }
    const std::string spool_path = real;
    std::free(real);
    const std::string name = league_packet_name(from, to, seq);
    if (!web_write_file(spool_path, name, packet, why))
        return false;
    const std::string packet_path = spool_path + "/" + name;

    const std::string bsy = outbound + "/" + node_hex(to) + ".bsy";
    int fd = -1;
    for (int tries = 0; tries < BUSY_TRIES; ++tries) {
        fd = ::open(bsy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
        const timespec pause = {0, BUSY_PAUSE_NS};
        nanosleep(&pause, nullptr);
    }
    if (fd < 0) {
        const int err = errno;
        ::unlink(packet_path.c_str());
        *why = err == EEXIST ? "binkd is busy with " + league_addr_text(to) + " (" + bsy +
                                   "); this run's packet was not queued, the next run's will be"
                             : "cannot make " + bsy + ": " + std::strerror(err);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    (void)!::write(fd, pid.data(), pid.size());
    ::close(fd);
    const bool ok = append_line(outbound + "/" + league_flow_name(to), "^" + packet_path + "\n", why);
    ::unlink(bsy.c_str());
    if (!ok)
        ::unlink(packet_path.c_str());
    return ok;
}
