// The maintenance run under a pty with the clock set by faketime: the monthly and weekly resets
// on their days and not on others, the pack, the date line, an empty players table, a tie at the
// top, and the runs that must stop with the library's error and change nothing at all.
#include <cctype>
#include <gtest/gtest.h>

#include <cstdlib>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/play_common.h"
#include "support/gamefix.h"
#include "support/pty_door.h"
#include "tables/tables.h"

namespace {

game_player player(const std::string& name, const std::string& alias, long score, int month,
                   int day, bool deleted = false)
{
    game_player p;
    p.name = name;
    p.alias = alias;
    p.score = score;
    p.year = 2026;
    p.month = month;
    p.day = day;
    p.deleted = deleted;
    return p;
}

// Bob leads among the live players; Cal, deleted in the editor, has the most points of all.
std::vector<game_player> riders()
{
    return {player("Ann Archer", "Annie", 50, 5, 20), player("Bob Baker", "Bobcat", 80, 5, 28),
            player("Cal Carter", "Cal", 100, 5, 30, true)};
}

struct maint : game_dir_test {
    std::string log;   // where the runs' syslog lines go when set
    void SetUp() override
    {
        game_dir_test::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(gamefix_set_maint_date(dir, {2026, 5, 1}));
    }
    // Runs "maint WORD" at the given time; returns the exit status.
    int run(const std::vector<std::string>& words, const std::string& when,
            const std::vector<std::string>& wrapper = {})
    {
        std::vector<std::string> args = {"maint"};
        args.insert(args.end(), words.begin(), words.end());
        std::string why;
        pty_options o = gamefix_door(dir, args, when.empty() ? "2026-06-01 04:30:00" : when);
        o.wrapper = wrapper;
        // The machine's own clock: a faked one shares state that another account cannot open.
        if (when.empty())
            std::erase_if(o.env, [](const std::string& e) {
                return e.rfind("LD_PRELOAD=", 0) == 0 || e.rfind("FAKETIME", 0) == 0;
            });
        if (!log.empty())
            o = play_logged(o, log);
        if (!pty_start(&d, o, &why)) {
            ADD_FAILURE() << why;
            return -1;
        }
        // On a terminal the run is on the local console, where the library's error report
        // waits for the sysop's key before the program ends.
        for (int tries = 0; tries < 8; ++tries) {
            const int status = pty_wait_exit(&d, 1500);
            if (status != -1)
                return status;
            pty_send(&d, " ");
        }
        return -1;
    }
    // The local console's last line moves the screen up as the program ends, so the report is
    // found by its text: "Packing" on one row, "Maintenance complete." under it, both at column 2,
    // and the date line, scrolled away by then, in the bytes sent.
    void expect_report(const std::string& date)
    {
        int row = 0, col = 0;
        ASSERT_TRUE(dk_screen_find(&d.screen, "Packing & Reindexing Database.", &row, &col))
            << pty_dump(&d);
        EXPECT_EQ(col, 2);
        EXPECT_EQ(pty_text(&d, row + 1, 2, 21), "Maintenance complete.") << pty_dump(&d);
        EXPECT_NE(d.raw.find("Game Started: " + date), std::string::npos) << d.raw;
    }
    void remove_table(const std::string& base)
    {
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string n = e.path().filename().string();
            if (strcasecmp(n.c_str(), (base + ".dbf").c_str()) == 0 ||
                strcasecmp(n.c_str(), (base + ".cdx").c_str()) == 0)
                std::filesystem::remove(e.path());
        }
    }
};

struct schedule_case {
    const char* words;     // after "maint", blank-separated; "" for none
    const char* when;
    bool resets;
};

struct maint_schedule : maint, ::testing::WithParamInterface<schedule_case> {};

TEST_P(maint_schedule, ResetsOnlyOnItsDayAndAlwaysPacks)
{
    const schedule_case& c = GetParam();
    ASSERT_TRUE(gamefix_add_players(dir, riders()));
    const size_t hs_before = gamefix_hiscorers(dir).size();
    std::vector<std::string> words;
    if (*c.words)
        words.push_back(c.words);

    ASSERT_EQ(run(words, c.when), 10) << pty_dump(&d);
    expect_report("5/1/2026");

    std::vector<game_player> after = gamefix_players(dir);
    ASSERT_EQ(after.size(), 2u) << "the deleted player is packed away";
    EXPECT_EQ(after[0].alias, "Annie");
    EXPECT_EQ(after[1].alias, "Bobcat");
    EXPECT_EQ(after[1].day, 28) << "a reset keeps everything but the score";
    std::vector<game_hiscorer> hs = gamefix_hiscorers(dir);
    const game_date stored = gamefix_maint_date(dir);
    if (c.resets) {
        EXPECT_EQ(after[0].score, 0);
        EXPECT_EQ(after[1].score, 0);
        ASSERT_EQ(hs.size(), hs_before + 1);
        EXPECT_EQ(hs.back().alias, "Bobcat");
        EXPECT_EQ(hs.back().score, 80);
        EXPECT_EQ(hs.back().month, 5);
        EXPECT_EQ(hs.back().day, 28) << "the leader's last day of play, not the reset's";
        EXPECT_EQ(hs.back().year, 2026);
        const std::string today(c.when);
        EXPECT_EQ(stored.day, std::stoi(today.substr(8, 2)));
        EXPECT_EQ(stored.month, 6);
    } else {
        EXPECT_EQ(after[0].score, 50);
        EXPECT_EQ(after[1].score, 80);
        EXPECT_EQ(hs.size(), hs_before);
        EXPECT_EQ(stored.day, 1);
        EXPECT_EQ(stored.month, 5);
    }
}

// 1 June 2026 is a Monday, 7 June a Sunday.
INSTANTIATE_TEST_SUITE_P(Modes, maint_schedule, ::testing::Values(
    schedule_case{"M", "2026-06-01 04:30:00", true},
    schedule_case{"m", "2026-06-01 23:59:00", true},
    schedule_case{"M", "2026-06-02 04:30:00", false},
    schedule_case{"X", "2026-06-01 04:30:00", false},
    schedule_case{"", "2026-06-01 04:30:00", false},
    schedule_case{"W", "2026-06-07 04:30:00", true},
    schedule_case{"w", "2026-06-07 04:30:00", true},
    schedule_case{"W", "2026-06-08 04:30:00", false},
    schedule_case{"W", "2026-06-01 04:30:00", false}),
    // Names from the case itself, so that the test list CTest reads is the same on every run.
    [](const ::testing::TestParamInfo<schedule_case>& info) {
        std::string name = std::string(*info.param.words ? info.param.words : "none") + "_" +
                           info.param.when + "_" + std::to_string(info.index);
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST_F(maint, FirstUseStoresAndShowsToday)
{
    ASSERT_TRUE(gamefix_set_maint_date(dir, {0, 0, 0}));
    ASSERT_EQ(run({"X"}, "2026-07-05 03:00:00"), 10) << pty_dump(&d);
    expect_report("7/5/2026");
    const game_date stored = gamefix_maint_date(dir);
    EXPECT_EQ(stored.year, 2026);
    EXPECT_EQ(stored.month, 7);
    EXPECT_EQ(stored.day, 5);
}

TEST_F(maint, ResetWithAnEmptyPlayersTableRecordsNobodyAndStillStoresTheDate)
{
    ASSERT_TRUE(gamefix_empty_table(dir, "players"));
    const size_t hs_before = gamefix_hiscorers(dir).size();
    ASSERT_EQ(run({"M"}, "2026-06-01 04:30:00"), 10) << pty_dump(&d);
    expect_report("5/1/2026");
    EXPECT_EQ(gamefix_hiscorers(dir).size(), hs_before);
    EXPECT_EQ(gamefix_players(dir).size(), 0u);
    EXPECT_EQ(gamefix_maint_date(dir).day, 1);
    EXPECT_EQ(gamefix_maint_date(dir).month, 6);
}

TEST_F(maint, ATieAtTheTopRecordsTheFirstInScoreOrder)
{
    ASSERT_TRUE(gamefix_add_players(dir, {player("Ann Archer", "Annie", 90, 5, 20),
                                          player("Bob Baker", "Bobcat", 90, 5, 28),
                                          player("Cid Cole", "Cid", 10, 5, 2)}));
    const std::string leader = gamefix_leader(dir);
    ASSERT_TRUE(leader == "Annie" || leader == "Bobcat") << leader;
    const size_t hs_before = gamefix_hiscorers(dir).size();
    ASSERT_EQ(run({"M"}, "2026-06-01 04:30:00"), 10) << pty_dump(&d);
    std::vector<game_hiscorer> hs = gamefix_hiscorers(dir);
    ASSERT_EQ(hs.size(), hs_before + 1);
    EXPECT_EQ(hs.back().alias, leader);
    EXPECT_EQ(hs.back().score, 90);
}

// A table the visit writes whose record count says two more records than the file holds
// (appends a power loss took part way): a caller is told the game is being mended, the run
// mends the count and says so, and the caller plays after it.
struct mend_case {
    const char* table;
    const char* said;   // the run's line on the mend
};

struct maint_mend : maint, ::testing::WithParamInterface<mend_case> {};

TEST_P(maint_mend, ARecordCountPastTheEndIsMendedByTheRun)
{
    ASSERT_TRUE(gamefix_add_players(dir, riders()));
    {
        std::fstream f(dir + "/" + GetParam().table + ".dbf",
                       std::ios::in | std::ios::out | std::ios::binary);
        unsigned char count[4];
        f.seekg(4);
        f.read(reinterpret_cast<char*>(count), 4);
        count[0] = static_cast<unsigned char>(count[0] + 2);
        f.seekp(4);
        f.write(reinterpret_cast<const char*>(count), 4);
        ASSERT_TRUE(f.good());
    }
    const std::vector<game_player> before = gamefix_players(dir);
    log = dir + "/syslog.txt";

    ASSERT_TRUE(pty_start(&d, play_logged(gamefix_door(dir, {"DORINFO1.DEF", "1"}, "2026-06-18 12:00:00"), log)));
    ASSERT_TRUE(pty_wait_text(&d, "The trail is being mended.", 8000)) << pty_dump(&d);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
    pty_send(&d, " ");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10) << pty_dump(&d);
    pty_stop(&d);
    EXPECT_NE(play_read_file(log).find(std::string(GetParam().table) +
                                       ": its record count reaches past the end of the file"),
              std::string::npos)
        << play_read_file(log);

    ASSERT_EQ(run({"X"}, "2026-06-18 04:30:00"), 10) << pty_dump(&d);
    EXPECT_TRUE(pty_screen_has(&d, GetParam().said)) << pty_dump(&d);
    EXPECT_NE(play_read_file(log).find(GetParam().said), std::string::npos) << play_read_file(log);
    EXPECT_TRUE(pty_screen_has(&d, "Maintenance complete.")) << pty_dump(&d);
    EXPECT_EQ(gamefix_maint_date(dir).month, 5) << "the game's date kept";
    std::vector<game_player> after = gamefix_players(dir);
    ASSERT_EQ(after.size(), 2u) << "the deleted rider is packed away, the others kept";
    EXPECT_EQ(after[0].name, before[0].name);
    EXPECT_EQ(after[1].score, before[1].score);
    pty_stop(&d);

    ASSERT_TRUE(pty_start(&d, gamefix_door(dir, {"DORINFO1.DEF", "1"}, "2026-06-18 12:00:00")));
    EXPECT_TRUE(pty_wait_text(&d, "requires you have ANSI graphics", 8000)) << pty_dump(&d);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, maint_mend,
    ::testing::Values(mend_case{"players", "players.dbf: the record count is now 3"},
                      mend_case{"maint", "maint.dbf: the record count is now 1"}),
    [](const ::testing::TestParamInfo<mend_case>& info) { return std::string(info.param.table); });

// The runs that cannot do their work stop with the table library's error before changing
// anything: the players, the high scorers and the stored date are as they were.
struct maint_refused : maint {
    std::vector<game_player> players_before;
    size_t hs_before = 0;

    void fill()
    {
        ASSERT_TRUE(gamefix_add_players(dir, riders()));
        players_before = gamefix_players(dir);
        hs_before = gamefix_hiscorers(dir).size();
    }
    void expect_unchanged(int status)
    {
        // The library's error as the exit status (its low 8 bits), not a crash or a signal.
        EXPECT_EQ(status, TB_ERR_OPEN & 0xff) << pty_dump(&d);
        EXPECT_FALSE(pty_screen_has(&d, "Maintenance complete."));
        std::vector<game_player> after = gamefix_players(dir);
        ASSERT_EQ(after.size(), players_before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].score, players_before[i].score) << i;
            EXPECT_EQ(after[i].deleted, players_before[i].deleted) << i;
        }
        EXPECT_EQ(gamefix_maint_date(dir).month, 5);
        EXPECT_EQ(gamefix_maint_date(dir).day, 1);
    }
};

TEST_F(maint_refused, WhileAnotherNodeHasThePlayersTableOpen)
{
    fill();
    gamefix_hold* node2 = gamefix_hold_table(dir, "players");
    ASSERT_NE(node2, nullptr);
    const int status = run({"M"}, "2026-06-01 04:30:00");
    gamefix_release(node2);
    expect_unchanged(status);
    EXPECT_EQ(gamefix_hiscorers(dir).size(), hs_before);
}

TEST_F(maint_refused, AMissingHiscoreTableOnAResetDay)
{
    fill();
    remove_table("hiscore");
    expect_unchanged(run({"M"}, "2026-06-01 04:30:00"));
}

TEST_F(maint_refused, AMaintTableWithoutItsRecord)
{
    fill();
    ASSERT_TRUE(gamefix_empty_table(dir, "maint"));
    const int status = run({"X"}, "2026-06-01 04:30:00");
    EXPECT_EQ(status, TB_ERR_CORRUPT & 0xff) << pty_dump(&d);
    EXPECT_FALSE(pty_screen_has(&d, "Maintenance complete."));
    std::vector<game_player> after = gamefix_players(dir);
    ASSERT_EQ(after.size(), players_before.size()) << "nothing packed";
    EXPECT_EQ(gamefix_hiscorers(dir).size(), hs_before);
}

// A pack the system refuses ends the run with the engine's status and the system's reason,
// on the screen the sysop sees; the players table is as it was. "Permission denied": the game
// directory the BBS's user cannot write, its files owned by that user (as after "chown bbs:
// DIR/*"). "No space left on device": the game directory on a small tmpfs filled up.
struct pack_refusal {
    const char* name;
    const char* reason;
};

struct maint_pack_refused : maint_refused, ::testing::WithParamInterface<pack_refusal> {
    // The run's wrapper; empty with *skip set when this machine cannot stage the refusal.
    std::vector<std::string> stage(const std::string& name, std::string* skip)
    {
        if (name == "permissions") {
            if (geteuid() != 0) {
                // An ordinary account: the directory closed to it, the files still its own.
                chmod(dir.c_str(), 0555);
                return {};
            }
            // As root, the run goes on as an ordinary account that owns the files only.
            chmod(dir.c_str(), 0755);
            for (const auto& e : std::filesystem::directory_iterator(dir))
                if (chown(e.path().c_str(), 65534, 65534) != 0)
                    ADD_FAILURE() << "chown " << e.path();
            return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        }
        if (std::system("unshare -m --propagation unchanged true 2>/dev/null") != 0) {
            *skip = "no mount namespace for a small tmpfs here (needs root)";
            return {};
        }
        const std::string disk = dir + ".disk";
        std::filesystem::create_directory(disk);
        disks.push_back(disk);
        // The game directory copied onto a 256 KB tmpfs that is then filled; gone with the run.
        // Only the mount that holds it is made private, which works in a chroot as well, where
        // "/" need not be a mount point.
        return {"unshare", "-m", "--propagation", "unchanged", "sh", "-c",
                "mount --make-rprivate \"$(findmnt -n -o TARGET --target '" + disk + "')\" && "
                "mount -t tmpfs -o size=256k tmpfs '" + disk + "' || exit 99; cp -a . '" + disk +
                    "'/ && cd '" + disk + "' && { dd if=/dev/zero of=fill bs=4k 2>/dev/null; exec \"$@\"; }",
                "sh"};
    }
    std::vector<std::string> disks;
    void TearDown() override
    {
        chmod(dir.c_str(), 0755);
        maint_refused::TearDown();
        for (const std::string& disk : disks)
            std::filesystem::remove(disk);
    }
};

TEST_P(maint_pack_refused, EndsWithTheEnginesStatusAndTheReason)
{
    fill();
    std::string skip;
    const std::vector<std::string> wrapper = stage(GetParam().name, &skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    const int status = run({"X"}, "", wrapper);
    EXPECT_EQ(status, TB_ERR_WRITE & 0xff) << pty_dump(&d);
    // The report wraps at the screen's edge: read as one text, row after row.
    std::string screen;
    for (int row = 1; row <= 24; ++row)
        screen += pty_text(&d, row, 1, 80);
    EXPECT_NE(screen.find(std::string("players.dbf: cannot ")), std::string::npos) << pty_dump(&d);
    EXPECT_NE(screen.find("Maintenance failed (status 185): pack: players.dbf: cannot"), std::string::npos)
        << pty_dump(&d);
    EXPECT_NE(screen.find(std::string(GetParam().reason) + " (error -71)."), std::string::npos) << pty_dump(&d);
    EXPECT_FALSE(pty_screen_has(&d, "Maintenance complete."));
    chmod(dir.c_str(), 0755);
    const std::vector<game_player> after = gamefix_players(dir);
    ASSERT_EQ(after.size(), players_before.size()) << "the deleted player is still there";
}

INSTANTIATE_TEST_SUITE_P(Faults, maint_pack_refused,
                         ::testing::Values(pack_refusal{"permissions", "Permission denied"},
                                           pack_refusal{"full_disk", "No space left on device"}),
                         [](const ::testing::TestParamInfo<pack_refusal>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
