// The screen model read as a caller would see it: an ANSI art file of our own, the ANSI and AVATAR
// codes one by one, and streams that must never break it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "door/screen.h"

namespace {

// A file that cannot be opened gives an empty string rather than an error, because reading a
// failed stream ends at once; the caller has to check for that. Binary mode keeps CR LF and the
// high bytes as they are stored.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The local screen starts out uninitialised, so the reset must come before the first byte. Each
// call returns a screen of its own, and no colour, cursor position or half-read sequence passes
// from one input to the next.
dk_screen fed(const std::string& bytes)
{
    dk_screen s;
    dk_screen_reset(&s);
    dk_screen_feed(&s, bytes);
    return s;
}

TEST(Screen, AnsiArtFile)
{
    const std::string art = read_file(TW_SOURCE_DIR "/tests/door/data/trail.ans");
    ASSERT_FALSE(art.empty());
    dk_screen s = fed(art);

    // dk_screen_line drops the blanks at the end of a row, while dk_screen_text returns as many
    // cells as asked for, blanks included, as in "END   " below.
    EXPECT_EQ(dk_screen_line(&s, 1), " TUMBLEWEED TRAIL");
    // The low four bits of an attribute are the foreground, with 8 for bright; the next three are
    // the background and 0x80 is flashing. So 0x1e is foreground 14 on background 1.
    EXPECT_EQ(dk_screen_attr(&s, 1, 2), 0x1e);   // bright yellow on blue
    EXPECT_EQ(dk_screen_attr(&s, 1, 19), 0x07);
    // A full 80-column line followed by CR LF leaves no blank line after it.
    EXPECT_EQ(dk_screen_line(&s, 2), std::string(80, '\xdb'));
    EXPECT_EQ(dk_screen_attr(&s, 2, 80), 0x02);
    EXPECT_EQ(dk_screen_text(&s, 3, 1, 4), "\xb0\xb1\xb2X");
    EXPECT_EQ(dk_screen_attr(&s, 3, 1), 0x0c);
    EXPECT_EQ(dk_screen_attr(&s, 3, 4), 0x07);   // after the restore, in the reset colour
    EXPECT_EQ(dk_screen_text(&s, 10, 30, 1), "*");
    EXPECT_EQ(dk_screen_attr(&s, 10, 30), 0xf5);  // flashing magenta on grey
    EXPECT_EQ(dk_screen_line(&s, 12), "REV norm");
    EXPECT_EQ(dk_screen_attr(&s, 12, 1), 0x70);
    EXPECT_EQ(dk_screen_attr(&s, 12, 5), 0x07);
    EXPECT_EQ(dk_screen_line(&s, 13), "\x01 \x02 \x03");
    // Appended, not "x" + std::string(...): g++ 12 -O3 warns falsely (-Wrestrict) on the latter.
    EXPECT_EQ(dk_screen_line(&s, 20), std::string("\xc9").append(10, '\xcd').append("\xbb"));
    EXPECT_EQ(dk_screen_line(&s, 21), "\xba          \xba");
    EXPECT_EQ(dk_screen_attr(&s, 20, 1), 0x0b);
    EXPECT_EQ(dk_screen_line(&s, 22), std::string("\xc8").append(10, '\xcd').append("\xbc"));
    EXPECT_EQ(dk_screen_text(&s, 24, 75, 6), "END   ");
    // The row and col fields count from 0 although the reader functions count from 1. "END" fills
    // columns 75 to 77, which leaves the cursor in column 78, stored as 77.
    EXPECT_EQ(s.row, 23);
    EXPECT_EQ(s.col, 77);

    // The parser keeps its state between feeds: byte by byte gives the same screen.
    dk_screen t;
    dk_screen_reset(&t);
    // Feeding single bytes cuts every escape sequence at each possible place, so a parser that
    // needed a whole sequence in one feed would fail here.
    for (unsigned char b : art)
        dk_screen_feed(&t, &b, 1);
    EXPECT_EQ(std::memcmp(s.cell, t.cell, sizeof s.cell), 0);
    EXPECT_EQ(t.row, s.row);
    EXPECT_EQ(t.col, s.col);
}

struct screen_case {
    const char* name;
    std::string input;
    int row, col;        // where to read, from 1
    std::string text;    // what is there
    int attr;            // its attribute, -1 not checked
};

// Kept apart from the text after it because a hex escape takes in every hex digit that follows:
// "\x1b" directly before "7" or "c" would be read as one longer escape. The split literals in the
// table, such as "\x18" "A", are there for the same reason.
const std::string E = "\x1b";

TEST(Screen, Codes)
{
    // SGR numbers its colours in another order than the attribute byte: red is 1 in SGR but 4 in
    // the attribute. So 1;37;41 gives 0x4f, and reverse swaps the two colours but leaves the
    // bright bit in place, giving 0x7c. Inputs holding a NUL pass an explicit length, or the
    // string would end there. In "AVT repeat wraps" the cursor goes to column 0x4f, which is 79,
    // so two of the four dashes fit on row 1 and two land on row 2.
    const screen_case cases[] = {
        // cursor
        {"CUP clamps huge values", E + "[99999999;99999999HZ", 25, 80, "Z", -1},
        {"CUP defaults home", "abc" + E + "[HZ", 1, 1, "Zbc", -1},
        {"moves clamp at the edges", E + "[5;5H" + E + "[99A" + E + "[99DZ", 1, 1, "Z", -1},
        {"right and left", E + "[3;10H" + E + "[2C" + E + "[3DZ", 3, 9, "Z", -1},
        {"down, 0 counts as 1", E + "[2B" + E + "[0BZ", 4, 1, "Z", -1},
        {"save and restore CSI", E + "[3;3H" + E + "[s" + E + "[9;9H" + E + "[uZ", 3, 3, "Z", -1},
        {"save and restore ESC", E + "[3;3H" + E + "7" + E + "[9;9H" + E + "8Z", 3, 3, "Z", -1},
        // erasing
        {"K from cursor", "abcdef" + E + "[1;3H" + E + "[K", 1, 1, "ab    ", -1},
        {"K to cursor", "abcdef" + E + "[1;3H" + E + "[1K", 1, 1, "   def", -1},
        {"K whole line", "abcdef" + E + "[1;3H" + E + "[2K", 1, 1, "      ", -1},
        {"J from cursor", "abc\r\ndef" + E + "[1;2H" + E + "[J", 1, 1, "a  ", -1},
        {"J from cursor, below", "abc\r\ndef" + E + "[1;2H" + E + "[J", 2, 1, "   ", -1},
        {"J to cursor", "abc\r\ndef" + E + "[2;2H" + E + "[1J", 2, 1, "  f", -1},
        {"J whole screen homes", "abc" + E + "[2JZ", 1, 1, "Z  ", -1},
        {"erase in the current colour", E + "[44m" + E + "[2K", 1, 80, " ", 0x17},
        // colours
        {"SGR bright, fg, bg", E + "[1;33;44mA", 1, 1, "A", 0x1e},
        {"SGR flashing red", E + "[5;31mA", 1, 1, "A", 0x84},
        {"SGR reverse keeps bright", E + "[1;37;41m" + E + "[7mA", 1, 1, "A", 0x7c},
        {"SGR 22 and 25", E + "[1;5m" + E + "[22;25mA", 1, 1, "A", 0x07},
        {"SGR 39 and 49", E + "[32;45m" + E + "[39;49mA", 1, 1, "A", 0x07},
        {"SGR empty resets", E + "[1;44m" + E + "[mA", 1, 1, "A", 0x07},
        {"SGR 27", E + "[7m" + E + "[27mA", 1, 1, "A", 0x07},
        {"SGR reverse", E + "[7mA", 1, 1, "A", 0x70},
        {"SGR bright codes", E + "[94;101mA", 1, 1, "A", 0x49},
        {"SGR many parameters", E + "[" + std::string(60, '1') + ";" + [] {
             // Forty parameters of 1 follow one number of sixty digits. The expected 0x0f shows
             // that the 33 at the end is dropped; had it counted, the result would be 0x0e.
             std::string p;
             for (int i = 0; i < 40; i++) p += "1;";
             return p;
         }() + "33mA", 1, 1, "A", 0x0f},
        // sequences consumed without effect
        {"private mode", E + "[?25hA", 1, 1, "A ", 0x07},
        {"charset select", E + "(BA", 1, 1, "A ", -1},
        {"unknown final", E + "[6nA", 1, 1, "A ", -1},
        {"intermediate", E + "[1 qA", 1, 1, "A ", -1},
        {"CAN cancels", E + "[1;3\x18" "A", 1, 1, "A ", -1},
        {"ESC restarts", E + "[12" + E + "[2;2HA", 2, 2, "A", -1},
        {"a high byte ends a sequence", E + "[1;\xdb" "A", 1, 1, "\xdb" "A", -1},
        {"CR inside a sequence acts", "abc" + E + "[\r2CZ", 1, 1, "abZ", -1},
        // controls
        {"TAB", "a\tb", 1, 9, "b", -1},
        {"TAB stops at the margin", E + "[1;79H\t\tZ", 1, 80, "Z", -1},
        {"BS stops at column 1", "\b\bZ", 1, 1, "Z", -1},
        {"BS is not destructive", "ab\bZ", 1, 1, "aZ", -1},
        {"lazy wrap then CR LF", std::string(80, 'a') + "\r\nB", 2, 1, "B", -1},
        {"lazy wrap then a glyph", std::string(80, 'a') + "B", 2, 1, "B", -1},
        {"BS after the last column", std::string(80, 'a') + "\bZ", 1, 79, "Za", -1},
        {"LF keeps the column", "ab\ncd", 2, 3, "cd", -1},
        {"form feed clears and homes", "abc\fZ", 1, 1, "Z  ", -1},
        {"bell and NUL show nothing", std::string("a\x07\x00" "b", 4), 1, 1, "ab", -1},
        {"control glyphs", "\x01\x0e\x7f", 1, 1, "\x01\x0e\x7f", -1},
        // AVATAR
        {"AVT attribute", "\x16\x01\x1e" "A", 1, 1, "A", 0x1e},
        {"AVT blink on", "\x16\x01\x07\x16\x02" "A", 1, 1, "A", 0x87},
        {"AVT goto", "\x16\x08\x05\x0a" "Z", 5, 10, "Z", -1},
        {"AVT goto clamps", std::string("\x16\x08\x00\xff" "Z", 5), 1, 80, "Z", -1},
        {"AVT up and left", "\x16\x08\x05\x05\x16\x03\x16\x05" "Z", 4, 4, "Z", -1},
        {"AVT down and right", "\x16\x04\x16\x06" "Z", 2, 2, "Z", -1},
        {"AVT clear to end of line", "abcdef\x16\x08\x01\x03\x16\x07", 1, 1, "ab    ", -1},
        {"AVT repeat", "\x19Q\x05", 1, 1, "QQQQQ ", -1},
        {"AVT repeat wraps", "\x16\x08\x01\x4f\x19-\x04", 2, 1, "--", -1},
        {"AVT area fill clipped", "\x16\x08\x18\x4e\x16\x0c\x1e\x05\x05", 25, 80, " ", 0x1e},
        {"AVT area fill stays", "\x16\x08\x02\x02\x16\x0c\x1e\x02\x02Z", 2, 2, "Z ", 0x1e},
        {"AVT char fill", "\x16\x0d\x1e*\x02\x03", 2, 1, "*** ", -1},
        {"AVT unknown command", "\x16\x7f" "A", 1, 1, "A ", -1},
    };
    for (const auto& c : cases) {
        dk_screen s = fed(c.input);
        // The length of the expected text sets how many cells are compared, so a trailing blank
        // matters: "A " also proves that nothing was drawn after the A.
        EXPECT_EQ(dk_screen_text(&s, c.row, c.col, static_cast<int>(c.text.size())), c.text)
            << c.name;
        // Only the attribute of the first cell is compared, not that of the whole text.
        if (c.attr >= 0) {
            EXPECT_EQ(dk_screen_attr(&s, c.row, c.col), c.attr) << c.name;
        }
    }
}

// A full clear is counted (the local console repaints after one); clearing lines is not.
TEST(Screen, FullClearsAreCounted)
{
    // In the last case the cursor is still at home when the final J runs, so that erase covers
    // every cell and yet must not count as a full clear.
    const struct { std::string input; unsigned clears; } cases[] = {
        {"abc\x0c", 1}, {E + "[2J" + E + "[2J", 2}, {E + "c", 1},
        {E + "[K" + E + "[1J" + E + "[J\r\n", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fed(c.input).clears, c.clears) << c.input;
}

TEST(Screen, AvatarOffShowsTheBytes)
{
    dk_screen s;
    dk_screen_reset(&s);
    // Set after the reset, which leaves AVATAR on, as the AVT cases above rely on. With it on,
    // these three bytes would be taken as a command setting attribute 0x19 and nothing would show.
    s.avatar = 0;
    dk_screen_feed(&s, std::string("\x16\x01\x19"));
    EXPECT_EQ(dk_screen_text(&s, 1, 1, 3), "\x16\x01\x19");
}

TEST(Screen, ScrollsAtTheBottom)
{
    std::string text;
    for (int i = 1; i <= 26; i++)
        text.append("L").append(std::to_string(i)).append("\r\n");
    dk_screen s = fed(E + "[44m" + text);
    EXPECT_EQ(dk_screen_line(&s, 1), "L3");
    EXPECT_EQ(dk_screen_line(&s, 24), "L26");
    EXPECT_EQ(dk_screen_line(&s, 25), "");
    EXPECT_EQ(dk_screen_attr(&s, 25, 1), 0x17);   // the new line in the current colour
    EXPECT_EQ(s.row, 24);

    // Wrapping off the last cell of the screen scrolls too.
    dk_screen t = fed(E + "[25;80HAB");
    EXPECT_EQ(dk_screen_text(&t, 24, 80, 1), "A");
    EXPECT_EQ(dk_screen_text(&t, 25, 1, 1), "B");
}

TEST(Screen, ReadersAndDirectOperations)
{
    dk_screen s = fed("hello\r\n  world");
    int r = 0, c = 0;
    EXPECT_EQ(dk_screen_find(&s, "world", &r, &c), 1);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(dk_screen_find(&s, "absent", &r, &c), 0);
    EXPECT_EQ(dk_screen_text(&s, 0, 1, 5), "");
    EXPECT_EQ(dk_screen_text(&s, 1, 78, 10), "   ");   // cut at the right edge
    // Columns -2 to 0 lie off the screen and are skipped but still count towards the five, so only
    // columns 1 and 2 are returned.
    EXPECT_EQ(dk_screen_text(&s, 1, -2, 5), "he");
    // A position off the screen reads as 0, which differs from the 0x07 of a cell that was reset.
    EXPECT_EQ(dk_screen_attr(&s, 26, 1), 0);

    // Takes positions from 1 and clamps them: 99 becomes row 25, stored as 24, and -5 becomes
    // column 1, stored as 0.
    dk_screen_goto(&s, 99, -5);
    EXPECT_EQ(s.row, 24);
    EXPECT_EQ(s.col, 0);
    dk_screen_goto(&s, 2, 78);
    // The fill starts at the cursor and is cut at the right edge: rows 2 to 6, columns 78 to 80.
    // The checks below read its last corner and the cells just outside it.
    dk_screen_fill(&s, 5, 5, 0x4f);
    EXPECT_EQ(dk_screen_attr(&s, 6, 80), 0x4f);
    EXPECT_EQ(dk_screen_attr(&s, 7, 80), 0x07);
    EXPECT_EQ(dk_screen_attr(&s, 2, 77), 0x07);
    // The clear fills with the current attribute, so this must come first for the blank cells to
    // read 0x2a. The clear also brings the cursor home from row 2.
    dk_screen_set_attr(&s, 0x2a);
    dk_screen_clear(&s);
    EXPECT_EQ(dk_screen_line(&s, 2), "");
    EXPECT_EQ(dk_screen_attr(&s, 25, 80), 0x2a);
    EXPECT_EQ(s.row, 0);
}

}  // namespace
