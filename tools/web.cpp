// web: writes the standings on the web (standings.html and hiscores.html) from a game directory's
// tables, the same pages the maintenance run writes, for a sysop who wants them now.
#include <cstdio>
#include <string>
#include <vector>

#include "web/webpages.h"
#include "tool.h"

namespace {

const char* const web_usage =
    "usage: tumbleweed-tables web DIR [OUTDIR]\n"
    "\n"
    "Writes standings.html (the players, highest score first) and hiscores.html (the high\n"
    "scorers at resets) from the tables in the game directory DIR into OUTDIR, or into DIR\n"
    "when OUTDIR is not given. Each page replaces the old one whole; the tables are only\n"
    "read, so the game may be running. Exit status 1 when either page could not be written.\n";

}  // namespace

int cmd_web(const std::vector<std::string>& args) {
    if (wants_help(args)) {
        std::fputs(web_usage, stdout);
        return 0;
    }
    if (args.empty() || args.size() > 2 || args[0].empty() ||
        (args.size() == 2 && args[1].empty())) {
        std::fputs(web_usage, stderr);
        return 1;
    }
    const std::string& dir = args[0];
    const std::string& out = args.size() == 2 ? args[1] : args[0];
    tool_lib_init(0, 1);
    std::string why;
    if (!web_write_pages(dir, out, &why)) {
        // One line a page that failed, each with the tool's name in front.
        size_t from = 0;
        while (from <= why.size()) {
            const size_t nl = why.find('\n', from);
            fail(why.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
            if (nl == std::string::npos) break;
            from = nl + 1;
        }
        return 1;
    }
    std::printf("wrote %s/standings.html and %s/hiscores.html\n", out.c_str(), out.c_str());
    return 0;
}
