// tumbleweed-tables: the sysop's tool for the game's tables. This file reads the command word
// and hands the rest of the command line to that command.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tool.h"

namespace {

// Picks the command to run from the first word on the command line and passes it everything after
// that word. The help and version words are answered here, before the table of commands is
// searched. The value a command returns becomes the exit status of the program, and a word that
// matches nothing ends in fail.
const char* const usage_text =
    "usage: tumbleweed-tables COMMAND [ARGUMENTS]\n"
    "       tumbleweed-tables COMMAND --help\n"
    "       tumbleweed-tables -h | --help | --version\n"
    "\n"
    "The sysop's tool for the tables of Tumbleweed Trail (dBASE/FoxPro tables with\n"
    "compound indexes). TABLE is a table's path, with or without .dbf. Everything after\n"
    "the command word belongs to the command, its options too.\n"
    "\n"
    "commands:\n"
    "  create DIR                  make the game's five tables in DIR\n"
    "  import-phrases TABLE FILE   load phrases, one a line, into an empty phrase table\n"
    "  import-talk TABLE FILE      load message lines (number, tab, text) into an empty talk table\n"
    "  dump [--csv] [--bytes] TABLE [TAG]\n"
    "                              list the records, in the tag's order when a tag is given;\n"
    "                              --csv (after the word dump) for a spreadsheet or a script;\n"
    "                              UTF-8 unless --bytes asks for the bytes as stored\n"
    "  check TABLE                 check the table and its index; exit status 1 on a fault\n"
    "  reindex TABLE               rebuild the table's index from its records\n"
    "  pack TABLE                  remove the deleted records and rebuild the index\n"
    "  web DIR [OUTDIR]            write standings.html and hiscores.html from DIR's tables\n"
    "  league DIR [CONFIG]         run DIR's league exchange through binkd's directories\n"
    "  league forget DIR ADDRESS   take the board ADDRESS's next packet whatever its count\n"
    "  league new-season DIR [CONFIG]\n"
    "                              on the hub: start the league's next season now\n"
    "\n"
    "  -h, --help                  this text; after a command, more about that command\n"
    "  --version                   the program's release\n"
    "\n"
    "Close the game on every node before reindex or pack: both need the table to themselves.\n"
    "Exit status: 0 done, 1 any fault (said on stderr). See tumbleweed-tables(1).\n";

// Ties a command word to its function, which receives the arguments after the word and returns the
// exit status.
struct command {
    const char* word;
    int (*run)(const std::vector<std::string>&);
};

// The usage text is not built from this list, so a new command needs an entry here and a line
// there.
const command commands[] = {
    {"create", cmd_create},           {"import-phrases", cmd_import_phrases},
    {"import-talk", cmd_import_talk}, {"dump", cmd_dump},
    {"check", cmd_check},             {"reindex", cmd_reindex},
    {"pack", cmd_pack},               {"web", cmd_web},
    {"league", cmd_league},
};

}  // namespace

int main(int argc, char** argv) {
    // A missing command is an error, so the text goes to stderr with status 1; help that was asked
    // for goes to stdout with status 0.
    if (argc < 2) {
        std::fputs(usage_text, stderr);
        return 1;
    }
    const std::string word = argv[1];
    if (word == "--help" || word == "-h" || word == "help") {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (word == "--version") {
        std::printf("tumbleweed-tables %s\n", TW_VERSION);
        return 0;
    }
    // argc is at least 2 here, so the range is valid and is simply empty when nothing follows the
    // word. "dump --csv players" passes on "--csv" and "players".
    const std::vector<std::string> rest(argv + 2, argv + argc);
    for (const command& c : commands)
        if (word == c.word) return c.run(rest);
    // An option placed before the command word ends up here too, since only the first argument is
    // compared.
    return fail("unknown command '" + word + "'; 'tumbleweed-tables --help' lists the commands");
}
