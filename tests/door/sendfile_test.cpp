// Screen files: which file is chosen, the bytes the caller receives, page pausing with its
// prompt and answers, the caller's stop and pause keys, and files that are odd or missing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>
#include <string>

#include "door/support.h"

namespace {

// The capture line with a hook on every block sent: a test can make keys arrive, or look at the
// screens, in the middle of a file.
std::function<void(const std::string& block)> on_send;
dk_line capture;

int hooked_send(void* self, const unsigned char* data, size_t len)
{
    int r = capture.send(self, data, len);
    if (on_send)
        on_send(std::string(reinterpret_cast<const char*>(data), len));
    return r;
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int count_of(const std::string& hay, const std::string& needle)
{
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

const std::string kPrompt = "Continue? [Y/n/=]";
std::string erase_prompt()
{
    std::string e;
    for (int i = 0; i < 17; ++i)
        e += "\b \b";
    return e;
}

// "Line 1\r\n" ... "Line n\r\n"
std::string numbered_lines(int n)
{
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += "Line " + std::to_string(i) + "\r\n";
    return s;
}

struct SendFile : ::testing::Test {
    std::string dir;

    void SetUp() override
    {
        char tmpl[] = "/tmp/tw-sendfile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        kit_test_begin(KIT_ANSI);
        dk_ring_clear();
        dk_listing_defaults();
        dk_kit.drop.user_screen_length = 24;
        capture = dk_kit.current_line;
        dk_line hooked = capture;
        hooked.send = hooked_send;
        dk_line_install(hooked);
    }
    void TearDown() override
    {
        on_send = nullptr;
        dk_ring_clear();
        kit_test_end();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string put(const std::string& name, const std::string& bytes)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string path(const std::string& name) { return dir + "/" + name; }
};

TEST_F(SendFile, MissingOrUnopenableFileSendsNothing)
{
    mkdir(path("STAGE.ANS").c_str(), 0755);   // a directory by a screen's name is no screen
    for (const std::string& name : {path("NOPE.ANS"), path("STAGE.ANS"), path("NOPE")}) {
        dk_kit.out.error = 0;
        EXPECT_EQ(dk_send_file(name.c_str()), 0) << name;
        EXPECT_EQ(dk_kit.out.error, 4) << name;
    }
    dk_kit.out.error = 0;
    EXPECT_EQ(dk_send_file(""), 0);
    EXPECT_EQ(dk_kit.out.error, 3);
    EXPECT_EQ(dk_send_file(nullptr), 0);
    EXPECT_EQ(kit_sends(), 0);
    EXPECT_EQ(kit_sent(), "");
}

TEST_F(SendFile, NameIsCompletedByTheCallersTerminal)
{
    put("TITLE.RIP", "rip\r\n");
    put("TITLE.AVT", "avt\r\n");
    put("TITLE.ANS", "ans\r\n");
    put("title.asc", "asc\r\n");   // found ignoring case
    put("ONLY.RIP", "rip only\r\n");
    struct {
        const char* name;
        bool rip, avatar, ansi;
        int result;
        std::string sent;
    } cases[] = {
        {"TITLE", true, true, true, 1, "rip\r\n"},
        {"TITLE", false, true, true, 1, "avt\r\n"},
        {"TITLE", false, false, true, 1, "ans\r\n"},
        {"TITLE", false, false, false, 1, "asc\r\n"},
        {"Title.Ans", true, true, true, 1, "ans\r\n"},    // a name with "." is used as given
        {"ONLY", false, true, true, 0, ""},               // RIP only for a RIP caller
        {"ONLY", true, false, false, 1, "rip only\r\n"},
    };
    for (const auto& c : cases) {
        kit_test_clear_sent();
        dk_kit.drop.user_rip = c.rip;
        dk_kit.drop.user_avatar = c.avatar;
        dk_kit.drop.user_ansi = c.ansi;
        EXPECT_EQ(dk_send_file(path(c.name).c_str()), c.result) << c.name << c.rip << c.avatar;
        EXPECT_EQ(kit_sent(), c.sent) << c.name << c.rip << c.avatar;
    }
}

TEST_F(SendFile, RipScreenGoesToTheCallerWhileTheLocalConsoleShowsItsCompanion)
{
    dk_kit.drop.user_rip = dk_kit.drop.user_ansi = 1;
    dk_control.dk_page_pausing = 1;
    put("ART.RIP", "!|1K|c0F\r\n" + numbered_lines(30));
    put("ART.ANS", "\x1b[2;5HLocal art");
    kit_test_input("y");   // with a companion the caller's pages still pause
    EXPECT_EQ(dk_send_file(path("ART").c_str()), 1);
    EXPECT_EQ(count_of(kit_sent(), kPrompt), 1);
    EXPECT_EQ(count_of(kit_sent(), "Line "), 30);
    EXPECT_EQ(kit_sent().substr(0, 10), "!|1K|c0F\r\n");
    EXPECT_EQ(dk_screen_text(&dk_local_screen, 2, 5, 9), "Local art");
    EXPECT_EQ(dk_screen_find(&dk_local_screen, "|1K", nullptr, nullptr), 0);

    // Without a companion: no pausing, and a small window on the local console while it goes.
    dk_screen_reset(&dk_local_screen);
    kit_test_clear_sent();
    bool window_seen = false;
    on_send = [&](const std::string&) {
        window_seen = window_seen || dk_screen_find(&dk_local_screen, "Sending RIP File", nullptr, nullptr);
    };
    EXPECT_EQ(dk_send_file(path("ART.RIP").c_str()), 1);
    EXPECT_TRUE(window_seen);
    EXPECT_EQ(count_of(kit_sent(), kPrompt), 0);
    EXPECT_EQ(kit_sent(), slurp(path("ART.RIP")));
    EXPECT_EQ(dk_screen_line(&dk_local_screen, 12), "");   // the window is gone again
}

TEST_F(SendFile, BytesReachTheCallerUnchangedInBlocks)
{
    // NUL bytes, markup characters, a line far over 255 bytes, bare CRs, no final line end.
    std::string odd = "\x1b[1;33mGold`b r`@\x07\r\n";
    odd += std::string("A\0B\0C", 5) + "\r\n";
    odd += std::string(1000, '#') + "\r\n";
    odd += "bare\rcarriage\rreturns\r";
    odd += "no line end";
    put("ODD.ANS", odd);
    EXPECT_EQ(dk_send_file(path("ODD.ANS").c_str()), 1);
    EXPECT_EQ(kit_sent(), odd);
    EXPECT_EQ(dk_kit.out.attrib, -1);   // the file's colours are not the kit's to know
    EXPECT_EQ(dk_screen_text(&dk_local_screen, 1, 1, 4), "Gold");
    EXPECT_EQ(dk_screen_attr(&dk_local_screen, 1, 1), 0x0E);

    std::string big;
    while (big.size() < 100 * 1024)
        big += "\x1b[0;36m" + std::string(70, '~') + "\x1b[0m\r\n";
    put("BIG.ANS", big);
    kit_test_clear_sent();
    EXPECT_EQ(dk_send_file(path("BIG.ANS").c_str()), 1);
    EXPECT_EQ(kit_sent(), big);
    EXPECT_LE(kit_sends(), 100);
}

TEST_F(SendFile, PagePausingPromptsAfterEvery22LinesOfA24LineCaller)
{
    dk_control.dk_page_pausing = 1;
    put("HELP.TXT", numbered_lines(70));
    // The lines shown before each prompt, and the prompt's colour when it appears.
    std::vector<int> lines_before;
    std::vector<int> prompt_attr;
    on_send = [&](const std::string& block) {
        if (block.find(kPrompt) == std::string::npos)
            return;
        lines_before.push_back(count_of(kit_sent(), "\r\n"));
        prompt_attr.push_back(dk_screen_attr(&kit_caller(), kit_caller().row + 1, 1));
    };
    kit_test_input("y\r=");
    EXPECT_EQ(dk_send_file(path("HELP.TXT").c_str()), 1);
    EXPECT_EQ(lines_before, (std::vector<int>{22, 44, 66}));
    EXPECT_EQ(prompt_attr, (std::vector<int>{15, 15, 15}));
    // The prompt is erased (after its colour is set back) before the next line goes out.
    size_t prompt = kit_sent().find(kPrompt);
    size_t erase = kit_sent().find(erase_prompt(), prompt);
    EXPECT_LT(erase, kit_sent().find("Line 23"));
    EXPECT_EQ(kit_sent().substr(prompt + kPrompt.size(), erase - prompt - kPrompt.size()).find_first_not_of("\x1b[0123456789;m"),
              std::string::npos);
    EXPECT_EQ(count_of(kit_sent(), "Line "), 70);

    // "=" turned pausing off for that file only: the next file pauses again, and "n" stops it.
    lines_before.clear();
    kit_test_clear_sent();
    kit_test_input("x!n");   // keys that are no answer are ignored
    EXPECT_EQ(dk_send_file(path("HELP.TXT").c_str()), 1);
    EXPECT_EQ(lines_before, (std::vector<int>{22}));
    EXPECT_EQ(count_of(kit_sent(), "Line "), 22);
    EXPECT_EQ(dk_get_key(0), 0);   // the answers were taken by the prompt
}

// The prompt waits for a line to show after it: a text that ends at a page's end asks nothing
// after its last line, one line more asks once more.
TEST_F(SendFile, NoPromptAfterATextThatEndsAtAPagesEnd)
{
    dk_control.dk_page_pausing = 1;
    struct { int lines; std::vector<int> prompts_after; } cases[] = {
        {21, {}}, {22, {}}, {23, {22}}, {66, {22, 44}}, {67, {22, 44, 66}}};
    for (const auto& c : cases) {
        put("HELP.TXT", numbered_lines(c.lines));
        std::vector<int> lines_before;
        on_send = [&](const std::string& block) {
            if (block.find(kPrompt) != std::string::npos)
                lines_before.push_back(count_of(kit_sent(), "\r\n"));
        };
        kit_test_clear_sent();
        kit_test_input("yyy");
        EXPECT_EQ(dk_send_file(path("HELP.TXT").c_str()), 1);
        EXPECT_EQ(lines_before, c.prompts_after) << c.lines << " lines";
        EXPECT_EQ(count_of(kit_sent(), "Line "), c.lines);
        while (dk_get_key(0) != 0) {}
    }
}

TEST_F(SendFile, CallersStopKeyEndsTheFileAndStaysInTheRing)
{
    std::string art;
    for (int i = 0; i < 400; ++i)
        art += "\x1b[1;3" + std::to_string(i % 8) + "m" + std::string(60, '\xdb') + "\r\n";
    put("ART.ANS", art);
    int blocks = 0;
    on_send = [&](const std::string&) {
        if (++blocks == 1)
            kit_test_input("s");
    };
    EXPECT_EQ(dk_send_file(path("ART.ANS").c_str()), 1);
    EXPECT_LT(kit_sent().size(), art.size() / 4);
    EXPECT_EQ(art.compare(0, kit_sent().size(), kit_sent()), 0);
    EXPECT_EQ(dk_get_key(0), 's');

    // With the stop key switched off the file goes out whole; the "s" is still a key.
    dk_kit.listing.stop = 0;
    blocks = 0;
    kit_test_clear_sent();
    EXPECT_EQ(dk_send_file(path("ART.ANS").c_str()), 1);
    EXPECT_EQ(kit_sent(), art);
    EXPECT_EQ(dk_get_key(0), 's');
}

// The key that ends a pause arrives only once the kit waits for it with an empty ring.
long resume_after_pause(void* self, unsigned char* buf, size_t cap);
dk_line before_resume;
size_t sent_at_resume = 0;

long resume_after_pause(void* self, unsigned char* buf, size_t cap)
{
    long n = before_resume.receive(self, buf, cap);
    bool pause_taken = kit_test.sends >= 1 && kit_test.input.empty() && dk_kit.pending_pause == 0 &&
                       dk_ring_count() == 0;
    if (n == 0 && pause_taken && sent_at_resume == 0) {
        sent_at_resume = kit_test.sent.size();
        buf[0] = 'g';
        return 1;
    }
    return n;
}

TEST_F(SendFile, CallersPauseKeyWaitsForAnyKey)
{
    std::string art;
    for (int i = 0; i < 400; ++i)
        art += std::string(60, '-') + "\r\n";
    put("ART.ANS", art);
    int blocks = 0;
    on_send = [&](const std::string&) {
        if (++blocks == 1)
            kit_test_input("pq");   // "q" comes with the "p" and is emptied with it
    };
    before_resume = dk_kit.current_line;
    dk_line hooked = before_resume;
    hooked.receive = resume_after_pause;
    dk_line_install(hooked);
    sent_at_resume = 0;
    EXPECT_EQ(dk_send_file(path("ART.ANS").c_str()), 1);
    EXPECT_GT(sent_at_resume, 0u);
    EXPECT_LT(sent_at_resume, art.size() / 4);   // it paused early in the file
    EXPECT_EQ(kit_sent(), art);
    EXPECT_EQ(dk_get_key(0), 0);   // "p", "q" and the key that resumed are all used up
}

}  // namespace
