// The independent reader: tables we write (created, appended to, with deletes, packed) read by
// Debian's Perl XBase module, record by record and tag by tag, agree with our own dump.
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "tool/tool_run.h"

namespace {

// Builds tables with the tool and the engine, then has each read twice, by the tool's own dump and
// by a Perl script, and compares the results as lists of text lines. The methods ours and theirs
// bring both views to one form: a line per record with its number, deleted flag and fields, then a
// line per tag with the record numbers in tag order. The caller's tag_spec list sets which tags
// are read and in what order their lines come, so both sides must get the same list.
struct tag_spec {
    const char* name;
    const char* type;   // how the Perl module is to read the keys: char or num
    bool descending;    // the module walks stored order, which is ascending
};

class XBaseTest : public testing::Test {
protected:
    void SetUp() override {
        dir = make_scratch();
        // The program given by -e1 does nothing, so a failing status means that perl or one of the
        // modules could not be loaded. The skip then also keeps the test body from running.
        const tool_result probe = run_program(dir, {"perl", "-MXBase", "-MXBase::Index", "-e1"});
        if (probe.status != 0) GTEST_SKIP() << "Perl XBase module not installed: " << probe.err;
        ASSERT_EQ(run_tool(dir, {"create", dir}).status, 0);
    }
    void TearDown() override { remove_scratch(dir); }

    // Our view, in the Perl script's line format: records, then each tag's record numbers.
    std::vector<std::string> ours(const std::string& base, const std::vector<tag_spec>& tags) {
        std::vector<std::string> out;
        const tool_result r = run_tool(dir, {"dump", "--csv", "--bytes", base});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> c = cells_of(lines[i]);
            std::string l = "record " + c[0] + " " + c[1] + " ";
            // Cells 0 and 1 are already in the line, and the fields after them are joined with
            // bars: cells 1, 0, Ann, 75 become "record 1 0 Ann|75".
            for (size_t f = 2; f < c.size(); ++f) l += (f > 2 ? "|" : "") + c[f];
            out.push_back(l);
        }
        for (const tag_spec& t : tags) {
            const tool_result d = run_tool(dir, {"dump", "--csv", "--bytes", base, t.name});
            EXPECT_EQ(d.status, 0) << d.err;
            std::string l = std::string("tag ") + t.name;
            const std::vector<std::string> rows = lines_of(d.out);
            for (size_t i = 1; i < rows.size(); ++i) l += " " + cells_of(rows[i])[0];
            out.push_back(l);
        }
        return out;
    }

    // The Perl module's view, descending tags turned round to the order in which they are walked.
    std::vector<std::string> theirs(const std::string& base, const std::vector<tag_spec>& tags) {
        std::vector<std::string> argv = {"perl", std::string(TW_SOURCE_DIR) + "/tests/tool/xbase_read.pl",
                                         base + ".dbf", base + ".cdx"};
        for (const tag_spec& t : tags) argv.push_back(std::string(t.name) + ":" + t.type);
        const tool_result r = run_program(dir, argv);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> out = lines_of(r.out);
        for (std::string& l : out) {
            for (const tag_spec& t : tags) {
                const std::string head = std::string("tag ") + t.name;
                if (!t.descending || l.rfind(head, 0) != 0) continue;
                std::vector<std::string> nums;
                // from stays on the blank before the next number. At the last number find returns
                // npos, and substr clips the oversized count to the end of the line. "tag p_score
                // 4 1 2" is rebuilt as "tag p_score 2 1 4".
                size_t from = head.size();
                while (from < l.size()) {
                    const size_t to = l.find(' ', from + 1);
                    nums.push_back(l.substr(from + 1, to - from - 1));
                    from = to == std::string::npos ? l.size() : to;
                }
                // Turning the whole list round also reverses records with equal keys, which fits
                // our dump, where equal scores of a descending tag come in descending record
                // order.
                std::reverse(nums.begin(), nums.end());
                l = head;
                for (const std::string& n : nums) l += " " + n;
            }
        }
        return out;
    }

    void expect_agree(const std::string& table, const std::vector<tag_spec>& tags) {
        const std::string base = dir + "/" + table;
        EXPECT_EQ(theirs(base, tags), ours(base, tags));
    }

    std::string dir;
};

const std::vector<tag_spec> player_tags = {
    {"p_name", "char", false}, {"p_alias", "char", false}, {"p_score", "num", true}};

TEST_F(XBaseTest, PlayersAgreeAfterAppendsDeletesAndPack) {
    // Enough players for several leaves per tag, names with shared prefixes, equal scores.
    std::vector<std::string> names, aliases;
    // For i = 1 this makes "Rider 919 of the Lazy B" with alias "tw37". The multipliers share no
    // factor with 1000 or 400, so no number repeats within the 400 rows. The scores run from -10
    // to 86 and so must repeat, with negative keys among them.
    for (int i = 0; i < 400; ++i) {
        names.push_back("Rider " + std::to_string((i * 7919) % 1000) + " of the Lazy " +
                        std::string(1, char('A' + i % 26)));
        aliases.push_back((i % 3 ? "tw" : "TW") + std::to_string(i * 37 % 400));
    }
    // The rows only point into names and aliases, so both vectors must be complete before this and
    // stay unchanged until the append is done.
    std::vector<player_row> rows;
    for (int i = 0; i < 400; ++i)
        rows.push_back({names[i].c_str(), aliases[i].c_str(), (i * 131) % 97 - 10});
    ASSERT_TRUE(append_players(dir + "/players", rows));
    std::vector<long> gone;
    // Marks records 3, 8 and so on up to 398, 80 in all. The first comparison sees them flagged as
    // deleted, the one after pack sees the 320 left under new numbers.
    for (long r = 3; r <= 400; r += 5) gone.push_back(r);
    ASSERT_TRUE(delete_records(dir + "/players", gone));
    expect_agree("players", player_tags);

    ASSERT_EQ(run_tool(dir, {"pack", dir + "/players"}).status, 0);
    expect_agree("players", player_tags);
}

TEST_F(XBaseTest, ImportedPhrasesTalkAndTheMaintRecordAgree) {
    ASSERT_EQ(run_tool(dir, {"import-phrases", dir + "/phrase",
                             std::string(TW_SOURCE_DIR) + "/data/phrases.txt"}).status, 0);
    ASSERT_EQ(run_tool(dir, {"import-talk", dir + "/talk",
                             std::string(TW_SOURCE_DIR) + "/data/talk.txt"}).status, 0);
    expect_agree("phrase", {{"ph_number", "num", false}});
    expect_agree("talk", {{"t_number", "num", false}});
    // maint has no tag, so only its record is compared; hiscore is read just as create left it.
    expect_agree("maint", {});
    expect_agree("hiscore", {{"d_score", "num", true}});
}

}  // namespace
