// The caller's charset: CP437 sent as UTF-8 exactly where the screen model shows a glyph, the
// controls and sequences left as they are; a UTF-8 caller's characters taken as CP437 keys; the
// probe that asks the caller's terminal, answered either way or not at all; and Enter from a
// BBS that relays telnet to stdio unchanged.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "door/charset.h"
#include "cp437/cp437.h"
#include "door/minidoor_run.h"
#include "door/support.h"

namespace {

std::string utf8_of(const std::string& cp437)
{
    dk_utf8_out t;
    dk_utf8_out_reset(&t, 0);
    std::string out;
    dk_utf8_out_feed(&t, reinterpret_cast<const unsigned char*>(cp437.data()), cp437.size(), &out);
    return out;
}

// UTF-8 back to CP437 through the whole glyph table; *valid turns false at a malformed byte.
std::string cp437_of(const std::string& utf8, bool* valid)
{
    static std::map<uint32_t, unsigned char> back;
    if (back.empty())
        for (int b = 255; b >= 1; b--)
            back[dk_cp437_unicode(static_cast<unsigned char>(b))] = static_cast<unsigned char>(b);
    std::string out;
    *valid = true;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        size_t n = c < 0x80 ? 1 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > utf8.size()) {
            *valid = false;
            return out;
        }
        uint32_t u = n == 1 ? c : n == 2 ? c & 0x1F : c & 0x0F;
        for (size_t k = 1; k < n; k++)
            u = (u << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (back.count(u)) {
            out += static_cast<char>(back[u]);
        } else {
            *valid = false;
            return out;
        }
        i += n;
    }
    return out;
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(Charset, GlyphsBecomeUtf8AndControlsStayControls)
{
    const struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"ASCII text", "Trail 42", "Trail 42"},
        {"art bytes", "\xb0\xdb\xdf", "\u2591\u2588\u2580"},
        {"a name with an accent", "Jos\x82", "Jos\u00e9"},
        {"the controls a terminal acts on", std::string("\r\n\b\t\x0c\x07\0", 7),
         std::string("\r\n\b\t\x0c\x07\0", 7)},
        {"low bytes the model shows as glyphs", "\x01\x0e\x0f\x7f\x1a\x16\x19",
         "\u263a\u266b\u263c\u2302\u2192\u25ac\u2193"},
        {"an ANSI sequence", "\x1b[0;1;37;40m\x1b[12;40H\x1b[K", "\x1b[0;1;37;40m\x1b[12;40H\x1b[K"},
        {"a control inside a sequence", "\x1b[1\x0e;2H", "\x1b[1\x0e;2H"},
        {"a high byte ends a sequence and is shown", "\x1b[3\xb0m", "\x1b[3\u2591m"},
        {"ESC and intermediates", "\x1b(B\x01", "\x1b(B\u263a"},
        {"CAN cancels a sequence", "\x1b[3\x18\x01", "\x1b[3\x18\u263a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_of(c.in), c.out) << c.what;
}

// Whatever the stream, in whatever pieces it comes, the UTF-8 sent is valid and reads back as
// the CP437 stream itself: no byte is lost, doubled or taken out of its sequence.
TEST(Charset, AnyStreamReadsBackAsItself)
{
    std::mt19937 rng(16);
    const std::string art = read_file(std::string(TW_SOURCE_DIR) + "/tests/door/data/trail.ans");
    ASSERT_FALSE(art.empty());
    std::vector<std::string> streams = {art};
    const std::string alphabet = std::string("\x1b[;0123456789mHJK\x18\x1a\x16\x19\r\n\x08 A") +
                                 "\x01\x7f\x80\xb0\xff";
    for (int s = 0; s < 200; s++) {
        std::string x;
        for (int i = 0; i < 300; i++)
            x += rng() % 4 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng() % 256);
        streams.push_back(x);
    }
    for (const std::string& x : streams) {
        dk_utf8_out t;
        dk_utf8_out_reset(&t, 0);
        std::string out;
        for (size_t at = 0; at < x.size();) {
            size_t n = std::min<size_t>(1 + rng() % 7, x.size() - at);
            dk_utf8_out_feed(&t, reinterpret_cast<const unsigned char*>(x.data()) + at, n, &out);
            at += n;
        }
        bool valid = false;
        const std::string back = cp437_of(out, &valid);
        ASSERT_TRUE(valid);
        ASSERT_EQ(back, x);
    }
}

TEST(Charset, AvatarCodesStayBinaryAndARepeatIsSentAsItsGlyphs)
{
    dk_utf8_out t;
    dk_utf8_out_reset(&t, 1);
    std::string out;
    const std::string in = std::string("\x16\x01\x8f") + "\x16\x08\x05\x0a" + "\x19\xb0\x03" +
                           "\x16\x07" + "\x16\x0c\x8f\x02\x04" + std::string("\x19\x41\x00", 3) + "\x82";
    dk_utf8_out_feed(&t, reinterpret_cast<const unsigned char*>(in.data()), in.size(), &out);
    EXPECT_EQ(out, std::string("\x16\x01\x8f") + "\x16\x08\x05\x0a" + "\u2591\u2591\u2591" +
                       "\x16\x07" + "\x16\x0c\x8f\x02\x04" + "\u00e9");
}

TEST(Charset, Utf8KeysAreCp437BytesOrNothing)
{
    const struct {
        const char* what;
        std::string in, keys;
    } cases[] = {
        {"ASCII", "aZ\r\x1b", "aZ\r\x1b"},
        {"accented letters", "Jos\u00e9 \u00f1\u00fc\u00a3", "Jos\x82 \xa4\x81\x9c"},
        {"box and shade glyphs", "\u2591\u2500", "\xb0\xc4"},
        {"a character CP437 lacks", "a\u20ac\U0001F600b", "ab"},
        {"a glyph of a control byte is no control key", "\u263a", ""},
        {"a stray or cut-short byte", "\xa9x\xc3y\xe2\x98z", "xyz"},
        {"an overlong form", "\xc1\x81q", "q"},
    };
    for (const auto& c : cases) {
        dk_utf8_in d{};
        std::string keys;
        for (unsigned char b : c.in) {
            int k = dk_utf8_in_byte(&d, b);
            if (k >= 0)
                keys += static_cast<char>(k);
        }
        EXPECT_EQ(keys, c.keys) << c.what;
    }
}

// A CP437 caller's keys: every byte its own key, but a whole, valid UTF-8 character its CP437
// letter; the bytes still held at the end of what arrived are keys of their own.
TEST(Charset, Cp437KeysTakeAWholeUtf8CharacterAsItsLetter)
{
    const struct {
        const char* what;
        std::string in, keys;
    } cases[] = {
        {"ASCII", "aZ\r\x1b", "aZ\r\x1b"},
        {"a UTF-8 caller's letters", "Zo\xc3\xab Jos\xc3\xa9", "Zo\x89 Jos\x82"},
        {"a box line typed in CP437", "\xc4\xc4\xc4", "\xc4\xc4\xc4"},
        {"CP437 glyphs that are continuation bytes", "\xb0\xb3\x82", "\xb0\xb3\x82"},
        {"a lead byte cut short", "\xc3(\xe2\x98z", "\xc3(\xe2\x98z"},
        {"an overlong form", "\xe0\x80\xafq", "\xe0\x80\xafq"},
        {"a surrogate", "\xed\xa0\x80", "\xed\xa0\x80"},
        {"a character CP437 lacks", "a\u20ac\U0001F600b", "ab"},
        {"a UTF-8 glyph of a CP437 box", "\u2500\u2591", "\xc4\xb0"},
    };
    for (const auto& c : cases) {
        dk_cp437_in d{};
        std::string keys;
        unsigned char k[8];
        for (unsigned char b : c.in)
            keys.append(reinterpret_cast<char*>(k), size_t(dk_cp437_in_byte(&d, b, k)));
        keys.append(reinterpret_cast<char*>(k), size_t(dk_cp437_in_flush(&d, k)));
        EXPECT_EQ(keys, c.keys) << c.what;
    }
}

struct KitCharset : ::testing::Test {
    void SetUp() override
    {
        kit_test_begin(KIT_ANSI);
        dk_ring_clear();
    }
    void TearDown() override
    {
        dk_charset_use(DK_CHARSET_CP437);
        dk_ring_clear();
        kit_test_end();
    }
};

TEST_F(KitCharset, Cp437SendsEveryByteAsItIs)
{
    dk_charset_use(DK_CHARSET_CP437);
    std::string all;
    for (int b = 0; b < 256; b++)
        all += static_cast<char>(b);
    dk_disp(all.data(), all.size(), 1);
    kit_test_input("\xc3\xa9\xc4\xc4");   // the last a lead byte with nothing after it
    EXPECT_EQ(kit_sent(), all);
    // The keys are CP437 too, but a whole UTF-8 character is its letter: é is one key.
    EXPECT_EQ(dk_get_key(1), 0x82);
    EXPECT_EQ(dk_get_key(1), 0xC4);
    EXPECT_EQ(dk_get_key(1), 0xC4);
}

TEST_F(KitCharset, Cp437CallerOfAConvertingBbsTypesZoeAtALinePrompt)
{
    dk_charset_use(DK_CHARSET_CP437);
    kit_test_input("Zo\xc3\xab\r");
    char buf[13];
    dk_input_chars(buf, 12, [](unsigned char c) { return int((c >= 32 && c <= 122) || c == 0x89); });
    EXPECT_EQ(std::string(buf), "Zo\x89");
    EXPECT_EQ(kit_sent(), "Zo\x89\n\r");   // the echo in CP437, which the BBS converts
}

TEST_F(KitCharset, Utf8CallerTypesJoseAtALinePrompt)
{
    dk_charset_use(DK_CHARSET_UTF8);
    kit_test_input("Jos\u00e9\u20ac\r");
    char buf[13];
    dk_input_chars(buf, 12, [](unsigned char c) { return int((c >= 32 && c <= 122) || c == 0x82); });
    EXPECT_EQ(std::string(buf), "Jos\x82");
    EXPECT_EQ(kit_sent(), "Jos\u00e9\n\r");                 // the echo, in UTF-8
    EXPECT_EQ(dk_screen_line(&dk_local_screen, 1), "Jos\x82");   // the model stays CP437
}

TEST_F(KitCharset, LateProbeReplyIsNeverTyped)
{
    // What a probe that gave up leaves armed: the report that comes later is dropped whole,
    // keys around it and a sequence that only looks like its start are typed.
    dk_charset_use(DK_CHARSET_CP437);
    dk_kit.drop.baud = 38400;
    dk_control.dk_cmdline_charset = DK_CHARSET_AUTO;
    kit_test_input("");   // nobody answers
    dk_charset_start();
    const std::string probe = dk_probe_bytes;
    EXPECT_EQ(kit_sent(), probe + "\r        \r");
    EXPECT_EQ(dk_kit.charset_in_use, DK_CHARSET_CP437);
    kit_test_input("a\x1b[24;");
    kit_test_input("3Rb\x1b[Ac");
    std::string keys;
    for (int i = 0; i < 6; i++)
        keys += static_cast<char>(dk_get_key(1));
    EXPECT_EQ(keys, "ab\x1b[Ac");
    EXPECT_EQ(dk_get_key(0), 0);
}

// The probe against a real terminal's side of a pty: the minidoor under AUTO, answered as a
// UTF-8 terminal, as a CP437 one, and not at all.
TEST(CharsetProbe, AnsweredAsUtf8AsCp437OrNotAtAll)
{
    const struct {
        const char* what;
        std::string reply;       // sent back after the probe ("" for none)
        int charset;
        std::string echo;        // how the key "é" typed in the terminal's charset comes back
    } cases[] = {
        {"UTF-8 terminal", "\x1b[1;2R", DK_CHARSET_UTF8, "KEY 130 [\u00e9]"},
        {"CP437 terminal", "\x1b[1;3R", DK_CHARSET_CP437, "KEY 130 [\x82]"},
        {"no answer", "", DK_CHARSET_CP437, "KEY 130 [\x82]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = minidoor_dir(std::string("probe-") + c.reply.substr(c.reply.size() > 2 ? 4 : 0));
        minidoor_write(dir + "/DOOR32.SYS", door32(0, 0, 38400, 30));
        minidoor_write(dir + "/minidoor.cfg", "Charset AUTO\r\n");
        minidoor_opts o;
        o.args = {dir};
        minidoor d;
        ASSERT_TRUE(minidoor_start(d, dir, o));
        ASSERT_TRUE(minidoor_expect(d, "\x1b[6n")) << d.out;
        EXPECT_EQ(d.out.find("READY"), std::string::npos);   // the probe comes first
        const auto asked = std::chrono::steady_clock::now();
        if (!c.reply.empty())
            minidoor_send(d, "k" + c.reply);   // a key typed before the answer stays a key
        ASSERT_TRUE(minidoor_expect(d, "READY")) << d.out;
        const auto waited = std::chrono::steady_clock::now() - asked;
        if (c.reply.empty()) {
            EXPECT_GE(waited, std::chrono::milliseconds(DK_PROBE_WAIT_MS - 50));
            minidoor_send(d, "\x1b[1;2R");   // too late: neither a key nor a change of mind
        } else {
            EXPECT_TRUE(minidoor_expect(d, "KEY 107 [k]")) << d.out;
        }
        // What the probe drew is blanked before the first screen.
        const size_t ready = d.out.find("READY");
        EXPECT_NE(d.out.rfind(" \r", ready), std::string::npos);
        minidoor_send(d, c.charset == DK_CHARSET_UTF8 ? "\xc3\xa9" : "\x82");
        EXPECT_TRUE(minidoor_expect(d, c.echo)) << d.out;
        minidoor_send(d, "q");
        EXPECT_EQ(minidoor_wait(d), 10);
        EXPECT_EQ(d.out.find("KEY 82 "), std::string::npos) << d.out;    // no "R" of a reply
        EXPECT_EQ(d.out.find("KEY 27 "), std::string::npos) << d.out;    // no ESC of one
    }
}

// A caller who answers the probe with an endless start of a report ("ESC [ 1 ;" again and again)
// is asked no longer than an unanswered probe: the first screen follows at the deadline while
// the bytes still pour in, and they are keys after it.
TEST(CharsetProbe, FloodedProbeEndsAtItsDeadline)
{
    std::string dir = minidoor_dir("probe-flood");
    minidoor_write(dir + "/DOOR32.SYS", door32(0, 0, 38400, 30));
    minidoor_write(dir + "/minidoor.cfg", "Charset AUTO\r\n");
    minidoor_opts o;
    o.args = {dir};
    minidoor d;
    ASSERT_TRUE(minidoor_start(d, dir, o));
    ASSERT_TRUE(minidoor_expect(d, "\x1b[6n")) << d.out;
    fcntl(d.master, F_SETFL, fcntl(d.master, F_GETFL) | O_NONBLOCK);
    std::string flood;
    for (int i = 0; i < 64; i++)
        flood += "\x1b[1;";
    // The bytes come as fast as the line takes them, so the door never finds its line empty.
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        while (!stop) {
            pollfd p{d.master, POLLOUT, 0};
            if (poll(&p, 1, 100) > 0)
                minidoor_send(d, flood);
        }
    });
    const auto asked = std::chrono::steady_clock::now();
    const bool ready = minidoor_expect(d, "READY", 6000);
    const auto waited = std::chrono::steady_clock::now() - asked;
    stop = true;
    caller.join();
    ASSERT_TRUE(ready) << "still probing after 6 s of a flood";
    EXPECT_LT(waited, std::chrono::milliseconds(DK_PROBE_WAIT_MS + 1500));
    EXPECT_TRUE(minidoor_expect(d, "KEY 27 ")) << "the flood is the caller's keys";
    minidoor_hang_up(d);
    EXPECT_EQ(minidoor_wait(d), 1);
}

TEST(CharsetProbe, CommandLineAndConfigurationChooseWithoutAsking)
{
    std::string dir = minidoor_dir("charset-utf8");
    minidoor_write(dir + "/DOOR32.SYS", door32(0, 0, 38400, 30));
    minidoor_write(dir + "/minidoor.cfg", "Charset UTF8\r\n");
    minidoor_opts o;
    o.args = {dir};
    minidoor d;
    ASSERT_TRUE(minidoor_start(d, dir, o));
    ASSERT_TRUE(minidoor_expect(d, "READY")) << d.out;
    minidoor_send(d, "\xc3\xa9q");
    EXPECT_EQ(minidoor_wait(d), 10);
    EXPECT_EQ(d.out.find("\x1b[6n"), std::string::npos);
    EXPECT_NE(d.out.find("KEY 130 [\u00e9]"), std::string::npos) << d.out;
}

// A BBS that hands telnet's Enter to the door's stdio as it came: CR NUL and CR LF are one CR,
// so the Enter that ends one prompt never answers the next; a LF on its own is still a key.
TEST(StdioLine, EnterFromTelnetIsOneCr)
{
    for (bool pipes : {false, true}) {
        SCOPED_TRACE(pipes ? "pipes" : "pty");
        std::string dir = minidoor_dir(std::string("stdio-enter-") + (pipes ? "pipe" : "pty"));
        minidoor_write(dir + "/DOOR32.SYS", door32(0, 0, 38400, 30));
        minidoor_opts o;
        o.args = {dir};
        o.pipes = pipes;
        minidoor d;
        ASSERT_TRUE(minidoor_start(d, dir, o));
        ASSERT_TRUE(minidoor_expect(d, "READY")) << d.out;
        minidoor_send(d, std::string("\r\0a", 3));
        ASSERT_TRUE(minidoor_expect(d, "KEY 97 ")) << d.out;
        minidoor_send(d, "\r");
        ASSERT_TRUE(minidoor_expect(d, "KEY 97 [a]\r\nKEY 13 ")) << d.out;
        minidoor_send(d, "\nb\n");   // the LF right after the CR that came in a read before
        ASSERT_TRUE(minidoor_expect(d, "KEY 98 ")) << d.out;
        minidoor_send(d, "q");
        EXPECT_EQ(minidoor_wait(d), 10);
        const std::string keys = d.out.substr(d.out.find("KEY"));
        size_t lf = 0;
        for (size_t p = keys.find("KEY 10 "); p != std::string::npos; p = keys.find("KEY 10 ", p + 1))
            lf++;
        EXPECT_EQ(lf, 1u) << keys;   // only the LF after "b"
        EXPECT_EQ(keys.find("KEY 0 "), std::string::npos) << keys;
    }
}

}  // namespace
