// Game directories for the end-to-end tests: a private copy of the built gamedir, players and
// dates put straight into its tables, the tables read back, checked, and the door started on it.
#pragma once

#include <string>
#include <vector>

#include "support/pty_door.h"

struct game_player {
    std::string name;          // p_name
    std::string alias;         // p_alias
    long score = 0;            // p_score
    int year = 2026, month = 6, day = 1;   // last played
    int tries = 3;             // p_tries
    int node = 0;              // p_node
    long number = 0;           // p_number
    long cat1 = 0;             // p_cat1
    bool deleted = false;      // marked deleted (not packed)
};

struct game_hiscorer {
    std::string alias;
    long score = 0;
    int year = 0, month = 0, day = 0;
};

struct game_date {
    int year = 0, month = 0, day = 0;
};

// A fresh temporary copy of the built gamedir, with a DORINFO1.DEF for `caller`. Removed
// again by gamefix_remove. Empty on failure (with the reason in *why).
std::string gamefix_copy_from(const std::string& gamedir, const std::string& caller,
                              std::string* why = nullptr);
void gamefix_remove(const std::string& dir);

// Appends players in the given order (record order); false when a table operation failed.
bool gamefix_add_players(const std::string& dir, const std::vector<game_player>& players);
// Appends high scorers at resets in the given order.
bool gamefix_add_hiscorers(const std::string& dir, const std::vector<game_hiscorer>& leaders);
// Marks every record of the table deleted and packs it: an empty table ("players", "maint").
bool gamefix_empty_table(const std::string& dir, const std::string& table);
// Sets the start-or-reset date of maint's first record (day 0: never stored).
bool gamefix_set_maint_date(const std::string& dir, game_date date);

// Reads back, in record order; deleted records are included with `deleted` set.
std::vector<game_player> gamefix_players(const std::string& dir);
std::vector<game_hiscorer> gamefix_hiscorers(const std::string& dir);
game_date gamefix_maint_date(const std::string& dir);
// The alias of the first live player in the "p_score" tag's order: the leader a reset records.
std::string gamefix_leader(const std::string& dir);

// Opens a table shared and keeps it open, as another node in the game does, until released.
struct gamefix_hold;
gamefix_hold* gamefix_hold_table(const std::string& dir, const std::string& table);
void gamefix_release(gamefix_hold* hold);

// Runs the engine's check over every table of the directory; the faults found, empty when sound.
std::vector<std::string> gamefix_check(const std::string& dir);

// Sets the configuration's SysopName in dir's WQL.CFG (once): the local sysop's name.
bool gamefix_sysop_name(const std::string& dir, const std::string& name);

// Options to start the door in `dir` with `args`, the clock set to `when` ("2026-06-01 12:00:00",
// local time UTC) through faketime.
pty_options gamefix_door_of(const std::string& program, const std::string& dir,
                            const std::vector<std::string>& args, const std::string& when);

// The environment that sets a program's clock to `when` ("2026-06-01 12:00:00") through a
// preloaded libfaketime; empty when the library is not installed.
std::vector<std::string> gamefix_fake_clock(const std::string& when);

// Waits until the door stands at (row, col) with nothing more arriving for a moment: it is
// waiting for a key there (the editor and the prompts discard keys typed ahead of that).
bool gamefix_wait_key_wait(pty_door* d, int row, int col, int timeout_ms = 8000);
// Live players only, in record order.
std::vector<game_player> gamefix_live(const std::vector<game_player>& all);

// The test programs carry the build's paths as compile definitions; the library does not.
#if defined(TW_BINARY_DIR) && defined(TW_DOOR_BIN)
inline std::string gamefix_copy(const std::string& caller = "Sam Sysop", std::string* why = nullptr)
{
    return gamefix_copy_from(TW_BINARY_DIR "/gamedir", caller, why);
}
inline pty_options gamefix_door(const std::string& dir, const std::vector<std::string>& args,
                                const std::string& when)
{
    return gamefix_door_of(TW_DOOR_BIN, dir, args, when);
}
// The sysop editor, started at the pty as a sysop does: the door user is the configuration's
// SysopName, "Sam Sysop" (the caller of the directory's drop file), written into WQL.CFG once.
inline pty_options gamefix_sysop_door(const std::string& dir, const std::string& when)
{
    gamefix_sysop_name(dir, "Sam Sysop");
    pty_options o = gamefix_door(dir, {"sysop"}, when);
    o.utf8_screen = true;
    return o;
}
#endif
