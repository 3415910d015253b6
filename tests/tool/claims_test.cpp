// The table tool says only what it did: a reindex of a table without an index, a dump by a tag
// whose order it cannot read, a check that passed over tags, and integer fields shown as numbers;
// and it sends a terminal no control byte from a table.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tool/tool_run.h"

namespace {

using strings = std::vector<std::string>;

class ClaimsTest : public testing::Test {
protected:
    void SetUp() override {
        dir = make_scratch();
        ASSERT_FALSE(dir.empty());
        // A table made by another program: an integer field, collated tags and a bitmap tag.
        for (const char* f : {"fb2p_dbf.dbf", "fb2p_dbf.cdx", "fb2p_dbf.fpt"})
            std::filesystem::copy_file(std::string(TW_FIXTURES_DIR) + "/foxpro/" + f, dir + "/" + f);
        foreign = dir + "/fb2p_dbf";
    }
    void TearDown() override { remove_scratch(dir); }
    bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    std::string dir, foreign;
};

TEST_F(ClaimsTest, ReindexOfATableWithoutAnIndexSaysSoAndFails) {
    ASSERT_EQ(run_tool(dir, {"create", dir + "/game"}).status, 0);
    const tool_result r = run_tool(dir, {"reindex", dir + "/game/maint"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "has no index")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir + "/game/maint.cdx"));
}

TEST_F(ClaimsTest, DumpRefusesTagsWhoseOrderItCannotRead) {
    for (const char* tag : {"nombre", "i_nombre", "depto", "notdeleted"}) {
        SCOPED_TRACE(tag);
        for (bool csv : {false, true}) {
            strings args = {"dump", foreign, tag};
            if (csv) args.insert(args.begin() + 1, "--csv");
            const tool_result r = run_tool(dir, args);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "") << "a listing in record order under the tag's name";
            EXPECT_TRUE(has(r.err, "cannot read")) << r.err;
        }
    }
    // A tag it reads still lists in its order: EDAD is descending.
    const tool_result edad = run_tool(dir, {"dump", "--csv", foreign, "edad"});
    ASSERT_EQ(edad.status, 0) << edad.err;
    strings recnos;
    for (const std::string& l : lines_of(edad.out)) recnos.push_back(cells_of(l)[0]);
    EXPECT_EQ(recnos, (strings{"recno", "5", "4", "3", "2", "1"}));
}

TEST_F(ClaimsTest, CheckNamesTheTagsItPassedOver) {
    const tool_result r = run_tool(dir, {"check", foreign});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* tag : {"NOMBRE: a collated", "I_NOMBRE: a collated", "DEPTO: a collated",
                            "NOTDELETED: a bitmap", "EDAD_ND: a FOR tag"})
        EXPECT_TRUE(has(r.out, tag)) << tag << "\n" << r.out;
    EXPECT_FALSE(has(r.out, "EDAD: ")) << "a tag checked in full is not named";
    EXPECT_TRUE(has(r.out, "no fault found in what was checked")) << r.out;

    // Our own tables are checked in full and say so plainly.
    ASSERT_EQ(run_tool(dir, {"create", dir + "/game"}).status, 0);
    EXPECT_EQ(run_tool(dir, {"check", dir + "/game/players"}).out, dir + "/game/players.dbf: no fault found\n");
}

TEST_F(ClaimsTest, DumpShowsIntegerFieldsAsNumbers) {
    const tool_result csv = run_tool(dir, {"dump", "--csv", foreign});
    ASSERT_EQ(csv.status, 0) << csv.err;
    strings ids;
    for (const std::string& l : lines_of(csv.out)) ids.push_back(cells_of(l).at(4));
    EXPECT_EQ(ids, (strings{"id", "18", "22", "24", "26", "28"}));

    const tool_result human = run_tool(dir, {"dump", foreign});
    const strings l = lines_of(human.out);
    ASSERT_GE(l.size(), 3u) << human.out;
    // The column is as wide as the widest 32-bit number, header and rows alike.
    const size_t at = l[1].find(" id");
    ASSERT_NE(at, std::string::npos) << l[1];
    EXPECT_EQ(l[2].substr(at + 3 - 11, 11), std::string(9, ' ') + "18") << l[1] << "\n" << l[2];
}

// dump --csv to a terminal (the sysop looking at it) shows control bytes as '.', as the columns do;
// to a pipe the bytes stay as stored.
TEST_F(ClaimsTest, DumpToATerminalSendsNoControlBytes) {
    ASSERT_EQ(run_tool(dir, {"create", dir + "/game"}).status, 0);
    ASSERT_TRUE(append_players(dir + "/game/players", {{"Evil\x1b]0;pwn\aRider", "esc", 1}}));
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, 1);
        close(master);
        execl(TW_TOOL_BIN, TW_TOOL_BIN, "dump", "--csv", (dir + "/game/players").c_str(), nullptr);
        _exit(127);
    }
    close(slave);
    std::string seen;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) seen.append(buf, size_t(n));
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(seen.find('\x1b'), std::string::npos) << seen;
    EXPECT_NE(seen.find("Evil.]0;pwn.Rider"), std::string::npos) << seen;
    const tool_result piped = run_tool(dir, {"dump", "--csv", dir + "/game/players"});
    EXPECT_NE(piped.out.find("Evil\x1b]0;pwn\aRider"), std::string::npos);
}

// The two forms of dump agree: UTF-8 for both by default, the stored bytes for both with
// --bytes; a CP437 letter (0x82, é) and a CP437 glyph (0xB0, the light shade) alike.
TEST_F(ClaimsTest, DumpAndCsvAgreeOnUtf8AndOnTheStoredBytes) {
    ASSERT_EQ(run_tool(dir, {"create", dir + "/game"}).status, 0);
    ASSERT_TRUE(append_players(dir + "/game/players", {{"Ren\x82" "e \xb0", "ren", 1}}));
    const std::string table = dir + "/game/players";
    struct { strings args; const char* want; } cases[] = {
        {{"dump", table}, "Ren\xc3\xa9" "e \xe2\x96\x91"},
        {{"dump", "--csv", table}, "Ren\xc3\xa9" "e \xe2\x96\x91"},
        {{"dump", "--bytes", table}, "Ren\x82" "e \xb0"},
        {{"dump", "--csv", "--bytes", table}, "Ren\x82" "e \xb0"},
    };
    for (const auto& c : cases) {
        const tool_result r = run_tool(dir, c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.want), std::string::npos) << c.args[1] << ": " << r.out;
        const bool bytes = c.args[1] == "--bytes" || (c.args.size() > 2 && c.args[2] == "--bytes");
        EXPECT_EQ(r.out.find('\x82') != std::string::npos, bytes) << c.args[1] << ": " << r.out;
    }
}

}  // namespace
