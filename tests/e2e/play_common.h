// Shared pieces of the game's end-to-end tests: a phrase table of the test's own, the maint
// counter read back, the door started on a game directory, and the waits of a visit's screens.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/gamefix.h"
#include "support/pty_door.h"
#include "tables/tables.h"

struct play_phrase {
    long number;
    int cat;
    std::string text;
};

// Runs body with the game directory current and the engine set for shared use.
template <class F>
inline bool play_in_dir(const std::string& dir, F body)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path saved = fs::current_path(ec);
    fs::current_path(dir, ec);
    if (ec)
        return false;
    static bool started = false;
    if (!started) {
        tb_init();
        started = true;
    }
    tb_error_clear();
    tb_set_report([](const char*) {});
    const bool ok = body();
    tb_error_clear();
    fs::current_path(saved, ec);
    return ok;
}

// Replaces the shipped phrases with the given records, appended in the given order.
inline bool play_set_phrases(const std::string& dir, const std::vector<play_phrase>& phrases)
{
    if (!gamefix_empty_table(dir, "phrase"))
        return false;
    return play_in_dir(dir, [&] {
        tb_table* t = tb_open("phrase");
        if (t == nullptr)
            return false;
        for (const play_phrase& p : phrases) {
            tb_append_start(t);
            tb_blank(t);
            fld_assign_long(tb_field_get(t, "ph_number"), static_cast<int32_t>(p.number));
            fld_assign_int(tb_field_get(t, "ph_cat"), static_cast<int16_t>(p.cat));
            fld_assign(tb_field_get(t, "ph_phrase"), p.text.c_str());
            tb_append(t);
        }
        const bool ok = tb_error() == 0;
        tb_close(t);
        return ok;
    });
}

// The last player number issued (maint's counter), -1 when it cannot be read.
inline long play_counter(const std::string& dir)
{
    long value = -1;
    play_in_dir(dir, [&] {
        tb_table* t = tb_open("maint");
        if (t == nullptr)
            return false;
        tb_top(t);
        if (!tb_eof(t))
            value = fld_long(tb_field_get(t, "m_flag10a"));
        tb_close(t);
        return true;
    });
    return value;
}

// The live record of the player with this name; name empty when there is none.
inline game_player play_player(const std::string& dir, const std::string& name)
{
    for (const game_player& p : gamefix_live(gamefix_players(dir)))
        if (p.name == name)
            return p;
    return game_player{"", ""};
}

// A fixture with a game directory of its own, copied for Sam Sysop, and a door on a pty: at the
// end the door is stopped, the tables are checked and the directory is removed.
struct game_dir_test : ::testing::Test {
    std::string dir;
    pty_door d;

    void SetUp() override
    {
        std::string why;
        dir = gamefix_copy("Sam Sysop", &why);
        ASSERT_FALSE(dir.empty()) << why;
    }
    void TearDown() override
    {
        pty_stop(&d);
        std::vector<std::string> faults = gamefix_check(dir);
        EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults.front());
        gamefix_remove(dir);
    }
};

// A game directory of the test's own with the caller's drop file; removed with the test.
struct play_dir {
    std::string path;
    explicit play_dir(const std::string& caller = "Sam Sysop") { path = gamefix_copy(caller); }
    ~play_dir() { gamefix_remove(path); }
    play_dir(const play_dir&) = delete;
    play_dir& operator=(const play_dir&) = delete;
};

// The door's options with every syslog line appended to log_file (the log's stand-in preloaded).
inline pty_options play_logged(pty_options o, const std::string& log_file)
{
    bool preloaded = false;
    for (std::string& e : o.env)
        if (e.rfind("LD_PRELOAD=", 0) == 0) {
            e += std::string(":") + TW_LOGCAPTURE_LIB;
            preloaded = true;
        }
    if (!preloaded)
        o.env.push_back(std::string("LD_PRELOAD=") + TW_LOGCAPTURE_LIB);
    o.env.push_back("TW_SYSLOG_FILE=" + log_file);
    return o;
}

// A whole file as text ("" when it cannot be read): a log the stand-in wrote.
inline std::string play_read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr const char* kPlayDay = "2026-06-18 12:00:00";

inline bool play_start(pty_door* d, const std::string& dir, const std::string& when = kPlayDay,
                       const std::vector<std::string>& args = {"DORINFO1.DEF", "1"})
{
    return pty_start(d, gamefix_door(dir, args, when));
}

// The title screen's key wait; a key then leads on.
inline bool play_at_title(pty_door* d)
{
    return pty_wait_text_at(d, 23, 1, "Any Key...", 8000) && gamefix_wait_key_wait(d, 23, 11);
}

// The play loop waiting for a key, the cursor at (20, 78).
inline bool play_at_loop(pty_door* d)
{
    return gamefix_wait_key_wait(d, 20, 78);
}

// Presses one key at the play loop and waits until the loop stands waiting again.
inline bool play_key(pty_door* d, const std::string& key)
{
    pty_send(d, key);
    return play_at_loop(d);
}

// The question after a solved or lost phrase, waiting at its prompt.
inline bool play_at_question(pty_door* d)
{
    return pty_wait_text_at(d, 21, 1, "Would you like to try another one?", 8000) &&
           pty_wait_text_at(d, 21, 45, "(Y)es or (N)o?", 8000) && gamefix_wait_key_wait(d, 21, 78);
}
