// The inter-BBS league: boards exchange their players' standings through a hub, as files that an
// FTN mailer (binkd) carries between their outbound and inbound directories. This part needs
// only the table engine, so that the maintenance run and the table tool share it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// --- Addresses (league/config.cpp) ---
// An FTN address zone:net/node; points are not league boards.
struct league_addr {
    int zone = 0, net = 0, node = 0;
    bool operator==(const league_addr&) const = default;
};
// "21:1/100", also with "@domain" after it; false for anything else.
bool league_parse_addr(std::string_view text, league_addr* out);
std::string league_addr_text(const league_addr& a);

// binkd's flow file for a node in the outbound ("00010065.flo" for 1/101; league/outbound.cpp).
std::string league_flow_name(const league_addr& to);

// --- Settings (league/config.cpp) ---
// Filled from the configuration keywords; every one is absent by default, and a board without
// them has no league at all.
struct league_settings {
    std::string name;                    // "LeagueName"
    std::string board;                   // "LeagueBoard": this board's name in the listings
    std::string address_text;            // "LeagueAddress"
    std::string hub_text;                // "LeagueHub": the hub's address (the hub's own on the hub)
    std::vector<std::string> member_text;   // "LeagueMember", one line per board (hub only)
    std::string outbound;                // "LeagueOutbound": binkd's outbound for the league's zone
    std::string inbound;                 // "LeagueInbound": binkd's (secure) inbound
};
extern league_settings league_cfg;

// Takes one configuration keyword when it is a league keyword (true), else leaves it (false).
bool league_keyword(const char* keyword, const char* value);
// Forgets every league keyword read so far.
void league_reset(void);
// Reads a configuration file for its league keywords only, with the door's rules (keyword and
// value separated by blanks, case ignored in keywords, ";" starts a comment, the last of a
// repeated keyword wins). false with the reason when the file cannot be read.
bool league_read_config(const std::string& path, std::string* why);
// Hands every keyword line of a configuration file to take, keyword and value, by the same rules;
// false with the reason when the file cannot be read. The table tool reads its web keywords so.
bool league_each_keyword(const std::string& path,
                         const std::function<void(const std::string&, const std::string&)>& take,
                         std::string* why);
// True when any league keyword was given.
bool league_any(void);

// The settings checked and turned into addresses: what an exchange works from.
struct league_setup {
    std::string name, board;
    league_addr self, hub;
    bool is_hub = false;
    std::vector<league_addr> members;    // the hub's members (not the hub itself)
    std::string outbound, inbound;
    // The game's colour markup, removed from aliases before they leave the board.
    char delimiter = '`', prefix = '@';
};
// false with the reason (naming the keyword) when the league is given but incomplete or wrong.
bool league_check(const league_settings& s, league_setup* out, std::string* why);

// --- Packets (league/packet.cpp) ---
struct league_board {
    league_addr addr;
    int32_t seq = 0;                     // the board's own count of its standings, rising
    int32_t date = 0;                    // CCYYMMDD the standings were taken
    std::string name;
};
struct league_row {
    league_addr board;
    std::string alias;                   // as stored on its board, markup removed
    int32_t score = 0;
    int32_t date = 0;                    // CCYYMMDD last played, 0 when not known
};
struct league_packet {
    std::string league;
    league_addr from;
    std::string from_name;
    bool standings = false;              // false: one board's own rows; true: the hub's league
    int32_t seq = 0;
    int32_t date = 0;
    std::vector<league_board> boards;
    std::vector<league_row> rows;
};

// A packet file is refused above this size, before it is read.
constexpr size_t LEAGUE_PACKET_MAX = 1 << 20;
constexpr size_t LEAGUE_TEXT_MAX = 36;         // an alias or a board's name, in bytes
constexpr size_t LEAGUE_NAME_MAX = 60;         // the league's name
constexpr size_t LEAGUE_BOARDS_MAX = 500;
constexpr size_t LEAGUE_ROWS_MAX = 20000;

std::string league_packet_write(const league_packet& p);
// false with the reason for anything but a whole, well-formed packet whose checksum holds.
bool league_packet_read(std::string_view data, league_packet* out, std::string* why);
uint32_t league_crc32(std::string_view data);

// --- The league table (league/table.cpp) ---
// league.dbf with league.cdx in the game directory: one record per board ("B": its name, the
// newest count applied, its date) and one per player ("P": alias, score, last played).
struct league_standing {
    league_addr board;
    std::string board_name;
    std::string alias;
    int32_t score = 0;
    int32_t date = 0;
};
// Every player of the league table, highest score first, each with its board's name. false with
// the reason when the table cannot be read; a league table not made yet is an empty league.
bool league_read_standings(const std::string& gamedir, std::vector<league_standing>* rows,
                           std::string* why);

// --- The exchange (league/exchange.cpp) ---
struct league_result {
    int applied = 0;          // packets taken into the league table
    int stale = 0;            // packets already applied, or older than what the table holds
    int set_aside = 0;        // packets moved aside as unreadable or from outside the league
    int queued = 0;           // packets put in binkd's outbound
    std::vector<std::string> lines;   // what happened, as the log has it
};
// One run of a board's league work in gamedir: the packets in the inbound applied, this board's
// standings taken from its players table, and its packet (the hub: the league's standings to
// every member) queued in the outbound. Every event also goes to gamedir/league.log. false when
// the run could not be done at all, with the reason.
bool league_exchange(const std::string& gamedir, const league_setup& setup, league_result* result,
                     std::string* why);

// --- The league on the web (league/web.cpp) ---
// The page itself; `written` is shown at its foot.
std::string league_page(const std::vector<league_standing>& rows, const std::string& league_name,
                        const std::string& written);
// league.html from gamedir's league table into outdir; false with the reason.
bool league_write_page(const std::string& gamedir, const std::string& outdir,
                       const std::string& league_name, std::string* why);
