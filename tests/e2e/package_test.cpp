// The package as a sysop gets it: the Debian package CPack builds from this build tree, unpacked
// into a scratch root with dpkg-deb, its programs run from there on a copy of the installed sample
// game directory (the maintenance run, a local visit to the title screen); and cmake --install
// with a prefix and DESTDIR, as make install does it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/gamefix.h"
#include "support/run_detached.h"
#include "support/pty_door.h"

namespace {

namespace fs = std::filesystem;

// The packaging steps and the installed programs run with no terminal, as they would on a
// build machine or from a scheduler.
run_result run(std::vector<std::string> argv, const std::string& cwd = "",
               const std::vector<std::string>& env = {}, int timeout_ms = 60000)
{
    return run_detached(std::move(argv), cwd, timeout_ms, env);
}

std::string project_version()
{
    std::ifstream f(TW_BINARY_DIR "/CMakeCache.txt");
    const std::string key = "CMAKE_PROJECT_VERSION:STATIC=";
    for (std::string line; std::getline(f, line);)
        if (line.rfind(key, 0) == 0)
            return line.substr(key.size());
    return "";
}

struct scratch {
    fs::path path;
    scratch()
    {
        std::string t = (fs::temp_directory_path() / "tw-package-XXXXXX").string();
        if (mkdtemp(t.data()))
            path = t;
    }
    ~scratch()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

// The files a sysop needs, under an installed prefix.
void expect_installed(const fs::path& prefix)
{
    for (const char* f : {"bin/tumbleweed", "bin/tumbleweed-tables", "bin/tumbleweed-run",
                          "share/man/man1/tumbleweed.1.gz",
                          "share/man/man1/tumbleweed-tables.1.gz",
                          "share/man/man1/tumbleweed-run.1.gz",
                          "share/doc/tumbleweed-trail/copyright",
                          "share/doc/tumbleweed-trail/changelog.gz",
                          "share/doc/tumbleweed-trail/bbs/synchronet.md",
                          "share/doc/tumbleweed-trail/systemd/tumbleweed-maint.service",
                          "share/doc/tumbleweed-trail/systemd/tumbleweed-maint.timer",
                          "share/doc/tumbleweed-trail/cron/tumbleweed",
                          "share/doc/tumbleweed-trail/maintenance.md",
                          "share/tumbleweed/gamedir/players.dbf",
                          "share/tumbleweed/gamedir/phrase.cdx",
                          "share/tumbleweed/gamedir/TUMBLE.ANS",
                          "share/tumbleweed/gamedir/WQL.CFG"})
        EXPECT_TRUE(fs::exists(prefix / f)) << (prefix / f);
}

TEST(Package, DebianPackageInstallsADoorThatRunsFromItsScratchRoot)
{
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "lintian"})
        ASSERT_EQ(run({"sh", "-c", std::string("command -v ") + tool}).status, 0)
            << tool << " is missing (cmake, dpkg-dev and lintian from Debian)";
    const std::string version = project_version();
    ASSERT_FALSE(version.empty());

    scratch work;
    ASSERT_FALSE(work.path.empty());
    const run_result pack = run({"cpack", "-G", "DEB", "--config",
                                 TW_BINARY_DIR "/CPackConfig.cmake", "-B",
                                 (work.path / "out").string()},
                                TW_BINARY_DIR);
    ASSERT_EQ(pack.status, 0) << pack.output;
    fs::path deb;
    for (const auto& e : fs::directory_iterator(work.path / "out"))
        if (e.path().extension() == ".deb")
            deb = e.path();
    ASSERT_FALSE(deb.empty()) << pack.output;

    const run_result fields = run({"dpkg-deb", "-f", deb.string(), "Package", "Version",
                                   "Depends"});
    EXPECT_NE(fields.output.find("Package: tumbleweed-trail\n"), std::string::npos)
        << fields.output;
    EXPECT_NE(fields.output.find("Version: " + version + "\n"), std::string::npos);
    EXPECT_NE(fields.output.find("libtelnet"), std::string::npos) << fields.output;

    // Debian's policy checker finds no error: compressed man pages, a machine-readable
    // copyright file, a changelog, files where the policy puts them.
    const run_result policy = run({"lintian", "--fail-on", "error", "--no-tag-display-limit",
                                   deb.string()}, "", {}, 180000);
    EXPECT_EQ(policy.status, 0) << policy.output;
    EXPECT_EQ(policy.output.find("E: "), std::string::npos) << policy.output;

    const fs::path root = work.path / "root";
    ASSERT_EQ(run({"dpkg-deb", "-x", deb.string(), root.string()}).status, 0);
    const fs::path usr = root / "usr";
    expect_installed(usr);
    const std::string door = (usr / "bin/tumbleweed").string();

    EXPECT_EQ(run({door, "--version"}).output, "tumbleweed " + version + "\n");
    EXPECT_EQ(run({(usr / "bin/tumbleweed-tables").string(), "--version"}).output,
              "tumbleweed-tables " + version + "\n");
    const run_result help = run({door, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: tumbleweed"), std::string::npos);

    // The installed sample, copied as a sysop does it, with the installed programs.
    const fs::path game = work.path / "game";
    fs::copy(usr / "share/tumbleweed/gamedir", game);
    const run_result check =
        run({(usr / "bin/tumbleweed-tables").string(), "check", (game / "players").string()});
    EXPECT_EQ(check.status, 0) << check.output;
    const run_result maint = run({door, "maint", "X"}, game.string(), {"TZ=UTC"});
    EXPECT_EQ(maint.status, 10) << maint.output;
    const game_date started = gamefix_maint_date(game.string());
    EXPECT_GT(started.year, 2000) << "the first run stores the game's start date";

    // The launcher finds the door installed beside it and runs it in the game directory.
    const std::string launcher = (usr / "bin/tumbleweed-run").string();
    EXPECT_EQ(run({launcher, "--version"}).output, "tumbleweed-run " + version + "\n");
    const run_result launched = run({launcher, game.string(), "maint"}, "", {"TZ=UTC"});
    EXPECT_EQ(launched.status, 10) << launched.output;
    const run_result nowhere = run({launcher, (work.path / "none").string(), "maint"});
    EXPECT_EQ(nowhere.status, 64);
    EXPECT_NE(nowhere.output.find("cannot enter the game directory"), std::string::npos)
        << nowhere.output;

    // A local visit: the sample configuration with local mode on, the sysop already a player.
    std::ofstream(game / "WQL.CFG", std::ios::app) << "\nLocalMode\nSysopName  Sam Sysop\n";
    ASSERT_TRUE(gamefix_add_players(game.string(), {{.name = "Sam Sysop", .alias = "Sammy",
                                                     .year = 2020, .month = 1, .day = 1}}));
    pty_door d;
    pty_options o;
    o.program = door;
    o.dir = game.string();
    o.env = {"TZ=UTC"};
    std::string why;
    ASSERT_TRUE(pty_start(&d, o, &why)) << why;
    // The local console is drawn in UTF-8, so the art before the title takes more than one cell
    // of the harness's screen each: the title is looked for on its row's text.
    ASSERT_TRUE(pty_wait_text(&d, "Tumbleweed Trail 1S 6/18/95", 10000)) << pty_dump(&d);
    ASSERT_TRUE(pty_wait_text_at(&d, 23, 1, "Any Key...", 8000)) << pty_dump(&d);
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 23, 11)) << pty_dump(&d);
    pty_send(&d, " ");
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 20, 78)) << pty_dump(&d);
    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10) << pty_dump(&d);
    EXPECT_TRUE(gamefix_check(game.string()).empty());
}

// make install PREFIX=... DESTDIR=...: everything lands under DESTDIR + PREFIX and nowhere else.
TEST(Package, InstallHonoursPrefixAndDestdir)
{
    scratch work;
    ASSERT_FALSE(work.path.empty());
    const fs::path dest = work.path / "stage";
    const run_result inst = run({"cmake", "--install", TW_BINARY_DIR, "--prefix", "/opt/trail"},
                                "", {"DESTDIR=" + dest.string()});
    ASSERT_EQ(inst.status, 0) << inst.output;
    expect_installed(dest / "opt/trail");
    std::vector<std::string> top;
    for (const auto& e : fs::directory_iterator(dest))
        top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"opt"});
    EXPECT_EQ(run({(dest / "opt/trail/bin/tumbleweed").string(), "--version"}).status, 0);
}

}  // namespace
