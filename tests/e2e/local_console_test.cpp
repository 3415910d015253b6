// The local console follows its window: the game's redraw key, a resize and a full clear repaint
// every cell; a smaller window shows what fits of the screen and says on its last row that it is
// too small, a larger one shows the screen at its top left.
#include <sys/ioctl.h>

#include <fstream>
#include <map>

#include "cp437/cp437.h"
#include "e2e/play_common.h"

namespace {

// The renderer's UTF-8, as a terminal showing only these bytes draws it on a blank screen.
dk_screen drawn(const std::string& utf8)
{
    static std::map<uint32_t, unsigned char> back;
    if (back.empty())
        for (int b = 255; b >= 1; b--)
            back[dk_cp437_unicode(static_cast<unsigned char>(b))] = static_cast<unsigned char>(b);
    std::string bytes;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const size_t n = c < 0x80 ? 1 : c >= 0xE0 ? 3 : 2;
        uint32_t u = n == 1 ? c : n == 2 ? c & 0x1F : c & 0x0F;
        for (size_t k = 1; k < n && i + k < utf8.size(); k++)
            u = (u << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        bytes += static_cast<char>(u < 0x80 ? u : back.count(u) ? back[u] : '?');
        i += n;
    }
    dk_screen s;
    dk_screen_reset(&s);
    s.avatar = 0;
    dk_screen_feed(&s, bytes);
    return s;
}

int cells_differing(const dk_screen& a, const dk_screen& b, int rows, int cols)
{
    int n = 0;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            n += a.cell[r][c].ch != b.cell[r][c].ch || a.cell[r][c].attr != b.cell[r][c].attr;
    return n;
}

void resize(pty_door* d, int rows, int cols)
{
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(d->master, TIOCSWINSZ, &ws);
}

TEST(LocalConsole, RedrawKeyAndResizesRepaintEveryCell)
{
    play_dir g;
    std::filesystem::remove(g.path + "/DORINFO1.DEF");
    std::ofstream(g.path + "/WQL.CFG") << "LocalMode\r\nSysopName Sam Sysop\r\n";
    ASSERT_TRUE(play_set_phrases(g.path, {{1, 5, "Eve sees me"}}));
    ASSERT_TRUE(gamefix_add_players(g.path, {{.name = "Sam Sysop", .alias = "Sam", .year = 2026,
                                               .month = 6, .day = 18, .tries = 3}}));
    pty_door d;
    ASSERT_TRUE(play_start(&d, g.path, kPlayDay, {}));
    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
    pty_send(&d, " ");
    ASSERT_TRUE(play_at_loop(&d)) << pty_dump(&d);
    ASSERT_TRUE(play_key(&d, "e"));
    ASSERT_TRUE(pty_wait_quiet(&d, 200, 5000));

    // The redraw key: what it sends alone draws the whole screen on a blank terminal.
    size_t from = d.raw.size();
    ASSERT_TRUE(play_key(&d, "4"));
    ASSERT_TRUE(pty_wait_quiet(&d, 200, 5000));
    const dk_screen whole = drawn(d.raw);
    ASSERT_EQ(dk_screen_text(&whole, 7, 1, 16), "Tumbleweed Trail");
    EXPECT_EQ(cells_differing(drawn(d.raw.substr(from)), whole, 25, 80), 0);

    // Smaller: what fits of the screen, and the note on the window's last row.
    from = d.raw.size();
    resize(&d, 20, 60);
    ASSERT_TRUE(pty_wait_raw(&d, "too small", 5000, from)) << pty_dump(&d);
    ASSERT_TRUE(pty_wait_quiet(&d, 200, 5000));
    const dk_screen small = drawn(d.raw.substr(from));
    EXPECT_EQ(cells_differing(small, whole, 19, 60), 0);
    EXPECT_EQ(dk_screen_text(&small, 20, 1, 21), " Window 60x20 is too ");
    for (int r = 1; r <= 19; r++)
        EXPECT_EQ(dk_screen_text(&small, r, 61, 20), std::string(20, ' ')) << r;
    for (int r = 21; r <= 25; r++)
        EXPECT_EQ(dk_screen_line(&small, r), "") << r;

    // Larger: every cell again at the top left, the note gone.
    from = d.raw.size();
    resize(&d, 30, 100);
    ASSERT_TRUE(pty_wait_raw(&d, "\x1b[2J", 5000, from)) << pty_dump(&d);
    ASSERT_TRUE(pty_wait_quiet(&d, 200, 5000));
    EXPECT_EQ(cells_differing(drawn(d.raw.substr(from)), whole, 25, 80), 0);

    pty_send(&d, "5");
    EXPECT_EQ(pty_wait_exit(&d, 8000), 10);
}

// The console's keyboard types UTF-8 as the console is drawn in it: an accented letter typed
// at the alias prompt of a local game is stored as its CP437 byte.
TEST(LocalConsole, KeyboardTypesUtf8)
{
    play_dir g;
    std::filesystem::remove(g.path + "/DORINFO1.DEF");
    std::ofstream(g.path + "/WQL.CFG") << "LocalMode\r\nSysopName Sam Sysop\r\n";
    pty_door d;
    ASSERT_TRUE(play_start(&d, g.path, kPlayDay, {}));
    ASSERT_TRUE(gamefix_wait_key_wait(&d, 4, 34)) << pty_dump(&d);
    pty_send(&d, "y");
    ASSERT_TRUE(pty_wait_raw(&d, "stranger", 8000)) << pty_dump(&d);
    ASSERT_TRUE(pty_wait_quiet(&d, 200, 5000));
    pty_send(&d, "Jos\u00e9\u20ac\r");
    ASSERT_TRUE(play_at_title(&d)) << pty_dump(&d);
    pty_hangup(&d);
    pty_wait_exit(&d, 8000);
    EXPECT_EQ(play_player(g.path, "Sam Sysop").alias, "Jos\x82");
}

}  // namespace
