// The kit's start as a BBS would drive it: where the node comes from, local mode's caller, the
// maximum door time withholding minutes, and the status line of the local console.
#include <gtest/gtest.h>

#include "door/minidoor_run.h"
#include "door/screen.h"

namespace {

// The value of key=... in the door's FACTS line.
std::string fact(const std::string& out, const std::string& key)
{
    size_t line = out.find("FACTS ");
    if (line == std::string::npos)
        return "?";
    size_t end = out.find("\r\n", line);
    std::string facts = out.substr(line, end - line) + " ";
    size_t p = facts.find(" " + key + "=");
    if (p == std::string::npos)
        return "?";
    p += key.size() + 2;
    // Values may hold spaces (names): they run to the next " word=".
    size_t q = p;
    while (q < facts.size()) {
        size_t sp = facts.find(' ', q);
        if (sp == std::string::npos || sp + 1 >= facts.size())
            return facts.substr(p, facts.size() - 1 - p);
        size_t eq = facts.find('=', sp);
        size_t next_sp = facts.find(' ', sp + 1);
        if (eq != std::string::npos && (next_sp == std::string::npos || eq < next_sp))
            return facts.substr(p, sp - p);
        q = sp + 1;
    }
    return facts.substr(p);
}

struct node_case {
    const char* name;
    const char* task;       // TASK, nullptr for unset
    const char* cfg_node;   // "Node" line of the configuration, nullptr for none
    const char* arg_node;   // the command line's node, nullptr for none
    const char* drop_node;  // the node DOOR32.SYS names
    const char* expect;
};

class StartNode : public ::testing::TestWithParam<node_case> {};

TEST_P(StartNode, TaskThenConfigurationThenCommandLineThenDropFileThenOne)
{
    const node_case& c = GetParam();
    std::string dir = minidoor_dir(std::string("node-") + c.name);
    std::string drop = door32(0, 0, 115200, 30);
    drop = drop.substr(0, drop.rfind("1\r\n")) + c.drop_node + "\r\n";   // its last line
    minidoor_write(dir + "/DOOR32.SYS", drop);
    minidoor_write(dir + "/node.cfg", c.cfg_node ? std::string("Node ") + c.cfg_node + "\n" : "");
    minidoor_opts o;
    o.args = {dir, c.arg_node ? c.arg_node : "0", "node.cfg"};
    if (c.task)
        o.env = {{"TASK", c.task}};
    minidoor d;
    ASSERT_TRUE(minidoor_start(d, dir, o));
    ASSERT_TRUE(minidoor_expect(d, "FACTS")) << d.out;
    EXPECT_EQ(fact(d.out, "node"), c.expect);
    minidoor_send(d, "q");
    EXPECT_EQ(minidoor_wait(d), 10);
}

INSTANTIATE_TEST_SUITE_P(
    Door, StartNode,
    ::testing::Values(node_case{"task_wins", "7", "3", "5", "2", "7"},
                      node_case{"config_over_argument", nullptr, "3", "5", "2", "3"},
                      node_case{"argument_over_drop_file", nullptr, nullptr, "5", "2", "5"},
                      node_case{"drop_file_without_argument", nullptr, nullptr, "0", "2", "2"},
                      node_case{"task_over_drop_file", "7", nullptr, "0", "2", "7"},
                      node_case{"config_over_drop_file", nullptr, "3", "0", "2", "3"},
                      node_case{"zero_becomes_one", nullptr, nullptr, "0", "1", "1"},
                      node_case{"task_not_a_number", "abc", nullptr, "4", "2", "4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DoorStart, LocalModeCallerAndMaximumDoorTime)
{
    std::string dir = minidoor_dir("local");
    minidoor_write(dir + "/local.cfg",
                   "LocalMode\nSysopName Pat Sysop\nSystemName Dusty Gulch BBS\nMaximumDoorTime 20\n");
    minidoor_opts o;
    o.args = {dir, "1", "local.cfg"};
    minidoor d;
    ASSERT_TRUE(minidoor_start(d, dir, o));
    ASSERT_TRUE(minidoor_expect_screen(d, "line=none")) << d.out;
    std::string facts = minidoor_screen_line(d, "FACTS");
    // Local mode has 60 minutes; the maximum door time keeps 20 and withholds the other 40.
    EXPECT_EQ(fact(facts, "time"), "20");
    EXPECT_EQ(fact(facts, "held"), "40");
    EXPECT_EQ(fact(facts, "name"), "Pat Sysop");
    EXPECT_EQ(fact(facts, "loc"), "Dusty Gulch BBS");
    EXPECT_EQ(fact(facts, "line"), "none");
    minidoor_send(d, "q");
    EXPECT_EQ(minidoor_wait(d), 10);
}

// In local mode the terminal is the console: the caller's output in rows 1 to 23 and the status
// line in rows 24 and 25, drawn with the renderer. The sysop's Up arrow gives a minute more.
TEST(DoorStart, LocalConsoleShowsTheStatusLineAndTakesSysopKeys)
{
    std::string dir = minidoor_dir("console");
    minidoor_write(dir + "/local.cfg", "LocalMode\nSysopName Pat Sysop\n");
    minidoor_opts o;
    o.args = {dir, "2", "local.cfg"};
    minidoor d;
    ASSERT_TRUE(minidoor_start(d, dir, o));
    ASSERT_TRUE(minidoor_expect_screen(d, "READY")) << d.out;
    minidoor_send(d, "\x1b[A");
    minidoor_send(d, "t");
    ASSERT_TRUE(minidoor_expect_screen(d, "TIME 61")) << d.out;
    dk_screen s;
    dk_screen_reset(&s);
    dk_screen_feed(&s, d.out);
    EXPECT_NE(dk_screen_line(&s, 24).find("Pat Sysop"), std::string::npos) << dk_screen_line(&s, 24);
    EXPECT_NE(dk_screen_line(&s, 24).find("Node 2"), std::string::npos);
    EXPECT_NE(dk_screen_line(&s, 25).find("Time left   61 min"), std::string::npos)
        << dk_screen_line(&s, 25);
    minidoor_send(d, "\x1b" "d");   // Alt-D: back to the BBS
    EXPECT_EQ(minidoor_wait(d), 5);
    EXPECT_EQ(minidoor_hooks(d), 1);
}

TEST(DoorStart, SysopHangUpAndLockOut)
{
    for (const char* key : {"\x1bh", "\x1bl"}) {
        std::string dir = minidoor_dir(std::string("hangup-") + key[1]);
        minidoor_write(dir + "/local.cfg", "LocalMode\n");
        minidoor_opts o;
        o.args = {dir, "1", "local.cfg"};
        minidoor d;
        ASSERT_TRUE(minidoor_start(d, dir, o));
        ASSERT_TRUE(minidoor_expect_screen(d, "READY")) << d.out;
        minidoor_send(d, key);
        EXPECT_EQ(minidoor_wait(d), 2) << key + 1;
        EXPECT_NE(d.out.find("Terminating Call"), std::string::npos);
        EXPECT_EQ(minidoor_hooks(d), 1);
    }
}

}  // namespace

namespace {

long long cpu_ms(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = 0;
    f >> ns;
    return ns / 1000000;
}

// The sysop's terminal closing in local mode is the caller leaving.
TEST(DoorStart, LocalTerminalHangUpIsCarrierLoss)
{
    std::string dir = minidoor_dir("local-hangup");
    minidoor_write(dir + "/local.cfg", "LocalMode\n");
    minidoor_opts o;
    o.args = {dir, "1", "local.cfg"};
    minidoor d;
    ASSERT_TRUE(minidoor_start(d, dir, o));
    ASSERT_TRUE(minidoor_expect_screen(d, "READY")) << d.out;
    minidoor_hang_up(d);
    EXPECT_EQ(minidoor_wait(d), 1);
    EXPECT_EQ(minidoor_hooks(d), 1);
}

// A local keyboard that is a pipe at its end is left alone: the door neither spins on it nor
// takes it for a caller, and the visit ends by its own limits.
TEST(DoorStart, LocalKeyboardAtEndOfFileIsNotASpin)
{
    std::string dir = minidoor_dir("local-eof");
    minidoor_write(dir + "/local.cfg", "LocalMode\n");
    minidoor_opts o;
    o.args = {dir, "1", "local.cfg"};
    o.pipes = true;
    o.env = {{"MINIDOOR_INACTIVITY", "2"}};
    minidoor d;
    ASSERT_TRUE(minidoor_start(d, dir, o));
    close(d.master);
    d.master = -1;
    usleep(1000000);
    EXPECT_LT(cpu_ms(d.pid), 100);
    EXPECT_EQ(minidoor_wait(d), 4);
}

}  // namespace
