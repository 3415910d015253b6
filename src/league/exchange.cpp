// One league run of a board: the packets binkd left in the inbound applied to the league table
// (or set aside), this board's standings taken from its players table, and the packets for the
// hub (on the hub: for every member) queued in binkd's outbound. A board's standings replace
// what the table held for it only when their count is newer, so a packet that comes twice, late
// or out of order changes nothing; a packet is deleted only once the table holding it is on the
// disk. The hub decides who is in the league and when a season starts; a member follows the
// hub's newest packet.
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

#include "sys/sys.h"
#include "web/webpages.h"

namespace {

std::string in_dir(const std::string& dir, const std::string& name)
{
    return (dir.empty() ? std::string(".") : dir) + "/" + name;
}

int32_t today_date(void)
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
            // Only what the alias prompt takes leaves the board.
            if (league_name_char(static_cast<unsigned char>(c)))
                out += c;
            ++i;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    out.resize(std::min(out.size(), LEAGUE_ALIAS_MAX));
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// Only one league run at a time in a game directory: two would both replace a board's rows.
struct run_lock {
    int fd = -1;
    ~run_lock()
    {
        if (fd >= 0)
            sys_close(fd);
    }
};

bool take_lock(const std::string& gamedir, run_lock* lock, std::string* why)
{
    const std::string path = in_dir(gamedir, "league.lck");
    lock->fd = sys_open(path, SYS_WRITE | SYS_NOFOLLOW | SYS_REGULAR);
    if (lock->fd < 0 && errno == ENOENT) {
        lock->fd = sys_create_exclusive(path, 0600);
        if (lock->fd >= 0)
            league_give_owner(lock->fd, league_owner_model(gamedir), 0660);
    }
    if (lock->fd < 0) {
        *why = "cannot open " + path + ": " +
               (errno == SYS_ENOTREG ? std::string("not a plain file")
                : errno == ELOOP ? std::string("it is a symbolic link") : sys_error_text(errno));
        return false;
    }
    if (!sys_lock_range(lock->fd, SYS_LOCK_WRITE, 0, 0, 0)) {
        *why = errno == EAGAIN ? "another league run is going on in this game directory"
                               : "cannot lock " + path + ": " + sys_error_text(errno);
        return false;
    }
    return true;
}

std::vector<std::string> inbound_packets(const league_dir& in, std::string* why)
{
    std::vector<std::string> names;
    const int fd = ::dup(in.fd);
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (d == nullptr) {
        if (fd >= 0)
            sys_close(fd);
        *why = "cannot read the inbound " + in.path + ": " + sys_error_text(errno);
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

bool is_member(const league_setup& s, const league_addr& a)
{
    for (const league_link& m : s.members)
        if (m.addr == a)
            return true;
    return false;
}

std::string board_text(const league_addr& a, const std::string& name)
{
    return league_addr_text(a) + (name.empty() ? "" : " (" + name + ")");
}

// Drops every row of one board, its board record and its players; returns how many went.
long drop_board(league_table* lt, const league_addr& board)
{
    return league_drop(lt, [&](char kind, const league_addr& a) {
        return (kind == 'B' || kind == 'P') && a == board;
    });
}

// This board's players with the points they earned this season: their points less what they
// had when it started; a player whose game was reset since counts from zero again.
std::vector<league_row> own_rows(const std::vector<web_row>& players, const league_setup& s,
                                 std::vector<league_row>* bases, bool* bases_changed)
{
    std::vector<league_row> own;
    *bases_changed = false;
    for (const web_row& w : players) {
        if (own.size() >= LEAGUE_ROWS_MAX)
            break;
        league_row r{s.self, plain_alias(w.name, s), std::clamp<int64_t>(w.score, 0, LEAGUE_SCORE_MAX),
                     date_of(w)};
        if (r.alias.empty())
            continue;
        for (league_row& b : *bases) {
            if (b.alias != r.alias)
                continue;
            if (r.score < b.score) {
                b.score = 0;
                *bases_changed = true;
            }
            r.score -= b.score;
        }
        own.push_back(r);
    }
    return own;
}

// The points every player of this board has now, from which the season's points are counted.
bool take_baselines(const std::string& gamedir, const league_setup& s, league_table* lt,
                    std::string* why)
{
    std::vector<web_row> players;
    if (!web_read_standings(gamedir, &players, why))
        return false;
    std::vector<league_row> bases;
    for (const web_row& w : players)
        bases.push_back({s.self, plain_alias(w.name, s), std::clamp<int64_t>(w.score, 0, LEAGUE_SCORE_MAX), 0});
    return league_set_baselines(lt, bases, why);
}

// The hub's new season: the last one's top three kept, every board's rows gone (each board's
// next packet brings its points of the new season), this board's points counted from now.
bool start_season(const std::string& gamedir, const league_setup& s, league_table* lt,
                  int32_t today, std::vector<std::string>* lines, std::string* why)
{
    const league_season old = league_season_of(lt);
    std::vector<league_row> rows = league_rows(lt);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const league_row& a, const league_row& b) { return a.score > b.score; });
    const std::vector<league_board> boards = league_boards(lt);
    std::vector<league_champion> champions;
    std::string named;
    for (const league_row& r : rows) {
        if (champions.size() >= 3 || r.score <= 0)
            break;
        league_champion c{static_cast<int>(champions.size()) + 1, r.board, r.score, "", r.alias};
        for (const league_board& b : boards)
            if (b.addr == r.board)
                c.board_name = b.name;
        named += (named.empty() ? "" : ", ") + std::to_string(c.rank) + ". " + c.alias + " (" +
                 c.board_name + ") " + std::to_string(c.score);
        champions.push_back(c);
    }
    const league_season next{old.number + 1, today};
    league_drop(lt, [](char kind, const league_addr&) { return kind == 'P'; });
    if ((old.number > 0 && !league_set_champions(lt, champions, why)) ||
        (old.number > 0 && !take_baselines(gamedir, s, lt, why)) || !league_set_season(lt, next, why) ||
        !league_commit(lt, why))
        return false;
    league_log(gamedir, "season " + std::to_string(next.number) + " started" +
                            (old.number > 0 ? "; champions of season " + std::to_string(old.number) +
                                                  ": " + (named.empty() ? "none" : named)
                                            : ""), lines);
    return true;
}

bool season_due(const league_schedule& plan, const league_season& now, int32_t today)
{
    if (now.number == 0)
        return true;
    switch (plan.kind) {
    case league_schedule::NONE: return false;
    case league_schedule::MONTHLY: return today / 100 != now.start / 100 && today > now.start;
    case league_schedule::DAYS: return today >= league_add_days(now.start, plan.days);
    }
    return false;
}

// Applies one packet file; false only when the league table could not be written (the packet
// then stays for the next run).
bool take_packet(const std::string& gamedir, const league_setup& s, league_table* lt,
                 const league_dir& in, const std::string& name, int32_t today, league_result* r,
                 std::string* why)
{
    std::vector<league_link> links = s.members;
    if (!s.is_hub)
        links = {{s.hub, s.key}};
    std::string data, reason;
    league_packet p;
    bool good = league_read_in(in, name, LEAGUE_PACKET_MAX, &data, &reason) &&
                league_packet_read(data, links, league_add_days(today, 1), &p, &reason);
    if (good && p.league != s.name) {
        good = false;
        reason = "it belongs to another league";
    }
    if (good && p.standings != !s.is_hub) {
        good = false;
        reason = s.is_hub ? "it is a league's standings, which only the hub sends"
                          : "it is one board's standings, which only the hub takes";
    }
    if (!good) {
        std::string moved;
        if (league_set_aside(gamedir, in, name, &moved))
            league_log(gamedir, "set aside " + name + ": " + reason, &r->lines);
        else
            league_log(gamedir, "cannot set aside " + name + " (" + reason + "): " + moved,
                       &r->lines);
        ++r->set_aside;
        return true;
    }
    const league_season season = league_season_of(lt);
    std::string passed;
    int taken = 0;
    if (s.is_hub) {
        // A board's own standings: of this season (or, from a board that has not heard of
        // any yet, of none), and newer than what the table holds for it.
        if (p.season.number != season.number && !(p.season.number == 0 && season.number == 1))
            passed = "of season " + std::to_string(p.season.number) + ", while the league is in season " +
                     std::to_string(season.number);
        else if (p.seq <= league_board_seq(lt, p.from))
            passed = "nothing newer than the league table holds";
        else if (!league_replace(lt, p.boards[0], p.rows, why))
            return false;
        else
            taken = 1;
    } else if (p.season.number < season.number) {
        passed = "of season " + std::to_string(p.season.number) + ", while this board is in season " +
                 std::to_string(season.number);
    } else if (p.seq <= league_board_seq(lt, s.hub)) {
        passed = "nothing newer than the league table holds";
    } else {
        // The hub's league: its season, its champions, and exactly the boards it names.
        if (p.season.number > season.number) {
            if (season.number > 0) {
                league_drop(lt, [&](char kind, const league_addr&) { return kind == 'P'; });
                if (!take_baselines(gamedir, s, lt, why))
                    return false;
                league_log(gamedir, "season " + std::to_string(p.season.number) + " started by the hub",
                           &r->lines);
            }
            if (!league_set_season(lt, p.season, why))
                return false;
        }
        if (!league_set_champions(lt, p.champions, why))
            return false;
        for (const league_board& b : league_boards(lt)) {
            bool named = b.addr == s.self;
            for (const league_board& o : p.boards)
                named = named || o.addr == b.addr;
            if (named)
                continue;
            const long n = drop_board(lt, b.addr);
            league_log(gamedir, "dropped " + board_text(b.addr, b.name) +
                                    ": the hub no longer names it (" + std::to_string(n - 1) +
                                    " player(s))", &r->lines);
        }
        for (const league_board& b : p.boards) {
            if (b.addr == s.self) {
                // A board whose own table was lost goes on from the count the hub last took
                // from it; one that knows its count keeps it, whatever the hub holds.
                league_board mine = b;
                mine.name = s.board;
                if (league_board_seq(lt, s.self) == 0 && !league_raise_seq(lt, mine, why))
                    return false;
                continue;
            }
            if (!(b.addr == s.hub) && b.seq == league_board_seq(lt, b.addr))
                continue;
            if (!league_replace(lt, b, p.rows, why))
                return false;
            ++taken;
        }
        if (!league_commit(lt, why))
            return false;
    }
    if (!sys_remove_in(in.fd, name))
        league_log(gamedir, "applied " + name + " but cannot delete it: " + sys_error_text(errno),
                   &r->lines);
    if (passed.empty()) {
        ++r->applied;
        league_log(gamedir, "applied " + name + " from " + league_addr_text(p.from) + " (" +
                                std::to_string(taken) + " board(s))", &r->lines);
    } else {
        ++r->stale;
        league_log(gamedir, "passed over " + name + " from " + league_addr_text(p.from) + ": " +
                                passed, &r->lines);
    }
    return true;
}

// Writes a packet, dropping its lowest rows until it fits a packet's size.
std::string packet_text(league_packet p, const std::string& secret)
{
    std::string text = league_packet_write(p, secret);
    while (text.size() > LEAGUE_PACKET_MAX && !p.rows.empty()) {
        p.rows.resize(p.rows.size() * 9 / 10);
        text = league_packet_write(p, secret);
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
    std::string why;
    league_table ex;
    if (league_open(gamedir, {.exclusive = 1, .read_only = 0, .auto_open = 1}, false, &ex, &why)) {
        tb_pack(ex.t);
        tb_error_clear();
        league_close(&ex);
    }
    tb_error_clear();
}

// The lock and the table of a run or a tool's change.
struct session {
    league_borrow borrow{0};
    run_lock lock;
    league_table lt;
    ~session() { league_close(&lt); }
};

bool begin(const std::string& gamedir, session* x, std::string* why)
{
    return take_lock(gamedir, &x->lock, why) && league_open(gamedir, x->borrow.open, true, &x->lt, why);
}

}  // namespace

bool league_forget(const std::string& gamedir, const league_addr& board, bool* found,
                   std::string* why)
{
    session x;
    if (!begin(gamedir, &x, why))
        return false;
    const long n = drop_board(&x.lt, board);
    *found = n > 0;
    if (!league_commit(&x.lt, why))
        return false;
    if (n > 0)
        league_log(gamedir, "forgot " + league_addr_text(board) + " (" + std::to_string(n - 1) +
                                " player(s)): its next packet is taken whatever its count", nullptr);
    return true;
}

bool league_new_season(const std::string& gamedir, const league_setup& s,
                       std::vector<std::string>* lines, std::string* why)
{
    if (!s.is_hub) {
        *why = "only the hub starts a season; a member follows the hub's";
        return false;
    }
    session x;
    return begin(gamedir, &x, why) && start_season(gamedir, s, &x.lt, today_date(), lines, why);
}

bool league_exchange(const std::string& gamedir, const league_setup& s, league_result* r,
                     std::string* why)
{
    *r = league_result{};
    session x;
    if (!begin(gamedir, &x, why))
        return false;
    league_table* lt = &x.lt;
    auto stop = [&](const std::string& reason) {
        *why = reason;
        league_log(gamedir, "stopped: " + reason, &r->lines);
        return false;
    };
    const int32_t today = today_date();

    // 0. On the hub, the league is the boards of its LeagueMember lines, in its season.
    if (s.is_hub) {
        for (const league_board& b : league_boards(lt)) {
            if (b.addr == s.self || is_member(s, b.addr))
                continue;
            const long n = drop_board(lt, b.addr);
            league_log(gamedir, "dropped " + board_text(b.addr, b.name) +
                                    ": no LeagueMember line names it (" + std::to_string(n - 1) +
                                    " player(s))", &r->lines);
        }
        if (!league_commit(lt, why))
            return stop(*why);
        if (season_due(s.season, league_season_of(lt), today) &&
            !start_season(gamedir, s, lt, today, &r->lines, why))
            return stop(*why);
    }

    // 1. What binkd brought.
    league_dir in;
    std::string scan_why;
    if (league_open_dir(s.inbound, false, 0, "", &in, &scan_why)) {
        for (const std::string& name : inbound_packets(in, &scan_why))
            if (!take_packet(gamedir, s, lt, in, name, today, r, why))
                return stop(*why);
    }
    if (!scan_why.empty())
        league_log(gamedir, scan_why, &r->lines);

    // 2. This board's own standings, under a count higher than any it sent before.
    std::vector<web_row> players;
    std::string read_why;
    if (!web_read_standings(gamedir, &players, &read_why)) {
        *why = read_why;
        league_log(gamedir, "this board's standings not taken: " + read_why, &r->lines);
        return false;
    }
    const uint64_t last = league_board_seq(lt, s.self);
    if (last >= LEAGUE_COUNT_MAX)
        return stop("this board's count is at its limit; `tumbleweed-tables league forget` of "
                    "this board's address on both ends starts it again");
    league_board self{s.self, last + 1, today, static_cast<int64_t>(players.size()), s.board, s.sysop,
                      s.location};
    std::vector<league_row> bases = league_baselines(lt);
    bool bases_changed = false;
    const std::vector<league_row> own = own_rows(players, s, &bases, &bases_changed);
    if ((bases_changed && !league_set_baselines(lt, bases, why)) ||
        !league_replace(lt, self, own, why))
        return stop(*why);

    // 3. Out to the hub, or from the hub to every member, each with its link's MAC.
    league_packet p;
    p.league = s.name;
    p.from = s.self;
    p.from_name = s.board;
    p.seq = self.seq;
    p.date = self.date;
    p.season = league_season_of(lt);
    std::vector<league_link> to;
    if (s.is_hub) {
        p.standings = true;
        for (const league_board& b : league_boards(lt))
            if (b.addr == s.self || is_member(s, b.addr))
                p.boards.push_back(b);
        for (const league_row& row : league_rows(lt))
            for (const league_board& b : p.boards)
                if (b.addr == row.board)
                    p.rows.push_back(row);
        std::stable_sort(p.rows.begin(), p.rows.end(), sorted_by_score);
        if (p.rows.size() > LEAGUE_ROWS_MAX)
            p.rows.resize(LEAGUE_ROWS_MAX);
        p.champions = league_champions(lt);
        to = s.members;
    } else {
        p.boards.push_back(self);
        p.rows = own;
        to.push_back({s.hub, s.key});
    }
    for (const league_link& dest : to) {
        std::string queue_why, note;
        const bool queued = league_queue(gamedir, s.outbound, s.self, dest.addr, self.seq,
                                         packet_text(p, dest.secret), s.busy_seconds, &note,
                                         &queue_why);
        if (!note.empty())
            league_log(gamedir, note, &r->lines);
        if (queued) {
            ++r->queued;
            league_log(gamedir, "queued " + league_packet_name(s.self, dest.addr, self.seq) +
                                    " for " + league_addr_text(dest.addr), &r->lines);
        } else {
            league_log(gamedir, "not queued for " + league_addr_text(dest.addr) + ": " + queue_why,
                       &r->lines);
        }
    }
    pack_if_worth(gamedir, lt);
    return true;
}
