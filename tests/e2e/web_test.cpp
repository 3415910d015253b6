// The standings on the web from a real game directory: the table tool's web command and the
// maintenance run write standings.html and hiscores.html (order, deleted players, hostile names,
// WebDir and NoWebPages, a failure that leaves the run alone), and a headless browser renders them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/play_common.h"
#include "support/gamefix.h"
#include "support/pty_door.h"

namespace fs = std::filesystem;

namespace {

struct run_result {
    int status = -1;       // exit status, 128 + signal, or -1 when it had to be killed
    std::string out;       // standard output
    std::string err;       // standard error
};

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs argv with no terminal in a session of its own (the browser starts helpers; a timeout
// kills them all). Standard error goes through a file so that a chatty program cannot block.
run_result run(std::vector<std::string> argv, const fs::path& scratch, int timeout_ms = 90000)
{
    run_result r;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return r;
    const fs::path err_file = scratch / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int null = open("/dev/null", O_RDONLY);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err, 2);
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool open_pipe = true;
    while (open_pipe) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(-pid, SIGKILL);
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0)
            r.out.append(buf, static_cast<size_t>(n));
        else
            open_pipe = false;
    }
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!open_pipe)
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // Helpers left behind in the session (the browser's) go with it.
    kill(-pid, SIGKILL);
    r.err = slurp(err_file);
    return r;
}

// CHROMIUM from the environment, else chromium on PATH; empty when there is none.
std::string find_chromium()
{
    if (const char* env = std::getenv("CHROMIUM"); env != nullptr && *env != '\0')
        return env;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        for (const char* name : {"chromium", "chromium-browser"}) {
            const fs::path p = fs::path(dir.empty() ? "." : dir) / name;
            if (access(p.c_str(), X_OK) == 0)
                return p.string();
        }
    }
    return "";
}

// The browser on a private profile, nothing fetched or synced, at the given size.
std::vector<std::string> chromium_args(const std::string& chromium, const fs::path& profile)
{
    std::vector<std::string> a = {chromium,
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile.string(),
                                  "--window-size=1024,768"};
    // The browser's sandbox refuses to start as root; anyone else keeps it.
    if (geteuid() == 0)
        a.push_back("--no-sandbox");
    return a;
}

unsigned be32(const std::string& s, size_t at)
{
    return (static_cast<unsigned char>(s[at]) << 24) | (static_cast<unsigned char>(s[at + 1]) << 16) |
           (static_cast<unsigned char>(s[at + 2]) << 8) | static_cast<unsigned char>(s[at + 3]);
}

game_player player(const std::string& alias, long score, int month, int day, bool deleted = false)
{
    game_player p;
    p.name = "Rider " + std::to_string(score);
    p.alias = alias;
    p.score = score;
    p.month = month;
    p.day = day;
    p.deleted = deleted;
    return p;
}

game_hiscorer leader(const std::string& alias, long score, int year, int month, int day)
{
    game_hiscorer h;
    h.alias = alias;
    h.score = score;
    h.year = year;
    h.month = month;
    h.day = day;
    return h;
}

// Positions of each text in the page, which must all be there and in this order.
void expect_in_order(const std::string& page, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const std::string& t : texts) {
        const size_t found = page.find(t, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << t << "\n" << page;
        at = found + t.size();
    }
}

const char* const kAnyDay = "2026-06-10 04:30:00";   // a Wednesday: "maint M" does not reset

struct web : game_dir_test {
    fs::path scratch;

    void SetUp() override
    {
        game_dir_test::SetUp();
        if (HasFatalFailure())
            return;
        char tmpl[] = "/tmp/tw-web-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        scratch = tmpl;
        ASSERT_TRUE(gamefix_set_maint_date(dir, {2026, 5, 1}));
        // The top scorer was deleted in the editor and is not packed yet: never on a page.
        ASSERT_TRUE(gamefix_add_players(
            dir, {player("Tom&\"J\"'s", 150, 6, 3), player("<script>", 300, 6, 1),
                  player("Ghost", 999, 6, 2, true), player("`b r`Rd@\x0fX", 200, 12, 31),
                  player("Caf\x82\xb0\x01", 100, 6, 4), player("Zed", 5, 1, 9)}));
        ASSERT_TRUE(gamefix_add_hiscorers(dir, {leader("Old<b>", 500, 2025, 1, 2),
                                                leader("Dusty", 700, 2025, 3, 1),
                                                leader("A&B", 100, 2024, 12, 1)}));
    }
    void TearDown() override
    {
        pty_stop(&d);
        gamefix_remove(dir);
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }
    void append_config(const std::string& line)
    {
        std::ofstream cfg(fs::path(dir) / "WQL.CFG", std::ios::app | std::ios::binary);
        cfg << "\r\n" << line << "\r\n";
    }
    // The maintenance run under a pty; its exit status.
    int maint(const std::string& word, const std::string& when)
    {
        std::string why;
        if (!pty_start(&d, gamefix_door(dir, {"maint", word}, when), &why)) {
            ADD_FAILURE() << why;
            return -1;
        }
        for (int tries = 0; tries < 8; ++tries) {
            const int status = pty_wait_exit(&d, 1500);
            if (status != -1)
                return status;
            pty_send(&d, " ");
        }
        return -1;
    }
};

// The standings as written before any pack: highest score first, the deleted player passed
// over, every name as callers see it in the door and safe as HTML.
void expect_standings(const std::string& page)
{
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    EXPECT_EQ(page.find("Ghost"), std::string::npos) << page;
    expect_in_order(page, {
        "<td class=\"name\">&lt;script&gt;</td><td class=\"num\">300</td>"
        "<td><time datetime=\"2026-06-01\">6/1/2026</time></td>",
        "<td class=\"name\">RdX</td><td class=\"num\">200</td>",
        "<td class=\"name\">Tom&amp;&quot;J&quot;&#39;s</td><td class=\"num\">150</td>",
        "<td class=\"name\">Caf\xc3\xa9\xe2\x96\x91\xe2\x98\xba</td><td class=\"num\">100</td>",
        "<td class=\"name\">Zed</td><td class=\"num\">5</td>",
    });
}

void expect_hiscores(const std::string& page, const std::vector<std::string>& leaders)
{
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
    expect_in_order(page, leaders);
}

const std::vector<std::string> kLeaders = {
    "<td class=\"name\">Dusty</td><td class=\"num\">700</td>"
    "<td><time datetime=\"2025-03-01\">3/1/2025</time></td>",
    "<td class=\"name\">Old&lt;b&gt;</td><td class=\"num\">500</td>",
    "<td class=\"name\">A&amp;B</td><td class=\"num\">100</td>",
};

}  // namespace

TEST_F(web, ToolWritesBothPagesAndABrowserShowsThem)
{
    const fs::path out = scratch / "www";
    fs::create_directory(out);
    const run_result r = run({TW_TOOL_BIN, "web", dir, out.string()}, scratch);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(fs::path(dir) / "standings.html")) << "OUTDIR was given";
    const std::string standings = slurp(out / "standings.html");
    const std::string hiscores = slurp(out / "hiscores.html");
    expect_standings(standings);
    expect_hiscores(hiscores, kLeaders);
    EXPECT_EQ(gamefix_players(dir).size(), 6u) << "the tool only reads";

    const std::string chromium = find_chromium();
    ASSERT_FALSE(chromium.empty())
        << "chromium is needed to render the pages: install the Debian package chromium, or "
           "name the browser in CHROMIUM";

    // A blank page at the same size is the floor a page with text must clear.
    std::ofstream(out / "blank.html") << "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                         "<title>blank</title></head><body></body></html>\n";
    std::vector<size_t> sizes;
    for (const char* page : {"blank.html", "standings.html", "hiscores.html"}) {
        const fs::path shot = scratch / (std::string(page) + ".png");
        std::vector<std::string> a =
            chromium_args(chromium, scratch / ("profile-shot-" + std::string(page)));
        a.push_back("--screenshot=" + shot.string());
        a.push_back("file://" + (out / page).string());
        const run_result s = run(a, scratch);
        ASSERT_EQ(s.status, 0) << page << ": " << s.err;
        const std::string png = slurp(shot);
        ASSERT_GT(png.size(), 24u) << page;
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << page;
        EXPECT_EQ(png.substr(12, 4), "IHDR") << page;
        EXPECT_EQ(be32(png, 16), 1024u) << page;
        EXPECT_EQ(be32(png, 20), 768u) << page;
        sizes.push_back(png.size());
    }
    EXPECT_GT(sizes[1], sizes[0] + 2000) << "the standings rendered as good as blank";
    EXPECT_GT(sizes[2], sizes[0] + 2000) << "the high scorers rendered as good as blank";

    // The document as the browser parsed it: the names are text, no element came from them.
    for (const char* page : {"standings.html", "hiscores.html"}) {
        std::vector<std::string> a =
            chromium_args(chromium, scratch / ("profile-dom-" + std::string(page)));
        a.push_back("--dump-dom");
        a.push_back("file://" + (out / page).string());
        const run_result s = run(a, scratch);
        ASSERT_EQ(s.status, 0) << page << ": " << s.err;
        EXPECT_EQ(s.out.find("<script"), std::string::npos) << s.out;
        EXPECT_EQ(s.out.find("<b>"), std::string::npos) << s.out;
        EXPECT_EQ(s.out.find("&amp;lt;"), std::string::npos) << "escaped twice: " << s.out;
        if (std::string(page) == "standings.html")
            expect_in_order(s.out, {"<h1>Tumbleweed Trail Scores</h1>", ">&lt;script&gt;</td>",
                                    ">RdX</td>", ">Tom&amp;\"J\"'s</td>",
                                    ">Caf\xc3\xa9\xe2\x96\x91\xe2\x98\xba</td>", ">Zed</td>"});
        else
            expect_in_order(s.out, {"<h1>High Scorers at Resets</h1>", ">Dusty</td>",
                                    ">Old&lt;b&gt;</td>", ">A&amp;B</td>"});
    }
}

TEST_F(web, ToolCommandLine)
{
    struct tool_case {
        std::vector<std::string> args;
        int status;
        std::string says;       // in its output or its error
    };
    const fs::path missing = scratch / "missing";
    const std::vector<tool_case> cases = {
        {{"web", "--help"}, 0, "usage: tumbleweed-tables web DIR [OUTDIR]"},
        {{"web"}, 1, "usage: tumbleweed-tables web DIR [OUTDIR]"},
        {{"web", dir, scratch.string(), "extra"}, 1, "usage:"},
        {{"web", missing.string()}, 1, "standings.html: reading " + missing.string() + "/players"},
        {{"web", dir, missing.string()}, 1, "cannot create a file in " + missing.string()},
        {{"web", dir}, 0, "wrote " + dir + "/standings.html and " + dir + "/hiscores.html"},
    };
    for (const tool_case& c : cases) {
        std::vector<std::string> argv = {TW_TOOL_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const run_result r = run(argv, scratch);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos)
            << c.args.back() << ": " << r.out << r.err;
    }
    EXPECT_TRUE(fs::exists(fs::path(dir) / "hiscores.html")) << "no OUTDIR: into DIR";
}

// The pages show the tables as the run left them: after a reset's leader and zeroed scores, and
// after the pack.
TEST_F(web, MaintenanceRunWritesThePagesAfterItsWork)
{
    ASSERT_EQ(maint("M", "2026-06-01 04:30:00"), 10) << pty_dump(&d);
    const std::string standings = slurp(fs::path(dir) / "standings.html");
    const std::string hiscores = slurp(fs::path(dir) / "hiscores.html");
    EXPECT_EQ(standings.find("Ghost"), std::string::npos);
    EXPECT_EQ(standings.find("<script"), std::string::npos);
    EXPECT_NE(standings.find("&lt;script&gt;</td><td class=\"num\">0</td>"), std::string::npos)
        << standings;
    EXPECT_EQ(standings.find("<td class=\"num\">300</td>"), std::string::npos) << standings;
    expect_hiscores(hiscores, {kLeaders[0], kLeaders[1],
                               "<td class=\"name\">&lt;script&gt;</td><td class=\"num\">300</td>"
                               "<td><time datetime=\"2026-06-01\">6/1/2026</time></td>",
                               kLeaders[2]});
    EXPECT_TRUE(gamefix_check(dir).empty());
}

struct config_case {
    const char* name;          // the case's test name
    const char* line;          // added to WQL.CFG; "" for none
    const char* pages_in;      // under the game directory; nullptr: nowhere
    bool failure_told;
};

struct web_config : web, ::testing::WithParamInterface<config_case> {};

TEST_P(web_config, PagesGoWhereTheConfigurationSays)
{
    const config_case& c = GetParam();
    fs::create_directory(fs::path(dir) / "www");
    if (*c.line)
        append_config(c.line);
    // Pages that cannot be written fail the run, after its own work is done.
    ASSERT_EQ(maint("X", kAnyDay), c.failure_told ? 74 : 10) << pty_dump(&d);

    for (const char* where : {".", "www"}) {
        const bool expected = c.pages_in != nullptr && std::string(c.pages_in) == where;
        EXPECT_EQ(fs::exists(fs::path(dir) / where / "standings.html"), expected) << where;
        EXPECT_EQ(fs::exists(fs::path(dir) / where / "hiscores.html"), expected) << where;
    }
    if (c.pages_in != nullptr)
        expect_in_order(slurp(fs::path(dir) / c.pages_in / "standings.html"),
                        {"&lt;script&gt;", "RdX", "Tom&amp;", "Zed"});
    EXPECT_EQ(d.raw.find("Web pages not written") != std::string::npos, c.failure_told) << d.raw;
    if (c.failure_told) {
        EXPECT_NE(d.raw.find("standings.html: cannot create a file in nowhere"), std::string::npos)
            << d.raw;
    }
    EXPECT_EQ(d.raw.find("Maintenance complete.") != std::string::npos, !c.failure_told) << d.raw;
    if (c.failure_told) {
        EXPECT_TRUE(pty_screen_has(&d, "Maintenance failed (status 74): web pages: standings.html"))
            << pty_dump(&d);
    }
    EXPECT_EQ(gamefix_players(dir).size(), 5u) << "the deleted player is packed away";
}

INSTANTIATE_TEST_SUITE_P(Keywords, web_config, ::testing::Values(
    config_case{"no_keyword", "", ".", false},
    config_case{"webdir", "WebDir   www", "www", false},
    config_case{"webdir_lower_case_with_comment", "webdir www ; a comment", "www", false},
    config_case{"nowebpages", "NoWebPages", nullptr, false},
    config_case{"webdir_missing", "WebDir nowhere", nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });
