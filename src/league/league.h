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
    std::string sysop;                   // "LeagueSysop": its sysop, shown in the boards' table
    std::string location;                // "LeagueLocation": where it is, shown the same way
    std::string address_text;            // "LeagueAddress"
    std::string hub_text;                // "LeagueHub": the hub's address (the hub's own on the hub)
    std::vector<std::string> member_text;   // "LeagueMember ADDRESS SECRET", one a board (hub only)
    std::string key;                     // "LeagueKey SECRET": the link's secret (a member)
    std::string outbound;                // "LeagueOutbound": binkd's outbound for the league's zone
    std::string inbound;                 // "LeagueInbound": binkd's (secure) inbound
    std::string season;                  // "LeagueSeason": monthly, weekly or "N days" (hub only)
    std::string busy_hours;              // "LeagueBusyHours": when binkd's busy flag is stale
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

// A link's two ends share a secret: every packet on it carries a MAC made with it.
struct league_link {
    league_addr addr;
    std::string secret;
};
// A secret is one word of printable ASCII, at least this long.
constexpr size_t LEAGUE_SECRET_MIN = 16;
constexpr size_t LEAGUE_SECRET_MAX = 128;

// The hub's season schedule: none (only the table tool starts one), every month, every N days.
struct league_schedule {
    enum kind_t { NONE, MONTHLY, DAYS } kind = NONE;
    int days = 0;
};

// The settings checked and turned into addresses: what an exchange works from.
struct league_setup {
    std::string name, board, sysop, location;
    league_addr self, hub;
    bool is_hub = false;
    std::vector<league_link> members;    // the hub's members (not the hub itself), with secrets
    std::string key;                     // a member's secret for its link with the hub
    std::string outbound, inbound;
    league_schedule season;
    long busy_seconds = 12 * 3600;       // a busy flag older than this is binkd's leftover
    // The game's colour markup, removed from aliases before they leave the board.
    char delimiter = '`', prefix = '@';
};
// false with the reason (naming the keyword, never quoting a secret) when the league is given
// but incomplete or wrong.
bool league_check(const league_settings& s, league_setup* out, std::string* why);

// --- Packets (league/packet.cpp) ---
struct league_board {
    league_addr addr;
    uint64_t seq = 0;                    // the board's own count of its standings, rising
    int32_t date = 0;                    // CCYYMMDD the standings were taken: last heard from
    int64_t players = 0;                 // players on the board
    std::string name, sysop, location;
};
struct league_row {
    league_addr board;
    std::string alias;                   // as stored on its board, markup removed
    int64_t score = 0;
    int32_t date = 0;                    // CCYYMMDD last played, 0 when not known
};
// One of a finished season's top three.
struct league_champion {
    int rank = 0;                        // 1 to 3
    league_addr board;
    int64_t score = 0;
    std::string board_name, alias;
};
// The league's season: its number and the day it started, both set by the hub.
struct league_season {
    uint64_t number = 0;
    int32_t start = 0;
};
struct league_packet {
    std::string league;
    league_addr from;
    std::string from_name;
    bool standings = false;              // false: one board's own rows; true: the hub's league
    uint64_t seq = 0;
    int32_t date = 0;
    league_season season;                // a board's: the season its rows are of
    std::vector<league_board> boards;
    std::vector<league_row> rows;
    std::vector<league_champion> champions;   // the hub's: the last season's top three
};

// A packet file is refused above this size, before it is read.
constexpr size_t LEAGUE_PACKET_MAX = 1 << 20;
constexpr size_t LEAGUE_TEXT_MAX = 36;         // a board's name, sysop or location, in bytes
constexpr size_t LEAGUE_ALIAS_MAX = 12;        // as long as the alias prompt takes
constexpr size_t LEAGUE_NAME_MAX = 60;         // the league's name
constexpr size_t LEAGUE_BOARDS_MAX = 500;
constexpr size_t LEAGUE_ROWS_MAX = 20000;
// A player's points are held in 32 bits by the game.
constexpr int64_t LEAGUE_SCORE_MAX = 2147483647;
// Counts and season numbers stay below this, so that they always fit the table's field.
constexpr uint64_t LEAGUE_COUNT_MAX = 9223372036854775807ull;

// A byte a name may hold: what the alias prompt takes (CP437 letters included).
bool league_name_char(unsigned char c);
// CCYYMMDD of a real calendar day of the years 1 to 9999.
bool league_real_date(int32_t date);
// The day after `date` (CCYYMMDD), and `date` plus n days.
int32_t league_add_days(int32_t date, int n);

// The last line of a packet: the MAC of every byte before it, made with `secret`.
std::string league_mac_line(std::string_view body, const std::string& secret);
// The packet's text, closed by its MAC made with `secret`.
std::string league_packet_write(const league_packet& p, const std::string& secret);
// false with the reason for anything but a whole, well-formed packet whose MAC verifies with the
// secret of the link its sender names, every field within its range and no date after `latest`.
bool league_packet_read(std::string_view data, const std::vector<league_link>& links,
                        int32_t latest, league_packet* out, std::string* why);

// --- The league table (league/table.cpp) ---
// league.dbf with league.cdx in the game directory: one record per board ("B": its name, sysop,
// location, players, the newest count applied, its date), one per player ("P": alias, score,
// last played), the season ("S") and the last season's champions ("C").
struct league_standing {
    league_addr board;
    std::string board_name;
    std::string alias;
    int64_t score = 0;
    int32_t date = 0;
};
// Every player of the league table, highest score first, each with its board's name. false with
// the reason when the table cannot be read; a league table not made yet is an empty league.
bool league_read_standings(const std::string& gamedir, std::vector<league_standing>* rows,
                           std::string* why);

// A board as the boards' table shows it: its details, its players' total and best five.
struct league_board_view {
    league_board board;
    int64_t total = 0, best5 = 0;
    int rows = 0;                        // its players in the league table
    int rank_total = 0, rank_best5 = 0;  // its place by total and by best five, from 1
};
// Everything the league's pages show, read at once.
struct league_view {
    std::vector<league_standing> rows;        // highest score first
    std::vector<league_board_view> boards;    // highest total first (then best five)
    std::vector<league_champion> champions;   // by rank
    league_season season;
};
bool league_read_view(const std::string& gamedir, league_view* view, std::string* why);

// Removes a board from the league table (its record and its players), so that its next packet
// is taken whatever its count; false with the reason. *found says whether it was there.
bool league_forget(const std::string& gamedir, const league_addr& board, bool* found,
                   std::string* why);
// Starts a new season on the hub now: the last one's top three kept as champions, every board's
// rows from zero. false with the reason.
bool league_new_season(const std::string& gamedir, const league_setup& setup,
                       std::vector<std::string>* lines, std::string* why);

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
std::string league_page(const league_view& view, const std::string& league_name,
                        const std::string& written);
// league.html from gamedir's league table into outdir; false with the reason.
bool league_write_page(const std::string& gamedir, const std::string& outdir,
                       const std::string& league_name, std::string* why);
