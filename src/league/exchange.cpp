// One league run of a board: the packets binkd left in the inbound applied to the league table
// (or set aside), this board's standings taken from its players table, and the packets for the
// hub (on the hub: for every member) queued in binkd's outbound. A board's standings replace
// what the table held for it only when their count is newer, so a packet that comes twice, late
// or out of order changes nothing; a packet is deleted only once the table holding it is on the disk.
#include "league/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "web/webpages.h"

namespace {

std::string in_dir(const std::string& dir, const std::string& name)
{
    return (dir.empty() ? std::string(".") : dir) + "/" + name;
}

int32_t today(void)
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    if (localtime_r(&now, &tm) == nullptr)
        return 0;
    return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

int32_t date_of(const web_row& r)
{
    if (r.year < 1 || r.year > 9999 || r.month < 1 || r.month > 12 || r.day < 1 || r.day > 31)
        return 0;
    return r.year * 10000 + r.month * 100 + r.day;
}

// The alias as other callers see it in the door: the markup's descriptions removed.
std::string plain_alias(const std::string& stored, const league_setup& s)
{
    std::string out;
    size_t i = 0;
    while (i < stored.size()) {
        const char c = stored[i];
        if (s.delimiter != '\0' && c == s.delimiter) {
            const size_t close = stored.find(s.delimiter, i + 1);
            i = close == std::string::npos ? stored.size() : close + 1;
        } else if (s.prefix != '\0' && c == s.prefix) {
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out.substr(0, LEAGUE_TEXT_MAX);
}

// Only one league run at a time in a game directory: two would both replace a board's rows.
struct run_lock {
    int fd = -1;
    ~run_lock()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool take_lock(const std::string& gamedir, run_lock* lock, std::string* why)
{
    const std::string path = in_dir(gamedir, "league.lck");
    lock->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (lock->fd < 0) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(lock->fd, F_OFD_SETLK, &fl) != 0) {
        *why = errno == EAGAIN || errno == EACCES
                   ? "another league run is going on in this game directory"
                   : "cannot lock " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool known_sender(const league_setup& s, const league_packet& p)
{
    if (s.is_hub) {
        if (p.standings)
            return false;
        for (const league_addr& m : s.members)
            if (m == p.from)
                return true;
        return false;
    }
    return p.standings && p.from == s.hub;
}

std::vector<std::string> inbound_packets(const std::string& inbound, std::string* why)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(inbound.c_str());
    if (d == nullptr) {
        *why = "cannot read the inbound " + inbound + ": " + std::strerror(errno);
        return names;
    }
    while (dirent* e = ::readdir(d)) {
        // binkd gives a file whose name is taken in the inbound a number after it: "x.twl.1".
        std::string n = e->d_name;
        const size_t dot = n.rfind('.');
        if (dot != std::string::npos && dot + 1 < n.size() &&
            n.find_first_not_of("0123456789", dot + 1) == std::string::npos)
            n.resize(dot);
        if (n.size() > 4 && n[0] != '.' && strcasecmp(n.c_str() + n.size() - 4, ".twl") == 0)
            names.push_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Applies one packet file; false only when the league table could not be written (the packet
// then stays for the next run).
bool take_packet(const std::string& gamedir, const league_setup& s, league_table* lt,
                 const std::string& name, league_result* r, std::string* why)
{
    const std::string path = in_dir(s.inbound, name);
    std::string data, reason;
    league_packet p;
    bool good = league_read_file(path, LEAGUE_PACKET_MAX, &data, &reason) &&
                league_packet_read(data, &p, &reason);
    if (good && p.league != s.name) {
        good = false;
        reason = "it belongs to another league";
    }
    if (good && !known_sender(s, p)) {
        good = false;
        reason = "it comes from " + league_addr_text(p.from) + ", which is not " +
                 (s.is_hub ? "a member of the league" : "the league's hub");
    }
    if (!good) {
        std::string moved;
        if (league_set_aside(gamedir, path, &moved))
            league_log(gamedir, "set aside " + name + ": " + reason, &r->lines);
        else
            league_log(gamedir, "cannot set aside " + name + " (" + reason + "): " + moved,
                       &r->lines);
        ++r->set_aside;
        return true;
    }
    int taken = 0;
    for (const league_board& b : p.boards) {
        if (b.addr == s.self || b.seq <= league_board_seq(lt, b.addr))
            continue;
        if (!league_replace(lt, b, p.rows, why))
            return false;
        ++taken;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        league_log(gamedir, "applied " + name + " but cannot delete it: " + std::strerror(errno),
                   &r->lines);
    if (taken > 0) {
        ++r->applied;
        league_log(gamedir, "applied " + name + " from " + league_addr_text(p.from) + " (" +
                                std::to_string(taken) + " board(s))", &r->lines);
    } else {
        ++r->stale;
        league_log(gamedir, "passed over " + name + " from " + league_addr_text(p.from) +
                                ": nothing newer than the league table holds", &r->lines);
    }
    return true;
}

// Writes a packet, dropping its lowest rows until it fits a packet's size.
std::string packet_text(league_packet p)
{
    std::string text = league_packet_write(p);
    while (text.size() > LEAGUE_PACKET_MAX && !p.rows.empty()) {
        p.rows.resize(p.rows.size() * 9 / 10);
        text = league_packet_write(p);
    }
    return text;
}

bool sorted_by_score(const league_row& a, const league_row& b)
{
    return a.score > b.score;
}

void pack_if_worth(const std::string& gamedir, league_table* lt)
{
    long live = 0, deleted = 0;
    league_counts(lt, &live, &deleted);
    league_close(lt);
    if (deleted <= live || deleted < 64)
        return;
    // A node showing the league at this moment holds the table; the pack waits for a later run.
    const int saved = tb_lib.exclusive;
    tb_lib.exclusive = 1;
    std::string why;
    league_table ex;
    if (league_open(gamedir, false, &ex, &why)) {
        tb_pack(ex.t);
        tb_error_clear();
        league_close(&ex);
    }
    tb_lib.exclusive = saved;
    tb_error_clear();
}

}  // namespace

bool league_exchange(const std::string& gamedir, const league_setup& s, league_result* r,
                     std::string* why)
{
    *r = league_result{};
    league_borrow borrow(0);
    run_lock lock;
    if (!take_lock(gamedir, &lock, why))
        return false;
    league_table lt;
    if (!league_open(gamedir, true, &lt, why))
        return false;

    // 1. What binkd brought.
    std::string scan_why;
    for (const std::string& name : inbound_packets(s.inbound, &scan_why)) {
        if (!take_packet(gamedir, s, &lt, name, r, why)) {
            league_log(gamedir, "stopped: " + *why, &r->lines);
            league_close(&lt);
            return false;
        }
    }
    if (!scan_why.empty())
        league_log(gamedir, scan_why, &r->lines);

    // 2. This board's own standings, under a count higher than any it sent before.
    std::vector<web_row> players;
    std::string read_why;
    if (!web_read_standings(gamedir, &players, &read_why)) {
        *why = read_why;
        league_log(gamedir, "this board's standings not taken: " + read_why, &r->lines);
        league_close(&lt);
        return false;
    }
    league_board self{s.self, 0, today(), s.board};
    const int32_t last = league_board_seq(&lt, s.self);
    const int64_t clock = static_cast<int64_t>(std::time(nullptr));
    self.seq = static_cast<int32_t>(std::min<int64_t>(2147483647, std::max<int64_t>(last + 1LL, clock)));
    std::vector<league_row> own;
    for (const web_row& w : players) {
        if (own.size() >= LEAGUE_ROWS_MAX)
            break;
        own.push_back({s.self, plain_alias(w.name, s), static_cast<int32_t>(w.score), date_of(w)});
    }
    if (!league_replace(&lt, self, own, why)) {
        league_log(gamedir, "stopped: " + *why, &r->lines);
        league_close(&lt);
        return false;
    }

    // 3. Out to the hub, or from the hub to every member.
    league_packet p;
    p.league = s.name;
    p.from = s.self;
    p.from_name = s.board;
    p.seq = self.seq;
    p.date = self.date;
    std::vector<league_addr> to;
    if (s.is_hub) {
        p.standings = true;
        for (const league_board& b : league_boards(&lt)) {
            bool member = b.addr == s.self;
            for (const league_addr& m : s.members)
                member = member || m == b.addr;
            if (member)
                p.boards.push_back(b);
        }
        for (const league_row& row : league_rows(&lt))
            for (const league_board& b : p.boards)
                if (b.addr == row.board)
                    p.rows.push_back(row);
        std::stable_sort(p.rows.begin(), p.rows.end(), sorted_by_score);
        if (p.rows.size() > LEAGUE_ROWS_MAX)
            p.rows.resize(LEAGUE_ROWS_MAX);
        to = s.members;
    } else {
        p.boards.push_back(self);
        p.rows = own;
        to.push_back(s.hub);
    }
    const std::string text = packet_text(p);
    for (const league_addr& dest : to) {
        std::string queue_why;
        if (league_queue(gamedir, s.outbound, s.self, dest, self.seq, text, &queue_why)) {
            ++r->queued;
            league_log(gamedir, "queued " + league_packet_name(s.self, dest, self.seq) + " for " +
                                    league_addr_text(dest), &r->lines);
        } else {
            league_log(gamedir, "not queued for " + league_addr_text(dest) + ": " + queue_why,
                       &r->lines);
        }
    }
    pack_if_worth(gamedir, &lt);
    return true;
}
