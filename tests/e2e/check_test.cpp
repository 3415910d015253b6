// tumbleweed check: the shipped game directory is clean (status 0); each kind of fault in the
// configuration or the tables is named, with the line and the nearest known keyword, and makes
// the status 1. The door itself logs an unknown keyword once and plays on.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/play_common.h"
#include "support/gamefix.h"
#include "sys/sys.h"

namespace {

namespace fs = std::filesystem;

// Runs the door program's check command through a shell inside a game directory made for the test,
// and compares its exit status and printed text with what is expected. Each test prepares the
// directory, for instance by appending to WQL.CFG or damaging a table, then hands it to check(),
// which returns both results together. A status of -1 means that no exit status was obtained.
struct check_run {
    int status = -1;
    std::string out;
};

check_run check(const std::string& dir, const std::string& args = "")
{
    check_run r;
    // The && keeps the program from running in the wrong directory when cd fails. Output and
    // errors are merged so that a test can search both, and args stands unquoted, so the shell
    // splits it into words.
    const std::string cmd = "cd '" + dir + "' && " TW_DOOR_BIN " check " + args + " </dev/null 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    // Reads to the end before pclose, so the child can neither block on a full pipe nor be cut off
    // while still printing.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    const int st = pclose(p);
    // A shell ended by a signal, or a failed pclose, gives -1, which matches none of the statuses
    // expected below.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(Check, TheShippedGameDirectoryIsClean)
{
    play_dir g;
    const check_run r = check(g.path);
    // The status alone would not show that the tables and the league were looked at, so the lines
    // reporting them are required too.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("players.dbf: no fault found"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("league: none configured"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nothing to mend"), std::string::npos) << r.out;
}

TEST(Check, EachFaultIsNamedAndFailsTheCheck)
{
    struct fault_case {
        const char* line;      // appended to WQL.CFG ("" for none)
        const char* args;      // after "check"
        // Text the output must contain; a leading colon marks a fault tied to one line of the
        // configuration.
        const char* said;
    };
    // Each case must cause exactly one problem, because the loop also requires the count "1
    // problem found".
    const fault_case cases[] = {
        {"Charset latin1", "", ": Charset latin1: not CP437, UTF8 or AUTO"},
        {"Chrset UTF8", "", ": Chrset: unknown keyword (did you mean Charset?)"},
        {"Frobnicate yes", "", ": Frobnicate: unknown keyword\n"},
        {"InactivityTimeout ten", "", ": InactivityTimeout ten: no number in it"},
        {"Node abc", "", ": Node abc: no number in it"},
        {"Personality Fancy", "", ": Personality Fancy: not Standard, RemoteAccess, Wildcat or PCBoard"},
        {"SyncEveryFlush maybe", "", ": SyncEveryFlush maybe: not yes or no"},
        {"WebDir /nonexistent/www", "", ": WebDir /nonexistent/www: no such directory"},
        {"CustomFileName NOPE.TXT", "", ": CustomFileName NOPE.TXT: no such file"},
        {"LeagueName Trail League", "", "the league is not set up: LeagueAddress is not given"},
        {"", "NOPE.CFG", "NOPE.CFG: no such configuration file in "},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + c.args);
        // A fresh directory for each case keeps the faults of earlier ones from adding to the
        // count.
        play_dir g;
        // The leading line end closes a last line that may lack one, so the added keyword stands
        // on a line of its own.
        if (*c.line)
            std::ofstream(g.path + "/WQL.CFG", std::ios::app | std::ios::binary) << "\r\n" << c.line << "\r\n";
        const check_run r = check(g.path, c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        // ": Node abc: no number in it" must come with a "WQL.CFG line " in the output, while the
        // league and missing-file messages start without a colon and skip this.
        if (c.said[0] == ':') {   // a fault of one line names its line
            EXPECT_NE(r.out.find(std::string("WQL.CFG line ")), std::string::npos) << r.out;
        }
        EXPECT_NE(r.out.find("1 problem found"), std::string::npos) << r.out;
    }
}

// An option after check is never taken for a configuration file's name.
TEST(Check, OptionsAreNoFileNames)
{
    // One directory serves all the cases, since nothing here changes its files between runs.
    play_dir g;
    const struct {
        const char* args;
        int status;
        const char* said;
    } cases[] = {
        {"--help", 0, "usage: tumbleweed check [CONFIG]"},
        {"-h", 0, "usage: tumbleweed check [CONFIG]"},
        {"--bogus", 64, "check: unknown option --bogus"},
    };
    for (const auto& c : cases) {
        const check_run r = check(g.path, c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out.find("no such configuration file"), std::string::npos) << r.out;
    }
}

// A configuration file found but not read whole says why it was not.
TEST(Check, AConfigurationThatCannotBeReadSaysWhy)
{
    play_dir g;
    // 2 << 20 makes 2,097,152 semicolons, enough for the read to be refused as too large; the
    // message must then carry the system's text for EFBIG.
    std::ofstream(g.path + "/WQL.CFG", std::ios::app | std::ios::binary) << std::string(2 << 20, ';');
    const check_run r = check(g.path);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("WQL.CFG: cannot be read: " + sys_error_text(EFBIG)), std::string::npos)
        << r.out;
}

TEST(Check, AMissingOrDamagedTableIsNamed)
{
    play_dir g;
    for (const auto& e : fs::directory_iterator(g.path))
        if (e.path().filename() == "hiscore.dbf")
            fs::remove(e.path());
    // Only the index is overwritten and talk.dbf itself is left alone, so the message must name
    // the table and then the index at fault.
    std::ofstream(g.path + "/talk.cdx", std::ios::binary | std::ios::trunc) << "not an index";
    const check_run r = check(g.path);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("hiscore.dbf: cannot be checked in " + g.path), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("talk.dbf: cannot be checked in " + g.path + ": talk.cdx: "), std::string::npos)
        << r.out;
    // Two tables that cannot be checked must not stop the others from being checked and reported.
    EXPECT_NE(r.out.find("players.dbf: no fault found"), std::string::npos) << r.out;
}

}  // namespace
