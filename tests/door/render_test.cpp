// The renderer checked by reading back what it wrote: its UTF-8 output, decoded to CP437 and fed
// to a second screen model, must reproduce the screen it drew, draw after draw.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "cp437/cp437.h"
#include "door/render.h"
#include "door/screen.h"

namespace {

// What the renderer wrote to a memory file since the last call.
struct sink {
    int fd = memfd_create("render", 0);
    off_t read_at = 0;
    ~sink() { close(fd); }
    std::string take()
    {
        off_t end = lseek(fd, 0, SEEK_END);
        std::string out(static_cast<size_t>(end - read_at), '\0');
        if (pread(fd, out.data(), out.size(), read_at) != static_cast<ssize_t>(out.size()))
            return "";
        read_at = end;
        return out;
    }
};

// UTF-8 back to CP437 (ESC sequences are ASCII and pass through).
std::string to_cp437(const std::string& utf8)
{
    static std::map<uint32_t, unsigned char> back;
    if (back.empty())
        for (int b = 255; b >= 0; b--)
            back[dk_cp437_unicode(static_cast<unsigned char>(b))] = static_cast<unsigned char>(b);
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        uint32_t u = c;
        size_t n = 1;
        if (c >= 0xE0) {
            u = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
            n = 3;
        } else if (c >= 0xC0) {
            u = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
            n = 2;
        }
        out += static_cast<char>(u < 0x80 ? u : back.at(u));
        i += n;
    }
    return out;
}

void expect_same(const dk_screen& a, const dk_screen& b, int first_row, int last_row)
{
    for (int r = first_row; r <= last_row; r++)
        for (int c = 1; c <= DK_SCREEN_COLS; c++) {
            ASSERT_EQ(dk_screen_text(&a, r, c, 1), dk_screen_text(&b, r, c, 1)) << r << "," << c;
            ASSERT_EQ(dk_screen_attr(&a, r, c), dk_screen_attr(&b, r, c)) << r << "," << c;
        }
}

TEST(Render, Cp437Glyphs)
{
    const std::pair<unsigned char, uint16_t> known[] = {
        {0x01, 0x263A}, {0x02, 0x263B}, {0x0F, 0x263C}, {0x1B, 0x2190}, {0x7F, 0x2302},
        {'A', 'A'}, {0x80, 0x00C7}, {0xB0, 0x2591}, {0xC4, 0x2500}, {0xDB, 0x2588},
        {0xE1, 0x00DF}, {0xFE, 0x25A0}, {0xFF, 0x00A0}, {0x00, 0x0020},
    };
    for (const auto& [b, u] : known)
        EXPECT_EQ(dk_cp437_unicode(b), u) << int(b);
    std::set<uint16_t> seen;
    for (int b = 1; b < 256; b++)
        seen.insert(dk_cp437_unicode(static_cast<unsigned char>(b)));
    EXPECT_EQ(seen.size(), 255u);   // every byte but 0 has a glyph of its own
    char out[3];
    ASSERT_EQ(dk_cp437_utf8(0x01, out), 3u);
    EXPECT_EQ(std::string(out, 3), "\xe2\x98\xba");
    ASSERT_EQ(dk_cp437_utf8(0x81, out), 2u);
    EXPECT_EQ(std::string(out, 2), "\xc3\xbc");
}

TEST(Render, DrawsOnlyWhatChanged)
{
    dk_screen s;
    dk_screen_reset(&s);
    dk_screen_feed(&s, std::string("\x1b[1;33;44m\x01 Trail \x02\x1b[0m\r\n"
                                   "\x1b[5;31m\xb0\xb1\xb2\xdb\x1b[0m\x1b[25;78HEnd"));
    dk_screen_feed(&s, std::string("\x1b[12;40H"));

    sink out;
    dk_render_state r{};
    dk_screen mirror;
    dk_screen_reset(&mirror);
    mirror.avatar = 0;

    ASSERT_EQ(dk_render(&r, &s, out.fd, 1, 25), 0);
    std::string first = out.take();
    EXPECT_NE(first.find("\xe2\x98\xba"), std::string::npos);   // byte 1, the smiling face
    dk_screen_feed(&mirror, to_cp437(first));
    expect_same(s, mirror, 1, 25);
    EXPECT_EQ(mirror.row, 11);
    EXPECT_EQ(mirror.col, 39);

    // Nothing changed: nothing written.
    ASSERT_EQ(dk_render(&r, &s, out.fd, 1, 25), 0);
    EXPECT_EQ(out.take(), "");

    // One cell changed: a short update that keeps the mirror equal.
    dk_screen_feed(&s, std::string("\x1b[3;3H\x1b[1;32mZ"));
    ASSERT_EQ(dk_render(&r, &s, out.fd, 1, 25), 0);
    std::string update = out.take();
    EXPECT_LT(update.size(), 40u);
    dk_screen_feed(&mirror, to_cp437(update));
    expect_same(s, mirror, 1, 25);

    // Invalidated: the whole frame again.
    dk_render_invalidate(&r);
    ASSERT_EQ(dk_render(&r, &s, out.fd, 1, 25), 0);
    EXPECT_GT(out.take().size(), 2000u);
}

TEST(Render, RowRangeAndWriteFailure)
{
    dk_screen s;
    dk_screen_reset(&s);
    dk_screen_feed(&s, std::string("top\x1b[24;1Hstatus row\x1b[25;1Hlast row\x1b[2;1H"));

    sink out;
    dk_render_state r;
    dk_render_init(&r);
    dk_screen mirror;
    dk_screen_reset(&mirror);
    dk_screen_feed(&mirror, std::string("\x1b[24;1H####\x1b[25;1H####"));   // another drawer's rows
    ASSERT_EQ(dk_render(&r, &s, out.fd, 1, 23), 0);
    dk_screen_feed(&mirror, to_cp437(out.take()));
    expect_same(s, mirror, 1, 23);
    EXPECT_EQ(dk_screen_line(&mirror, 24), "####");
    EXPECT_EQ(dk_screen_line(&mirror, 25), "####");

    // A failed write makes the next draw a full one.
    dk_screen_feed(&s, std::string("x"));
    EXPECT_EQ(dk_render(&r, &s, -1, 1, 23), -1);
    ASSERT_EQ(dk_render(&r, &s, out.fd, 1, 23), 0);
    EXPECT_GT(out.take().size(), 23u * 80u);
}

TEST(Render, WindowShowsTheTopLeftThatFitsAndAllOfItAgainWhenLarger)
{
    dk_screen s;
    dk_screen_reset(&s);
    for (int r = 1; r <= DK_SCREEN_ROWS; r++)
        dk_screen_feed(&s, "\x1b[" + std::to_string(r) + ";1H\x1b[1;3" + std::to_string(r % 8) +
                               "m" + std::string(80, static_cast<char>('A' + r)));
    dk_screen_feed(&s, std::string("\x1b[1;1H\xdb\x1b[12;70H"));   // the cursor outside 40x10

    sink out;
    dk_render_state r;
    dk_render_init(&r);
    dk_render_window(&r, 10, 40);
    ASSERT_EQ(dk_render(&r, &s, out.fd, 1, 25), 0);
    const std::string small = out.take();
    // No cursor move leaves the window, and no cell past it is written.
    for (size_t at = small.find("\x1b["); at != std::string::npos; at = small.find("\x1b[", at + 1)) {
        int row = 0, col = 0;
        char final = 0;
        if (std::sscanf(small.c_str() + at, "\x1b[%d;%d%c", &row, &col, &final) == 3 && final == 'H') {
            EXPECT_LE(row, 10);
            EXPECT_LE(col, 40);
        }
    }
    dk_screen mirror;
    dk_screen_reset(&mirror);
    mirror.avatar = 0;
    dk_screen_feed(&mirror, to_cp437(small));
    for (int row = 1; row <= DK_SCREEN_ROWS; row++)
        for (int col = 1; col <= DK_SCREEN_COLS; col++) {
            const bool inside = row <= 10 && col <= 40;
            ASSERT_EQ(dk_screen_text(&mirror, row, col, 1),
                      inside ? dk_screen_text(&s, row, col, 1) : " ") << row << "," << col;
        }

    // A larger window: the whole screen, at the top left.
    dk_render_window(&r, 30, 100);
    ASSERT_EQ(dk_render(&r, &s, out.fd, 1, 25), 0);
    dk_screen_feed(&mirror, to_cp437(out.take()));
    expect_same(s, mirror, 1, 25);
    EXPECT_EQ(mirror.row, 11);
    EXPECT_EQ(mirror.col, 69);
}

}  // namespace
