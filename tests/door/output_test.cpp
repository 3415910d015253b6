// The kit's output path as the caller receives it: colour descriptions, attribute changes in each
// terminal mode, markup scanning, cursor, line clearing, repeat, box and screen clearing.
#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

#include "door/support.h"

namespace {

const std::string ESC = "\x1b";

struct OutputTest : ::testing::Test {
    void TearDown() override { kit_test_end(); }
};

TEST_F(OutputTest, ColourDescriptionsGiveTheirAttributeByte)
{
    kit_test_begin(KIT_ANSI);
    struct { const char* text; int attr; } cases[] = {
        {"b w", 15}, {"b c", 11}, {"b g", 10}, {"b y", 14}, {"b m", 13}, {"b r", 12},
        {"b bl", 9}, {"b f r", 140}, {"gy", 7}, {"bl", 1}, {"c", 3}, {"", 7},
        {"C", 3}, {"B W", 15},                       // compared in upper case
        {"bright white", 7},                         // the long names are not installed
        {"b", 15}, {"b nosuch", 15},                 // unknown words are skipped
        {"r bl", 0x14}, {"r bl g", 0x24},            // later colour words set the background
        {"br", 6}, {"b gy", 15}, {"f bk w", 0x70 | 0x80},
        {" \tb\t  c ", 11},                          // spaces and tabs separate words
    };
    for (const auto& c : cases)
        EXPECT_EQ(dk_colour_config(c.text), c.attr) << '"' << c.text << '"';
}

TEST_F(OutputTest, AnsiSendsOnlyWhatChanged)
{
    kit_test_begin(KIT_ANSI);
    struct { int prev, next; std::string sent; } cases[] = {
        {-1, 15, ESC + "[0;1;37;40m"},
        {15, 14, ESC + "[33m"},
        {14, 3, ESC + "[0;36;40m"},       // bright goes off: reset first
        {3, 140, ESC + "[5;1;31m"},
        {11, 11, ""},
        {140, 12, ESC + "[0;1;31;40m"},   // flashing goes off
        {7, 0x17, ESC + "[44m"},          // background only
        {0x1f, 0x9f, ESC + "[5m"},
        {2, 0x46, ESC + "[33;41m"},       // the PC-to-ANSI colour swap on both
    };
    for (const auto& c : cases) {
        kit_test_clear_sent();
        dk_kit.out.attrib = static_cast<int16_t>(c.prev);
        dk_set_attrib(c.next);
        EXPECT_EQ(kit_sent(), c.sent) << c.prev << " -> " << c.next;
        EXPECT_EQ(dk_kit.out.attrib, c.next);
        EXPECT_EQ(dk_local_screen.attr, c.next);
    }
    // Nothing of it reaches the local console as text, and -1 changes nothing.
    EXPECT_EQ(dk_screen_line(&dk_local_screen, 1), "");
    kit_test_clear_sent();
    dk_set_attrib(-1);
    EXPECT_EQ(kit_sent(), "");
    EXPECT_EQ(dk_kit.out.attrib, 0x46);
}

TEST_F(OutputTest, AvatarAndPlainAttributes)
{
    kit_test_begin(KIT_AVATAR);   // AVATAR wins although user_ansi is set too
    dk_set_attrib(140);
    dk_set_attrib(140);
    dk_set_attrib(3);
    EXPECT_EQ(kit_sent(), std::string("\x16\x01\x8c\x16\x01\x03", 6));
    EXPECT_EQ(dk_local_screen.attr, 3);

    kit_test_begin(KIT_PLAIN);
    dk_local_screen.attr = 7;
    dk_set_attrib(12);
    EXPECT_EQ(kit_sent(), "");
    EXPECT_EQ(dk_kit.out.error, 2);
    EXPECT_EQ(dk_kit.out.attrib, -1);
    EXPECT_EQ(dk_local_screen.attr, 7);
}

TEST_F(OutputTest, PrintfMarkup)
{
    const std::string bw = ESC + "[0;1;37;40m";
    struct { const char* name; std::string text; std::string sent; } cases[] = {
        {"same colour twice is sent once", "`b w`A`b w`B", bw + "AB"},
        {"runs between markup go whole", "`b c`Cash:  `b g` 12",
         ESC + "[0;1;36;40mCash:  " + ESC + "[32m 12"},
        {"unclosed description still applies", "x`b g", "x" + ESC + "[0;1;32;40m"},
        {"lone trailing delimiter", "abc`", "abc"},
        {"lone trailing prefix", "abc@", "abc"},
        {"empty description is grey on black", "``x", ESC + "[0;37;40mx"},
        {"raw attribute byte", "@\x8cZ", ESC + "[0;5;1;31;40mZ"},
        {"raw 255 changes nothing", "x@\xffy", "xy"},
        {"prefix at the very end after a byte", "x@\x0f", "x" + bw},
        {"no markup", "plain text", "plain text"},
    };
    for (const auto& c : cases) {
        kit_test_begin(KIT_ANSI);
        dk_printf("%s", c.text.c_str());
        EXPECT_EQ(kit_test.sends, 0) << c.name << ": gathered until the kit waits";
        EXPECT_EQ(kit_sent(), c.sent) << c.name;
        EXPECT_EQ(kit_sends(), 1) << c.name << ": runs and colours leave in one block";
    }
}

TEST_F(OutputTest, PrintfMarkupInArgumentsActs)
{
    // An "@" in a name eats the next byte as an attribute: 'b' is 0x62, green on brown.
    kit_test_begin(KIT_ANSI);
    dk_printf("Hi %s!", "a@bc");
    EXPECT_EQ(kit_sent(), "Hi a" + ESC + "[0;32;43mc!");
    EXPECT_EQ(dk_screen_line(&dk_local_screen, 1), "Hi ac!");
    EXPECT_EQ(dk_screen_attr(&dk_local_screen, 1, 5), 0x62);
}

TEST_F(OutputTest, PlainModeStripsMarkup)
{
    kit_test_begin(KIT_PLAIN);
    dk_printf("`b c`Cash:@\x0c!");
    EXPECT_EQ(kit_sent(), "Cash:!");
    EXPECT_EQ(dk_kit.out.error, 2);
}

TEST_F(OutputTest, PrintfCutsAt511)
{
    kit_test_begin(KIT_ANSI);
    dk_printf("%s", std::string(600, 'a').c_str());
    EXPECT_EQ(kit_sent(), std::string(511, 'a'));

    // The cut leaves a lone delimiter at the end, which sends nothing more.
    kit_test_begin(KIT_ANSI);
    dk_printf("%s`b w`X", std::string(510, 'a').c_str());
    EXPECT_EQ(kit_sent(), std::string(510, 'a'));
}

TEST_F(OutputTest, PrintfWithoutMarkupCharacters)
{
    kit_test_begin(KIT_ANSI);
    dk_control.dk_colour_delimiter = 0;
    dk_control.dk_colour_char = 0;
    dk_printf("`b w`@x");
    EXPECT_EQ(kit_sent(), "`b w`@x");
}

TEST_F(OutputTest, CursorInEachMode)
{
    kit_test_begin(KIT_ANSI);
    dk_set_cursor(5, 10);
    EXPECT_EQ(kit_sent(), ESC + "[5;10H");
    EXPECT_EQ(dk_local_screen.row, 4);
    EXPECT_EQ(dk_local_screen.col, 9);
    // Every width of the numbers, up to the largest place AVATAR can name.
    struct { int row, col; std::string sent; } places[] = {
        {1, 1, ESC + "[1;1H"}, {9, 99, ESC + "[9;99H"}, {10, 100, ESC + "[10;100H"},
        {25, 80, ESC + "[25;80H"}, {255, 255, ESC + "[255;255H"},
    };
    for (const auto& p : places) {
        kit_test_clear_sent();
        dk_set_cursor(p.row, p.col);
        EXPECT_EQ(kit_sent(), p.sent) << p.row << "," << p.col;
    }
    kit_test_clear_sent();
    dk_set_cursor(0, 3);
    EXPECT_EQ(kit_sent(), "");
    EXPECT_EQ(dk_kit.out.error, 3);
    dk_set_cursor(256, 3);
    EXPECT_EQ(kit_sent(), "");

    kit_test_begin(KIT_AVATAR);
    dk_set_cursor(23, 80);
    EXPECT_EQ(kit_sent(), std::string("\x16\x08\x17\x50", 4));

    kit_test_begin(KIT_PLAIN);
    dk_set_cursor(5, 10);
    EXPECT_EQ(kit_sent(), "");
    EXPECT_EQ(dk_kit.out.error, 2);
    EXPECT_EQ(dk_local_screen.row, 0);
}

TEST_F(OutputTest, ClearLine)
{
    kit_test_begin(KIT_PLAIN);
    dk_clr_line();
    EXPECT_EQ(kit_sent(), std::string(79, ' ') + std::string(79, '\b'));
    EXPECT_EQ(dk_local_screen.col, 0);

    // ANSI and AVATAR: the local line blanks from the cursor in the current colour.
    for (kit_test_mode m : {KIT_ANSI, KIT_AVATAR}) {
        kit_test_begin(m);
        dk_disp_str("0123456789");
        dk_set_cursor(1, 4);
        dk_set_attrib(0x1e);
        kit_test_clear_sent();
        dk_clr_line();
        EXPECT_EQ(kit_sent(), m == KIT_ANSI ? ESC + "[K" : std::string("\x16\x07"));
        EXPECT_EQ(dk_screen_line(&dk_local_screen, 1), "012");
        EXPECT_EQ(dk_screen_attr(&dk_local_screen, 1, 80), 0x1e);
        EXPECT_EQ(dk_local_screen.col, 3);
    }
}

TEST_F(OutputTest, Repeat)
{
    kit_test_begin(KIT_ANSI);
    dk_repeat('x', 0);
    EXPECT_EQ(kit_sends(), 0);
    dk_repeat('-', 3);
    EXPECT_EQ(kit_sent(), "---");

    kit_test_begin(KIT_AVATAR);
    dk_repeat(176, 12);
    EXPECT_EQ(kit_sent(), std::string("\x19\xb0\x0c", 3));
    EXPECT_EQ(dk_screen_text(&dk_local_screen, 1, 1, 13), std::string(12, '\xb0') + " ");
}

// The box of the standings: 22 rows of 50 columns, a 48-column blank inside.
void expect_standings_box(const dk_screen* s)
{
    // Appended, not "x" + std::string(...): g++ 12 -O3 warns falsely (-Wrestrict) on the latter.
    const std::string top = std::string("\xda").append(48, '\xc4').append("\xbf");
    const std::string mid = std::string("\xb3").append(48, ' ').append("\xb3");
    const std::string bottom = std::string("\xc0").append(48, '\xc4').append("\xd9");
    EXPECT_EQ(dk_screen_text(s, 1, 15, 50), top);
    for (int r = 2; r <= 21; r++)
        EXPECT_EQ(dk_screen_text(s, r, 15, 50), mid) << "row " << r;
    EXPECT_EQ(dk_screen_text(s, 22, 15, 50), bottom);
    EXPECT_EQ(dk_screen_text(s, 23, 15, 50), std::string(50, '#'));
    EXPECT_EQ(dk_screen_text(s, 5, 14, 1), "#");   // outside the box is untouched
    EXPECT_EQ(dk_screen_text(s, 5, 65, 1), "#");
    EXPECT_EQ(dk_screen_attr(s, 10, 30), 0x1e);
}

TEST_F(OutputTest, BoxInAnsiAndAvatar)
{
    for (kit_test_mode m : {KIT_ANSI, KIT_AVATAR}) {
        kit_test_begin(m);
        // Fill the screen first so that the blank inside shows.
        for (int r = 1; r <= 23; r++) {
            dk_set_cursor(r, 1);
            dk_disp_str(std::string(80, '#').c_str());
        }
        dk_set_attrib(0x1e);
        kit_test_clear_sent();
        EXPECT_EQ(dk_draw_box(15, 1, 64, 22), 1);
        expect_standings_box(&kit_caller());
        expect_standings_box(&dk_local_screen);
        if (m == KIT_AVATAR) {
            EXPECT_NE(kit_sent().find(std::string("\x16\x0c\x1e\x14\x30", 5)),
                      std::string::npos);
        }
    }
}

TEST_F(OutputTest, BoxRefusals)
{
    kit_test_begin(KIT_PLAIN);
    EXPECT_EQ(dk_draw_box(15, 1, 64, 22), 0);
    EXPECT_EQ(dk_kit.out.error, 2);

    struct { int l, t, r, b; } bad[] = {{0, 1, 64, 22}, {15, 0, 64, 22}, {15, 1, 81, 22},
                                        {15, 1, 64, 26}, {64, 1, 15, 22}, {15, 22, 64, 1}};
    for (const auto& c : bad) {
        kit_test_begin(KIT_ANSI);
        EXPECT_EQ(dk_draw_box(c.l, c.t, c.r, c.b), 0);
        EXPECT_EQ(dk_kit.out.error, 3);
        EXPECT_EQ(kit_sent(), "");
    }
}

TEST_F(OutputTest, BoxUsesItsOwnBottomAndRightWhenSet)
{
    kit_test_begin(KIT_ANSI);
    dk_kit.out.box_chars[6] = '=';
    dk_kit.out.box_chars[7] = '|';
    ASSERT_EQ(dk_draw_box(1, 1, 4, 3), 1);
    EXPECT_EQ(dk_screen_text(&kit_caller(), 1, 1, 4), "\xda\xc4\xc4\xbf");
    EXPECT_EQ(dk_screen_text(&kit_caller(), 2, 1, 4), "\xb3  |");
    EXPECT_EQ(dk_screen_text(&kit_caller(), 3, 1, 4), "\xc0==\xd9");
}

TEST_F(OutputTest, ClearScreenFollowsTheCallersSetting)
{
    kit_test_begin(KIT_ANSI);
    dk_set_attrib(11);
    dk_disp_str("text");
    kit_test_clear_sent();
    dk_clr_scr();
    EXPECT_EQ(kit_sent(), "\f" + ESC + "[0;1;36;40m");
    EXPECT_EQ(dk_screen_line(&dk_local_screen, 1), "");

    // A caller who turned clearing off keeps the screen, unless the kit always clears.
    kit_test_begin(KIT_ANSI);
    dk_kit.drop.user_settings_given = 1;
    dk_kit.drop.user_screen_clearing = 0;
    dk_disp_str("text");
    dk_clr_scr();
    EXPECT_EQ(kit_sent(), "text");
    dk_kit.out.always_clear = 1;
    dk_clr_scr();
    EXPECT_EQ(kit_sent(), "text\f");
}

TEST_F(OutputTest, DispGoesToTheCallerOnlyWhenRemote)
{
    kit_test_begin(KIT_ANSI);
    dk_disp("abc", 3, 0);
    EXPECT_EQ(kit_sent(), "abc");
    EXPECT_EQ(dk_screen_line(&dk_local_screen, 1), "");
    dk_kit.drop.baud = 0;   // caller at the local console
    dk_disp("def", 3, 1);
    dk_putch('g');
    EXPECT_EQ(kit_sent(), "abc");
    EXPECT_EQ(dk_screen_line(&dk_local_screen, 1), "defg");
}

// A screen drawn by many operations reaches the caller as one block when the kit turns to a key,
// even one typed ahead; more than the gathering holds leaves in order, in a few large blocks.
TEST_F(OutputTest, OutputIsGatheredUntilTheKitReadsAKey)
{
    kit_test_begin(KIT_ANSI);
    dk_clr_scr();
    dk_set_cursor(5, 10);
    dk_printf("`b y`Score: `b w`%d", 120);
    dk_clr_line();
    dk_putch('!');
    dk_disp_str("\r\n");
    EXPECT_EQ(kit_test.sends, 0);
    kit_test_input("s");
    EXPECT_EQ(dk_get_key(1), 's');
    EXPECT_EQ(kit_test.sends, 1);
    EXPECT_EQ(dk_screen_text(&kit_test.caller, 5, 10, 11), "Score: 120!");
    EXPECT_EQ(kit_test.caller.row, 5);

    kit_test_clear_sent();
    std::string big;
    for (int i = 0; i < 3000; i++) {
        std::string piece = std::to_string(i) + ",";
        dk_disp_str(piece.c_str());
        big += piece;
    }
    EXPECT_GE(kit_test.sends, 1) << "a full buffer goes out without waiting for a key";
    EXPECT_EQ(kit_sent(), big);
    EXPECT_LE(kit_test.sends, 3);
}

// dk_putch lets the housekeeping (which takes the caller's keys) run at most every 4 ticks.
TEST_F(OutputTest, PutchPacesTheHousekeeping)
{
    kit_test_begin(KIT_ANSI);
    dk_ring_clear();
    usleep(250 * 1000);
    dk_putch('a');          // long enough since the last run: it runs
    kit_test_input("x");
    dk_putch('b');          // at once again: it does not
    EXPECT_EQ(dk_ring_count(), 0);
    usleep(250 * 1000);
    dk_putch('c');
    EXPECT_EQ(dk_ring_count(), 1);
    EXPECT_EQ(kit_sent(), "abc");
    dk_ring_clear();
}

// The same screen drawn in ANSI and in AVATAR mode looks the same to the caller and locally.
TEST_F(OutputTest, AnsiAndAvatarDrawTheSameScreen)
{
    dk_screen seen[2];
    dk_screen local[2];
    const kit_test_mode modes[2] = {KIT_ANSI, KIT_AVATAR};
    for (int i = 0; i < 2; i++) {
        kit_test_begin(modes[i]);
        dk_printf("`b y`Tumbleweed `b f r`Trail`gy`\r\n");
        dk_set_cursor(3, 20);
        dk_printf("`b c`Cash:  `b g` %10ld", 1234L);
        dk_set_cursor(5, 1);
        dk_printf("`c`%s", "a line to clear");
        dk_set_cursor(5, 7);
        dk_clr_line();
        dk_set_attrib(0x1f);
        dk_draw_box(30, 8, 50, 14);
        dk_set_cursor(10, 32);
        dk_repeat(176, 12);
        dk_set_cursor(23, 1);
        dk_printf("`r bl`prompt");
        seen[i] = kit_caller();
        local[i] = dk_local_screen;
    }
    for (int r = 1; r <= 25; r++)
        for (int c = 1; c <= 80; c++) {
            ASSERT_EQ(dk_screen_text(&seen[0], r, c, 1), dk_screen_text(&seen[1], r, c, 1))
                << r << "," << c;
            ASSERT_EQ(dk_screen_attr(&seen[0], r, c), dk_screen_attr(&seen[1], r, c))
                << r << "," << c;
            ASSERT_EQ(dk_screen_text(&seen[0], r, c, 1), dk_screen_text(&local[0], r, c, 1));
            ASSERT_EQ(dk_screen_attr(&seen[0], r, c), dk_screen_attr(&local[0], r, c))
                << r << "," << c;
        }
    EXPECT_EQ(dk_screen_line(&seen[0], 1), "Tumbleweed Trail");
    EXPECT_EQ(dk_screen_attr(&seen[0], 1, 12), 140);
    EXPECT_EQ(dk_screen_text(&seen[0], 3, 20, 18), "Cash:" + std::string(9, ' ') + "1234");
    EXPECT_EQ(dk_screen_line(&seen[0], 5), "a line");
    EXPECT_EQ(dk_screen_text(&seen[0], 10, 32, 12), std::string(12, '\xb0'));
    EXPECT_EQ(dk_screen_attr(&seen[0], 23, 1), 0x14);
}

}  // namespace
