// Inside the league: the league table's handles and operations, shared by the exchange, the
// listing and the web page. Not for the rest of the game, which goes through league.h.
#pragma once

#include <string>
#include <vector>

#include "league/league.h"
#include "tables/tables.h"

// The library's settings as the league needs them (shared, bounded lock waits, errors kept for
// the league's own report rather than shown and waited on), put back when it goes.
struct league_borrow {
    tb_settings saved = tb_lib;
    explicit league_borrow(int read_only);
    ~league_borrow();
    league_borrow(const league_borrow&) = delete;
    league_borrow& operator=(const league_borrow&) = delete;
};

struct league_table {
    tb_table* t = nullptr;
    tb_field *kind = nullptr, *addr = nullptr, *name = nullptr, *score = nullptr,
             *date = nullptr, *seq = nullptr;
    tb_tag* by_score = nullptr;
};

// gamedir/league; made when it is not there and create is set. false with the reason.
bool league_open(const std::string& gamedir, bool create, league_table* lt, std::string* why);
void league_close(league_table* lt);
// "reading league: ..." with the engine's text for its recorded error.
std::string league_engine_text(const std::string& what);

// The boards the table knows, in record order.
std::vector<league_board> league_boards(league_table* lt);
// The newest count applied for a board, 0 when the board is not in the table.
int32_t league_board_seq(league_table* lt, const league_addr& a);
// Puts a board's standings in place of what the table held for it: its old rows marked deleted,
// the new ones appended, and the board's record (with its count) written last, so that a change
// cut short is done again whole from the same packet. On the disk (synced) before it returns true.
bool league_replace(league_table* lt, const league_board& b, const std::vector<league_row>& rows,
                    std::string* why);
// Every live player row of the table, in record order.
std::vector<league_row> league_rows(league_table* lt);
// Records marked deleted, and live ones.
void league_counts(league_table* lt, long* live, long* deleted);

// --- Files (league/files.cpp) ---
// Appends one dated line to gamedir/league.log and keeps it in *lines.
void league_log(const std::string& gamedir, const std::string& line, std::vector<std::string>* lines);
// The whole of a file of at most max bytes; false with the reason (also for a larger one).
bool league_read_file(const std::string& path, size_t max, std::string* data, std::string* why);
// Moves a file into gamedir/leaguebad under its own name (a number added when that is taken),
// also from another file system; false with the reason.
bool league_set_aside(const std::string& gamedir, const std::string& path, std::string* why);

// --- binkd's outbound (league/outbound.cpp) ---
// Puts the packet in gamedir/leagueout and adds it to the flow file for `to` in the outbound,
// to be deleted once sent; false with the reason (the packet is then not left behind).
bool league_queue(const std::string& gamedir, const std::string& outbound, const league_addr& from,
                  const league_addr& to, int32_t seq, const std::string& packet, std::string* why);
// The packet's name ("00010064-00010065-6b2a4ed1.twl": from, to, count).
std::string league_packet_name(const league_addr& from, const league_addr& to, int32_t seq);
