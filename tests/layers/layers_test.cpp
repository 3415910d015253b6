// The layer picture held against the include lines of src/ and tools/: each layer includes only
// its own headers and the public headers of the layers below it, never a header another layer
// keeps to itself, never by a relative path; and the build offers exactly those public headers.
// Above the system layer, no code opens, locks, renames or logs through the system's own calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct layer {
    std::set<std::string> below;    // the layers it may include from
    std::set<std::string> public_headers;
};

// The picture: sys under everything, cp437 and tables above it, the game's schema over the tables,
// the game's layers above them, the tool beside them.
const std::map<std::string, layer> layers = {
    {"sys", {{}, {"sys.h"}}},
    {"cp437", {{"sys"}, {"cp437.h"}}},
    {"tables", {{"sys"}, {"tables.h", "admin.h"}}},
    {"schema", {{"sys", "tables"}, {"schema.h"}}},
    {"door", {{"sys", "cp437"}, {"door.h", "screen.h"}}},
    {"web", {{"sys", "tables", "schema", "cp437"}, {"webpages.h"}}},
    {"league", {{"sys", "tables", "schema", "web", "cp437"}, {"league.h"}}},
    {"share",
     {{"sys", "door", "tables", "schema", "web", "league", "cp437"}, {"share.h", "variant.h"}}},
    {"shell",
     {{"sys", "share", "door", "tables", "schema", "web", "league", "cp437"}, {"shell.h"}}},
    {"tools", {{"sys", "tables", "schema", "web", "league", "cp437"}, {}}},
};

// The layer a source file belongs to: its folder under src/, or tools.
std::string layer_of(const std::string& path)
{
    if (path.rfind("tools/", 0) == 0)
        return "tools";
    if (path.rfind("src/", 0) == 0) {
        const size_t slash = path.find('/', 4);
        if (slash != std::string::npos)
            return path.substr(4, slash - 4);
    }
    return "";
}

// "" when `file` (relative to the source tree) may include `target`; otherwise why not.
// `same_folder` tells whether a plain name is a file beside it.
std::string verdict(const std::string& file, const std::string& target, bool same_folder)
{
    const std::string own = layer_of(file);
    if (layers.count(own) == 0)
        return file + " lies in no layer";
    if (target.find("..") != std::string::npos || target.front() == '/')
        return file + " includes \"" + target + "\" by a path of its own, past the layers";
    const size_t slash = target.find('/');
    if (slash == std::string::npos)
        return same_folder ? "" : file + " includes \"" + target + "\", which is not beside it";
    const std::string other = target.substr(0, slash);
    const std::string header = target.substr(slash + 1);
    if (other == own)
        return "";
    auto it = layers.find(other);
    if (it == layers.end())
        return file + " includes \"" + target + "\", which names no layer";
    if (layers.at(own).below.count(other) == 0)
        return file + " (" + own + ") includes \"" + target + "\" from " + other +
               ", which is not below it";
    if (it->second.public_headers.count(header) == 0)
        return file + " includes \"" + target + "\", which " + other + " keeps to itself";
    return "";
}

std::vector<std::string> sources(const fs::path& root)
{
    std::vector<std::string> out;
    for (const char* top : {"src", "tools"}) {
        for (const auto& e : fs::recursive_directory_iterator(root / top)) {
            const std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".c"))
                out.push_back(fs::relative(e.path(), root).string());
        }
    }
    return out;
}

TEST(Layers, RulesRefuseUpwardPrivateAndRelativeIncludes)
{
    struct include_case {
        const char* file;
        const char* target;
        bool beside;
        bool allowed;
    };
    const include_case cases[] = {
        {"src/door/input.cpp", "door/kit.h", false, true},
        {"src/door/render.cpp", "cp437/cp437.h", false, true},
        {"src/tables/cdx.cpp", "tables/internal.h", false, true},
        {"src/share/maintain.cpp", "door/door.h", false, true},
        {"src/shell/main.cpp", "share/share.h", false, true},
        {"tools/web.cpp", "web/webpages.h", false, true},
        {"tools/web.cpp", "tool.h", true, true},
        {"src/share/maintain.cpp", "shell/shell.h", false, false},   // upward
        {"src/door/start.cpp", "share/share.h", false, false},
        {"src/tables/dbf.cpp", "door/door.h", false, false},         // beside, not below
        {"src/web/webpages.cpp", "door/door.h", false, false},
        {"tools/dump.cpp", "door/door.h", false, false},
        {"src/share/prompts.cpp", "door/kit.h", false, false},       // private
        {"src/shell/main.cpp", "tables/internal.h", false, false},
        {"src/share/player.cpp", "../shell/shell.h", false, false},  // relative
        {"src/share/player.cpp", "kit.h", false, false},             // not beside it
        {"src/which.cpp", "shell/shell.h", false, false},            // no layer
        {"src/tables/files.cpp", "sys/sys.h", false, true},          // sys under every layer
        {"src/share/hold.cpp", "sys/sys.h", false, true},
        {"tools/common.cpp", "sys/sys.h", false, true},
        {"src/sys/files.cpp", "cp437/cp437.h", false, false},        // sys includes nothing of ours
        {"src/sys/names.cpp", "tables/tables.h", false, false},
        {"src/web/webpages.cpp", "schema/schema.h", false, true},    // the game's tables
        {"tools/create.cpp", "schema/schema.h", false, true},
        {"src/tables/admin.cpp", "schema/schema.h", false, false},   // the engine knows no game
        {"src/schema/schema.cpp", "door/door.h", false, false},
    };
    for (const include_case& c : cases)
        EXPECT_EQ(verdict(c.file, c.target, c.beside).empty(), c.allowed)
            << c.file << " including " << c.target << ": " << verdict(c.file, c.target, c.beside);
}

TEST(Layers, EveryIncludeOfTheTreeKeepsThePicture)
{
    const fs::path root = TW_SOURCE_DIR;
    const std::regex include_line(R"(^\s*#\s*include\s*(["<])([^">]+)[">])");
    std::vector<std::string> faults;
    size_t seen = 0;
    for (const std::string& file : sources(root)) {
        std::ifstream in(root / file);
        std::string text;
        while (std::getline(in, text)) {
            std::smatch m;
            if (!std::regex_search(text, m, include_line))
                continue;
            const std::string target = m[2];
            // A system header; only a project path spelled with angle brackets is checked
            // (<sys/stat.h> is the system's, <sys/sys.h> the layer's).
            if (m[1] == "<" && (layers.count(target.substr(0, target.find('/'))) == 0 ||
                                !fs::exists(root / "src" / target)))
                continue;
            ++seen;
            const bool beside = fs::exists((root / file).parent_path() / target);
            const std::string why = verdict(file, target, beside);
            if (!why.empty())
                faults.push_back(why);
        }
    }
    EXPECT_GT(seen, 0u) << "no include lines found under " << root;
    for (const std::string& f : faults)
        ADD_FAILURE() << f;
}

// The build's include directories hold the public headers of the picture and nothing more.
TEST(Layers, TheBuildOffersOnlyThePublicHeaders)
{
    const fs::path include = fs::path(TW_BINARY_DIR) / "src" / "include";
    for (const auto& [name, l] : layers) {
        if (name == "tools")
            continue;
        std::set<std::string> offered;
        const fs::path dir = include / name / name;
        ASSERT_TRUE(fs::is_directory(dir)) << dir;
        for (const auto& e : fs::directory_iterator(dir))
            offered.insert(e.path().filename().string());
        EXPECT_EQ(offered, l.public_headers) << "the build's public headers of " << name;
    }
}

// ---- Calls that belong to the system layer ------------------------------------------------

// The system's calls for opening, locking, renaming, removing, positioned reads and writes,
// syncs, sizes, owners and modes, temporary files and the log: above src/sys they go through
// sys/sys.h, so that each rule is kept once.
const std::regex system_call(
    R"((?:^|[^A-Za-z0-9_.>:])(?:std)?(?:::)?(open|openat|fcntl|rename|renameat|renameat2|pwrite|pread|)"
    R"(mkstemp|mkostemp|flock|lockf|syslog|openlog|unlink|unlinkat|mkdir|mkdirat|fsync|fdatasync|)"
    R"(ftruncate|posix_fallocate|fallocate|chown|fchown|chmod|fchmod)\s*\()");

// What truly stays above the system layer, and why.
struct allowed_call {
    const char* file;
    const char* call;
    const char* reason;
};
const allowed_call allowed_calls[] = {
    {"src/door/console.cpp", "open",
     "the sysop's terminal named by TW_CONSOLE, opened O_NOCTTY so that it can never become the "
     "door's controlling terminal, and checked against the caller's own pty"},
    {"src/tables/files.cpp", "open",
     "the key sort's unnamed scratch file (O_TMPFILE), which nothing can leave behind"},
    {"src/tables/admin.cpp", "fchown",
     "a new table given the game directory's group, with a warning naming why when it cannot be"},
};

// The line without its comment and with its string and character literals emptied.
std::string code_of(const std::string& line)
{
    static const std::regex literal(R"("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*')");
    std::string code = std::regex_replace(line, literal, "\"\"");
    const size_t comment = code.find("//");
    if (comment != std::string::npos)
        code.resize(comment);
    return code;
}

// "" when `line` of `file` may stand; otherwise which call it makes that it should not.
std::string call_verdict(const std::string& file, const std::string& line)
{
    if (layer_of(file) == "sys")
        return "";
    const std::string code = code_of(line);
    for (std::sregex_iterator m(code.begin(), code.end(), system_call), end; m != end; ++m) {
        const std::string call = (*m)[1];
        bool ok = false;
        for (const allowed_call& a : allowed_calls)
            ok = ok || (file == a.file && call == a.call);
        if (!ok)
            return file + " calls " + call + "() of its own, past the system layer: " + line;
    }
    return "";
}

TEST(Layers, SystemCallsAboveTheSystemLayerAreRefused)
{
    struct call_case {
        const char* file;
        const char* line;
        bool allowed;
    };
    const call_case cases[] = {
        {"src/tables/table.cpp", "    t->fd = sys_open(t->dbf_path, SYS_REGULAR);", true},
        {"src/web/webpages.cpp", "    if (sys_replace_file(target, text, 0666))", true},
        {"src/door/sendfile.cpp", "    // open(path) would block on a FIFO", true},        // a comment
        {"src/door/start.cpp", "    fail(\"cannot open(\" + name);", true},               // a string
        {"src/league/table.cpp", "    lt->t = league_open(path);", true},                  // our own name
        {"tools/dump.cpp", "    std::ifstream in; in.open(path);", true},                  // a member
        {"src/sys/files.cpp", "    fd = openat(dirfd, path, oflags);", true},              // the layer itself
        {"src/door/console.cpp", "    int fd = open(path, O_RDWR | O_NOCTTY);", true},      // allowed, with reason
        {"src/tables/files.cpp", "    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR, 0600);", true},
        {"src/tables/table.cpp", "    t->fd = open(t->dbf_path.c_str(), O_RDWR);", false},
        {"src/web/webpages.cpp", "    if (std::rename(temp.c_str(), target.c_str()) != 0)", false},
        {"src/league/files.cpp", "    (void)fcntl(fd, F_SETFL, O_APPEND);", false},  // sys_open_append
        {"src/league/files.cpp", "    if (::renameat2(a, n, b, t, RENAME_NOREPLACE) == 0)", false},
        {"src/tables/files.cpp", "    int fd = open(dir, O_TMPFILE | O_RDWR, 0600);", true},
        {"src/league/files.cpp", "    int fd = open(dir, O_TMPFILE | O_RDWR, 0600);", false},
        {"src/league/files.cpp", "    const int fd = ::open(p.c_str(), O_RDONLY);", false},
        {"src/tables/files.cpp", "        ssize_t r = pread(fd, p, n, off_t(off));", false},
        {"src/door/dropfile_write.cpp", "    int fd = mkstemp(tmpl.data());", false},
        {"src/share/maintain.cpp", "    syslog(LOG_ERR, \"%s\", text);", false},
        {"src/share/state.cpp", "    if (fcntl (fd, F_OFD_SETLKW, &fl) == 0)", false},
        {"tools/common.cpp", "    flock(fd, LOCK_EX);", false},
        {"src/tables/table.cpp", "    if (fdatasync(t->fd) != 0)", false},
        {"src/tables/cdxtree.cpp", "    return ftruncate(fd, off_t(end)) == 0;", false},
        {"tools/create.cpp", "    if (mkdir(part.c_str(), 0777) != 0)", false},
        {"src/league/files.cpp", "    ::unlinkat(d.fd, name.c_str(), 0);", false},
        {"src/tables/admin.cpp", "        fchown(fd, uid_t(-1), dir.st_gid) != 0)", true},
    };
    for (const call_case& c : cases)
        EXPECT_EQ(call_verdict(c.file, c.line).empty(), c.allowed)
            << c.file << ": " << c.line << ": " << call_verdict(c.file, c.line);
}

TEST(Layers, NoCodeAboveTheSystemLayerCallsTheSystemOfItsOwn)
{
    const fs::path root = TW_SOURCE_DIR;
    std::vector<std::string> faults;
    size_t files = 0;
    for (const std::string& file : sources(root)) {
        ++files;
        std::ifstream in(root / file);
        std::string text;
        while (std::getline(in, text)) {
            const std::string why = call_verdict(file, text);
            if (!why.empty())
                faults.push_back(why);
        }
    }
    EXPECT_GT(files, 0u) << "no sources found under " << root;
    for (const std::string& f : faults)
        ADD_FAILURE() << f;
}

// ---- Files made for every account to read ------------------------------------------------

// The calls that make a file with a mode, and a mode that lets other accounts in: its last octal
// digit is not 0. Only the web pages are meant for another account (the web server's); the
// game's tables, logs, flags and packets stay with the game's user and group. (A game directory
// the table tool makes takes the sysop's umask: the pages are written into it unless WebDir
// names another.)
const std::regex making_call(R"(\bsys_(?:create_exclusive|create_in|replace_file|)"
                             R"(open_append|open_append_in)\s*\()");
const std::regex open_mode(R"(\b0[0-7]?[0-7][0-7][1-7]\b)");
const char* const pages_for_the_web = "src/web/webpages.cpp";

std::string mode_verdict(const std::string& file, const std::string& line)
{
    if (layer_of(file) == "sys" || file == pages_for_the_web)
        return "";
    const std::string code = code_of(line);
    if (!std::regex_search(code, making_call) || !std::regex_search(code, open_mode))
        return "";
    return file + " makes a file every account may use: " + line;
}

TEST(Layers, FilesAreMadeForTheGamesOwnAccountsOnly)
{
    struct mode_case {
        const char* file;
        const char* line;
        bool allowed;
    };
    const mode_case cases[] = {
        {"src/league/outbound.cpp", "        fd = sys_create_in(out.fd, bsy, 0660);", true},
        {"src/league/outbound.cpp", "        fd = sys_create_in(out.fd, bsy, 0666);", false},
        {"src/tables/admin.cpp", "    int fd = sys_create_exclusive(path, 0644);", false},
        {"src/league/files.cpp", "    fd = sys_open_append(path, model_of(m, 0660), 0604);", false},
        {"src/door/dropfile_write.cpp", "    return sys_replace_file(path, contents, 0600);", true},
        {"src/web/webpages.cpp", "    if (sys_replace_file(target, text, 0666))", true},  // web's
        {"src/share/maintain.cpp", "    if (chmod_to(path, 0644))", true},  // no file made here
        {"src/sys/files.cpp", "    const int fd = sys_create_in(d, n, 0666);", true},  // its own
    };
    for (const mode_case& c : cases)
        EXPECT_EQ(mode_verdict(c.file, c.line).empty(), c.allowed) << c.file << ": " << c.line;

    const fs::path root = TW_SOURCE_DIR;
    for (const std::string& file : sources(root)) {
        std::ifstream in(root / file);
        std::string text;
        while (std::getline(in, text)) {
            const std::string why = mode_verdict(file, text);
            if (!why.empty())
                ADD_FAILURE() << why;
        }
    }
}

}  // namespace
