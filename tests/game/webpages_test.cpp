// The standings on the web, below the tables: a stored name turned into page text (markup gone,
// CP437 glyphs in UTF-8, HTML escaped), the pages' shape, and the write that replaces a page whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "web/webpages.h"
#include "tables/tables.h"

namespace fs = std::filesystem;

namespace {

struct name_case {
    const char* stored;    // CP437 bytes as in the table
    const char* shown;     // UTF-8 page text
};

const name_case name_cases[] = {
    {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
    {"Tom & \"Jerry\" 'O'", "Tom &amp; &quot;Jerry&quot; &#39;O&#39;"},
    {"`b r`Red`w`Dog", "RedDog"},
    {"`bright red", ""},                       // a description left open runs to the end
    {"@\x0fHi@", "Hi"},                        // the prefix and its byte; a last lone prefix
    {"@<img src=x>", "img src=x&gt;"},         // the byte after the prefix is eaten, even '<'
    {"Caf\x82 \xb0", "Caf\xc3\xa9 \xe2\x96\x91"},
    {"\x01" "ace\x7f", "\xe2\x98\xba" "ace\xe2\x8c\x82"},
    {"\x1b[2J", "\xe2\x86\x90[2J"},            // an escape byte is a glyph, never a command
    {"  Dusty", "  Dusty"},                    // leading blanks are part of an alias
};

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct scratch {
    fs::path dir;
    scratch()
    {
        char tmpl[] = "/tmp/tw-webpages-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~scratch() { fs::remove_all(dir); }
};

}  // namespace

TEST(WebName, MarkupRemovedGlyphsConvertedAndHtmlEscaped)
{
    for (const name_case& c : name_cases)
        EXPECT_EQ(web_name_html(c.stored), c.shown) << "stored: " << c.stored;
}

TEST(WebName, FollowsTheMarkupCharactersItIsGiven)
{
    web_markup none;
    none.delimiter = '\0';
    none.prefix = '\0';
    EXPECT_EQ(web_name_html("`b r`A@B", none), "`b r`A@B");
    web_markup other;
    other.delimiter = '|';
    other.prefix = '^';
    EXPECT_EQ(web_name_html("|red|A^xB`@", other), "AB`@");
}

TEST(WebPage, RowsInTheGivenOrderWithNoScriptAndTheSameColumnsAsTheDoor)
{
    const std::vector<web_row> rows = {
        {"<script>x</script>", 120, 6, 1, 2026},
        {"Caf\x82", 80, 12, 31, 2025},
        {"Never", 0, 0, 0, 0},
    };
    const std::string page = web_standings_page(rows, "2026-06-01 04:30");
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("<h1>Tumbleweed Trail Scores</h1>"), std::string::npos);
    EXPECT_NE(page.find("<th>Player:</th><th class=\"num\">Points:</th><th>Last Played:</th>"),
              std::string::npos);
    const size_t first = page.find("&lt;script&gt;x&lt;/script&gt;</td><td class=\"num\">120</td>"
                                   "<td><time datetime=\"2026-06-01\">6/1/2026</time>");
    const size_t second = page.find("Caf\xc3\xa9</td><td class=\"num\">80</td>"
                                    "<td><time datetime=\"2025-12-31\">12/31/2025</time>");
    const size_t third = page.find("Never</td><td class=\"num\">0</td><td>0/0/0</td>");
    ASSERT_NE(first, std::string::npos) << page;
    ASSERT_NE(second, std::string::npos) << page;
    ASSERT_NE(third, std::string::npos) << page;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_EQ(page.find("NONE YET!"), std::string::npos);
    EXPECT_NE(page.find("Written 2026-06-01 04:30"), std::string::npos);

    const std::string empty = web_hiscores_page({}, "x");
    EXPECT_NE(empty.find("<h1>High Scorers at Resets</h1>"), std::string::npos);
    EXPECT_NE(empty.find("<th class=\"num\">High Score:</th><th>Date of Play:</th>"),
              std::string::npos);
    EXPECT_NE(empty.find("<td colspan=\"3\">NONE YET!</td>"), std::string::npos);
}

TEST(WebWrite, ReplacesThePageWholeAndLeavesNoTemporaryFile)
{
    scratch s;
    std::string why;
    ASSERT_TRUE(web_write_file(s.dir, "standings.html", "old", &why)) << why;
    const mode_t mask = umask(022);
    ASSERT_TRUE(web_write_file(s.dir, "standings.html", "new page", &why)) << why;
    umask(mask);
    EXPECT_EQ(read_file(s.dir / "standings.html"), "new page");
    EXPECT_EQ(fs::status(s.dir / "standings.html").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read)
        << "a web server must be able to read the page";
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(s.dir))
        ++entries;
    EXPECT_EQ(entries, 1);

    // A directory where the page should be: the rename fails, the reason names the target and
    // the temporary file is gone again.
    fs::create_directory(s.dir / "hiscores.html");
    EXPECT_FALSE(web_write_file(s.dir, "hiscores.html", "x", &why));
    EXPECT_NE(why.find("hiscores.html"), std::string::npos) << why;
    entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(s.dir))
        ++entries;
    EXPECT_EQ(entries, 2);

    EXPECT_FALSE(web_write_file(s.dir / "missing", "standings.html", "x", &why));
    EXPECT_NE(why.find("missing"), std::string::npos) << why;
}

// The maintenance run goes on with the table library after the pages: a failure to read the
// tables must leave its report and its recorded error as they were.
TEST(WebWrite, FailureNamesBothPagesAndLeavesTheLibraryAsItWas)
{
    scratch s;
    tb_init();
    const tb_report_fn quiet = [](const char*) {};
    tb_set_report(quiet);
    EXPECT_EQ(tb_open((s.dir / "absent").string().c_str()), nullptr);   // the run's own error
    ASSERT_EQ(tb_error(), TB_ERR_OPEN);

    std::string why;
    EXPECT_FALSE(web_write_pages((s.dir / "nowhere").string(), s.dir.string(), &why));
    EXPECT_NE(why.find("standings.html: "), std::string::npos) << why;
    EXPECT_NE(why.find("\nhiscores.html: "), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(s.dir / "standings.html"));
    EXPECT_EQ(tb_error(), TB_ERR_OPEN);
    EXPECT_EQ(tb_set_report(nullptr), quiet);
    tb_init();
}
