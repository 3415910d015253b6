// The configuration file: its line rules, the value readers, each kind of keyword, the
// deferred settings and the custom drop file, read from small files without the kit's start.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <utility>
#include <vector>

#include "door/config.h"
#include "door/door.h"
#include "door/kit.h"
#include "door/support.h"

namespace fs = std::filesystem;

namespace {

// The numbers run from 0 for Sunday to 6 for Saturday and are passed as the weekday argument of
// dk_config_read, which picks the paging hours line that counts as today's.
enum { SUNDAY, MONDAY, TUESDAY, WEDNESDAY, THURSDAY, FRIDAY, SATURDAY };

// Global because the hook is a plain function and carries no context of its own. SetUp empties it,
// so each test sees only its own lines.
std::vector<std::pair<std::string, std::string>> extra_seen;
// Stands in for the game's handler of keywords the reader does not know. Both strings are copied,
// so the checks do not depend on the reader's buffers after the call.
void record_extra(const char* keyword, const char* value)
{
    extra_seen.emplace_back(keyword, value);
}

// Gives each test a temporary directory, known colour names and an empty set of findings. The
// kit's state is global, so whatever a test changes there has to be put back to a known value
// here.
class Config : public KitStateSuite {
protected:
    std::string dir;
    // DoorDir and one of the tests change the working directory of the whole process; TearDown
    // needs this to return.
    std::string cwd_before;

    // The settings reset comes first and the fixture's own values go on top of it. The inactivity
    // of 200 and the empty start_dir are the marks by which later tests see that a setting was
    // left alone.
    void SetUp() override
    {
        char tmpl[] = "/tmp/tw-cfg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_before = cwd;
        // PCB names a directory that the custom file search looks in, so a value inherited from
        // the tester's environment could lead a test to some other file.
        for (const char* v : {"RA", "QUICK", "PCB", "BBS"}) unsetenv(v);
        dk_kit_settings_reset();
        // The position is the colour's number: BK is 0, R is 4, W is 7. B, at position 10, is the
        // brightness word and adds 8 to the foreground.
        static const char* const names[12] = {"BK", "BL", "G", "C", "R", "M", "Y", "W", "BR", "GY", "B", "F"};
        for (int i = 0; i < 12; ++i) strcpy(dk_control.dk_colour_names[i], names[i]);
        dk_control.dk_colour_delimiter = '`';
        dk_control.dk_inactivity = 200;
        dk_control.dk_config_extra = record_extra;
        dk_kit.start_dir[0] = '\0';
        extra_seen.clear();
        dk_kit.started = 1;   // the colour reader would otherwise start the whole kit
        dk_config_reset();
    }
    // The custom file is closed and the working directory left before the tree is removed. A
    // failed chdir is reported without returning, so the directory is still deleted.
    void TearDown() override
    {
        dk_custom_close();
        if (chdir(cwd_before.c_str()) != 0) ADD_FAILURE() << "cannot change back";
        fs::remove_all(dir);
    }
    // Lets one test walk a table with a clean state for each row. It makes a new temporary
    // directory, so files must be put, and paths built from dir, after this call and not before.
    void fresh()
    {
        TearDown();
        SetUp();
    }
    // Binary mode keeps CR LF and odd bytes as given. The stream is a temporary that closes at the
    // end of its statement, so the data is in the file before the path is returned.
    std::string put(const std::string& name, const std::string& data)
    {
        std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    // Reads `text` as the configuration file on `weekday`.
    int read(const std::string& text, int weekday = MONDAY)
    {
        return dk_config_read(put("WQL.CFG", text).c_str(), weekday);
    }
};

// All three readers skip to the first decimal digit, which is why "COM2" is 2 even in hex, and
// "F8" is 8 and not 0xF8. The decimal readers then stop at the first other character, so "3F8" is
// 3 for them and 0x3F8 for the hex one. Values too large are held at the type's maximum: 70000
// becomes 65535, and as hex digits 0xFFFF.
TEST(ConfigValues, NumberForms)
{
    struct { const char* text; uint16_t u; uint32_t ul; uint16_t hex; } cases[] = {
        {"3", 3, 3, 3},
        {"COM2", 2, 2, 2},
        {"-5", 5, 5, 5},
        {"", 0, 0, 0},
        {"none", 0, 0, 0},
        {"3F8", 3, 3, 0x3f8},
        {"F8", 8, 8, 8},
        {"0x2e8", 0, 0, 0x2e8},
        {"12 34", 12, 12, 0x12},
        {"70000", 65535, 70000, 0xffff},
        {"99999999999", 65535, 4294967295u, 0xffff},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(get_config_unsigned(k.text), k.u);
        EXPECT_EQ(get_config_ulong(k.text), k.ul);
        EXPECT_EQ(get_config_hex(k.text), k.hex);
    }
    // A null pointer counts as no number, the same as an empty string.
    EXPECT_EQ(get_config_unsigned(nullptr), 0);
}

// The first character after blanks decides: "  \ty" is yes, while "x1" is no although a 1 follows.
TEST(ConfigValues, YesNo)
{
    for (const char* yes : {"1", "T", "true", "Y", "yes", "G", "good", "  \ty"}) EXPECT_EQ(is_true(yes), 1) << yes;
    for (const char* no : {"0", "F", "no", "", "N", "x1", " -"}) EXPECT_EQ(is_true(no), 0) << no;
}

TEST(ConfigValues, TimesReadOneAfterAnother)
{
    const char* text = " 18:30 2.15,5 7;9x 4";
    // The cursor belongs to the caller and each call moves it past the time just read, so the same
    // p must go into the next call. The result is the number of parts found, with ':', '.', ','
    // and ';' all accepted between them.
    const char* p = text;
    int16_t t[3];
    EXPECT_EQ(get_next_time(&p, t), 2);
    EXPECT_EQ(t[0], 18);
    EXPECT_EQ(t[1], 30);
    // The array starts uninitialised, so this zero was written by the reader for the part that is
    // absent.
    EXPECT_EQ(t[2], 0);
    EXPECT_EQ(get_next_time(&p, t), 3);
    EXPECT_EQ(t[0], 2);
    EXPECT_EQ(t[1], 15);
    EXPECT_EQ(t[2], 5);
    EXPECT_EQ(get_next_time(&p, t), 2);   // "7;9", stopped by the "x"
    EXPECT_EQ(t[0], 7);
    EXPECT_EQ(t[1], 9);
    EXPECT_EQ(get_next_time(&p, t), 0);   // "x": no digits, the time reads 0:00
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 0);
}

// One configuration text and the member it should leave at a value.
struct line_case {
    std::string text;
    // A function rather than a pointer, because the members differ in type and some rows add
    // several flags together. It is called after the read and so sees the new value.
    std::function<long()> member;
    long expect;
};

TEST_F(Config, LinesAndKeywords)
{
    // Without a Node line the member stays -1, which is what the rows for a comment, a missing
    // value and the longer word "Nodes" expect.
    auto node = [] { return long{dk_kit.config_found.node}; };
    // A colour is the foreground, plus 8 for B, plus 16 times the background. "B W" is 8 + 7 = 15,
    // and "y bl" is 6 + 16 * 1 = 0x16.
    auto chat_user = [] { return long{dk_kit.stored.chat_colour2}; };
    auto chat_sysop = [] { return long{dk_kit.stored.chat_colour1}; };
    auto address = [] { return long{dk_kit.stored.com_address}; };
    // 14 is taken as it is, while 16 gives 4, the same value as with no line at all.
    auto fifo = [] { return long{dk_kit.stored.com_fifo_trigger}; };
    // The default depends on the port: SerialPort 1 gives 3 and SerialPort 2 gives 4. A PortIRQ of
    // 0 or 16 falls back to that default instead of being stored.
    auto irq = [] { return long{dk_kit.stored.com_irq}; };
    // Each row is a whole file. When a keyword is repeated the last usable line wins: Node 3 then
    // Node 5 leaves 5, but an unknown charset after UTF8 leaves UTF8. In the last row the
    // 256-character cut falls after 255 blanks and the "N", so the rest is "ode 8", which is no
    // keyword, and the node stays -1.
    const line_case cases[] = {
        {"node 3", node, 3},
        {"NODE 3", node, 3},
        {"Node COM3", node, 3},
        {"Node 3 ; this node", node, 3},
        {"  \t Node\t\t4  \t", node, 4},
        {"Node 3\r\nNode 5\r\n", node, 5},
        {"Nodes 3", node, -1},
        {"; Node 3", node, -1},
        {"Node", node, -1},
        {"Node ;3", node, -1},
        {"ChatUserColour BRIGHT WHITE", chat_user, 7},
        {"ChatUserColour B W", chat_user, 15},
        {"ChatUserColour y bl", chat_user, 0x16},
        {"ChatSysopColour BK", chat_sysop, 12},
        {"ChatSysopColour", chat_sysop, 12},
        {"PagePromptColour B C", [] { return long{dk_kit.listing.prompt_col}; }, 11},
        {"PopupMenuBorderColour R", [] { return long{dk_kit.stored.menu_border_col}; }, 4},
        {"FileListOfflineColour", [] { return long{dk_kit.stored.list_offline_col}; }, 12},
        {"PortAddress 2F8", address, 0x2f8},
        {"PortAddress F8", address, 8},
        {"FIFOTriggerSize 16", fifo, 4},
        {"FIFOTriggerSize 14", fifo, 14},
        {"", fifo, 4},
        {"PortIRQ 7", irq, 7},
        {"PortIRQ 16", irq, 4},
        {"SerialPort 1\nPortIRQ 0", irq, 3},
        {"SerialPort 2", irq, 4},
        {"ReceiveBuffer 0", [] { return long{dk_kit.stored.com_rx_buf}; }, 256},
        {"TransmitBuffer 4096", [] { return long{dk_kit.stored.com_tx_buf}; }, 4096},
        {"LockedBPS 115200", [] { return long{dk_kit.stored.locked_bps}; }, 115200},
        {"", [] { return long{dk_kit.stored.locked_bps}; }, 1},
        {"MaximumDoorTime 30", [] { return long{dk_kit.cfg.maxtime}; }, 30},
        {"LocalMode", [] { return long{dk_control.dk_force_local}; }, 1},
        {"Charset utf-8", [] { return long{dk_kit.cfg.charset}; }, DK_CHARSET_UTF8},
        {"CHARSET Auto", [] { return long{dk_kit.cfg.charset}; }, DK_CHARSET_AUTO},
        {"Charset UTF8\nCharset latin1", [] { return long{dk_kit.cfg.charset}; }, DK_CHARSET_UTF8},
        {"Charset", [] { return long{dk_kit.cfg.charset}; }, DK_CHARSET_CP437},
        {"localmode yes", [] { return long{dk_control.dk_force_local}; }, 1},
        {"NoFIFO\nNoFossil", [] { return long{dk_kit.stored.com_no_fifo + dk_kit.stored.no_fossil}; }, 2},
        {"DisableLogging\nSwappingDisable\nSwappingNoEMS",
         [] { return long{dk_kit.stored.logfile_disable + dk_kit.stored.swapping_disable + dk_kit.stored.swapping_noems}; }, 3},
        // A line over 256 characters goes on as a line of its own.
        {std::string(256, 'x') + "Node 9", node, 9},
        // ... but the rest of an overlong comment stays a comment.
        {";" + std::string(300, '-') + " Node 9", node, -1},
        {std::string(255, ' ') + "Node 8", node, -1},
    };
    for (const line_case& k : cases) {
        SCOPED_TRACE(k.text);
        // The rows with an empty text check defaults, so nothing may be left over from the row
        // before.
        fresh();
        // The read succeeds even when a keyword is unknown or its value refused; only a file that
        // cannot be read makes it fail.
        EXPECT_EQ(read(k.text), 0);
        EXPECT_EQ(k.member(), k.expect);
    }
}

TEST_F(Config, TextValues)
{
    // Blanks inside a value are kept, those around it and a trailing comment are dropped. The
    // personality is stored in capitals.
    read("BBSDir /bbs/node1   \nSysopName  Wyatt Earp  \nSystemName Tumble Town BBS ; the board\n"
         "LogFileName door.log\nSwappingDir /tmp\nPersonality WildCat\n");
    EXPECT_STREQ(dk_control.info_path, "/bbs/node1");
    EXPECT_STREQ(dk_kit.config_found.sysop_name, "Wyatt Earp");
    EXPECT_STREQ(dk_kit.config_found.system_name, "Tumble Town BBS");
    EXPECT_STREQ(dk_kit.stored.logfile_name, "door.log");
    EXPECT_STREQ(dk_kit.stored.swapping_path, "/tmp");
    EXPECT_STREQ(dk_kit.cfg.personality, "WILDCAT");
    // Deferred: the start's own values are there until the deferred settings are applied.
    EXPECT_STREQ(dk_kit.drop.sysop_name, "");

    fresh();
    // An unknown personality falls back to STANDARD. The 60-character name is cut to 39, while the
    // 100-character path has to survive whole.
    read("Personality Ringmaster\nBBSDir " + std::string(100, 'd') + "\nSysopName " + std::string(60, 's'));
    EXPECT_STREQ(dk_kit.cfg.personality, "STANDARD");
    EXPECT_EQ(strlen(dk_control.info_path), 100u);   // a path is never cut
    EXPECT_EQ(strlen(dk_kit.config_found.sysop_name), 39u);
}

TEST_F(Config, UnknownKeywordsGoToTheGame)
{
    // A repeated unknown keyword reaches the hook once for each line, in file order, and one
    // without a value comes with an empty string. Node is the reader's own and is not passed on.
    read("Insider Bob Smith\nNode 2\nInsider   Ann Lee ; first mate\nBogus\n");
    // Stops the test on a wrong count, since the lines below index the vector.
    ASSERT_EQ(extra_seen.size(), 3u);
    EXPECT_EQ(extra_seen[0], std::make_pair(std::string("Insider"), std::string("Bob Smith")));
    EXPECT_EQ(extra_seen[1], std::make_pair(std::string("Insider"), std::string("Ann Lee")));
    EXPECT_EQ(extra_seen[2], std::make_pair(std::string("Bogus"), std::string("")));
    EXPECT_EQ(dk_kit.config_found.node, 2);
}

TEST_F(Config, DeferredSettingsApplyAfterTheStart)
{
    // Times are minutes since midnight: 22:30 is 22 * 60 + 30 = 1350 and 2.15 is 135. With no line
    // for the weekday asked for, both ends become 1440.
    struct { const char* text; int weekday; int start, end; } cases[] = {
        // The end reads 0: the window runs from 18:00 across midnight.
        {"MondayPagingHours 18:00", MONDAY, 1080, 0},
        {"FridayPagingHours 22:30 2.15", FRIDAY, 1350, 135},
        {"SundayPagingHours 9:00 17:00", SUNDAY, 540, 1020},
        {"SaturdayPagingHours 0:00 24:00", SATURDAY, 0, 1440},
        {"TuesdayPagingHours 9:00 17:00", MONDAY, 1440, 1440},   // not today's line
        {"", WEDNESDAY, 1440, 1440},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        fresh();
        read(k.text, k.weekday);
        // 77 is in none of the expected results, so it shows that both ends are written even when
        // the file has no paging line for the day.
        dk_kit.stored.pagestartmin = dk_kit.stored.pageendmin = 77;   // what the start might leave
        dk_config_apply_deferred();
        EXPECT_EQ(dk_kit.stored.pagestartmin, k.start);
        EXPECT_EQ(dk_kit.stored.pageendmin, k.end);
    }

    // 200 is the fixture's value and marks a refused number: 0, 32768 and 70000 all leave it.
    // "ten" reads as 0, so it does not undo the 300 of the line before it.
    struct { const char* text; int inactivity; } idle[] = {
        {"InactivityTimeout 300", 300}, {"InactivityTimeout 0", 200}, {"InactivityTimeout 32768", 200},
        {"InactivityTimeout 70000", 200}, {"InactivityTimeout", 200},
        {"InactivityTimeout 300\nInactivityTimeout ten", 300},
    };
    for (const auto& k : idle) {
        SCOPED_TRACE(k.text);
        fresh();
        read(k.text);
        dk_config_apply_deferred();
        EXPECT_EQ(dk_control.dk_inactivity, k.inactivity);
    }

    fresh();
    // The names and the page length are put into the kit after the read and before the deferred
    // step, as the start would do. The file's values must then replace the default and the drop
    // file's name alike.
    read("SysopName Wyatt Earp\nSystemName Tumble Town\nPageDuration 30\n");
    strcpy(dk_kit.drop.sysop_name, "Sysop");       // the start's default
    strcpy(dk_kit.drop.system_name, "From Drop");  // the drop file's
    dk_kit.stored.page_len = 15;
    dk_config_apply_deferred();
    EXPECT_STREQ(dk_kit.drop.sysop_name, "Wyatt Earp");
    EXPECT_STREQ(dk_kit.drop.system_name, "Tumble Town");
    EXPECT_EQ(dk_kit.stored.page_len, 30);
}

TEST_F(Config, DoorDirChangesTheDirectoryAndKeepsTheOldOne)
{
    // The directory must exist before the deferred step, which is where the change happens; the
    // read alone leaves the working directory as it was.
    fs::create_directory(dir + "/doors");
    std::string dos = dir + "/doors/";
    for (char& c : dos)
        if (c == '/') c = '\\';
    read("DoorDir C:" + dos);   // a drive, "\" separators and a trailing "\"
    EXPECT_EQ(fs::current_path(), fs::path(cwd_before));
    dk_config_apply_deferred();
    EXPECT_EQ(fs::current_path(), fs::path(dir + "/doors"));
    // The directory left behind is kept here, so that it can still be found after the change.
    EXPECT_STREQ(dk_kit.start_dir, cwd_before.c_str());

    // With a directory that does not exist the process stays where it is, and start_dir stays
    // empty because nothing was left.
    fresh();
    read("DoorDir " + dir + "/missing");
    dk_config_apply_deferred();
    EXPECT_EQ(fs::current_path(), fs::path(cwd_before));
    EXPECT_STREQ(dk_kit.start_dir, "");
}

TEST_F(Config, FileIsFoundOrMissing)
{
    // The bare names and the DOS paths are looked up in the working directory, so the test has to
    // stand in the one holding the file.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    put("wql.cfg", "Node 6\n");
    struct { const char* name; int result; int node; } cases[] = {
        {"WQL.CFG", 0, 6},               // lower case on disk
        {"C:\\DOORS\\WQL.CFG", 0, 6},    // a DOS path: its own name here
        {"D:WQL.CFG", 0, 6},
        {"/nowhere/WQL.CFG", -1, -1},
        {"/tmp", -1, -1},                // a directory is no configuration file
        {"", -1, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Only the findings and the error are cleared. Calling fresh() here would leave this
        // directory and delete the file that all the rows share.
        dk_config_reset();
        dk_kit.out.error = 0;
        EXPECT_EQ(dk_config_read(k.name, MONDAY), k.result);
        EXPECT_EQ(dk_kit.config_found.node, k.node);
        // A file that cannot be read records error 4 besides the -1 result; a successful read
        // leaves the error at 0.
        EXPECT_EQ(dk_kit.out.error, k.result ? 4 : 0);
    }
}

TEST_F(Config, BinaryAndOverlongFilesDoNoHarm)
{
    std::string junk;
    // 7919 is odd, so every run of 256 bytes holds each byte value once, NUL, LF and ';' included.
    for (int i = 0; i < 20000; ++i) junk += static_cast<char>((i * 7919) % 256);
    // The newline before Node ends whatever line or comment the junk left open, so the keyword
    // must be recognised again. The 100000-character line after it must not disturb the node.
    read(junk + "\nNode 4\n" + std::string(100000, 'z') + "\n");
    EXPECT_EQ(dk_kit.config_found.node, 4);
}

// --- The custom drop file ---

TEST_F(Config, CustomFileWithFirstAndLastName)
{
    // Each CustomFileLine takes the next line of this file, in order. The first and last names are
    // joined with a blank and put in capitals and small letters, and 1:30 becomes 90 minutes.
    put("MYBBS.DRP", "jesse\r\nJAMES\r\n1:30\r\n");
    // The custom file is given without a path and is found through info_path, although its name on
    // disk is in the other case.
    snprintf(dk_control.info_path, sizeof dk_control.info_path, "%s", dir.c_str());
    read("CustomFileName mybbs.drp\nCustomFileLine UserFirstName\nCustomFileLine UserLastName\n"
         "CustomFileLine MinutesLeft\n");
    const dk_control_t& c = dk_control;
    EXPECT_EQ(dk_kit.config_found.custom_open, 1);
    EXPECT_STREQ(c.user_name, "Jesse James");
    EXPECT_EQ(c.user_timelimit, 90);
    EXPECT_EQ(dk_kit.drop.format, DK_DROP_CUSTOM);
    // The facts the file does not give start from the custom file's own defaults.
    EXPECT_STREQ(dk_kit.drop.user_location, "Unknown Location");
    EXPECT_EQ(dk_kit.drop.user_ansi, 1);
    EXPECT_EQ(dk_kit.drop.user_avatar, 0);
    EXPECT_EQ(dk_kit.drop.user_screen_length, 23);
    EXPECT_EQ(dk_kit.drop.user_security, 1);
    EXPECT_EQ(c.dk_page_pausing, 1);
    EXPECT_EQ(dk_kit.drop.user_screen_clearing, 1);

    // The exit never rewrites it.
    dk_control.user_timelimit = 3;
    // The time limit was just changed from 90 to 3, so a rewrite would show up as a difference in
    // the file's bytes.
    dk_dropfile_write();
    std::ifstream in(dir + "/MYBBS.DRP", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "jesse\r\nJAMES\r\n1:30\r\n");
}

TEST_F(Config, CustomFileLines)
{
    // Every time keyword ends up as whole minutes, held to at most 1440. HoursLeft uses only the
    // hours, so "1:45" is 60; SecondsLeft drops the odd seconds, so 3659 is 60 and "1:02:59" is
    // 62.
    auto minutes = [] { return long{dk_control.user_timelimit}; };
    // ComPort counts from one and is stored from zero, so COM2 is 1. FossilPort is stored as
    // written.
    auto port = [] { return long{dk_kit.stored.port}; };
    // The speed is held at 65535, so 115200 does not wrap round. A LocalMode line that says yes
    // sets it to 0.
    auto baud = [] { return long(dk_kit.drop.baud); };
    struct { const char* keyword; const char* line; std::function<long()> member; long expect;
    } cases[] = {
        {"HoursLeft", "2", minutes, 120},
        {"HoursLeft", "1:45", minutes, 60},
        {"MinutesLeft", "45", minutes, 45},
        {"MinutesLeft", "1:30", minutes, 90},
        {"SecondsLeft", "3659", minutes, 60},
        {"SecondsLeft", "10:30", minutes, 10},
        {"SecondsLeft", "1:02:59", minutes, 62},
        {"MinutesLeft", "99999", minutes, 1440},
        {"MinutesLeft", "", minutes, 0},
        {"ComPort", "COM2", port, 1},
        {"FossilPort", "2", port, 2},
        {"ModemBPS", "2400", baud, 2400},
        {"ModemBPS", "115200", baud, 65535},
        {"LocalMode", "yes", baud, 0},
        {"ANSI", "FALSE", [] { return long{dk_kit.drop.user_ansi}; }, 0},
        {"avatar", "Y", [] { return long{dk_kit.drop.user_avatar}; }, 1},
        {"RIP", "1", [] { return long{dk_kit.drop.user_rip}; }, 1},
        {"PagePausing", "no", [] { return long{dk_control.dk_page_pausing}; }, 0},
        {"ScreenClearing", "0", [] { return long{dk_kit.drop.user_screen_clearing}; }, 0},
        {"ScreenLength", "43", [] { return long{dk_kit.drop.user_screen_length}; }, 43},
        {"ScreenLength", "0", [] { return long{dk_kit.drop.user_screen_length}; }, 23},
        {"Security", "250", [] { return long{dk_kit.drop.user_security}; }, 250},
        {"Node", "7", [] { return long{dk_kit.config_found.node}; }, 7},
        {"Ignore", "Node 9", [] { return long{dk_kit.config_found.node}; }, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.keyword) + " " + k.line);
        fresh();
        put("CUSTOM.TXT", std::string(k.line) + "\n");
        // Starts from a speed other than 0, so that the 0 of the LocalMode row must come from the
        // file's line.
        dk_kit.drop.baud = 9600;
        read(std::string("CustomFileName ") + dir + "/CUSTOM.TXT\nCustomFileLine " + k.keyword + "\n");
        // Some rows expect a value that is there without any file, such as -1 for Ignore; they
        // would pass for nothing if the file had not been opened.
        ASSERT_EQ(dk_kit.config_found.custom_open, 1);
        EXPECT_EQ(k.member(), k.expect);
    }
}

TEST_F(Config, CustomFileNamesAndOrder)
{
    // An unknown line keyword still uses up a line, just as Ignore does. If it did not, "not a
    // keyword either" would become the user's name and each later fact would shift by one.
    put("CUSTOM.TXT", "skip me\nnot a keyword either\nbelle starr\nDEADWOOD\nwild bill\nhickok\nThe Gem Saloon\nsam\n"
                      + std::string(400, 'x') + "\n");
    read("CustomFileName " + dir + "/CUSTOM.TXT\nCustomFileLine Ignore\nCustomFileLine NoSuchLine\n"
         "CustomFileLine UserName\nCustomFileLine City\nCustomFileLine SysopFirstName\n"
         "CustomFileLine SysopLastName\nCustomFileLine SystemName\nCustomFileLine Alias\n"
         "CustomFileLine UserLastName\nCustomFileLine UserLastName\n");
    const dk_control_t& c = dk_control;
    EXPECT_STREQ(dk_kit.drop.user_location, "Deadwood");
    EXPECT_STREQ(dk_kit.drop.sysop_name, "Wild Bill Hickok");
    EXPECT_STREQ(dk_kit.drop.system_name, "The Gem Saloon");
    EXPECT_STREQ(dk_kit.drop.user_handle, "Sam");
    // The last name of 254 characters fills the name only to its 35; a line past the end of the
    // file changes nothing.
    EXPECT_EQ(std::string(c.user_name), std::string("Belle Starr X") + std::string(22, 'x'));

    // A second CustomFileName is ignored; so is one after LocalMode, and one that is not there.
    fresh();
    put("A.TXT", "first\n");
    put("B.TXT", "second\n");
    // The first file that opens is kept, so the name comes from A.TXT.
    read("CustomFileName " + dir + "/A.TXT\nCustomFileName " + dir + "/B.TXT\nCustomFileLine UserName\n");
    EXPECT_STREQ(dk_control.user_name, "First");

    fresh();
    put("A.TXT", "first\n");
    // The order matters: LocalMode stands before the file name, and the existing file is then not
    // opened at all.
    read("LocalMode\nCustomFileName " + dir + "/A.TXT\nCustomFileLine UserName\n");
    EXPECT_EQ(dk_kit.config_found.custom_open, 0);
    EXPECT_STREQ(dk_control.user_name, "");

    fresh();
    // A missing custom file leaves the drop format at none, and the line for the user's name has
    // nothing to read.
    read("CustomFileName NOSUCH.TXT\nCustomFileLine UserName\n");
    EXPECT_EQ(dk_kit.config_found.custom_open, 0);
    EXPECT_EQ(dk_kit.drop.format, DK_DROP_NONE);
}

TEST_F(Config, CustomFileIsSearchedLikeADropFile)
{
    // The file lies in a subdirectory that neither the working directory nor info_path points to,
    // so only the PCB variable can lead to it.
    fs::create_directory(dir + "/pcb");
    put("pcb/custom.txt", "annie oakley\n");
    setenv("PCB", (dir + "/pcb").c_str(), 1);
    read("CustomFileName CUSTOM.TXT\nCustomFileLine UserName\n");
    EXPECT_STREQ(dk_control.user_name, "Annie Oakley");
    unsetenv("PCB");

    // A path naming a file on the command line: its directory is searched.
    fresh();
    put("DOOR.SYS", "COM1:\n");
    put("custom.txt", "belle starr\n");
    // info_path names a file here; its last part has to be taken off before custom.txt can be
    // found beside it.
    snprintf(dk_control.info_path, sizeof dk_control.info_path, "%s/DOOR.SYS", dir.c_str());
    read("CustomFileName CUSTOM.TXT\nCustomFileLine UserName\n");
    EXPECT_STREQ(dk_control.user_name, "Belle Starr");
}

TEST_F(Config, KeywordNamesAreFilledOnlyWhereEmpty)
{
    // Clears the names again, so that the rename below is the only one set when the rest are
    // filled in.
    dk_kit_settings_reset();
    strcpy(dk_kit.cfg.text[0], "Knoten");   // a game may rename a keyword
    dk_config_fill_names();
    EXPECT_STREQ(dk_kit.cfg.text[0], "Knoten");
    // The slot number ties a name to what the reader does with it, so a name put in or taken out
    // of the middle of the table would shift these.
    EXPECT_STREQ(dk_kit.cfg.text[46], "FIFOTriggerSize");
    EXPECT_STREQ(dk_kit.cfg.lines[0], "Ignore");
    EXPECT_STREQ(dk_kit.cfg.lines[24], "RIP");
    // Set again after the second reset, for the same reason as in SetUp.
    dk_kit.started = 1;
    read("Node 3\nKnoten 4\n");
    EXPECT_EQ(dk_kit.config_found.node, 4);
}

}  // namespace

// The whole reader as the kit's start runs it, in a child process: the start's own defaults
// come first and the deferred settings win over them.
TEST(ConfigStart, DeferredSettingsWinOverTheStart)
{
    // This test does not use the fixture, so it makes and removes a directory of its own.
    char tmpl[] = "/tmp/tw-cfgstart-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    fs::create_directory(dir + "/door");
    std::ofstream(dir + "/WQL.CFG") << "LocalMode\nSysopName Wyatt Earp\nSystemName Dodge City\n"
                                       "InactivityTimeout 300\nPageDuration 20\nDoorDir " + dir + "/door\n";
    // The child process takes the start's changes with it: its working directory and the kit's
    // globals do not touch the parent. It leaves with _exit, which skips the parent's exit
    // handlers, and its code is 0 only if every comparison holds. In local mode the sysop and
    // system names also serve as the user's name and location, so those two are checked as well.
    EXPECT_EXIT(
        {
            dk_kit_settings_reset();
            dk_kit.started = 0;
            snprintf(dk_control.dk_config_filename, sizeof dk_control.dk_config_filename, "%s/WQL.CFG", dir.c_str());
            dk_control.dk_config_file = option_config;
            dk_ensure_started();
            char cwd[4096];
            bool ok = getcwd(cwd, sizeof cwd) && dir + "/door" == cwd &&
                      strcmp(dk_control.user_name, "Wyatt Earp") == 0 &&
                      strcmp(dk_kit.drop.user_location, "Dodge City") == 0 &&
                      strcmp(dk_kit.drop.sysop_name, "Wyatt Earp") == 0 &&
                      dk_control.dk_inactivity == 300 && dk_kit.stored.page_len == 20 &&
                      dk_kit.start_dir[0] != '\0';
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    fs::remove_all(dir);
}
