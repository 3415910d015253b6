// The door's own "--" options, taken off the front of the command line before the positional
// arguments are read, so that the drop-file path, the node, the mode words and the argument count
// mean what they always meant: --help, --version, --connect (the connect-back model) and --socket
// (the caller's socket inherited by number).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "door/door.h"
#include "share/share.h"
#include "shell/shell.h"

#ifndef TW_VERSION
#error "TW_VERSION (the project's version) is given by the build"
#endif

// A usage error leaves with this status: every errorlevel below 11 already means something to
// the BBS, and a door that never ran must not look like an ordinary end of the game (10).
static constexpr int options_usage_status = 64;

static const char usage_text[] =
    "usage: tumbleweed [--connect=ADDRESS | --socket=N] [--charset=SET] [--]\n"
    "                  DROPFILE NODE [CONFIG]\n"
    "       tumbleweed maint [M|W]\n"
    "       tumbleweed sysop [NODE]\n"
    "       tumbleweed check [CONFIG]\n"
    "       tumbleweed -h | --help | --version\n"
    "\n"
    "Tumbleweed Trail, a phrase-guessing BBS door game. Start it in its game directory.\n"
    "\n"
    "  DROPFILE            the BBS drop file (DOOR.SYS, DORINFO*.DEF, CHAIN.TXT, SFDOORS.DAT,\n"
    "                      CALLINFO.BBS, DOOR32.SYS), or the directory that holds it\n"
    "  NODE                the node number, a whole number from 0 to 32767\n"
    "  CONFIG              the configuration file, when exactly three arguments are given;\n"
    "                      WQL.CFG otherwise\n"
    "  maint M, maint W    the nightly maintenance run, resetting the game monthly or weekly;\n"
    "                      plain \"maint\" packs the players table only\n"
    "  sysop               the sysop's user editor, on this terminal: no drop file needed,\n"
    "                      the sysop (SysopName in WQL.CFG) as the door user\n"
    "  check [CONFIG]      checks the configuration (WQL.CFG, or CONFIG) as the door reads it\n"
    "                      and the tables in this directory; lists each problem, status 0\n"
    "                      only when there is none\n"
    "\n"
    "Options, before the other arguments (\"--\" ends them):\n"
    "  --connect=tcp:HOST:PORT, --connect=unix:PATH\n"
    "                      connect back to a BBS that listens for the door (the environment\n"
    "                      variable TW_CONNECT does the same)\n"
    "  --socket=N          descriptor N is the caller's telnet socket, kept open by the BBS\n"
    "                      (%H), whatever DOOR32.SYS line 1 says\n"
    "  --charset=CP437|UTF8|AUTO\n"
    "                      the caller's character set (wins over Charset in the configuration):\n"
    "                      CP437 bytes as they are, UTF-8, or ask the caller's terminal\n"
    "  -h, --help          this text\n"
    "  --version           the program's release\n"
    "\n"
    "With no arguments the game starts on this terminal for the sysop, with the drop file it\n"
    "finds in the current directory, or with none when WQL.CFG has a LocalMode line (which\n"
    "makes every start local: never leave it in a BBS's configuration).\n"
    "Environment: TASK (the node), TW_CONNECT, TW_CONSOLE (a terminal for the local console).\n"
    "Exit status: 10 for every end the game makes itself; 1 carrier lost, 2 sysop hang-up,\n"
    "3 time used up, 4 inactivity, 5 sent back by the sysop, 0 no usable drop file,\n"
    "196 a table that cannot be opened, 184 a table lock held elsewhere for seconds,\n"
    "64 a command line the door does not understand, 69 a --connect address where\n"
    "nothing listens; maint: 74 the web pages or the league failed, 176 no record in\n"
    "the maint table, 185 the pack could not write. Messages for the sysop go to the\n"
    "system log (journalctl -t tumbleweed), with a line for each visit's end and each\n"
    "maintenance run. See tumbleweed(1).\n";

// Nothing of the visit has started yet, so stderr is still the sysop's: the BBS's log or the
// terminal the door entry is being tried from.
[[noreturn]] static void usage_error(const std::string& text)
{
    std::fprintf(stderr, "tumbleweed: %s\n(tumbleweed --help lists the options)\n",
                 text.c_str());
    std::exit(options_usage_status);
}

static bool all_digits(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// "tcp:HOST:PORT" (HOST may be a bracketed IPv6 address) or "unix:PATH". Checked here so that a
// door entry with a wrong template fails with a message instead of a visit that cannot start.
static bool connect_target_ok(const std::string& t)
{
    if (t.rfind("unix:", 0) == 0) {
        const std::string path = t.substr(5);
        // sockaddr_un holds 108 bytes with the terminating NUL.
        return !path.empty() && path.size() < 108 && path.find('\0') == std::string::npos;
    }
    if (t.rfind("tcp:", 0) != 0)
        return false;
    const std::string hostport = t.substr(4);
    const size_t colon = hostport.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::string host = hostport.substr(0, colon), port = hostport.substr(colon + 1);
    if (host.front() == '[' && host.back() != ']')
        return false;
    if (!all_digits(port) || port.size() > 5)
        return false;
    const long n = std::strtol(port.c_str(), nullptr, 10);
    return n >= 1 && n <= 65535;
}

// The descriptor must be open and a stream socket before the visit starts: a number that names
// the BBS's log or a pty would otherwise get the game's output and telnet written into it.
static std::string socket_fault(int fd)
{
    const std::string text = std::to_string(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return "--socket=" + text + ": descriptor " + text + " is not open (" +
               std::strerror(errno) + ")";
    int type = 0;
    socklen_t len = sizeof type;
    if (!S_ISSOCK(st.st_mode) || getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 ||
        type != SOCK_STREAM)
        return "--socket=" + text + ": descriptor " + text + " is not a stream socket";
    return "";
}

void wql_options(int* argc, char** argv)
{
    int taken = 0;
    int i = 1;
    for (; i < *argc; i++) {
        const std::string a = argv[i];
        // "-h" as well: the first thing a sysop types; no drop file is ever named "-h".
        if (a == "-h") {
            std::fputs(usage_text, stdout);
            std::exit(0);
        }
        if (a.rfind("--", 0) != 0)
            break;
        taken++;
        if (a == "--") {
            i++;
            break;
        }
        if (a == "--help") {
            std::fputs(usage_text, stdout);
            std::exit(0);
        }
        if (a == "--version") {
            std::printf("tumbleweed %s\n", TW_VERSION);
            std::exit(0);
        }
        if (a.rfind("--connect=", 0) == 0) {
            const std::string target = a.substr(10);
            if (!connect_target_ok(target) || target.size() >= sizeof dk_control.dk_connect_back)
                usage_error("--connect wants tcp:HOST:PORT or unix:PATH, not '" + target + "'");
            std::memcpy(dk_control.dk_connect_back, target.c_str(), target.size() + 1);
            continue;
        }
        if (a.rfind("--charset=", 0) == 0) {
            const int charset = dk_charset_from_name(a.c_str() + 10);
            if (charset < 0)
                usage_error("--charset wants CP437, UTF8 or AUTO, not '" + a.substr(10) + "'");
            dk_control.dk_cmdline_charset = int8_t(charset);
            continue;
        }
        if (a.rfind("--socket=", 0) == 0) {
            const std::string number = a.substr(9);
            if (!all_digits(number) || number.size() > 5)
                usage_error("--socket wants a descriptor number, not '" + number + "'");
            dk_control.dk_cmdline_socket = int(std::strtol(number.c_str(), nullptr, 10));
            continue;
        }
        usage_error("unknown option '" + a + "'");
    }
    if (dk_control.dk_cmdline_socket >= 0 && dk_control.dk_connect_back[0])
        usage_error("--socket and --connect name two different lines to the caller; give one");
    // Without a drop file the game would start in local mode and leave the caller's socket,
    // and the BBS node, waiting for nothing.
    if (dk_control.dk_cmdline_socket >= 0 && i >= *argc)
        usage_error("--socket needs the drop file and the node after it");
    if (dk_control.dk_cmdline_socket >= 0) {
        const std::string fault = socket_fault(dk_control.dk_cmdline_socket);
        if (!fault.empty())
            usage_error(fault);
    }
    // The node after a drop file or "sysop": a number the BBS could mean, or no start at all
    // (a text the door cannot read as a node would put the visit on node 0's files).
    if (i + 1 < *argc && strcasecmp(argv[i], "maint") != 0 && strcasecmp(argv[i], "check") != 0) {
        const std::string node = argv[i + 1];
        if (!all_digits(node) || node.size() > 5 || std::strtol(node.c_str(), nullptr, 10) > 32767)
            usage_error("the node number must be a whole number from 0 to 32767, not '" +
                        wql_shown(node) + "'");
    }
    if (taken == 0)
        return;
    // The positional arguments move up to argv[1] on; argv[argc] stays the null pointer.
    int to = 1;
    for (int from = i; from < *argc; from++)
        argv[to++] = argv[from];
    argv[to] = nullptr;
    *argc = to;
}
