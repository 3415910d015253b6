// The manual pages against the programs they describe: every option a program's --help shows is
// in its page and every option the page offers is in --help; the commands and the exit statuses
// agree; each page has the sections a sysop looks for; and every environment variable the code
// reads is explained in a page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_detached.h"

namespace {

namespace fs = std::filesystem;
using names = std::set<std::string>;

std::string slurp(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A page's source with the font changes and escapes a reader never sees taken out, so that
// "\-\-connect=\fIADDRESS\fP" reads "--connect=ADDRESS".
std::string page_text(const std::string& page)
{
    std::string s = slurp(fs::path(TW_SOURCE_DIR) / "docs/man" / (page + ".1"));
    s = std::regex_replace(s, std::regex(R"re(\\f[BIRP])re"), "");
    s = std::regex_replace(s, std::regex(R"re(\\\(lq|\\\(rq)re"), "\"");
    s = std::regex_replace(s, std::regex(R"re(\\&)re"), "");
    s = std::regex_replace(s, std::regex(R"re(\\-)re"), "-");
    return s;
}

// The lines of one section (".SH NAME" up to the next ".SH"), or none when it is missing.
std::vector<std::string> section(const std::string& page, const std::string& name)
{
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& line : lines_of(page)) {
        if (line.rfind(".SH ", 0) == 0) {
            std::string title = line.substr(4);
            if (title.size() >= 2 && title.front() == '"')
                title = title.substr(1, title.size() - 2);
            in = title == name;
            continue;
        }
        if (in)
            out.push_back(line);
    }
    return out;
}

names section_names(const std::string& page)
{
    names out;
    for (const std::string& line : lines_of(page))
        if (line.rfind(".SH ", 0) == 0)
            out.insert(line.substr(4)[0] == '"' ? line.substr(5, line.size() - 6) : line.substr(4));
    return out;
}

// "--name" and "-x" as options: not a hyphen inside a word ("UTF-8", "tumbleweed-run"), not a
// negative number, and "--connect=ADDRESS" counts as "--connect".
names options_in(const std::string& text)
{
    static const std::regex option(
        R"re((^|[^A-Za-z0-9_-])(--[A-Za-z][A-Za-z0-9-]*|-[A-Za-z](?![A-Za-z0-9-])))re");
    names out;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        out.insert((*it)[2].str());
    return out;
}

// The options a page explains: the terms of its lists (the line after ".TP"), not its examples or
// its prose, which may quote other programs.
names page_options(const std::string& page)
{
    std::string offered;
    const std::vector<std::string> all = lines_of(page);
    for (size_t i = 0; i + 1 < all.size(); i++)
        if (all[i] == ".TP")
            offered += all[i + 1] + "\n";
    return options_in(offered);
}

names synopsis_options(const std::string& page)
{
    std::string synopsis;
    for (const std::string& line : section(page, "SYNOPSIS"))
        synopsis += line + "\n";
    return options_in(synopsis);
}

// The options a --help text offers: its usage lines and the first column of its indented lists
// (up to the gap before the explanation), not its sentences.
names help_options(const std::string& help)
{
    std::string offered;
    bool usage = false;
    for (const std::string& line : lines_of(help)) {
        if (line.rfind("usage:", 0) == 0)
            usage = true;
        else if (line.empty())
            usage = false;
        if (usage) {
            offered += line + "\n";
        } else if (!line.empty() && line[0] == ' ') {
            const size_t start = line.find_first_not_of(' ');
            const size_t gap = line.find("  ", start);
            offered += line.substr(start, gap == std::string::npos ? std::string::npos
                                                                   : gap - start) + "\n";
        }
    }
    return options_in(offered);
}

std::string help_of(const std::vector<std::string>& argv)
{
    const run_result r = run_detached(argv, "", 10000);
    EXPECT_EQ(r.status, 0) << argv[0] << " " << argv[1] << ": " << r.output;
    return r.output;
}

// The table tool's commands, from the list in its --help.
std::vector<std::string> tool_commands(const std::string& help)
{
    std::vector<std::string> out;
    bool in = false;
    static const std::regex command(R"re(^  ([a-z][a-z-]*) )re");
    for (const std::string& line : lines_of(help)) {
        if (line == "commands:") {
            in = true;
            continue;
        }
        std::smatch m;
        if (in && std::regex_search(line, m, command))
            out.push_back(m[1]);
        else if (in && line.empty())
            break;
    }
    return out;
}

// The first word of every list term in a section: the command or status each entry is about.
names terms(const std::vector<std::string>& lines)
{
    names out;
    static const std::regex term(R"re(^\.B[IR]?\s+"?([^\s"]+))re");
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        std::smatch m;
        if (lines[i] == ".TP" && std::regex_search(lines[i + 1], m, term))
            out.insert(m[1]);
    }
    return out;
}

std::string text_of(const names& n)
{
    std::string s;
    for (const std::string& x : n)
        s += " " + x;
    return s;
}

// Each program's --help (for the table tool, also each command's) and its page offer the same
// options: a new option must be explained in both (in the page as an entry of its own, not only
// in the synopsis), and neither may keep one the program dropped.
TEST(ManPages, OfferTheOptionsTheProgramsTake)
{
    const std::string tool_help = help_of({TW_TOOL_BIN, "--help"});
    std::string tool_all = tool_help;
    for (const std::string& c : tool_commands(tool_help))
        tool_all += help_of({TW_TOOL_BIN, c, "--help"});
    struct program {
        const char* page;
        std::string help;
    };
    const program programs[] = {
        {"tumbleweed", help_of({TW_DOOR_BIN, "--help"})},
        {"tumbleweed-tables", tool_all},
        {"tumbleweed-run", help_of({TW_LAUNCHER_BIN, "--help"})},
    };
    for (const program& p : programs) {
        SCOPED_TRACE(p.page);
        const names in_help = help_options(p.help);
        const std::string page = page_text(p.page);
        const names in_page = page_options(page);
        for (const std::string& o : synopsis_options(page))
            EXPECT_TRUE(in_page.count(o)) << o << " is in the synopsis and explained nowhere";
        EXPECT_TRUE(in_help.count("--help") && in_help.count("--version")) << text_of(in_help);
        names only_help, only_page;
        for (const std::string& o : in_help)
            if (!in_page.count(o))
                only_help.insert(o);
        for (const std::string& o : in_page)
            if (!in_help.count(o))
                only_page.insert(o);
        EXPECT_TRUE(only_help.empty()) << "in --help, not in the page:" << text_of(only_help);
        EXPECT_TRUE(only_page.empty()) << "in the page, not in --help:" << text_of(only_page);
    }
}

// Every command of the table tool, and every mode word of the door, has its entry in the page,
// and the page describes no command the program lacks.
TEST(ManPages, DescribeEveryCommand)
{
    const std::string tool_help = help_of({TW_TOOL_BIN, "--help"});
    const std::vector<std::string> listed = tool_commands(tool_help);
    ASSERT_GE(listed.size(), 9u) << tool_help;
    const names tool_terms = terms(section(page_text("tumbleweed-tables"), "COMMANDS"));
    EXPECT_EQ(names(listed.begin(), listed.end()), tool_terms);
    for (const std::string& c : listed) {
        const run_result r = run_detached({TW_TOOL_BIN, c, "--help"}, "", 10000);
        EXPECT_NE(r.output.find("usage: tumbleweed-tables " + c), std::string::npos) << r.output;
    }

    // The door's mode words: "tumbleweed WORD" in the usage lines and ".B WORD" in the synopsis.
    names door_words, page_words;
    static const std::regex usage_word(R"re(^(?:usage:)?\s+tumbleweed ([a-z]+))re");
    for (const std::string& line : lines_of(help_of({TW_DOOR_BIN, "--help"}))) {
        std::smatch m;
        if (std::regex_search(line, m, usage_word))
            door_words.insert(m[1]);
    }
    static const std::regex synopsis_word(R"re(^\.B ([a-z]+)$)re");
    for (const std::string& line : section(page_text("tumbleweed"), "SYNOPSIS")) {
        std::smatch m;
        if (std::regex_search(line, m, synopsis_word) && m[1] != "tumbleweed")
            page_words.insert(m[1]);
    }
    EXPECT_TRUE(door_words.count("maint") && door_words.count("sysop")) << text_of(door_words);
    EXPECT_EQ(door_words, page_words);
}

// The door's exit statuses are what a BBS's errorlevel handling is written against: the list in
// --help and the page's EXIT STATUS entries name the same numbers.
TEST(ManPages, ListTheDoorsExitStatuses)
{
    const std::string help = help_of({TW_DOOR_BIN, "--help"});
    const size_t from = help.find("Exit status:");
    ASSERT_NE(from, std::string::npos) << help;
    const std::string list = help.substr(from, help.find(". ", from) - from);
    names in_help;
    static const std::regex status(R"re((?:^|[:;,]\s*|\n)(\d+) [a-z-])re");
    for (std::sregex_iterator it(list.begin(), list.end(), status), end; it != end; ++it)
        in_help.insert((*it)[1].str());
    const names in_page = terms(section(page_text("tumbleweed"), "EXIT STATUS"));
    EXPECT_GE(in_help.size(), 9u) << list;
    EXPECT_EQ(in_help, in_page);
}

TEST(ManPages, HaveTheSectionsASysopLooksFor)
{
    const char* const pages[] = {"tumbleweed", "tumbleweed-tables", "tumbleweed-run"};
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        const std::string text = page_text(page);
        const names have = section_names(text);
        for (const char* s : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES",
                              "EXIT STATUS", "SEE ALSO"})
            EXPECT_TRUE(have.count(s)) << "no " << s << " section";
        std::string see;
        for (const std::string& line : section(text, "SEE ALSO"))
            see += line + "\n";
        for (const char* other : pages) {
            if (std::string(other) != page) {
                EXPECT_NE(see.find(std::string(other) + " (1)"), std::string::npos)
                    << "SEE ALSO lacks " << other << "(1):\n" << see;
            }
        }
    }
}

// A variable the programs read changes what they do, so the sysop must be able to find it: each
// name given to getenv() in src/ and tools/ is a term of some page's ENVIRONMENT section.
TEST(ManPages, ExplainEveryEnvironmentVariableTheCodeReads)
{
    names documented;
    for (const char* page : {"tumbleweed", "tumbleweed-tables", "tumbleweed-run"}) {
        static const std::regex name("[A-Z][A-Z0-9_]+");
        for (const std::string& line : section(page_text(page), "ENVIRONMENT")) {
            if (line.rfind(".B", 0) != 0)
                continue;
            for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it)
                documented.insert(it->str());
        }
    }
    // getenv("NAME"), and a loop over {"A", "B"} whose body hands each name to getenv().
    static const std::regex direct(R"re(getenv\("([A-Z][A-Z0-9_]*)"\))re");
    static const std::regex listed(R"re(\{((?:"[A-Z][A-Z0-9_]*",?\s*)+)\}\)[^;]{0,80}getenv\()re");
    static const std::regex quoted("\"([A-Z][A-Z0-9_]*)\"");
    names read;
    for (const char* dir : {"src", "tools"})
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(TW_SOURCE_DIR) / dir)) {
            if (entry.path().extension() != ".cpp")
                continue;
            const std::string code = slurp(entry.path());
            for (std::sregex_iterator it(code.begin(), code.end(), direct), end; it != end; ++it)
                read.insert((*it)[1].str());
            for (std::sregex_iterator it(code.begin(), code.end(), listed), end; it != end; ++it) {
                const std::string group = (*it)[1].str();
                for (std::sregex_iterator q(group.begin(), group.end(), quoted); q != end; ++q)
                    read.insert((*q)[1].str());
            }
        }
    ASSERT_TRUE(read.count("TW_CONSOLE") && read.count("RA")) << text_of(read);
    for (const std::string& name : read)
        EXPECT_TRUE(documented.count(name)) << name << " is read by the code and in no ENVIRONMENT";
}

}  // namespace
