// The game directory that the build lays out: its tables pass the tool's check, the phrases
// are this game's and cover every misses-allowed band, and every message fits where it is shown.
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "tool/tool_run.h"

namespace {

const std::string gamedir = std::string(TW_BINARY_DIR) + "/gamedir";

struct dumped {
    std::vector<std::vector<std::string>> rows;   // cells of each record, header dropped
};

dumped dump(const std::string& dir, const std::string& table, const std::string& tag) {
    std::vector<std::string> args = {"dump", "--csv", gamedir + "/" + table};
    if (!tag.empty()) args.push_back(tag);
    const tool_result r = run_tool(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    dumped d;
    const std::vector<std::string> lines = lines_of(r.out);
    for (size_t i = 1; i < lines.size(); ++i) d.rows.push_back(cells_of(lines[i]));
    return d;
}

class GameDirTest : public testing::Test {
protected:
    void SetUp() override { scratch = make_scratch(); }
    void TearDown() override { remove_scratch(scratch); }
    std::string scratch;
};

TEST_F(GameDirTest, EveryTablePassesCheck) {
    for (const char* t : {"phrase", "players", "hiscore", "talk", "maint"}) {
        const tool_result r = run_tool(scratch, {"check", gamedir + "/" + t});
        EXPECT_EQ(r.status, 0) << t << ": " << r.out << r.err;
    }
    EXPECT_TRUE(dump(scratch, "players", "p_name").rows.empty());
    EXPECT_TRUE(dump(scratch, "hiscore", "d_score").rows.empty());
    const dumped m = dump(scratch, "maint", "");
    ASSERT_EQ(m.rows.size(), 1u);
    EXPECT_EQ(m.rows[0][4], "0");   // m_day: the game has not started yet
    EXPECT_EQ(m.rows[0][5], "0");   // m_flag10a: no player number issued
}

TEST_F(GameDirTest, PhrasesAreNumberedFromOneAndCoverEveryBand) {
    const dumped p = dump(scratch, "phrase", "ph_number");
    ASSERT_GE(p.rows.size(), 300u);
    std::map<int, int> bands;
    for (size_t i = 0; i < p.rows.size(); ++i) {
        const std::vector<std::string>& r = p.rows[i];
        SCOPED_TRACE(r[3]);
        EXPECT_EQ(r[2], std::to_string(i + 1));
        EXPECT_EQ(r[4], "5");
        EXPECT_GE(r[3].size(), 3u);
        EXPECT_LE(r[3].size(), 79u);
        EXPECT_EQ(r[3].find_first_of("`@"), std::string::npos);
        const size_t n = r[3].size();
        ++bands[n <= 15 ? 0 : n <= 35 ? 1 : n <= 55 ? 2 : 3];
    }
    EXPECT_EQ(bands.size(), 4u);
}

// Where each message is printed: its column, the rows it may take, and the columns that must
// stay free after its longest line (layout 1 adds a blank; an input field or values follow some).
struct placement {
    int number, column, max_lines, after;
};
const placement placements[] = {
    {1, 1, 1, 13},  {2, 1, 1, 1},  {3, 1, 1, 1},   {4, 1, 1, 1},    {5, 1, 1, 1},
    {6, 1, 1, 1},   {15, 19, 5, 0}, {50, 1, 12, 1}, {52, 1, 2, 1},  {55, 1, 1, 53},
    {56, 1, 1, 1},  {99, 1, 2, 1},  {277, 1, 1, 41}, {278, 1, 1, 56}, {279, 1, 1, 1},
    {280, 1, 1, 1},
};

TEST_F(GameDirTest, EveryMessageIsThereAndFitsItsRows) {
    std::map<int, std::vector<std::string>> messages;
    for (const std::vector<std::string>& r : dump(scratch, "talk", "t_number").rows)
        messages[std::stoi(r[2])].push_back(r[3]);
    const std::regex markup("`[^`]*`");
    for (const placement& p : placements) {
        SCOPED_TRACE("message " + std::to_string(p.number));
        const auto m = messages.find(p.number);
        ASSERT_NE(m, messages.end());
        EXPECT_LE(m->second.size(), static_cast<size_t>(p.max_lines));
        for (const std::string& line : m->second) {
            EXPECT_LE(line.size(), 95u);
            const std::string shown = std::regex_replace(line, markup, "");
            EXPECT_LE(static_cast<int>(shown.size()) + p.after, 81 - p.column) << line;
        }
    }
}

}  // namespace
