// "tumbleweed check [CONFIG]": the configuration read as the door reads it, every keyword it does
// not know (with the nearest one it does), every value it cannot take, every file or directory
// it names that is not there, the state of the five tables and the league's settings. Ends 0
// only when nothing was found.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "door/door.h"
#include "league/league.h"
#include "share/share.h"
#include "shell/shell.h"
#include "sys/sys.h"
#include "tables/admin.h"
#include "tables/tables.h"

namespace {

bool is_dir(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A DOS directory as the door takes it: "\" as "/", a drive letter dropped.
std::string unix_path(std::string p)
{
    for (char& c : p)
        if (c == '\\')
            c = '/';
    if (p.size() >= 2 && p[1] == ':')
        p = p.substr(2);
    return p;
}

std::vector<std::string> known_names(void)
{
    std::vector<std::string> names;
    for (int i = 0; dk_config_keyword_name(i) != nullptr; ++i)
        names.push_back(dk_config_keyword_name(i));
    for (int i = 0; wql_keyword_name(i) != nullptr; ++i)
        names.push_back(wql_keyword_name(i));
    return names;
}

}  // namespace

int wql_check_config(const char* config_name)
{
    int problems = 0;
    const auto problem = [&](const std::string& text) {
        std::printf("%s\n", wql_shown(text).c_str());
        ++problems;
    };
    char path[4096];
    dk_config_path(config_name, path, sizeof path);
    char here[4096];
    const std::string cwd = getcwd(here, sizeof here) ? here : ".";
    if (!path[0]) {
        problem(std::string(config_name) + ": no such configuration file in " + cwd);
    } else {
        std::string why, text;
        struct line {
            std::string keyword, value;
            int number;
        };
        std::vector<line> lines;
        if (!sys_read_file(path, 1024 * 1024, &text))
            problem(std::string(path) + ": cannot be read: " + sys_error_text(errno));
        sys_each_config_line(text, [&](const sys_config_line& l) { lines.push_back({l.keyword, l.value, l.line}); });
        const std::vector<std::string> names = known_names();
        for (const auto& [keyword, value, number] : lines) {
            const std::string where = std::string(path) + " line " + std::to_string(number) + ": " + keyword;
            if (!dk_config_keyword_known(keyword.c_str()) && !wql_keyword_known(keyword.c_str())) {
                problem(where + ": unknown keyword" +
                        wql_nearest_text(keyword, names));
                continue;
            }
            char fault[160];
            if (dk_config_value_fault(keyword.c_str(), value.c_str(), fault, sizeof fault) ||
                wql_keyword_value_fault(keyword.c_str(), value.c_str(), fault, sizeof fault)) {
                problem(where + " " + value + ": " + fault);
                continue;
            }
            // What names a file or a directory must name one that is there.
            const char* const dirs[] = {"DoorDir", "BBSDir", "WebDir", "LeagueOutbound", "LeagueInbound"};
            for (const char* d : dirs)
                if (strcasecmp(keyword.c_str(), d) == 0 && !value.empty() && !is_dir(unix_path(value)))
                    problem(where + " " + value + ": no such directory");
            if (strcasecmp(keyword.c_str(), "CustomFileName") == 0 && !is_file(unix_path(value)))
                problem(where + " " + value + ": no such file");
        }
        // The league's keywords as a whole, read as the maintenance run reads them.
        league_reset();
        for (const line& l : lines)
            league_keyword(l.keyword.c_str(), l.value.c_str());
        if (league_any()) {
            league_setup s;
            if (!league_check(league_cfg, &s, &why))
                problem(std::string(path) + ": the league is not set up: " + why);
            else
                std::printf("league %s: set up, %s\n", wql_shown(league_cfg.name).c_str(),
                            s.is_hub ? "this board is the hub" : "this board is a member");
        } else {
            std::printf("league: none configured\n");
        }
    }
    // The tables the door opens, in the directory it is started in.
    for (const char* table : {"players", "phrase", "hiscore", "talk", "maint"}) {
        std::vector<std::string> faults, skipped;
        tb_error_clear();
        const int n = tb_check(table, faults, &skipped);
        tb_error_clear();
        if (n < 0) {
            problem(std::string(table) + ".dbf: cannot be checked in " + cwd + ": " +
                    (faults.empty() ? "it cannot be opened" : faults[0]));
            continue;
        }
        for (const std::string& f : faults)
            problem(f);
        if (n == 0)
            std::printf("%s.dbf: no fault found%s\n", table, skipped.empty() ? "" : " (some tags not fully checked)");
    }
    if (problems == 0)
        std::printf("%s: nothing to mend\n", path[0] ? path : config_name);
    else
        std::printf("%d problem%s found\n", problems, problems == 1 ? "" : "s");
    return problems == 0 ? 0 : 1;
}
