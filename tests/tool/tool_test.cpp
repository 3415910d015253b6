// The table tool's commands on a scratch directory: create, import, dump in tag order, check,
// a damaged index found and mended, pack, and the errors a sysop meets.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tables/admin.h"
#include "tables/tables.h"
#include "tool/tool_run.h"

namespace {

// Runs the real tool as a child process and judges it by exit status, printed text and the files
// it leaves behind. Each test starts from its own scratch directory with freshly created tables in
// the game subdirectory. Rows enter through the tool's import commands or, for players, through
// the engine in the test process. The helper order turns a CSV dump into a list of strings, one
// per record, so that a whole table or tag can be compared at once. Tests that expect a refusal
// often dump or check the table afterwards to show that it was left as it was.
class ToolTest : public testing::Test {
protected:
    void SetUp() override {
        dir = make_scratch();
        // A fatal failure here makes gtest skip the test body but still call TearDown, where
        // remove_scratch ignores an empty dir.
        ASSERT_FALSE(dir.empty());
        ASSERT_EQ(run({"create", dir + "/game"}).status, 0);
        game = dir + "/game";
    }
    void TearDown() override { remove_scratch(dir); }

    tool_result run(const std::vector<std::string>& args) { return run_tool(dir, args); }

    // The record numbers of dump --csv TABLE [TAG], in the order printed, with a '*' suffix on
    // deleted ones, and the given column of each.
    std::vector<std::string> order(const std::string& table, const std::string& tag,
                                   size_t column = 0) {
        std::vector<std::string> args = {"dump", "--csv", table};
        // Without a tag argument the dump comes in plain record order.
        if (!tag.empty()) args.push_back(tag);
        const tool_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> out;
        const std::vector<std::string> lines = lines_of(r.out);
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> c = cells_of(lines[i]);
            // Only column 0 gets the '*' suffix. For a column the line does not have, at() throws,
            // which fails the test instead of reading past the cells.
            std::string v = column == 0 ? c[0] : c.at(column);
            if (column == 0 && c[1] == "1") v += "*";
            out.push_back(v);
        }
        return out;
    }

    std::string dir, game;
};

using strings = std::vector<std::string>;

TEST_F(ToolTest, CreateMakesTheFiveTablesCleanAndTheMaintRecord) {
    for (const char* t : {"phrase", "players", "hiscore", "talk", "maint"}) {
        EXPECT_TRUE(std::filesystem::exists(game + "/" + t + ".dbf")) << t;
        // The maint table has no tag and so no index of its own.
        EXPECT_EQ(std::filesystem::exists(game + "/" + t + ".cdx"), std::string(t) != "maint") << t;
        const tool_result c = run({"check", game + "/" + t + ".dbf"});
        EXPECT_EQ(c.status, 0) << t << ": " << c.out << c.err;
    }
    const tool_result m = run({"dump", "--csv", game + "/maint"});
    ASSERT_EQ(m.status, 0) << m.err;
    // Create puts one record of zeros into maint, whereas players below shows its heading alone,
    // because it starts without records.
    EXPECT_EQ(lines_of(m.out), (strings{"recno,deleted,m_year,m_month,m_day,m_flag10a", "1,0,0,0,0,0"}));
    const tool_result p = run({"dump", "--csv", game + "/players"});
    EXPECT_EQ(lines_of(p.out),
              (strings{"recno,deleted,p_name,p_alias,p_number,p_score,p_tries,p_year,p_month,"
                       "p_day,p_node,p_cat1"}));
}

TEST_F(ToolTest, CreateRefusesADirectoryThatHoldsATableInAnyCase) {
    const std::string other = dir + "/other";
    std::filesystem::create_directories(other);
    // The text is no table at all, so the refusal has to come from the file's name. The missing
    // phrase.dbf at the end shows that nothing was created before the clash was noticed.
    write_file(other + "/PLAYERS.DBF", "keep me");
    const tool_result r = run({"create", other});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("PLAYERS.DBF"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(other + "/PLAYERS.DBF"), "keep me");
    EXPECT_FALSE(std::filesystem::exists(other + "/phrase.dbf"));
}

TEST_F(ToolTest, ImportPhrasesNumbersFromOneWithTheGamesCategory) {
    // Mixes a CRLF ending, plain LF endings, an empty line and trailing blanks. Three phrases must
    // come out, numbered 1 to 3: the empty line takes no number, and the line ending and trailing
    // blanks are not stored.
    write_file(dir + "/p.txt", "Saddle up\r\nDon't squat with your spurs on.\n\nHappy trails   \n");
    const tool_result r = run({"import-phrases", game + "/phrase.dbf", dir + "/p.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(order(game + "/phrase", "ph_number", 3), (strings{"Saddle up",
              "Don't squat with your spurs on.", "Happy trails"}));
    EXPECT_EQ(order(game + "/phrase", "ph_number", 2), (strings{"1", "2", "3"}));
    EXPECT_EQ(order(game + "/phrase", "", 4), (strings{"5", "5", "5"}));
    EXPECT_EQ(run({"check", game + "/phrase"}).status, 0);
}

TEST_F(ToolTest, ImportTalkKeepsEachMessagesLinesInFileOrder) {
    // The '#' line makes no record, so the records are 1 (number 99), 2 (1), 3 (99), 4 (15, with
    // empty text) and 5 (1). Sorted by number that is 2, 5, 4, 1, 3. The leading blanks of record
    // 5 belong to its text and must survive.
    write_file(dir + "/t.txt",
               "# comment\n99\t`b y`So long\n1\tFirst prompt\n99\tsecond farewell line\n"
               "15\t\n1\t  indented second line of 1\n");
    const tool_result r = run({"import-talk", game + "/talk", dir + "/t.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Equal numbers keep their record order within the tag.
    EXPECT_EQ(order(game + "/talk", "t_number"), (strings{"2", "5", "4", "1", "3"}));
    EXPECT_EQ(order(game + "/talk", "t_number", 3),
              (strings{"First prompt", "  indented second line of 1", "", "`b y`So long", "second farewell line"}));
}

TEST_F(ToolTest, ImportRefusesABadLineAndLoadsNothing) {
    struct bad_case {
        const char* command;
        const char* text;
        const char* told;   // in the message, after the file name and line number
    };
    const std::string long80(80, 'x');
    const std::string talk96 = "7\t" + std::string(96, 'y') + "\n";
    // Several cases put a good line before the bad one. The dump after each run must still be
    // empty, which shows that the input is judged as a whole before any record stays in the table.
    const bad_case cases[] = {
        {"import-phrases", "Fine phrase\nA `b r`coloured one\n", ":2: "},
        {"import-phrases", "Fine phrase\nmail me @ home\n", ":2: "},
        {"import-phrases", "Fine\n1995 - 2026\n", ":2: "},
        {"import-phrases", "", "no phrase"},
        {"import-talk", "1\tfine\n2 no tab here\n", ":2: "},
        {"import-talk", "x1\ttext\n", ":1: "},
        {"import-talk", "123456\ttext\n", ":1: "},
        {"import-talk", "1\tok\n40000\tout of the game's reach\n", ":2: "},
        {"import-talk", "3\ttab\tinside\n", ":1: "},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(dir + "/in.txt", c.text);
        // Index 7 is the first letter after "import-", 'p' for phrases and 't' for talk, and so
        // picks the table the command loads.
        const std::string table = game + (c.command[7] == 'p' ? "/phrase" : "/talk");
        const tool_result r = run({c.command, table, dir + "/in.txt"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
        EXPECT_EQ(order(table, "").size(), 0u);
    }
    // The two overlong lines are built at run time and so stand outside the array; only their
    // status is checked.
    write_file(dir + "/in.txt", long80 + "\n");
    EXPECT_EQ(run({"import-phrases", game + "/phrase", dir + "/in.txt"}).status, 1);
    write_file(dir + "/in.txt", talk96);
    EXPECT_EQ(run({"import-talk", game + "/talk", dir + "/in.txt"}).status, 1);

    // A table that holds records already is not loaded a second time.
    write_file(dir + "/in.txt", "Saddle up\n");
    // That this load succeeds also confirms that the refused ones left the phrase table empty,
    // since a table with records would be turned away as the next run is.
    ASSERT_EQ(run({"import-phrases", game + "/phrase", dir + "/in.txt"}).status, 0);
    const tool_result again = run({"import-phrases", game + "/phrase", dir + "/in.txt"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already holds 1"), std::string::npos) << again.err;
    EXPECT_EQ(order(game + "/phrase", "").size(), 1u);
}

TEST_F(ToolTest, DumpWalksTagsInTheirOrderAndMarksDeletedRecords) {
    // The values make each order different: two equal scores of 75 show how ties fall, the blank
    // before Bo and the small z of zeke show the byte order, and record 3 is deleted yet must keep
    // its place in every tag.
    ASSERT_TRUE(append_players(game + "/players", {{"Zeke Tumble", "zeke", 40},
                                                   {"Ann Oakes", "Annie", 75},
                                                   {"Bo Rider", " Bo", 75},
                                                   {"Cal Dustin", "Cal", 12}}));
    ASSERT_TRUE(delete_records(game + "/players", {3}));
    // Raw byte order: upper case before lower, a leading blank first.
    EXPECT_EQ(order(game + "/players", "p_name"), (strings{"2", "3*", "4", "1"}));
    // The tag is asked for in capitals although the table's own list has it as p_alias, so letter
    // case must not matter.
    EXPECT_EQ(order(game + "/players", "P_ALIAS"), (strings{"3*", "2", "4", "1"}));
    // Descending: highest first, equal scores in descending record order.
    EXPECT_EQ(order(game + "/players", "p_score"), (strings{"3*", "2", "1", "4"}));
    // Here the table is named with its extension, which must lead to the same table as the bare
    // name.
    EXPECT_EQ(order(game + "/players.dbf", ""), (strings{"1", "2", "3*", "4"}));

    const tool_result human = run({"dump", game + "/players", "p_score"});
    ASSERT_EQ(human.status, 0) << human.err;
    const strings l = lines_of(human.out);
    // Two lines come before the four records, so l[2] is the first record in tag order, the
    // deleted record 3 with score 75. Its number is right-aligned in seven characters, followed by
    // a blank and the '*'.
    ASSERT_EQ(l.size(), 6u) << human.out;
    EXPECT_NE(l[0].find("4 records, order p_score (descending)"), std::string::npos) << l[0];
    EXPECT_EQ(l[2].substr(0, 9), "      3 *");
    EXPECT_NE(l[2].find("Bo Rider"), std::string::npos);

    const tool_result bad = run({"dump", game + "/players", "p_nope"});
    EXPECT_EQ(bad.status, 1);
    // An unknown tag is answered with the tags the table does have.
    EXPECT_NE(bad.err.find("p_name, p_alias, p_score"), std::string::npos) << bad.err;
}

TEST_F(ToolTest, DumpSendsNoControlBytesToATerminal) {
    ASSERT_TRUE(append_players(game + "/players", {{"Evil\x1b[2J\aRider", "esc", 1}}));
    const tool_result human = run({"dump", game + "/players"});
    EXPECT_EQ(human.out.find('\x1b'), std::string::npos);
    // In the readable dump the escape byte and the bell each become one dot, while the printable
    // "[2J" stays. The CSV dump below must still give the stored bytes unchanged, since programs
    // read it.
    EXPECT_NE(human.out.find("Evil.[2J.Rider"), std::string::npos) << human.out;
    EXPECT_EQ(order(game + "/players", "", 2), (strings{"Evil\x1b[2J\aRider"}));
}

// Damage that real life brings: an index restored from an older backup, a page overwritten,
// the last record cut short by a writer killed mid-append.
TEST_F(ToolTest, CheckFindsDamageAndReindexMendsTheIndex) {
    const std::string players = game + "/players";
    ASSERT_TRUE(append_players(players, {{"Ann Oakes", "Annie", 75}, {"Bo Rider", "Bo", 20}}));
    // This copy knows only records 1 and 2. Put back after two more appends, it is intact in
    // itself but lacks records 3 and 4, so check has to compare the index with the table.
    std::filesystem::copy_file(players + ".cdx", dir + "/old.cdx");
    ASSERT_TRUE(append_players(players, {{"Cal Dustin", "Cal", 12}, {"Dee Sand", "Dee", 99}}));
    const std::string good = read_file(players + ".cdx");

    struct damage {
        const char* what;
        void (*apply)(const std::string& players, const std::string& dir);
    };
    const damage cases[] = {
        {"stale index",
         [](const std::string& p, const std::string& d) {
             std::filesystem::copy_file(d + "/old.cdx", p + ".cdx",
                                        std::filesystem::copy_options::overwrite_existing);
         }},
        {"page overwritten",
         [](const std::string& p, const std::string&) {
             const auto size = std::filesystem::file_size(p + ".cdx");
             std::fstream f(p + ".cdx", std::ios::in | std::ios::out | std::ios::binary);
             // Overwrites the last 512 bytes and leaves the file's length as it was, so the damage
             // can be found only from the contents.
             f.seekp(static_cast<std::streamoff>(size - 512));
             const std::string junk(512, '\xA5');
             f.write(junk.data(), 512);
         }},
    };
    for (const damage& d : cases) {
        SCOPED_TRACE(d.what);
        // Each round puts the saved index back, so one case does not depend on the reindex of the
        // case before. The check that follows proves the starting point sound, so that a later
        // status 1 comes from the damage.
        write_file(players + ".cdx", good);
        ASSERT_EQ(run({"check", players}).status, 0);
        d.apply(players, dir);
        const tool_result bad = run({"check", players});
        EXPECT_EQ(bad.status, 1);
        EXPECT_NE(bad.out.find("players.cdx"), std::string::npos) << bad.out << bad.err;
        const tool_result fix = run({"reindex", players});
        ASSERT_EQ(fix.status, 0) << fix.err;
        const tool_result again = run({"check", players});
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        // The scores of records 1 to 4 are 75, 20, 12 and 99, so highest first gives 4, 1, 2, 3.
        // This shows that reindex restored the tag's descending order as well as its entries.
        EXPECT_EQ(order(players, "p_score"), (strings{"4", "1", "2", "3"}));
        EXPECT_EQ(order(players, "p_alias"), (strings{"1", "2", "3", "4"}));
    }

    // The table itself cut inside its last record: check names the table file.
    const auto size = std::filesystem::file_size(players + ".dbf");
    // This cut comes last because the test does not restore the table file after it. The name is
    // looked for in both outputs, as either may carry the message.
    std::filesystem::resize_file(players + ".dbf", size - 40);
    const tool_result cut = run({"check", players});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE((cut.out + cut.err).find("players.dbf"), std::string::npos) << cut.out << cut.err;
}

// Two tables of one name in different letter cases: each is opened with its own index, whatever
// order the directory lists them in.
TEST_F(ToolTest, ATableTakesTheIndexOfItsOwnNameBesideAnotherCase) {
    namespace fs = std::filesystem;
    write_file(dir + "/p.txt", "Saddle up\nHappy trails\nDust devil\n");
    ASSERT_EQ(run({"import-phrases", game + "/phrase", dir + "/p.txt"}).status, 0);
    ASSERT_EQ(run({"create", dir + "/empty"}).status, 0);
    const std::string g = dir + "/g";
    fs::create_directories(g);
    // The empty pair first, so that a lookup in creation order meets it first.
    fs::copy_file(dir + "/empty/phrase.dbf", g + "/Phrase.dbf");
    // The two pairs differ in content, three phrases against none, so the number of rows tells
    // which pair was opened. The test needs a file system that keeps names apart by case.
    fs::copy_file(dir + "/empty/phrase.cdx", g + "/Phrase.cdx");
    fs::copy_file(game + "/phrase.dbf", g + "/PHRASE.DBF");
    fs::copy_file(game + "/phrase.cdx", g + "/PHRASE.CDX");
    const struct {
        const char* asked;
        // "phrase" matches neither name exactly and must lead to the upper-case pair, while
        // "Phrase" must find the empty one, with or without its extension.
        size_t phrases;
    } cases[] = {{"phrase", 3}, {"PHRASE", 3}, {"Phrase", 0}, {"Phrase.dbf", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const tool_result r = run({"check", g + "/" + c.asked});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // The rows are listed through the tag, so a table of three phrases joined to the empty
        // index would show up as a wrong count.
        EXPECT_EQ(order(g + "/" + c.asked, "ph_number").size(), c.phrases);
    }
}

// A table named as one of the game's but laid out otherwise is a fault the check names; a table
// of another name is the sysop's own and only its files are checked.
TEST_F(ToolTest, CheckNamesAGameTableLaidOutOtherwise) {
    const std::string other = dir + "/other";
    std::filesystem::create_directories(other);
    // Against the game's layout p_alias is too narrow, p_score is text instead of a number and
    // other fields are absent. The tags below leave out p_alias and make p_score ascending. Each
    // departure must get its own message.
    const tb_field_def fields[] = {{"p_name", 'C', 35, 0}, {"p_alias", 'C', 10, 0},
                                   {"p_score", 'C', 10, 0}};
    const tb_tag_def tags[] = {{"p_name", "P_NAME", 0}, {"p_score", "P_SCORE", 0}};
    // Both tables get the same fields and tags, so the name alone decides whether the layout
    // counts as a fault.
    for (const char* name : {"players", "rooms"})
        ASSERT_EQ(tb_create((other + "/" + name).c_str(), fields, 3, tags, 2), 0) << name;
    const tool_result bad = run({"check", other + "/players"});
    EXPECT_EQ(bad.status, 1);
    for (const char* fault : {"players.dbf: field p_alias is C 10, the game's is C 12",
                              "players.dbf: field p_score is C 10, the game's is N 10",
                              "players.dbf: no field p_number (N 10), which the game reads",
                              "players.cdx: no tag p_alias, which the game orders by",
                              "players.cdx: tag p_score is ascending, the game's is descending"})
        EXPECT_NE(bad.out.find(fault), std::string::npos) << fault << "\n" << bad.out;
    const tool_result own = run({"check", other + "/rooms"});
    EXPECT_EQ(own.status, 0) << own.out << own.err;
}

TEST_F(ToolTest, PackRemovesDeletedRecordsAndKeepsTheTagsRight) {
    const std::string players = game + "/players";
    ASSERT_TRUE(append_players(players, {{"Ann Oakes", "Annie", 75}, {"Bo Rider", "Bo", 20},
                                         {"Cal Dustin", "Cal", 12}, {"Dee Sand", "Dee", 99}}));
    ASSERT_TRUE(delete_records(players, {1, 3}));
    const tool_result r = run({"pack", players});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 deleted records removed, 2 kept"), std::string::npos) << r.out;
    // Bo and Dee were records 2 and 4 and become 1 and 2. The tags must list the new numbers: with
    // scores 20 and 99, highest first gives 2, 1.
    EXPECT_EQ(order(players, "", 2), (strings{"Bo Rider", "Dee Sand"}));
    EXPECT_EQ(order(players, "p_score"), (strings{"2", "1"}));
    EXPECT_EQ(order(players, "p_name"), (strings{"1", "2"}));
    EXPECT_EQ(run({"check", players}).status, 0);
}

TEST_F(ToolTest, PackAndReindexRefuseATableInUseAndLeaveItWhole) {
    const std::string players = game + "/players";
    ASSERT_TRUE(append_players(players, {{"Ann Oakes", "Annie", 75}, {"Bo Rider", "Bo", 20}}));
    ASSERT_TRUE(delete_records(players, {1}));
    tb_init();
    // Stays open in the test process while the tool runs as another process, so pack and reindex
    // meet a table that someone else is using.
    tb_table* node = tb_open(players.c_str());   // a caller in the game on some node
    ASSERT_NE(node, nullptr) << tb_error_text();
    for (const char* command : {"pack", "reindex"}) {
        SCOPED_TRACE(command);
        const tool_result r = run({command, players});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("players"), std::string::npos) << r.err;
    }
    tb_close(node);
    // Record 1 is still there with its deleted mark, which a pack that got through would have
    // removed.
    EXPECT_EQ(order(players, ""), (strings{"1*", "2"}));
    EXPECT_EQ(run({"check", players}).status, 0);
}

TEST_F(ToolTest, FaultsGiveStatusOneAndAMessageNamingTheTable) {
    const std::string missing = dir + "/nowhere/players";
    for (const strings& args : {strings{"dump", missing}, strings{"check", missing},
                                strings{"reindex", missing}, strings{"pack", missing}}) {
        SCOPED_TRACE(args[0]);
        const tool_result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("nowhere/players"), std::string::npos) << r.err;
    }
    write_file(dir + "/p.txt", "Saddle up\n");
    EXPECT_EQ(run({"import-phrases", missing, dir + "/p.txt"}).status, 1);
    EXPECT_EQ(run({"import-phrases", game + "/phrase", dir + "/none.txt"}).status, 1);
    // A table of the wrong kind is refused by its fields.
    const tool_result wrong = run({"import-phrases", game + "/talk", dir + "/p.txt"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("no field"), std::string::npos) << wrong.err;

    const tool_result unknown = run({"frobnicate"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("unknown command"), std::string::npos);
    EXPECT_EQ(run({"dump"}).status, 1);
    EXPECT_EQ(run({}).status, 1);
}

// A table or index cut short (a copy over it stopped part way): the tool's commands end with
// status 1 and a message naming the file, never with a fault from reading past its end.
TEST_F(ToolTest, TablesCutShortGiveStatusOneNamingTheFile) {
    std::string phrases;
    for (int i = 1; i <= 400; ++i) phrases += "Phrase number " + std::to_string(i) + " on the trail\n";
    struct cut {
        const char* file;
        long size;   // < 0: that many bytes past the table's header
    };
    const cut cuts[] = {{"phrase.dbf", 0}, {"phrase.dbf", -40}, {"phrase.cdx", 0x1100}};
    for (const cut& c : cuts) {
        SCOPED_TRACE(std::string(c.file) + " cut to " + std::to_string(c.size));
        // The cut leaves the table unusable and import refuses one that holds records, so each
        // round starts again from an empty set.
        std::filesystem::remove_all(game);
        ASSERT_EQ(run({"create", game}).status, 0);
        write_file(dir + "/p.txt", phrases);
        ASSERT_EQ(run({"import-phrases", game + "/phrase.dbf", dir + "/p.txt"}).status, 0);
        const std::string path = game + "/" + c.file;
        // A negative size wraps to a huge value here, but the branch below replaces it before it
        // is used.
        uintmax_t size = uintmax_t(c.size);
        if (c.size < 0) {
            std::ifstream in(path, std::ios::binary);
            unsigned char h[10] = {};
            in.read(reinterpret_cast<char*>(h), sizeof h);
            // Bytes 8 and 9 of a .dbf file hold the length of its header, low byte first. Bytes
            // 0x61 and 0x01, for example, give 0x161, or 353, and a size of -40 then cuts the file
            // to 393 bytes, inside the records.
            size = uintmax_t(h[8] | h[9] << 8) + uintmax_t(-c.size);
        }
        std::filesystem::resize_file(path, size);
        for (const strings& args : {strings{"check", game + "/phrase"}, strings{"dump", game + "/phrase", "ph_number"}}) {
            const tool_result r = run(args);
            // A tool killed by a signal comes back as -1, so reading past the end of a mapped or
            // cut file cannot pass for a proper refusal.
            EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
            EXPECT_NE((r.out + r.err).find(c.file), std::string::npos) << args[0] << ": " << r.out << r.err;
        }
    }
}

TEST_F(ToolTest, EveryCommandHasHelp) {
    for (const char* c : {"create", "import-phrases", "import-talk", "dump", "check", "reindex",
                          "pack"}) {
        const tool_result r = run({c, "--help"});
        EXPECT_EQ(r.status, 0) << c;
        // rfind with position 0 tries only the start of the text, so the output must begin with
        // the usage line of this very command.
        EXPECT_EQ(r.out.rfind(std::string("usage: tumbleweed-tables ") + c, 0), 0u) << r.out;
    }
    for (const char* h : {"--help", "-h"}) {
        const tool_result r = run({h});
        EXPECT_EQ(r.status, 0) << h;
        EXPECT_EQ(r.out.rfind("usage: tumbleweed-tables", 0), 0u) << h << ": " << r.out;
    }
    const tool_result v = run({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("tumbleweed-tables ", 0), 0u);
}

}  // namespace
