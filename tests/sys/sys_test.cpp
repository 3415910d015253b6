// The system layer's rules, each shown on real files in a scratch directory: the one DOS-name
// rule and its companion lookup, the configuration line rules, exclusive creation, appends, the
// atomic replace keeping a file's mode, opens that refuse links and FIFOs or leave the access time
// alone, and bounded lock waits.
#include <gtest/gtest.h>

#include "sys/sys.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct scratch {
    std::string dir;
    scratch()
    {
        char tmpl[] = "/tmp/tw-sys-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~scratch() { fs::remove_all(dir); }
    std::string touch(const std::string& name, const std::string& text = "") const
    {
        const std::string p = dir + "/" + name;
        std::ofstream(p) << text;
        return p;
    }
};

TEST(SysNames, ExactNameFirstElseSmallestMatchInByteOrder)
{
    scratch s;
    s.touch("Players.DBF");
    s.touch("PLAYERS.dbf");
    s.touch("players.dbf");
    struct name_case {
        const char* asked;
        const char* found;   // "" for none
    };
    const name_case cases[] = {
        {"players.dbf", "players.dbf"},    // as spelled
        {"PLAYERS.DBF", "PLAYERS.dbf"},    // smallest of three in byte order
        {"plaYers.dbf", "PLAYERS.dbf"},
        {"scores.dbf", ""},
        {"", ""},
        {"x/players.dbf", ""},              // one part only
    };
    for (const name_case& c : cases) {
        const std::string got = sys_find_dos_name(s.dir, c.asked);
        EXPECT_EQ(got, *c.found ? s.dir + "/" + c.found : "") << c.asked;
    }
    EXPECT_EQ(sys_find_dos_path(s.dir + "/PLAYERS.DBF"), s.dir + "/PLAYERS.dbf");
}

TEST(SysNames, AnIndexGoesWithItsOwnTableNeverAnother)
{
    scratch s;
    const std::string big = s.touch("PHRASE.DBF");
    const std::string small = s.touch("Phrase.dbf");
    s.touch("PHRASE.CDX");
    s.touch("Phrase.cdx");
    EXPECT_EQ(sys_find_companion(big, ".cdx"), s.dir + "/PHRASE.CDX");
    EXPECT_EQ(sys_find_companion(small, ".cdx"), s.dir + "/Phrase.cdx");
    // The one table of its name takes an index whose stem differs in case; two tables never do.
    const std::string lone = s.touch("players.DBF");
    s.touch("PLAYERS.CDX");
    EXPECT_EQ(sys_find_companion(lone, ".cdx"), s.dir + "/PLAYERS.CDX");
    fs::remove(s.dir + "/Phrase.cdx");
    EXPECT_EQ(sys_find_companion(small, ".cdx"), "");
}

TEST(SysConfig, LinesSplitAsEveryReaderSplitsThem)
{
    const std::string long_value(300, 'x');
    const std::string text = "Node 3\r\n"
                             "  LeagueInbound  /var/in  \t\n"
                             "; a comment\n"
                             "Charset UTF8 ; and a note\n"
                             "Flag\n"
                             "\n"
                             "Key " + long_value + "\n"
                             "Last DIR\x1a";
    std::vector<sys_config_line> got;
    sys_each_config_line(text, [&](const sys_config_line& l) { got.push_back(l); });
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0].keyword, "Node");
    EXPECT_EQ(got[0].value, "3");
    EXPECT_EQ(got[1].value, "/var/in");
    EXPECT_EQ(got[2].keyword, "Charset");
    EXPECT_EQ(got[2].value, "UTF8");
    EXPECT_EQ(got[3].keyword, "Flag");
    EXPECT_EQ(got[3].value, "");
    // 256 characters make a line; the rest of the physical line is a line of its own.
    EXPECT_EQ(got[4].value.size(), 256u - 4u);
    EXPECT_EQ(got[5].keyword, std::string(300 - 252, 'x'));
    EXPECT_EQ(got[5].line, got[4].line);
    EXPECT_EQ(got[6].keyword, "Last");
    EXPECT_EQ(got[6].value, "DIR");   // the DOS end-of-file byte is no part of the value
    EXPECT_EQ(got[6].line, 8);
}

TEST(SysFiles, CreationIsExclusiveAndOpensRefuseLinksAndFifos)
{
    scratch s;
    const std::string target = s.touch("target", "secret");
    const std::string link = s.dir + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(sys_create_exclusive(link, 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(sys_create_exclusive(target, 0600), -1);

    EXPECT_EQ(sys_open(link, SYS_NOFOLLOW), -1);
    EXPECT_EQ(errno, ELOOP);
    const std::string fifo = s.dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(sys_open(fifo, SYS_REGULAR), -1);   // at once, no writer needed
    EXPECT_EQ(errno, SYS_ENOTREG);
    EXPECT_EQ(sys_error_text(SYS_ENOTREG), "not a regular file");
    std::string text;
    EXPECT_FALSE(sys_read_file(fifo, 1024, &text));
    EXPECT_TRUE(sys_read_file(link, 1024, &text));
    EXPECT_EQ(text, "secret");
    EXPECT_FALSE(sys_read_file(link, 3, &text));
    EXPECT_EQ(errno, EFBIG);

    const int dfd = sys_open_dir(s.dir, true);
    ASSERT_GE(dfd, 0);
    EXPECT_EQ(sys_open_in(dfd, "link", SYS_NOFOLLOW | SYS_REGULAR), -1);
    EXPECT_EQ(sys_create_in(dfd, "../escape", 0600), -1);
    const int fd = sys_create_in(dfd, "new", 0640);
    EXPECT_GE(fd, 0);
    close(fd);
    close(dfd);
    EXPECT_EQ(sys_open_dir(link, true), -1);
}

// Two writers that each opened the log add their lines after each other's, never over them; a
// log that is there keeps its mode, a new one takes the model's; links and FIFOs are refused.
TEST(SysFiles, AppendsLandAtTheEndAndNewFilesTakeTheModel)
{
    scratch s;
    const std::string log = s.dir + "/league.log";
    const sys_owner model{true, uint32_t(geteuid()), uint32_t(getegid()), 0640};
    const int a = sys_open_append(log, model, 0600);
    const int b = sys_open_append(log, sys_owner{}, 0600);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const std::pair<int, const char*> writes[] = {{a, "one\n"}, {b, "two\n"}, {a, "three\n"}};
    for (const auto& [fd, line] : writes)
        ASSERT_TRUE(sys_write_all(fd, line, std::strlen(line)));
    close(a);
    close(b);
    std::string text;
    ASSERT_TRUE(sys_read_file(log, 100, &text));
    EXPECT_EQ(text, "one\ntwo\nthree\n");

    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);   // the model's, not new_mode's
    ASSERT_EQ(chmod(log.c_str(), 0660), 0);
    const int c = sys_open_append(log, model, 0600);
    ASSERT_GE(c, 0);
    close(c);
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);   // a file that is there keeps its own

    const int dfd = sys_open_dir(s.dir, true);
    ASSERT_GE(dfd, 0);
    const int d = sys_open_append_in(dfd, "flow", sys_owner{}, 0600);
    ASSERT_GE(d, 0);
    close(d);
    ASSERT_EQ(stat((s.dir + "/flow").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);       // no model: new_mode, nobody else's to read

    const std::string target = s.touch("target", "kept");
    ASSERT_EQ(symlink(target.c_str(), (s.dir + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((s.dir + "/fifo").c_str(), 0600), 0);
    struct refusal {
        const char* name;
        int err;
    };
    const refusal refusals[] = {{"link", ELOOP}, {"fifo", SYS_ENOTREG}, {"../flow", EINVAL}};
    for (const refusal& r : refusals) {
        EXPECT_EQ(sys_open_append_in(dfd, r.name, model, 0600), -1) << r.name;
        EXPECT_EQ(errno, r.err) << r.name;
    }
    EXPECT_EQ(sys_open_append(s.dir + "/link", model, 0600), -1);
    EXPECT_EQ(errno, ELOOP);
    ASSERT_TRUE(sys_read_file(target, 100, &text));
    EXPECT_EQ(text, "kept");
    // Into a directory that is not there: refused, with the reason.
    EXPECT_EQ(sys_open_append(s.dir + "/none/league.log", model, 0600), -1);
    EXPECT_EQ(errno, ENOENT);
    close(dfd);
}

// A file moved between two open folders never lands on one already there; a removal counts a
// file already gone as removed, and neither takes a path for a name.
TEST(SysFiles, MovesNeverReplaceAndRemovalsInAFolder)
{
    scratch s;
    ASSERT_EQ(mkdir((s.dir + "/bad").c_str(), 0700), 0);
    s.touch("a.twl", "first");
    s.touch("bad/a.twl", "set aside before");
    const int from = sys_open_dir(s.dir, true);
    const int to = sys_open_dir(s.dir + "/bad", true);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    EXPECT_FALSE(sys_move_in(from, "a.twl", to, "a.twl"));
    EXPECT_EQ(errno, EEXIST);
    std::string text;
    ASSERT_TRUE(sys_read_file(s.dir + "/bad/a.twl", 100, &text));
    EXPECT_EQ(text, "set aside before");
    EXPECT_TRUE(sys_move_in(from, "a.twl", to, "a.twl.1"));
    ASSERT_TRUE(sys_read_file(s.dir + "/bad/a.twl.1", 100, &text));
    EXPECT_EQ(text, "first");
    EXPECT_FALSE(sys_exists(s.dir + "/a.twl"));

    EXPECT_TRUE(sys_remove_in(to, "a.twl"));
    EXPECT_FALSE(sys_exists(s.dir + "/bad/a.twl"));
    EXPECT_TRUE(sys_remove_in(to, "a.twl"));   // already gone
    EXPECT_FALSE(sys_remove_in(from, "bad"));  // a folder is no file
    struct bad_name {
        const char* name;
        const char* to_name;
    };
    const bad_name bad_names[] = {{"", "x"}, {"bad/a.twl.1", "x"}, {"a.twl.1", "../x"}, {"x", ""}};
    for (const bad_name& b : bad_names) {
        EXPECT_FALSE(sys_move_in(to, b.name, from, b.to_name)) << b.name << " " << b.to_name;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_FALSE(sys_remove_in(from, "bad/a.twl.1"));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(sys_exists(s.dir + "/bad/a.twl.1"));
    close(from);
    close(to);
}

// A file read after it was changed has its access time raised even under relatime; the
// reads through an open that asks not to leave it where it was, whatever else the open asks.
TEST(SysFiles, ReadsLeaveTheAccessTimeAloneOnlyWhereAsked)
{
    scratch s;
    const std::string f = s.touch("t.dbf", "records");
    struct case_ {
        unsigned flags;
        bool kept;
    };
    for (const case_& c : {case_{SYS_READ, false}, case_{SYS_NOATIME, true},
                           case_{SYS_NOATIME | SYS_REGULAR, true},
                           case_{SYS_NOATIME | SYS_REGULAR | SYS_WRITE, true}}) {
        const struct timespec old[2] = {{1000, 0}, {0, UTIME_NOW}};
        ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), old, 0), 0);
        const int fd = sys_open(f, c.flags);
        ASSERT_GE(fd, 0) << c.flags;
        char buf[4];
        ASSERT_TRUE(sys_read_at(fd, buf, 4, 0));
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.flags;
        close(fd);
        struct stat st;
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_atime == 1000, c.kept) << c.flags;
    }
}

// Another account's file, which the system will not let us read without raising its access
// time, still opens (blocking, as asked) rather than failing the table's open.
TEST(SysFiles, AnotherAccountsFileOpensWithoutNoatime)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take another account";
    scratch s;
    const std::string f = s.touch("t.dbf", "records");
    ASSERT_EQ(chmod(s.dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(f.c_str(), 0644), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int fd = sys_open(f, SYS_NOATIME | SYS_REGULAR);
        if (fd < 0)
            _exit(3);
        const int fl = fcntl(fd, F_GETFL);
        _exit((fl & O_NOATIME) || (fl & O_NONBLOCK) ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SysFiles, ReplaceKeepsTheModeAndLeavesNoTemporary)
{
    scratch s;
    const std::string page = s.touch("page.html", "old");
    ASSERT_EQ(chmod(page.c_str(), 0640), 0);
    ASSERT_TRUE(sys_replace_file(page, "new text", 0666));
    std::string text;
    ASSERT_TRUE(sys_read_file(page, 100, &text));
    EXPECT_EQ(text, "new text");
    struct stat st;
    ASSERT_EQ(stat(page.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::vector<std::string> names;
    ASSERT_TRUE(sys_list_dir(s.dir, &names));
    EXPECT_EQ(names, std::vector<std::string>{"page.html"});
    // Into a directory that is not there: refused, with the reason.
    EXPECT_FALSE(sys_replace_file(s.dir + "/none/page.html", "x", 0644));
    EXPECT_EQ(errno, ENOENT);
}

TEST(SysLocks, AWaitEndsAtItsBoundAndNamesTheHolder)
{
    scratch s;
    const std::string f = s.touch("t.dbf", "x");
    const int a = sys_open(f, SYS_WRITE);
    const int b = sys_open(f, SYS_WRITE);   // another open: OFD locks conflict across opens
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(sys_lock_range(a, SYS_LOCK_WRITE, 100, 1, 0));
    sys_lock_holder h;
    EXPECT_FALSE(sys_lock_range(b, SYS_LOCK_READ, 100, 1, 30, &h));
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_TRUE(h.known);
    EXPECT_TRUE(h.write);
    EXPECT_EQ(h.start, 100u);
    EXPECT_EQ(h.pid, -1);   // an OFD lock has no process
    EXPECT_TRUE(sys_lock_range(b, SYS_LOCK_READ, 101, 1, 0));
    EXPECT_EQ(sys_lock_test(b, SYS_LOCK_WRITE, 0, 0, &h), 1);
    ASSERT_TRUE(sys_lock_range(a, SYS_UNLOCK, 100, 1, 0));
    EXPECT_TRUE(sys_lock_range(b, SYS_LOCK_WRITE, 100, 1, 0));
    // Closing another descriptor of the file keeps this open's locks.
    const int c = sys_open(f, SYS_READ);
    close(c);
    EXPECT_EQ(sys_lock_test(a, SYS_LOCK_READ, 100, 1, &h), 1);
    close(a);
    close(b);
}

TEST(SysIo, ShortReadsAreTold)
{
    scratch s;
    const std::string f = s.touch("f", "abc");
    const int fd = sys_open(f, SYS_WRITE);
    char buf[8];
    EXPECT_TRUE(sys_read_at(fd, buf, 3, 0));
    EXPECT_FALSE(sys_read_at(fd, buf, 4, 0));
    EXPECT_EQ(errno, SYS_ESHORT);
    EXPECT_TRUE(sys_write_at(fd, "defg", 4, 3));
    EXPECT_EQ(sys_file_size(fd), 7);
    close(fd);
}

}  // namespace
