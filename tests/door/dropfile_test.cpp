// The drop files: each format read from a small file written after its format notes, the
// search (per-node DORINFO names, newest file, a path naming the file, upper and lower case on
// disk), damaged and hostile files, and the rewrite at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "door/door.h"
#include "door/dropfile.h"
#include "door/kit.h"
#include "door/support.h"
#include "sys/sys.h"

namespace fs = std::filesystem;

namespace {

// The trailing slash matters because tests append a relative name such as "doorsys/DOOR.SYS"
// directly. Read-only tests use the fixtures where they lie, and tests that may rewrite a file
// work on a copy in their own directory.
const std::string fixtures = std::string(TW_SOURCE_DIR) + "/tests/door/data/drop/";

// A file that cannot be opened gives an empty string, with no error. The tests on neighbouring
// files rely on this: an absent EXITINFO.BBS reads as "" both before and after the rewrite, so the
// comparison still holds.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces an existing file whole. The directory must already exist, since a stream that fails to
// open drops the data without an error. The temporary stream closes at the end of the statement,
// so the bytes are on disk before the caller reads the file or sets its time.
void spill(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// The file with line n (from 1) replaced by text, keeping its line end.
std::string replace_line(const std::string& data, int n, const std::string& text)
{
    // Line n must exist and end in LF. Each step of the loop moves start just past the next LF, so
    // n = 1 takes no step and n = 3 takes two.
    size_t start = 0;
    for (int i = 1; i < n; ++i) start = data.find('\n', start) + 1;
    size_t end = data.find('\n', start);
    std::string old = data.substr(start, end - start);
    // The cut at LF leaves the CR of a CR LF file at the end of the old line. It is put back after
    // the new text, so callers pass bare text for either kind of file.
    bool cr = !old.empty() && old.back() == '\r';
    return data.substr(0, start) + text + (cr ? "\r" : "") + data.substr(end);
}

// Sets a file's modification time to `t` seconds since the epoch.
void set_mtime(const std::string& path, time_t t)
{
    // The first entry is the access time and the second the modification time. The nanoseconds are
    // zero in both, so two files given the same t tie exactly, which the search test for equal
    // times needs.
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Each test gets an empty directory and a control record with no caller facts, no
// environment that points at drop files, and the kit counted as started.
class Drop : public KitStateSuite {
protected:
    std::string dir;

    // Runs before each test and again from fresh(), so whatever a table row may have changed has
    // to be put back here. The environment variables are cleared because the search follows them
    // when no path is given, and a value from the developer's shell could lead it to a real drop
    // file.
    void SetUp() override
    {
        char tmpl[] = "/tmp/tw-drop-DIR-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (const char* v : {"TASK", "RA", "QUICK", "PCB", "BBS"}) unsetenv(v);
        dk_kit_settings_reset();
        dk_control.dk_node = 1;
        // DOOR32.SYS has no line for the screen length, so the 23 set here is what its row in
        // format_cases expects to find after the read.
        dk_kit.drop.user_screen_length = 23;
        // 0 is a valid descriptor, so "no socket" has to be -1. The socket tests compare against
        // this value.
        dk_kit.drop.socket = -1;
        dk_kit.config_found.node = -1;
        dk_kit.started = 1;
    }
    // Also removes subdirectories that a test made. Tests that change into dir go back before this
    // runs, so the process is not left in a deleted directory.
    void TearDown() override { fs::remove_all(dir); }
    // A new empty directory and record for the next case of a table.
    void fresh()
    {
        // The old directory has to go first, because SetUp overwrites dir and its name would then
        // be lost. The framework's own TearDown later removes the directory made by the last call.
        TearDown();
        SetUp();
    }

    std::string put(const std::string& name, const std::string& data)
    {
        std::string p = dir + "/" + name;
        spill(p, data);
        return p;
    }
    // Copies the fixture under a name of the test's choosing, so the case on disk can vary and a
    // rewrite cannot touch the source tree.
    std::string put_fixture(const std::string& fixture, const std::string& as)
    {
        return put(as, slurp(fixtures + fixture));
    }
    // The record holds the path in a fixed array, so snprintf cuts a path that is too long instead
    // of writing past the end.
    void point_at(const std::string& path) { snprintf(dk_control.info_path, sizeof dk_control.info_path, "%s", path.c_str()); }
    // Files in the directory other than those named: a rewrite must leave no temporary behind.
    size_t file_count() { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator())); }
};

// A 52-line DOOR.SYS with some lines replaced.
std::string doorsys_with(std::initializer_list<std::pair<int, std::string>> changes, size_t keep_lines = 52)
{
    std::vector<std::string> lines;
    std::stringstream in(slurp(fixtures + "doorsys/DOOR.SYS"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // getline removes the LF but leaves the CR on the untouched lines, so a replaced line needs
    // its own CR to match them. The index is not checked against the size.
    for (const auto& [n, text] : changes) lines[n - 1] = text + "\r";
    std::string out;
    for (size_t i = 0; i < lines.size() && i < keep_lines; ++i) out += lines[i] + "\n";
    return out;
}

// --- Each format, read through a path naming the file ---

struct format_case {
    const char* fixture;      // under tests/door/data/drop/
    int16_t format;
    const char* name;
    const char* location;
    int ansi, avatar, rip, screen_length, minutes, security;
    long baud;
    int node;                 // the node the file gives, 0 for none
};

// Shared by two tests, one reading each file under its own name and one under an unknown name, so
// both must arrive at the same facts. An empty location means the reader has to leave the field
// empty, as for CHAIN.TXT and DOOR32.SYS.
const format_case format_cases[] = {
    {"dorinfo/DORINFO1.DEF", DK_DROP_DORINFO, "Jane Doe", "Dusty Gulch, AZ", 1, 0, 0, 23, 45, 50, 19200, 0},
    {"chain/CHAIN.TXT", DK_DROP_CHAIN, "Jim Harper", "", 1, 0, 0, 25, 60, 30, 38400, 0},
    {"sfdoors/SFDOORS.DAT", DK_DROP_SFDOORS, "Rosa Diaz", "Tombstone, AZ", 0, 0, 0, 23, 33, 20, 2400, 4},
    {"doorsys/DOOR.SYS", DK_DROP_DOORSYS, "Will Bonney", "Lincoln, NM", 1, 0, 0, 24, 90, 40, 14400, 3},
    {"doorsys31/door.sys", DK_DROP_DOORSYS, "Doc Holliday", "Glenwood Springs", 0, 0, 0, 23, 20, 100, 0, 1},
    {"callinfo/CALLINFO.BBS", DK_DROP_CALLINFO, "Belle Starr", "Younger's Bend, OK", 1, 0, 0, 22, 41, 25, 9600, 2},
    {"door32/door32.sys", DK_DROP_DOOR32, "Calamity Jane", "", 1, 0, 0, 23, 75, 100, 38400, 6},
};

// The facts of one row of format_cases, read from `path` as the start reads it.
void expect_facts(const format_case& fc, const std::string& path)
{
    // A failed ASSERT leaves only this helper, so the caller's loop goes on with the next row.
    ASSERT_EQ(dk_dropfile_read(), 1);
    const dk_control_t& c = dk_control;
    EXPECT_EQ(dk_kit.drop.format, fc.format);
    EXPECT_STREQ(dk_kit.drop.path, path.c_str());
    EXPECT_STREQ(c.user_name, fc.name);
    EXPECT_STREQ(dk_kit.drop.user_location, fc.location);
    EXPECT_EQ(dk_kit.drop.user_ansi, fc.ansi);
    EXPECT_EQ(dk_kit.drop.user_avatar, fc.avatar);
    EXPECT_EQ(dk_kit.drop.user_rip, fc.rip);
    EXPECT_EQ(dk_kit.drop.user_screen_length, fc.screen_length);
    EXPECT_EQ(c.user_timelimit, fc.minutes);
    EXPECT_EQ(dk_kit.drop.user_security, fc.security);
    EXPECT_EQ(dk_kit.drop.baud, static_cast<uint32_t>(fc.baud));
    // The node from the file is kept apart from dk_control.dk_node, which SetUp put at 1. A row
    // with 0 also shows that no node of an earlier row is left over.
    EXPECT_EQ(dk_kit.drop_node, fc.node);
    EXPECT_EQ(dk_kit.drop.socket, -1);
}

TEST_F(Drop, EachFormatGivesTheCallersFacts)
{
    for (const format_case& fc : format_cases) {
        SCOPED_TRACE(fc.fixture);
        fresh();
        // The fixture is read in place. This test never calls the rewrite, so the source tree
        // stays unchanged.
        std::string path = fixtures + fc.fixture;
        point_at(path);
        expect_facts(fc, path);
    }
}

// A path whose name is none of the known ones (one BBS names XTRN.DAT for its 31-line DOOR.SYS):
// the file's lines tell its format, and it gives the same facts as under its own name.
TEST_F(Drop, EachFormatUnderAnUnknownNameIsToldByItsLines)
{
    for (const format_case& fc : format_cases) {
        SCOPED_TRACE(fc.fixture);
        fresh();
        // All rows get the same name, so only the content can tell the formats apart.
        std::string path = put_fixture(fc.fixture, "XTRN.DAT");
        point_at(path);
        expect_facts(fc, path);
    }
}

// What writers really put in those files, beyond the fixtures: padding, line ends, variants.
TEST_F(Drop, WritersVariantsUnderAnUnknownName)
{
    const std::string doorsys31 = slurp(fixtures + "doorsys31/door.sys");
    const std::string door32 = slurp(fixtures + "door32/door32.sys");
    std::string crlf31;
    for (char ch : doorsys31) crlf31 += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    const std::string dorinfo = slurp(fixtures + "dorinfo/DORINFO1.DEF");
    const std::string wwiv_chain = replace_line(slurp(fixtures + "chain/CHAIN.TXT"), 20, "KB");
    // The first row pads 31 lines with 21 blank ones to 52, the length of the long DOOR.SYS, so a
    // line count alone would take it for the wrong variant. The second ends in the byte 0x1a,
    // which must not count as a line of its own or spoil the match.
    struct { const char* what; std::string data; int16_t format; const char* name; } cases[] = {
        {"31 lines padded with 21 blank ones", doorsys31 + std::string(21, '\n'), DK_DROP_DOORSYS, "Doc Holliday"},
        {"31 lines, CR LF and a DOS end-of-file byte", crlf31 + "\x1a", DK_DROP_DOORSYS, "Doc Holliday"},
        {"DOOR32.SYS with a blank twelfth line", door32 + "\n", DK_DROP_DOOR32, "Calamity Jane"},
        {"DORINFO of an error-free connection", replace_line(dorinfo, 5, "19200 BAUD-R,N,8,1"), DK_DROP_DORINFO, "Jane Doe"},
        {"CHAIN.TXT of a local caller", wwiv_chain, DK_DROP_CHAIN, "Jim Harper"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        fresh();
        point_at(put("xtrn.dat", k.data));
        std::string why;
        // The reason is printed when the read fails, which tells a file not recognised from one
        // recognised but without a caller.
        ASSERT_EQ(dk_dropfile_read(&why), 1) << why;
        EXPECT_EQ(dk_kit.drop.format, k.format);
        EXPECT_STREQ(dk_control.user_name, k.name);
    }
}

TEST_F(Drop, AliasesAndSysopNamesWhereTheFormatHasThem)
{
    point_at(fixtures + "doorsys/DOOR.SYS");
    ASSERT_EQ(dk_dropfile_read(), 1);
    EXPECT_STREQ(dk_kit.drop.user_handle, "The Kid");
    EXPECT_STREQ(dk_kit.drop.sysop_name, "Pat Garrett");

    // Without a new record, the alias left by DOOR.SYS could hide a CHAIN.TXT reader that sets
    // none.
    fresh();
    point_at(fixtures + "chain/CHAIN.TXT");
    ASSERT_EQ(dk_dropfile_read(), 1);
    EXPECT_STREQ(dk_kit.drop.user_handle, "Trailboss");
    EXPECT_STREQ(dk_kit.drop.system_name, "Tumble Town");

    fresh();
    point_at(fixtures + "dorinfo/DORINFO1.DEF");
    ASSERT_EQ(dk_dropfile_read(), 1);
    EXPECT_STREQ(dk_kit.drop.sysop_name, "JOHN SYSOP");
}

TEST_F(Drop, Door32SocketIsTakenOnlyWhenItIsOne)
{
    int sv[2];
    // A socket pair gives a real socket without any network or listening port.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string regular = put("plain.txt", "x");
    // This descriptor is open and valid, so only its type shows that it is no socket. The first
    // fresh() deletes the file, but the open descriptor keeps working until it is closed below.
    int file_fd = open(regular.c_str(), O_RDONLY);
    ASSERT_GE(file_fd, 0);

    // The expected value is the very number written in the file, so the reader must hand over the
    // descriptor itself and not a duplicate. 99999999999 does not fit a 32-bit int and has to end
    // as -1, not as some truncated number that might be an open descriptor.
    struct { std::string comm, handle; int expect; } cases[] = {
        {"2", std::to_string(sv[0]), sv[0]},   // a socket: the caller is on it
        {"2", std::to_string(file_fd), -1},    // a descriptor that is no socket
        {"2", "-1", -1},                       // what a BBS that cannot pass sockets writes
        {"0", std::to_string(sv[0]), -1},      // comm type 0 hands nothing over
        {"2", "99999999999", -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.comm + " " + k.handle);
        fresh();
        // Eleven lines in DOOR32.SYS order: comm type, handle, speed, BBS name, user record, name,
        // alias, security 10, 30 minutes, emulation and node. Only the first two vary, so the
        // other lines cannot cause a difference between rows.
        std::string p = put("DOOR32.SYS", k.comm + "\n" + k.handle + "\n38400\nTest BBS\n1\nAnnie Oakley\nAnnie\n10\n30\n1\n1\n");
        point_at(p);
        ASSERT_EQ(dk_dropfile_read(), 1);
        EXPECT_EQ(dk_kit.drop.socket, k.expect);
    }
    close(sv[0]);
    close(sv[1]);
    close(file_fd);
}

// Where a start finds no caller, the reason names the path it looked at and what was wrong
// there. Each row lays out the directory, gives a path under it ("" for none; "." for the
// directory itself) and the reason expected, with DIR standing for the directory.
TEST_F(Drop, RefusalsNameThePathAndTheReason)
{
    // Synchronet's own XTRN.DAT: caller, BBS, sysop, guru, then its directories.
    const std::string own_xtrn = "WILL BONNEY\nTumble Town\nPat\nThe Guru\n/sbbs/ctrl/\n/sbbs/data/\n4\n1\n3600\nYes\n24\n";
    // The texts are compared whole, so a change of wording in the reader must be made here too.
    // The line counts can be checked by hand: the six binary bytes hold one LF with a byte after
    // it, which makes 2 lines, and they need an explicit length because the first byte is a NUL.
    // Two blank lines count as an empty file. 300 * 1024 is the 307200 in the size message.
    struct { const char* what; std::vector<std::pair<std::string, std::string>> files; std::string path, why; } cases[] = {
        {"a file of no format", {{"XTRN.DAT", own_xtrn}}, "XTRN.DAT",
         "DIR/XTRN.DAT: its 11 lines fit no drop-file format (DOOR.SYS, DOOR32.SYS, DORINFOn.DEF, CHAIN.TXT, "
         "SFDOORS.DAT, CALLINFO.BBS)"},
        {"a DOOR.SYS cut short under another name", {{"XTRN.DAT", doorsys_with({}, 12)}}, "XTRN.DAT",
         "DIR/XTRN.DAT: its 12 lines fit no drop-file format (DOOR.SYS, DOOR32.SYS, DORINFOn.DEF, CHAIN.TXT, "
         "SFDOORS.DAT, CALLINFO.BBS)"},
        {"an empty file of another name", {{"XTRN.DAT", "\r\n\r\n"}}, "XTRN.DAT", "DIR/XTRN.DAT: it is empty"},
        {"binary bytes", {{"XTRN.DAT", std::string("\0\xff\x1a\r\n\0", 6)}}, "XTRN.DAT",
         "DIR/XTRN.DAT: its 2 lines fit no drop-file format (DOOR.SYS, DOOR32.SYS, DORINFOn.DEF, CHAIN.TXT, "
         "SFDOORS.DAT, CALLINFO.BBS)"},
        {"larger than any drop file", {{"XTRN.DAT", std::string(300 * 1024, '\n')}}, "XTRN.DAT",
         "DIR/XTRN.DAT: it holds 307200 bytes, more than any drop file"},
        {"the named file is missing, another drop file lies beside it", {{"DOOR.SYS", slurp(fixtures + "doorsys31/door.sys")}},
         "XTRN.DAT", "DIR/XTRN.DAT: No such file or directory; its directory holds DOOR.SYS, which was not read"},
        {"the named file is missing", {}, "node1/DOOR.SYS", "DIR/node1/DOOR.SYS: No such file or directory"},
        {"the named directory holds none", {{"README", "x\n"}}, ".",
         "DIR: it holds no drop file (DOOR.SYS, DOOR32.SYS, DORINFOn.DEF, CHAIN.TXT, SFDOORS.DAT or CALLINFO.BBS)"},
        {"a known name that names no caller", {{"DOOR.SYS", doorsys_with({{10, ""}})}}, "DOOR.SYS",
         "DIR/DOOR.SYS: it reads as DOOR.SYS but names no caller"},
        {"no path and nothing in the current directory", {}, "",
         "no path given and no drop file in the current directory (DIR)"},
    };
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        fresh();
        for (const auto& [name, data] : k.files) put(name, data);
        // The row without a path searches the current directory, so that has to be the test's own.
        // It is entered for every row, which keeps stray files elsewhere out of the result.
        ASSERT_EQ(chdir(dir.c_str()), 0);
        // "." is turned into dir itself, with no "/." added, because the reason repeats the path
        // as it was given. With an empty path info_path stays unset, which is what starts the
        // search.
        if (!k.path.empty()) point_at(k.path == "." ? dir : dir + "/" + k.path);
        std::string why;
        EXPECT_EQ(dk_dropfile_read(&why), 0);
        // Goes back before the comparison and before the next fresh() deletes the directory.
        ASSERT_EQ(chdir(cwd), 0);
        std::string expect = k.why;
        // The search goes on after the directory put in: a directory whose random name holds
        // "DIR" would otherwise be replaced into itself for ever.
        for (size_t at = expect.find("DIR"); at != std::string::npos; at = expect.find("DIR", at + dir.size()))
            expect.replace(at, 3, dir);
        EXPECT_EQ(why, expect);
    }
}

// --- The search ---

struct search_case {
    const char* what;
    int node;
    std::vector<std::pair<std::string, time_t>> files;   // name and modification time
    const char* expect;                                  // name found, "" for none
};

TEST_F(Drop, SearchWithinOneDirectory)
{
    // Nodes from 10 use letters, so 12 is A, B, C: DORINFOC.DEF, which beats DORINFO1.DEF even
    // when that is newer. Node 40 is past Z; wrapping round would give 40 - 10 - 26 = 4, the
    // letter E, so that row offers a newer DORINFOE.DEF that must not be taken. Between different
    // formats the newest file wins, and a tie goes by a fixed order in which CHAIN.TXT comes
    // before DOOR.SYS and CALLINFO.BBS. DOOR32.SYS stands outside this: at time 900 it still loses
    // to an SFDOORS.DAT of 100.
    const search_case cases[] = {
        {"node 12 takes its letter", 12, {{"DORINFOC.DEF", 100}, {"DORINFO1.DEF", 200}}, "DORINFOC.DEF"},
        {"node 12 falls back to DORINFO1", 12, {{"DORINFO1.DEF", 100}}, "DORINFO1.DEF"},
        {"node 10 is A", 10, {{"DORINFOA.DEF", 100}, {"DORINFO0.DEF", 100}}, "DORINFOA.DEF"},
        {"node 40 reads DORINFO1", 40, {{"DORINFO1.DEF", 100}, {"DORINFOE.DEF", 300}}, "DORINFO1.DEF"},
        {"node 3 digit", 3, {{"DORINFO3.DEF", 100}}, "DORINFO3.DEF"},
        {"newer DOOR.SYS wins", 1, {{"DORINFO1.DEF", 100}, {"DOOR.SYS", 200}}, "DOOR.SYS"},
        {"newer DORINFO1 wins", 1, {{"DORINFO1.DEF", 300}, {"DOOR.SYS", 200}}, "DORINFO1.DEF"},
        {"equal times: earlier position", 1, {{"CALLINFO.BBS", 100}, {"CHAIN.TXT", 100}, {"DOOR.SYS", 100}}, "CHAIN.TXT"},
        {"lower case on disk", 1, {{"door.sys", 100}}, "door.sys"},
        {"mixed case on disk", 2, {{"Dorinfo2.Def", 100}}, "Dorinfo2.Def"},
        {"DOOR32.SYS only without the others", 1, {{"door32.sys", 900}, {"SFDOORS.DAT", 100}}, "SFDOORS.DAT"},
        {"DOOR32.SYS alone", 1, {{"door32.sys", 100}}, "door32.sys"},
        {"nothing known", 1, {{"EXITINFO.BBS", 100}, {"README", 100}}, ""},
    };
    for (const search_case& k : cases) {
        SCOPED_TRACE(k.what);
        fresh();
        // The time is set after the write, since writing would renew it. The content "x" is no
        // valid drop file, which is enough here because the search goes by name and time alone.
        for (const auto& [name, t] : k.files) set_mtime(put(name, "x\n"), t);
        std::string found;
        int16_t format = dk_find_dropfile(dir, k.node, found);
        if (!*k.expect) {
            EXPECT_EQ(format, DK_DROP_NONE);
            continue;
        }
        EXPECT_NE(format, DK_DROP_NONE);
        // The result carries the spelling found on disk, not the upper-case name that was looked
        // for.
        EXPECT_EQ(found, dir + "/" + k.expect);
    }
}

TEST_F(Drop, PathNamingAnotherNodesDorinfoIsReadDirectly)
{
    std::string p = put_fixture("dorinfo/DORINFO1.DEF", "DORINFO3.DEF");
    put_fixture("doorsys/DOOR.SYS", "DOOR.SYS");   // newer, but the path names the other file
    // Node 5 would search for DORINFO5.DEF and then DORINFO1.DEF. Finding DORINFO3.DEF therefore
    // shows that the path was followed and not the node number.
    dk_control.dk_node = 5;
    point_at(p);
    ASSERT_EQ(dk_dropfile_read(), 1);
    EXPECT_EQ(dk_kit.drop.format, DK_DROP_DORINFO);
    EXPECT_STREQ(dk_control.user_name, "Jane Doe");

    // The name in the path may differ in case from the file on disk.
    point_at(dir + "/dorinfo3.def");
    ASSERT_EQ(dk_dropfile_read(), 1);
    // The stored path has the spelling on disk, which the rewrite needs on a file system that
    // tells upper from lower case.
    EXPECT_STREQ(dk_kit.drop.path, p.c_str());
}

TEST_F(Drop, WithoutAPathDirectoriesAreSearchedInOrder)
{
    // No path given and nothing in the current directory: the directory named by RA is next.
    std::string empty = dir + "/empty", ra = dir + "/ra", bbs = dir + "/bbs";
    fs::create_directory(empty);
    fs::create_directory(ra);
    fs::create_directory(bbs);
    spill(ra + "/DOOR.SYS", slurp(fixtures + "doorsys/DOOR.SYS"));
    spill(bbs + "/CHAIN.TXT", slurp(fixtures + "chain/CHAIN.TXT"));
    setenv("BBS", bbs.c_str(), 1);
    // Both variables are set for the first read, so finding Will Bonney proves that RA comes
    // before BBS. Removing them one at a time then uncovers the next place in the order.
    setenv("RA", ra.c_str(), 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The current directory is searched before the variables, so it has to be one without a drop
    // file.
    ASSERT_EQ(chdir(empty.c_str()), 0);
    EXPECT_EQ(dk_dropfile_read(), 1);
    EXPECT_STREQ(dk_control.user_name, "Will Bonney");

    unsetenv("RA");
    EXPECT_EQ(dk_dropfile_read(), 1);
    EXPECT_STREQ(dk_control.user_name, "Jim Harper");

    unsetenv("BBS");
    EXPECT_EQ(dk_dropfile_read(), 0);
    ASSERT_EQ(chdir(cwd), 0);
}

// --- Damaged and hostile files ---

TEST_F(Drop, DamagedFilesReadWhatMakesSense)
{
    struct { const char* what; std::string data; int result; int minutes; const char* name; } cases[] = {
        {"empty file", "", 0, -1, ""},
        {"no name", doorsys_with({{10, "   "}}), 0, -1, ""},
        {"stops after the name", doorsys_with({}, 10), 1, -1, "Will Bonney"},
        {"negative time", doorsys_with({{19, "-5"}}), 1, 0, "Will Bonney"},
        {"absurd time", doorsys_with({{19, "32699"}}), 1, 1440, "Will Bonney"},
        {"minutes not a number: seconds", doorsys_with({{18, "600"}, {19, "lots"}}), 1, 10, "Will Bonney"},
        {"digits then junk", doorsys_with({{19, "  12abc"}}), 1, 12, "Will Bonney"},
        {"huge number", doorsys_with({{19, "999999999999999999999999"}}), 1, 1440, "Will Bonney"},
        {"overlong name cut", doorsys_with({{10, std::string(5000, 'x')}}), 1, 90, "Xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {"LF only, no final line end", "COM1:\n2400\n8\n1\n19200\nY\nN\nY\nY\nLUKE SHORT", 1, -1, "Luke Short"},
        {"binary", std::string("\0\xff\x1a\r\r\n\0\0", 8) + std::string(400, '\xfe'), 0, -1, ""},
        {"larger than any drop file", std::string(300 * 1024, '\n'), 0, -1, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        fresh();
        // -1 marks "not touched". It tells a file that gives no time from one that gives 0
        // minutes, as the row with the negative time does.
        dk_control.user_timelimit = -1;
        point_at(put("DOOR.SYS", k.data));
        EXPECT_EQ(dk_dropfile_read(), k.result);
        EXPECT_EQ(dk_control.user_timelimit, k.minutes);
        EXPECT_STREQ(dk_control.user_name, k.name);
    }
}

TEST_F(Drop, TimeLeftInOtherUnits)
{
    // CHAIN.TXT gives seconds; one BBS writes seconds on DOOR32.SYS line 9 and says so on line 4.
    point_at(put("CHAIN.TXT", "1\nA\nBOB\n\n\n\n\n\n80\n25\n10\n0\n0\n1\n1\n  5400.00\n"));
    ASSERT_EQ(dk_dropfile_read(), 1);
    EXPECT_EQ(dk_control.user_timelimit, 90);

    fresh();
    point_at(put("DOOR32.SYS", "0\n5\n0\nWWIV 5.7\n1\nBob\nBob\n10\n3600\n1\n1\n"));
    ASSERT_EQ(dk_dropfile_read(), 1);
    EXPECT_EQ(dk_control.user_timelimit, 60);
    EXPECT_EQ(dk_kit.drop.baud, 0u);
}

// --- EXITINFO.BBS ---

// An EXITINFO.BBS of `size` bytes with a name, a location and the variant's own fields.
std::string exitinfo(size_t size, const std::string& name, int minutes, unsigned attrib)
{
    std::string d(size, '\0');
    // Strings are stored as a length byte followed by the characters, with no terminator. The
    // replacement is as long as what it replaces, so the record keeps its size, which is what
    // tells the layouts apart.
    auto pstr = [&](size_t off, const std::string& s) {
        d[off] = static_cast<char>(s.size());
        d.replace(off + 1, s.size(), s);
    };
    // Words are stored low byte first: 300 is 0x012c and becomes 2c 01.
    auto word = [&](size_t off, unsigned v) {
        d[off] = static_cast<char>(v & 0xff);
        d[off + 1] = static_cast<char>(v >> 8);
    };
    bool ra2 = size == 2363;
    word(0, 9600);
    pstr(241, name);
    // The location's length byte sits at 277, which is 241 + 36, so the name field before it has
    // room for a length byte and 35 characters.
    pstr(277, "Deadwood");
    d[ra2 ? 675 : 360] = static_cast<char>(attrib);
    word(ra2 ? 691 : 373, 77);
    word(ra2 ? 723 : 389, 43);
    // A record of 700 bytes gets no time at all, so the minutes argument has no effect there. The
    // test for unknown sizes builds on this.
    if (size == 644 || size == 903) word(435, static_cast<unsigned>(minutes));
    if (ra2) {
        word(1293, static_cast<unsigned>(minutes));
        pstr(507, "WILD BILL");
        d[2275] = 1;
    }
    if (size == 903) {
        d[644] = d[645] = 1;   // ScreenClear and MorePrompts of the extended record
        d[703] = 1;
    }
    return d;
}

TEST_F(Drop, ExitinfoBesideTheDropFileAddsItsFacts)
{
    // The 903-byte row differs from the 644-byte one by its extended bytes, of which the one at
    // 703 gives RIP. The 2363-byte row carries an alias and Avatar, which the two shorter layouts
    // lack. An empty handle means that the alias from DOOR.SYS must survive.
    struct { size_t size; int minutes; int avatar, rip; const char* handle; int16_t format; } cases[] = {
        {644, 33, 0, 0, "", DK_DROP_EXITINFO},
        {903, 34, 0, 1, "", DK_DROP_EXITINFO},
        {2363, 35, 1, 0, "Wild Bill", DK_DROP_EXITINFO},
        // A size of no known layout: the user record is read, the time is the drop file's and
        // the drop file stays the one rewritten.
        {700, 90, 0, 0, "", DK_DROP_DOORSYS},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.size);
        fresh();
        put_fixture("doorsys/DOOR.SYS", "DOOR.SYS");
        // The name agrees with the one in DOOR.SYS, without which the record would be taken for
        // another caller's and ignored. 0x0e has three bits set, for the three settings checked
        // below: ANSI, screen clearing and page pausing.
        put("exitinfo.bbs", exitinfo(k.size, "WILL BONNEY", k.minutes, 0x0e));
        point_at(dir);
        ASSERT_EQ(dk_dropfile_read(), 1);
        const dk_control_t& c = dk_control;
        EXPECT_STREQ(c.user_name, "Will Bonney");
        EXPECT_STREQ(dk_kit.drop.user_location, "Deadwood");
        EXPECT_EQ(c.user_timelimit, k.minutes);
        EXPECT_EQ(dk_kit.drop.user_security, 77);
        EXPECT_EQ(dk_kit.drop.user_screen_length, 43);
        EXPECT_EQ(dk_kit.drop.user_ansi, 1);
        EXPECT_EQ(dk_kit.drop.user_screen_clearing, 1);
        EXPECT_EQ(c.dk_page_pausing, 1);
        EXPECT_EQ(dk_kit.drop.user_avatar, k.avatar);
        EXPECT_EQ(dk_kit.drop.user_rip, k.rip);
        EXPECT_STREQ(dk_kit.drop.user_handle, *k.handle ? k.handle : "The Kid");
        EXPECT_EQ(dk_kit.drop.user_settings_given, 1);
        EXPECT_EQ(dk_kit.drop.format, k.format);
    }
}

TEST_F(Drop, ExitinfoTooShortOrLyingIsNoHarm)
{
    put_fixture("doorsys/DOOR.SYS", "DOOR.SYS");
    std::string d = exitinfo(903, "X", 10, 0);
    d[241] = static_cast<char>(250);   // a length byte beyond its field
    // The letters run from 242 to 301, well past the end of the name field, so a reader that
    // trusted the length byte would return far more than the 35 characters expected.
    d.replace(242, 60, std::string(60, 'a'));
    dk_drop_facts facts;
    ASSERT_TRUE(dk_read_exitinfo(put("EXITINFO.BBS", d), facts));
    EXPECT_EQ(facts.name->size(), 35u);

    fresh();
    put_fixture("doorsys/DOOR.SYS", "DOOR.SYS");
    // 200 bytes end before the name field at 241, so the record is passed over and DOOR.SYS
    // remains both the source of the facts and the file to rewrite.
    put("EXITINFO.BBS", std::string(200, 'x'));
    point_at(dir);
    ASSERT_EQ(dk_dropfile_read(), 1);
    EXPECT_STREQ(dk_control.user_name, "Will Bonney");
    EXPECT_EQ(dk_kit.drop.format, DK_DROP_DOORSYS);
}

// Files a hostile or careless neighbour can leave: each row lays out the directory, names the
// path the BBS gives (relative to the test directory; "" for none) and what the door must make
// of it. The drop file the BBS meant is always node 12's DOOR.SYS naming Rosa Diaz.
TEST_F(Drop, AttacksThroughFilesBesideTheDropFile)
{
    const std::string rosa = doorsys_with({{10, "ROSA DIAZ"}, {36, "Rosie"}});
    const time_t now = time(nullptr);
    struct attack {
        const char* what;
        // Receives the directory as an argument because fresh() makes a new one for every row,
        // after this table has been built.
        std::function<void(const std::string& d)> lay_out;
        std::string path;        // given by the BBS, under d
        int result;
        const char* name;        // the caller the door takes, "" for none
        int16_t format;          // the file rewritten at exit
    };
    // A node directory exactly 59 characters long, and node 12's beside it one longer: a path
    // cut at 59 characters names node 1's.
    const std::string node1 = "n/" + std::string(59 - dir.size() - 3 - 6, 'x') + "/node1";
    // dir has 23 characters, so the filler in node1 is 59 - 23 - 3 - 6 = 27 letters. The value is
    // worked out once, before the loop, and still fits after each fresh() because mkdtemp keeps
    // the length of its template.
    const attack attacks[] = {
        {"another node's directory is a prefix of this one's, at 59 characters",
         [&](const std::string& d) {
             fs::create_directories(d + "/" + node1 + "2");
             spill(d + "/" + node1 + "/DOOR.SYS", slurp(fixtures + "doorsys/DOOR.SYS"));
             spill(d + "/" + node1 + "2/DOOR.SYS", rosa);
         },
         node1 + "2/DOOR.SYS", 1, "Rosa Diaz", DK_DROP_DOORSYS},
        {"a stale EXITINFO.BBS naming another caller",
         [&](const std::string& d) {
             spill(d + "/DOOR.SYS", rosa);
             spill(d + "/EXITINFO.BBS", exitinfo(903, "WILL BONNEY", 400, 0x08));
             // Comes after the write, which would otherwise make the file new again. This row is
             // wrong in both name and age; the next two test each sign alone, a fresh file with
             // the wrong name and an old one with the right name.
             set_mtime(d + "/EXITINFO.BBS", now - 2 * 3600);
         },
         "DOOR.SYS", 1, "Rosa Diaz", DK_DROP_DOORSYS},
        {"a fresh EXITINFO.BBS naming another caller",
         [&](const std::string& d) {
             spill(d + "/DOOR.SYS", rosa);
             spill(d + "/EXITINFO.BBS", exitinfo(903, "WILL BONNEY", 400, 0x08));
         },
         "DOOR.SYS", 1, "Rosa Diaz", DK_DROP_DOORSYS},
        {"this caller's EXITINFO.BBS of an earlier call",
         [&](const std::string& d) {
             spill(d + "/DOOR.SYS", rosa);
             spill(d + "/EXITINFO.BBS", exitinfo(903, "ROSA DIAZ", 400, 0x08));
             set_mtime(d + "/EXITINFO.BBS", now - 2 * 3600);
         },
         "DOOR.SYS", 1, "Rosa Diaz", DK_DROP_DOORSYS},
        {"this call's EXITINFO.BBS, under the caller's alias",
         [&](const std::string& d) {
             spill(d + "/DOOR.SYS", rosa);
             spill(d + "/EXITINFO.BBS", exitinfo(903, "Rosie", 400, 0x08));
         },
         "DOOR.SYS", 1, "Rosie", DK_DROP_EXITINFO},
        {"the file the BBS names is missing; stale ones lie in the current directory and RA's",
         [&](const std::string& d) {
             fs::create_directories(d + "/node12");
             fs::create_directories(d + "/ra");
             spill(d + "/DOOR.SYS", slurp(fixtures + "doorsys/DOOR.SYS"));
             spill(d + "/ra/CHAIN.TXT", slurp(fixtures + "chain/CHAIN.TXT"));
             // Both places that a search without a path would try hold a valid file. The expected
             // result 0 shows that a given path which fails is never replaced by a search.
             setenv("RA", (d + "/ra").c_str(), 1);
         },
         "node12/DOOR.SYS", 0, "", DK_DROP_NONE},
        {"the directory the BBS names holds no drop file; the current directory does",
         [&](const std::string& d) {
             fs::create_directories(d + "/node12");
             spill(d + "/DOOR.SYS", slurp(fixtures + "doorsys/DOOR.SYS"));
         },
         "node12", 0, "", DK_DROP_NONE},
        {"the BBS names a file of no drop-file name: it is read by its lines",
         [&](const std::string& d) {
             spill(d + "/caller.txt", rosa);
             spill(d + "/DOOR.SYS", slurp(fixtures + "doorsys/DOOR.SYS"));
         },
         "caller.txt", 1, "Rosa Diaz", DK_DROP_DOORSYS},
        {"the BBS names a file of no drop-file name and no format; a DOOR.SYS lies beside it",
         [&](const std::string& d) {
             spill(d + "/caller.txt", "ROSA DIAZ\nTumble Town\n");
             spill(d + "/DOOR.SYS", slurp(fixtures + "doorsys/DOOR.SYS"));
         },
         "caller.txt", 0, "", DK_DROP_NONE},
    };
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (const attack& a : attacks) {
        SCOPED_TRACE(a.what);
        fresh();
        a.lay_out(dir);
        const std::string exitinfo_before = slurp(dir + "/EXITINFO.BBS");
        ASSERT_EQ(chdir(dir.c_str()), 0);
        point_at(dir + "/" + a.path);
        EXPECT_EQ(dk_dropfile_read(), a.result);
        EXPECT_STREQ(dk_control.user_name, a.name);
        EXPECT_EQ(dk_kit.drop.format, a.format);
        // The row that accepts EXITINFO.BBS is left out, because there the rewrite is meant to
        // change that file.
        if (a.result == 1 && a.format != DK_DROP_EXITINFO) {
            EXPECT_STREQ(dk_kit.drop.path, (dir + "/" + a.path).c_str());
            // 3 differs from the 400 minutes in the neighbouring records, so a rewrite of the
            // wrong file would show in the comparison.
            dk_control.user_timelimit = 3;
            dk_dropfile_write();
            EXPECT_EQ(slurp(dir + "/EXITINFO.BBS"), exitinfo_before) << "another call's file rewritten";
        }
        ASSERT_EQ(chdir(cwd), 0);
        unsetenv("RA");
    }
}

TEST_F(Drop, NamesFromDropFilesCarryNoControlBytes)
{
    // Two terminal escape sequences, a bell and a delete character inside an otherwise ordinary
    // name. The whole is 25 bytes, so it fits the 35-character field of EXITINFO.BBS uncut.
    const std::string evil = "EVIL\x1b]0;owned\x07 RIDER\x1b[2J\x7f";
    struct { const char* what; std::string file, data; } cases[] = {
        {"DOOR.SYS", "DOOR.SYS", doorsys_with({{10, evil}, {11, evil}, {35, evil}, {36, evil}})},
        {"DORINFO1.DEF", "DORINFO1.DEF", evil + "\r\n" + evil + "\r\nSYSOP\r\nCOM1\r\n2400 BAUD,N,8,1\r\n0\r\n" +
                                             evil + "\r\nRIDER\r\n" + evil + "\r\n1\r\n10\r\n30\r\n"},
        {"EXITINFO.BBS beside a DOOR.SYS", "EXITINFO.BBS", exitinfo(2363, evil.substr(0, 30), 20, 0)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        fresh();
        // The DOOR.SYS beside it has to carry the same name, or the record would be ignored and
        // its text never tested.
        if (k.file == "EXITINFO.BBS") put("DOOR.SYS", doorsys_with({{10, evil.substr(0, 30)}}));
        point_at(k.file == "EXITINFO.BBS" ? dir : put(k.file, k.data));
        if (k.file == "EXITINFO.BBS") put(k.file, k.data);
        ASSERT_EQ(dk_dropfile_read(), 1);
        const dk_control_t& c = dk_control;
        const dk_drop_record& d = dk_kit.drop;
        // Stops at the first bad byte only in the message, not in the loop, so each offending byte
        // is listed. The cast to unsigned keeps bytes above 127 from counting as negative and
        // failing the test for 32.
        for (const char* text : {c.user_name, d.user_handle, d.user_location, d.sysop_name, d.system_name})
            for (const char* p = text; *p; ++p)
                EXPECT_TRUE(static_cast<unsigned char>(*p) >= 32 && *p != 127) << "byte " << int(*p) << " in " << text;
        // Guards against a filter that passes by emptying the name: the letters before the first
        // escape must still be there.
        EXPECT_EQ(std::string(c.user_name).substr(0, 4), "Evil");
    }
}

// --- Rewriting at exit ---

TEST_F(Drop, RewriteChangesOnlyTheTimeLeft)
{
    struct { const char* fixture; const char* as; std::vector<std::pair<int, std::string>> lines; } cases[] = {
        {"doorsys/DOOR.SYS", "DOOR.SYS", {{18, "1020"}, {19, "17"}}},
        {"doorsys31/door.sys", "door.sys", {{18, "1020"}, {19, "17"}}},
        {"chain/CHAIN.TXT", "chain.txt", {{16, "    1020.00"}}},
        {"sfdoors/SFDOORS.DAT", "SfDoors.Dat", {{7, "17"}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.as);
        fresh();
        std::string before = slurp(fixtures + k.fixture);
        std::string path = put(k.as, before);
        // An unusual mode, so that a rewrite which creates a new file and forgets to carry the
        // permissions over is noticed.
        chmod(path.c_str(), 0640);
        point_at(path);
        ASSERT_EQ(dk_dropfile_read(), 1);
        dk_control.user_timelimit = 17;
        dk_dropfile_write();

        std::string expect = before;
        for (const auto& [n, text] : k.lines) expect = replace_line(expect, n, text);
        EXPECT_EQ(slurp(path), expect);
        EXPECT_EQ(file_count(), 1u);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);

        // Cleared first, so that the 17 can only come from reading the rewritten file.
        dk_control.user_timelimit = 0;
        ASSERT_EQ(dk_dropfile_read(), 1);
        EXPECT_EQ(dk_control.user_timelimit, 17);
    }
}

TEST_F(Drop, RewriteFindsAFileReadFromTheCurrentDirectoryAfterAChangeOfDirectory)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    put_fixture("doorsys/DOOR.SYS", "DOOR.SYS");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(dk_dropfile_read(), 1);   // no info_path: found in the current directory
    ASSERT_EQ(chdir("/"), 0);           // as "DoorDir" does after the start
    dk_control.user_timelimit = 17;
    // A bare "DOOR.SYS" would now be looked for in "/", so the read must have kept a path that
    // does not depend on the current directory.
    dk_dropfile_write();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(slurp(dir + "/DOOR.SYS"), replace_line(replace_line(slurp(fixtures + "doorsys/DOOR.SYS"), 18, "1020"), 19, "17"));
}

TEST_F(Drop, RewriteOfExitinfoKeepsEveryOtherByte)
{
    for (size_t size : {644u, 903u, 2363u}) {
        SCOPED_TRACE(size);
        fresh();
        put_fixture("dorinfo/DORINFO1.DEF", "DORINFO1.DEF");
        // "JANE DOE" is the caller in the DORINFO1.DEF beside it, so the record is accepted and
        // becomes the file to rewrite.
        std::string before = exitinfo(size, "JANE DOE", 50, 0x08);
        std::string path = put("EXITINFO.BBS", before);
        point_at(dir);
        ASSERT_EQ(dk_dropfile_read(), 1);
        // 300 needs both bytes of the word, 2c and 01. With a value below 256 a rewrite that
        // stored only the low byte would go unnoticed.
        dk_control.user_timelimit = 300;
        dk_dropfile_write();
        std::string after = slurp(path);
        ASSERT_EQ(after.size(), size);
        size_t at = size == 2363 ? 1293 : 435;
        for (size_t i = 0; i < size; ++i) {
            if (i != at && i != at + 1) {
                ASSERT_EQ(after[i], before[i]) << "byte " << i;
            }
        }
        EXPECT_EQ(static_cast<unsigned char>(after[at]) | static_cast<unsigned char>(after[at + 1]) << 8, 300);
        // Only one of the two files is updated; the drop file that led to the record keeps its old
        // time.
        EXPECT_EQ(slurp(dir + "/DORINFO1.DEF"), slurp(fixtures + "dorinfo/DORINFO1.DEF"));
    }
}

TEST_F(Drop, FilesThatAreNeverRewritten)
{
    struct { const char* fixture; const char* as; bool local; } cases[] = {
        {"dorinfo/DORINFO1.DEF", "DORINFO1.DEF", false},
        {"callinfo/CALLINFO.BBS", "CALLINFO.BBS", false},
        {"door32/door32.sys", "door32.sys", false},
        {"doorsys/DOOR.SYS", "DOOR.SYS", true},   // local mode writes nothing
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.as);
        fresh();
        std::string before = slurp(fixtures + k.fixture);
        std::string path = put(k.as, before);
        point_at(path);
        ASSERT_EQ(dk_dropfile_read(), 1);
        // 1 differs from the time in each of these fixtures, so any rewrite would change the
        // bytes.
        dk_control.user_timelimit = 1;
        dk_control.dk_force_local = k.local;
        dk_dropfile_write();
        EXPECT_EQ(slurp(path), before);
    }
}

TEST_F(Drop, RewriteThatCannotWriteLeavesTheFile)
{
    // The disk fills up half-way through the new file: a file-size limit makes every write past
    // 100 bytes fail, for root too.
    std::string before = slurp(fixtures + "doorsys/DOOR.SYS");
    std::string path = put("DOOR.SYS", before);
    point_at(path);
    ASSERT_EQ(dk_dropfile_read(), 1);
    struct rlimit old_limit, small = {100, 100};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Only the soft limit is lowered. An ordinary process cannot raise its hard limit again, so
    // lowering that too would leave the rest of the test program restricted.
    small.rlim_max = old_limit.rlim_max;
    // By default this signal ends the process. Ignored, it lets the write fail with an error that
    // the rewrite can handle.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    dk_control.user_timelimit = 5;
    dk_dropfile_write();
    // Lifted before the checks, since any file the test program itself writes falls under the same
    // limit.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(slurp(path), before);
    // The half-written new file must be gone as well, leaving only the original.
    EXPECT_EQ(file_count(), 1u);
}

// A drop file's path that names a FIFO (or is swapped for one after the door looked) is refused
// at once: the readers never wait for a writer that never comes.
TEST(DropFile, AFifoIsRefusedWithoutWaitingForAWriter)
{
    char tmpl[] = "/tmp/tw-dropfifo-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string fifo = std::string(tmpl) + "/DOOR.SYS";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    dk_text_file text;
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a reader that opened it the plain way would hang the test instead of failing it.
    EXPECT_FALSE(dk_text_load(fifo, text));
    dk_drop_facts facts;
    EXPECT_FALSE(dk_read_exitinfo(fifo, facts));
    fs::remove_all(tmpl);
}

TEST(DosName, ExactNameFirstThenAnyCase)
{
    char tmpl[] = "/tmp/tw-dos-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string d = tmpl;
    // Two names that differ only in case have to exist side by side, so this test needs a
    // directory on a file system that tells case apart.
    spill(d + "/door.sys", "a");
    spill(d + "/DOOR.SYS", "b");
    spill(d + "/Chain.Txt", "c");
    EXPECT_EQ(sys_find_dos_name(d, "DOOR.SYS"), d + "/DOOR.SYS");
    EXPECT_EQ(sys_find_dos_name(d, "door.sys"), d + "/door.sys");
    EXPECT_EQ(sys_find_dos_name(d, "Door.Sys"), d + "/DOOR.SYS");   // byte order among several
    EXPECT_EQ(sys_find_dos_name(d, "CHAIN.TXT"), d + "/Chain.Txt");
    EXPECT_EQ(sys_find_dos_name(d, "SFDOORS.DAT"), "");
    // A name that contains a directory part finds nothing, so a lookup stays within the directory
    // it was given.
    EXPECT_EQ(sys_find_dos_name(d, "../x"), "");
    // Takes a whole path and corrects the case of its last part, giving the same spelling as the
    // lookup by directory and name.
    EXPECT_EQ(sys_find_dos_path(d + "/chain.TXT"), d + "/Chain.Txt");
    EXPECT_EQ(sys_find_dos_name(d + "/missing", "DOOR.SYS"), "");
    fs::remove_all(d);
}

}  // namespace
