// In-process checks of the prompt library and the message printer on a capture line: which keys
// each prompt takes and what it returns, the cleared line and cursor it leaves, the colour pair,
// area clearing, the visible pause, and the two message layouts with their limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/kit.h"
#include "door/screen.h"
#include "share/share.h"
#include "shell/shell.h"
#include "tables/admin.h"
#include "tables/tables.h"

namespace {

// The caller's side of a capture line: what the caller sees, and keys waiting to be typed.
struct capture {
    dk_screen screen;
    std::vector<std::string> shown;   // every row as it stood after each block sent
    std::string input;
    int wake[2] = {-1, -1};   // readable while input waits, so the kit's poll() wakes
};
capture cap;

int cap_send(void*, const unsigned char* data, size_t len)
{
    dk_screen_feed(&cap.screen, data, len);
    for (int row = 1; row <= DK_SCREEN_ROWS; ++row)
        cap.shown.push_back(std::to_string(row) + ":" + dk_screen_line(&cap.screen, row));
    return 0;
}

long cap_receive(void*, unsigned char* buf, size_t n)
{
    n = std::min(n, cap.input.size());
    std::memcpy(buf, cap.input.data(), n);
    cap.input.erase(0, n);
    if (cap.input.empty()) {
        char junk[64];
        while (read(cap.wake[0], junk, sizeof junk) > 0) {
        }
    }
    return static_cast<long>(n);
}

int cap_poll_fd(void*) { return cap.wake[0]; }
void cap_nothing(void*) {}

void type(const std::string& keys)
{
    cap.input += keys;
    if (write(cap.wake[1], "k", 1) < 0) {
    }
}

// The caller's screen once the output the kit still gathers has gone out.
const dk_screen& screen()
{
    dk_line_flush();
    return cap.screen;
}
std::string text(int row, int col, int len) { return dk_screen_text(&screen(), row, col, len); }
std::string line(int row) { return dk_screen_line(&screen(), row); }
// True when the row showed exactly `text` from `col` to its end at some moment.
bool was_shown(int row, int col, const std::string& text)
{
    const std::string want = std::to_string(row) + ":" + std::string(col - 1, '#') + text;
    const std::string bare = std::to_string(row) + ":" + std::string(col - 1, ' ') + text;
    return std::find(cap.shown.begin(), cap.shown.end(), want) != cap.shown.end() ||
           std::find(cap.shown.begin(), cap.shown.end(), bare) != cap.shown.end();
}

struct prompts : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(pipe2(cap.wake, O_NONBLOCK | O_CLOEXEC), 0);
        cap.input.clear();
        cap.shown.clear();
        dk_screen_reset(&cap.screen);
        dk_kit_settings_reset();
        wqlcolors();
        dk_kit.drop.user_ansi = 1;
        dk_control.user_timelimit = 60;
        dk_kit.drop.baud = 38400;
        dk_kit.drop.socket = -1;
        dk_control.dk_colour_delimiter = '`';
        dk_control.dk_colour_char = '@';
        const unsigned char box[8] = {218, 196, 191, 179, 192, 217, 0, 0};
        std::memcpy(dk_kit.out.box_chars, box, sizeof box);
        dk_kit.out.attrib = -1;
        dk_screen_reset(&dk_local_screen);
        dk_line l = {};
        l.name = "capture";
        l.send = cap_send;
        l.receive = cap_receive;
        l.poll_fd = cap_poll_fd;
        l.purge_output = cap_nothing;
        l.close = cap_nothing;
        dk_line_install(l);
        dk_kit.started = 1;
        game.colours.foreground = 0;
        game.colours.background = 15;
    }
    void TearDown() override
    {
        dk_line_install(dk_line{});
        close(cap.wake[0]);
        close(cap.wake[1]);
    }
    // Fills a row with marks so that clearing shows.
    void scribble(int row)
    {
        dk_set_cursor(row, 1);
        dk_printf("%s", std::string(79, '#').c_str());
    }
    void expect_cleared_at(int row, int col)
    {
        EXPECT_EQ(text(row, 1, col - 1), std::string(col - 1, '#')) << "left of the prompt kept";
        EXPECT_EQ(line(row).size(), static_cast<size_t>(col - 1)) << line(row);
        EXPECT_EQ(screen().row + 1, row);
        EXPECT_EQ(screen().col + 1, col);
    }
};

TEST_F(prompts, EachPromptsKeysAndResult)
{
    struct prompt_case {
        int16_t (*prompt)(int16_t, int16_t);
        const char* keys;     // typed; the prompt takes the first key it accepts
        int16_t result;
        const char* left;     // keys still waiting afterwards
    };
    const prompt_case cases[] = {
        {yesorno, "\r", 1, ""},      {yesorno, "\n", 1, ""},     {yesorno, "Y", 1, ""},
        {yesorno, "n", 0, ""},       {yesorno, "xq\x1b" "5N", 0, ""},   // others are ignored
        {yes_no, "\r", 1, ""},       {yes_no, "\x1b", 1, ""},    {yes_no, "q", 1, ""},
        {yes_no, "N", 0, ""},        {yes_no, "nx", 0, "x"},
    };
    for (const prompt_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "keys " << testing::PrintToString(std::string(c.keys)));
        scribble(23);
        cap.input.clear();
        type(c.keys);
        EXPECT_EQ(c.prompt(23, 10), c.result);
        expect_cleared_at(23, 10);
        dk_clear_keybuffer();
    }
}

TEST_F(prompts, TextsWhileWaitingAndTheAnyKeyPromptsOnRow23)
{
    struct text_case {
        int16_t (*prompt)(int16_t, int16_t);
        const char* shown;
    };
    const text_case cases[] = {
        {yes_no, "Continue? (Y)/N"},
        {yesorno, "(Y)es or (N)o? (or Enter for Yes)"},
    };
    for (const text_case& c : cases) {
        scribble(5);
        type("y");
        c.prompt(5, 3);
        EXPECT_TRUE(was_shown(5, 3, c.shown)) << c.shown;
        expect_cleared_at(5, 3);
    }
    scribble(7);
    type("Y");
    yes(7, 2);
    EXPECT_TRUE(was_shown(7, 2, "Ready to continue? Y or Enter"));
    expect_cleared_at(7, 2);

    colorback(0);
    scribble(23);
    type("k");
    anykey();
    EXPECT_TRUE(was_shown(23, 1, "Any Key..."));
    EXPECT_EQ(line(23), "");
    EXPECT_EQ(screen().row + 1, 23);
    EXPECT_EQ(screen().col + 1, 1);
    EXPECT_EQ(dk_screen_attr(&screen(), 23, 1), 15);
}

TEST_F(prompts, ColourPairAndAreaClearing)
{
    colorback(0);   // foreground 0 at start: black on black
    EXPECT_EQ(dk_kit.out.attrib, 0);
    colormitem(14);
    EXPECT_EQ(dk_kit.out.attrib, 14);
    colorback(9);   // a bright background sets the top bit
    EXPECT_EQ(dk_kit.out.attrib, 14 + 16 * 9);
    EXPECT_EQ(game.colours.foreground, 14);
    EXPECT_EQ(game.colours.background, 9);
    colorback(0);
    colormitem(7);

    for (int row = 1; row <= 24; ++row)
        scribble(row);
    clearscreen(24);
    EXPECT_EQ(line(24), "");
    EXPECT_EQ(line(23), std::string(79, '#'));
    clearscreen(1);
    for (int row = 1; row <= 24; ++row)
        EXPECT_EQ(line(row), "") << row;
    EXPECT_EQ(screen().row + 1, 24);
    EXPECT_EQ(screen().col + 1, 1);
}

TEST_F(prompts, PauseDotsRandomRangeAndTheWeekday)
{
    dk_set_cursor(3, 1);
    pause(0);
    EXPECT_EQ(line(3), ".");
    dk_set_cursor(4, 1);
    const uint32_t start = StartTimer();
    pause(3);
    EXPECT_EQ(line(4), "....");
    EXPECT_GE(StartTimer() - start, 4u) << "each dot waits at least one tick";

    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(randnum(1), 1);
        const int16_t r = randnum(3);
        EXPECT_TRUE(r >= 1 && r <= 3) << r;
    }
    const int16_t dow = dayofweek();
    EXPECT_GE(dow, 1);
    EXPECT_LE(dow, 7);
    EXPECT_GT(game.today.year, 2000);
}

// A talk table of a few messages in a scratch directory, opened as the game opens it.
struct messages : prompts {
    std::filesystem::path saved, dir;

    void SetUp() override
    {
        prompts::SetUp();
        char tmpl[] = "/tmp/tw-talk-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        saved = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        tb_init();
        const tb_field_def fields[] = {{"t_number", 'N', 5, 0}, {"t_talk", 'C', 100, 0}};
        const tb_tag_def tags[] = {{"t_number", "T_NUMBER", 0}};
        ASSERT_EQ(tb_create("talk", fields, 2, tags, 1), 0);
        tb_table* t = tb_open("talk");
        ASSERT_NE(t, nullptr);
        auto add = [&](int n, const std::string& s) {
            tb_append_start(t);
            tb_blank(t);
            fld_assign_int(tb_field_get(t, "t_number"), static_cast<int16_t>(n));
            fld_assign(tb_field_get(t, "t_talk"), s.c_str());
            tb_append(t);
        };
        add(7, "first line");
        add(9, "nine only");
        add(7, "second 100%");
        add(7, "");
        for (int i = 1; i <= 30; ++i)
            add(30, "line " + std::to_string(i));
        add(40, std::string(95, 'a') + "bbbbb");
        tb_close(t);
        opentalk();
    }
    void TearDown() override
    {
        tb_close_all();
        game.tables.dbf_talk = nullptr;
        std::filesystem::current_path(saved);
        std::filesystem::remove_all(dir);
        prompts::TearDown();
    }
};

TEST_F(messages, TwoLayoutsAndTheirLimits)
{
    for (int row = 1; row <= 24; ++row)
        scribble(row);

    talk(7, 2, 5);    // layout 1: each line cleared from the column, with one blank after it
    EXPECT_EQ(line(2), "####first line");
    EXPECT_EQ(line(3), "####second 100%");
    // A blank line is a cleared line holding one blank; the cursor stands after it.
    EXPECT_EQ(line(4), "####");
    EXPECT_EQ(screen().row + 1, 4);
    EXPECT_EQ(screen().col + 1, 6);
    EXPECT_EQ(line(5), std::string(79, '#')) << "message 9 between them is not part of 7";

    talk2(7, 6, 5);   // layout 2: written over the line, nothing cleared
    EXPECT_EQ(line(6), "####first line" + std::string(65, '#'));
    EXPECT_EQ(text(7, 1, 16), "####second 100%#");

    clearscreen(1);
    talk2(30, 1, 1);
    EXPECT_EQ(line(23), "line 23");
    EXPECT_EQ(line(24), "") << "only 23 lines of a message are shown";

    clearscreen(1);
    talk(40, 1, 1);   // 100 characters stored, 95 used: the line runs on to row 2
    EXPECT_EQ(line(1), std::string(80, 'a'));
    EXPECT_EQ(line(2), std::string(15, 'a'));

    clearscreen(1);
    talk(99, 1, 1);   // no such message: nothing printed
    talk(8, 1, 1);
    for (int row = 1; row <= 24; ++row)
        EXPECT_EQ(line(row), "") << row;
}

}  // namespace
