// Inside the league: the league table's handles and operations, shared by the exchange, the
// listing and the web page. Not for the rest of the game, which goes through league.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "league/league.h"
#include "tables/tables.h"

// The league's use of the engine, aside from the game's own (errors kept for the league's own
// report rather than shown and waited on, the game's error state back when it goes); `open` is
// how the league's opens in its scope take the table (shared, read-only when asked, a bounded
// wait for a lock).
struct league_borrow {
    tb_aside_scope aside;
    tb_open_options open;
    explicit league_borrow(int read_only);
};

struct league_table {
    tb_table* t = nullptr;
    tb_field *kind = nullptr, *addr = nullptr, *name = nullptr, *score = nullptr,
             *date = nullptr, *count = nullptr, *sysop = nullptr, *place = nullptr;
    tb_tag* by_score = nullptr;
};

// gamedir/league; made when it is not there and create is set (given the owner, group and mode
// of the game's players table), taken as `how` says. false with the reason.
bool league_open(const std::string& gamedir, const tb_open_options& how, bool create,
                 league_table* lt, std::string* why);
void league_close(league_table* lt);
// "reading league: ..." with the engine's text for its recorded error.
std::string league_engine_text(const std::string& what);

// The boards the table knows, in record order.
std::vector<league_board> league_boards(league_table* lt);
// The newest count applied for a board, 0 when the board is not in the table.
uint64_t league_board_seq(league_table* lt, const league_addr& a);
// Puts a board's standings in place of what the table held for it: its old rows marked deleted,
// the new ones appended, and the board's record (with its count) written last, so that a change
// cut short is done again whole from the same packet. On the disk (synced) before it returns true.
bool league_replace(league_table* lt, const league_board& b, const std::vector<league_row>& rows,
                    std::string* why);
// Raises the count the table holds for a board (made when missing) to at least seq.
bool league_raise_seq(league_table* lt, const league_board& b, std::string* why);
// Marks deleted every live record for which drop(kind, address) holds; the number marked.
long league_drop(league_table* lt, const std::function<bool(char, const league_addr&)>& drop);
// Every live player row of the table, in record order.
std::vector<league_row> league_rows(league_table* lt);
// Records marked deleted, and live ones.
void league_counts(league_table* lt, long* live, long* deleted);

// The season the table is in (number 0: none yet), and its change.
league_season league_season_of(league_table* lt);
bool league_set_season(league_table* lt, const league_season& s, std::string* why);
// The last season's champions, by rank, and their change.
std::vector<league_champion> league_champions(league_table* lt);
bool league_set_champions(league_table* lt, const std::vector<league_champion>& c, std::string* why);
// This board's players' points when the season started ("Z" records), alias to points.
std::vector<league_row> league_baselines(league_table* lt);
bool league_set_baselines(league_table* lt, const std::vector<league_row>& rows, std::string* why);
// Syncs the table; false with the reason.
bool league_commit(league_table* lt, std::string* why);

// --- Files (league/files.cpp) ---
// Every file the league opens in a folder is opened through the folder's descriptor, neither
// the folder nor the file through a link, and only a regular file is read.
struct league_dir {
    int fd = -1;
    std::string path;
    league_dir() = default;
    league_dir(const league_dir&) = delete;
    league_dir& operator=(const league_dir&) = delete;
    ~league_dir();
};
// Opens a folder (not through a link); with make, makes it first with mode (less the umask)
// and, when new, gives it the owner and group of `like` (a path, "" for none). false with why.
bool league_open_dir(const std::string& path, bool make, unsigned mode, const std::string& like,
                     league_dir* d, std::string* why);
// Appends one dated line to gamedir/league.log and keeps it in *lines.
void league_log(const std::string& gamedir, const std::string& line, std::vector<std::string>* lines);
// The whole of a regular file `name` in d of at most max bytes; false with the reason.
bool league_read_in(const league_dir& d, const std::string& name, size_t max, std::string* data,
                    std::string* why);
// Writes a new file `name` in d exclusively (never over one, never through a link), with the
// owner, group and mode of `like`, synced; false with the reason.
bool league_write_in(const league_dir& d, const std::string& name, const std::string& data,
                     const std::string& like, unsigned mode, std::string* why);
// Moves a file of the inbound into gamedir/leaguebad under its own name (a number added when
// that is taken), also from another file system; false with the reason.
bool league_set_aside(const std::string& gamedir, const league_dir& from, const std::string& name,
                      std::string* why);
// The game's players table, whose owner, group and mode the league's new files take.
std::string league_owner_model(const std::string& gamedir);
// Gives an open file the owner and group of `like` where they differ (as root), and its mode.
void league_give_owner(int fd, const std::string& like, unsigned mode);

// --- binkd's outbound (league/outbound.cpp) ---
// Puts the packet in gamedir/leagueout and adds it to the flow file for `to` in the outbound,
// to be deleted once sent; false with the reason (the packet is then not left behind). A busy
// flag of a binkd that is gone, or older than busy_seconds, is taken over, noted in *note.
bool league_queue(const std::string& gamedir, const std::string& outbound, const league_addr& from,
                  const league_addr& to, uint64_t seq, const std::string& packet, long busy_seconds,
                  std::string* note, std::string* why);
// The packet's name ("00010064-00010065-000000000000002a.twl": from, to, count).
std::string league_packet_name(const league_addr& from, const league_addr& to, uint64_t seq);
