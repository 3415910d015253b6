// A UTF-8 caller of the real door: the title and play screens sent in UTF-8 read back as the
// very screens a CP437 caller gets, cell for cell; a name typed in UTF-8 is stored in CP437 and
// reads the same on the caller's screen, the web page and the table tool's dump.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cp437/cp437.h"
#include "e2e/play_common.h"

namespace {

// The UTF-8 a door sent, back in CP437 through the whole glyph table; false at a malformed byte.
bool cp437_of(const std::string& utf8, std::string* out)
{
    static std::map<uint32_t, unsigned char> back;
    if (back.empty())
        for (int b = 255; b >= 1; b--)
            back[dk_cp437_unicode(static_cast<unsigned char>(b))] = static_cast<unsigned char>(b);
    out->clear();
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const size_t n = c < 0x80 ? 1 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > utf8.size())
            return false;
        uint32_t u = n == 1 ? c : n == 2 ? c & 0x1F : c & 0x0F;
        for (size_t k = 1; k < n; k++)
            u = (u << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (u >= 0x80 && !back.count(u))
            return false;
        *out += static_cast<char>(u < 0x80 ? u : back[u]);
        i += n;
    }
    return true;
}

// Every cell of the screen a UTF-8 terminal shows for d's output against the CP437 caller's.
void expect_same_screen(const pty_door& utf8, const pty_door& cp437, const char* which)
{
    SCOPED_TRACE(which);
    std::string bytes;
    ASSERT_TRUE(cp437_of(utf8.raw, &bytes)) << "not UTF-8";
    dk_screen seen;
    dk_screen_reset(&seen);
    dk_screen_feed(&seen, bytes);
    int differ = 0;
    for (int r = 0; r < DK_SCREEN_ROWS; r++)
        for (int c = 0; c < DK_SCREEN_COLS; c++) {
            const dk_cell a = seen.cell[r][c], b = cp437.screen.cell[r][c];
            if (a.ch != b.ch || a.attr != b.attr)
                differ++;
        }
    EXPECT_EQ(differ, 0) << pty_dump(&utf8) << "\n---\n" << pty_dump(&cp437);
}

TEST(CharsetDoor, TitleAndPlayScreensInUtf8AreTheCp437ScreensCellForCell)
{
    // Two game directories alike, one for each caller: one player plays on one node at a time.
    play_dir g[2];
    for (const play_dir& one : g) {
        ASSERT_TRUE(play_set_phrases(one.path, {{1, 5, "Eve sees me"}}));
        ASSERT_TRUE(gamefix_add_players(one.path, {{.name = "Sam Sysop", .alias = "Sam\x82",
                                                     .score = 12, .year = 2026, .month = 6,
                                                     .day = 18, .tries = 3}}));
    }
    pty_door cp, u8;
    ASSERT_TRUE(play_start(&cp, g[0].path));
    ASSERT_TRUE(play_at_title(&cp)) << pty_dump(&cp);
    ASSERT_TRUE(play_start(&u8, g[1].path, kPlayDay, {"--charset=UTF8", "DORINFO1.DEF", "1"}));
    ASSERT_TRUE(play_at_title(&u8)) << pty_dump(&u8);
    EXPECT_NE(cp.raw.find('\xdb'), std::string::npos);             // the art, raw CP437
    EXPECT_NE(u8.raw.find("\u2588"), std::string::npos);           // the same block in UTF-8
    expect_same_screen(u8, cp, "title");

    for (pty_door* d : {&cp, &u8}) {
        pty_send(d, "\r");
        ASSERT_TRUE(play_at_loop(d)) << pty_dump(d);
        ASSERT_TRUE(play_key(d, "e")) << pty_dump(d);
    }
    expect_same_screen(u8, cp, "play");
    for (pty_door* d : {&cp, &u8}) {
        pty_send(d, "5");
        EXPECT_EQ(pty_wait_exit(d, 8000), 10);
    }
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CharsetDoor, JoseTypedInUtf8IsStoredInCp437AndReadsTheSameEverywhere)
{
    play_dir g("Jose Caller");
    pty_door d;
    ASSERT_TRUE(play_start(&d, g.path, kPlayDay, {"--charset=UTF8", "DORINFO1.DEF", "1"}));
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 4, 34)) << pty_dump(&d);
    // The ANSI check's smiley reaches a UTF-8 terminal as the smiley.
    EXPECT_NE(d.raw.find("\u263a"), std::string::npos);
    pty_send(&d, "y");
    ASSERT_TRUE(pty_wait_text_at(&d, 13, 1, "Howdy, stranger!", 8000)) << pty_dump(&d);
    ASSERT_TRUE(pty_wait_quiet(&d, 200, 5000));
    pty_send(&d, "Jos\u00e9\u20ac\r");   // the euro sign CP437 lacks is no key at all
    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
    EXPECT_NE(d.raw.find("Jos\u00e9"), std::string::npos);   // the echo
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    const size_t before = d.raw.size();
    pty_send(&d, "1");   // the standings
    ASSERT_TRUE(pty_wait_raw(&d, "Jos\u00e9", 8000, before)) << pty_dump(&d);
    pty_hangup(&d);
    pty_wait_exit(&d, 8000);
    EXPECT_EQ(play_player(g.path, "Jose Caller").alias, "Jos\x82");

    const std::string out = g.path + "/web";
    std::filesystem::create_directories(out);
    const std::string tool = TW_TOOL_BIN;
    ASSERT_EQ(std::system((tool + " web " + g.path + " " + out + " >/dev/null").c_str()), 0);
    EXPECT_NE(slurp(out + "/standings.html").find("Jos\u00e9"), std::string::npos);
    ASSERT_EQ(std::system((tool + " dump " + g.path + "/players > " + out + "/dump.txt").c_str()),
              0);
    EXPECT_NE(slurp(out + "/dump.txt").find("Jos\u00e9 "), std::string::npos);
}

}  // namespace
