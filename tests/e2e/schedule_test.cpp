// The scheduled maintenance as shipped in docs/systemd and docs/cron: the service's ExecStart in
// its WorkingDirectory, and the cron line's command through /bin/sh, each started the way systemd
// and cron start them (a new session, no terminal, stdin /dev/null, output to a pipe), on a copy
// of the game directory with the clock on the 1st of a month.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/gamefix.h"
#include "support/run_detached.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kResetDay = "2026-07-01 04:30:00";  // a monthly reset is due
constexpr const char* kGameDir = "/var/games/tumbleweed";  // the files' example paths
constexpr const char* kDoor = "/usr/bin/tumbleweed";

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string replace_all(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The shipped paths point at the build's door and the test's game directory.
std::string localise(const std::string& s, const std::string& dir)
{
    return replace_all(replace_all(s, kDoor, TW_DOOR_BIN), kGameDir, dir);
}

std::vector<std::string> words(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The [Service] settings of a unit file, the last of each name winning.
std::map<std::string, std::string> unit_settings(const std::string& text)
{
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[')
            continue;
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

struct schedule : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        std::string why;
        dir = gamefix_copy("Sam Sysop", &why);
        ASSERT_FALSE(dir.empty()) << why;
        fs::remove(dir + "/DORINFO1.DEF");   // a scheduled run has no caller and no drop file
        ASSERT_TRUE(gamefix_set_maint_date(dir, {2026, 6, 1}));
        ASSERT_TRUE(gamefix_add_players(dir, {{.name = "Ann Archer", .alias = "Annie",
                                               .score = 40, .month = 6, .day = 30}}));
    }
    void TearDown() override { gamefix_remove(dir); }

    void expect_reset_stored()
    {
        const game_date d = gamefix_maint_date(dir);
        EXPECT_EQ(d.year * 10000 + d.month * 100 + d.day, 20260701);
        ASSERT_EQ(gamefix_live(gamefix_players(dir)).size(), 1u);
        EXPECT_EQ(gamefix_live(gamefix_players(dir))[0].score, 0);
    }
};

// The service as systemd runs it: ExecStart split into words, in WorkingDirectory, stdin null.
// Its exit status is one of SuccessExitStatus (10, the game's ordinary end), and the reset is
// stored. The unit and the timer also pass systemd's own check.
TEST_F(schedule, SystemdServiceRunsTheMaintenanceWithoutATerminal)
{
    const std::string unit = read_file(TW_SOURCE_DIR "/docs/systemd/tumbleweed-maint.service");
    std::map<std::string, std::string> s = unit_settings(unit);
    ASSERT_EQ(s["Type"], "oneshot");
    ASSERT_EQ(s["StandardInput"], "null");
    ASSERT_EQ(s["WorkingDirectory"], kGameDir);
    std::vector<std::string> exec = words(localise(s["ExecStart"], dir));
    ASSERT_EQ(exec.size(), 3u) << s["ExecStart"];
    EXPECT_EQ(exec[1], "maint");

    std::vector<std::string> clock = gamefix_fake_clock(kResetDay);
    clock.push_back("TZ=UTC");
    ASSERT_FALSE(clock.empty()) << "libfaketime is missing (Debian package faketime)";
    const run_result r = run_detached(exec, localise(s["WorkingDirectory"], dir), 20000, clock);
    const std::vector<std::string> ok = words(s["SuccessExitStatus"]);
    EXPECT_NE(std::find(ok.begin(), ok.end(), std::to_string(r.status)), ok.end())
        << "status " << r.status << ", output: " << r.output;
    EXPECT_EQ(r.status, 10);
    expect_reset_stored();

    // systemd's verifier reads both files; the service's binary must exist for it.
    const fs::path copy = fs::path(dir) / "units";
    fs::create_directory(copy);
    std::ofstream(copy / "tumbleweed-maint.service") << localise(unit, dir);
    fs::copy_file(TW_SOURCE_DIR "/docs/systemd/tumbleweed-maint.timer",
                  copy / "tumbleweed-maint.timer");
    const run_result v = run_detached({"systemd-analyze", "verify", "--man=no",
                                       (copy / "tumbleweed-maint.timer").string(),
                                       (copy / "tumbleweed-maint.service").string()},
                                      dir, 20000);
    ASSERT_NE(v.status, 127) << "systemd-analyze is missing (Debian package systemd)";
    EXPECT_EQ(v.status, 0) << v.output;
    EXPECT_EQ(v.output.find("tumbleweed-maint"), std::string::npos) << v.output;
}

// The cron line's command as cron runs it, through /bin/sh with no terminal: silent and status 0
// after a good run; after a run the game refuses (a node still holds the players table) it ends
// at once, prints the status for cron's mail, and changes nothing.
TEST_F(schedule, CronLineRunsTheMaintenanceAndReportsOnlyAFailure)
{
    std::string line;
    std::istringstream in(read_file(TW_SOURCE_DIR "/docs/cron/tumbleweed"));
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '#')
            line = l;
    ASSERT_FALSE(line.empty());
    // Five time fields and the user of /etc/cron.d, then the command.
    std::istringstream fields(line);
    std::string f[6];
    for (std::string& x : f)
        fields >> x;
    EXPECT_EQ(f[0] + " " + f[1] + " " + f[2] + " " + f[3] + " " + f[4], "30 4 * * *");
    std::string command;
    std::getline(fields, command);
    command = localise(command.substr(command.find_first_not_of(' ')), dir);
    ASSERT_EQ(command.find('%'), std::string::npos) << "cron turns % into a newline";

    gamefix_hold* busy = gamefix_hold_table(dir, "players");
    ASSERT_NE(busy, nullptr);
    std::vector<std::string> clock = gamefix_fake_clock(kResetDay);
    clock.push_back("TZ=UTC");
    ASSERT_FALSE(clock.empty()) << "libfaketime is missing (Debian package faketime)";
    run_result r = run_detached({"/bin/sh", "-c", command}, "", 20000, clock);
    gamefix_release(busy);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("tumbleweed maint ended with status 196"), std::string::npos)
        << r.output;
    const game_date before = gamefix_maint_date(dir);
    EXPECT_EQ(before.month * 100 + before.day, 601);

    r = run_detached({"/bin/sh", "-c", command}, "", 20000, clock);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    expect_reset_stored();
}

}  // namespace
