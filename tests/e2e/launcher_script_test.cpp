// The launcher script on its own: whichever way the BBS names it (a relative path, a link, a bare
// name from PATH), it runs the door installed beside its real file and nothing a game directory
// or PATH offers, and it refuses a game directory it cannot enter with the reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_detached.h"

namespace {

namespace fs = std::filesystem;

void put_script(const fs::path& p, const std::string& body)
{
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
}

// bin/ holds a copy of the launcher with a stand-in door that says where it ran; game/ and
// trap/ each hold a planted "tumbleweed", and trap/ is first on PATH.
struct launcher : ::testing::Test {
    fs::path root;
    void SetUp() override
    {
        char tmpl[] = "/tmp/tw-launcher-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char* d : {"bin", "game", "trap", "links"})
            fs::create_directory(root / d);
        fs::copy_file(fs::path(TW_SOURCE_DIR) / "tools/launch/tumbleweed-run",
                      root / "bin/tumbleweed-run");
        fs::permissions(root / "bin/tumbleweed-run", fs::perms::owner_all);
        put_script(root / "bin/tumbleweed", "echo \"door in $PWD: $*\"");
        put_script(root / "game/tumbleweed", "echo planted in the game directory");
        put_script(root / "trap/tumbleweed", "echo planted on PATH");
        fs::create_symlink("../bin/tumbleweed-run", root / "links/tumbleweed-run");
        std::ofstream(root / "afile") << "x";
    }
    void TearDown() override { fs::remove_all(root); }

    run_result launch(const std::string& as, const std::string& cwd, const std::string& game)
    {
        return run_detached({"sh", "-c", "\"$0\" \"$1\" DOOR.SYS 3", as, game}, cwd, 10000,
                            {"PATH=" + (root / "trap").string() + ":" + (root / "links").string() +
                             ":/usr/bin:/bin"});
    }
};

TEST_F(launcher, RunsOnlyTheDoorBesideItsRealFile)
{
    const std::string game = (root / "game").string();
    struct how {
        const char* as;       // how the BBS names the launcher
        const char* cwd;      // inside root
        const char* gamedir;  // as given
    };
    const how cases[] = {
        {"./tumbleweed-run", "bin", "../game"},
        {"bin/tumbleweed-run", "", "game"},
        {"links/tumbleweed-run", "", "game"},
        {"tumbleweed-run", "game", "."},   // found on PATH through the link
    };
    for (const how& c : cases) {
        SCOPED_TRACE(c.as);
        const run_result r = launch(c.as, (root / c.cwd).string(), c.gamedir);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "door in " + game + ": DOOR.SYS 3\n");
    }

    // No door beside it: nothing else is run in its place.
    fs::remove(root / "bin/tumbleweed");
    const run_result none = launch("./tumbleweed-run", (root / "bin").string(), "../game");
    EXPECT_EQ(none.status, 69);
    EXPECT_EQ(none.output.find("planted"), std::string::npos) << none.output;
    EXPECT_NE(none.output.find("no door beside the launcher at " + (root / "bin").string() +
                               "/tumbleweed"),
              std::string::npos)
        << none.output;
}

TEST_F(launcher, RefusesAGameDirectoryItCannotEnterAndSaysWhy)
{
    const struct {
        const char* gamedir;
        const char* why;
    } cases[] = {
        {"nowhere", "no such directory"},
        {"afile", "not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gamedir);
        const run_result r = launch("bin/tumbleweed-run", root.string(), c.gamedir);
        EXPECT_EQ(r.status, 64);
        EXPECT_NE(r.output.find(std::string("cannot enter the game directory ") + c.gamedir +
                                ": " + c.why),
                  std::string::npos)
            << r.output;
    }
}

}  // namespace
