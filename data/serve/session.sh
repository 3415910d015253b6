#!/bin/sh
# One caller of make serve, started by serve.sh's socat with the telnet connection on stdin and
# stdout: takes a free node, writes its DOOR.SYS as a Linux BBS does for a native door (LF line
# ends), and runs the door on a pty, doing the telnet part a BBS does (telnet_in.pl, telnet_out.pl).
#   session.sh --door NODE   is the second role: the door itself, on the pty, in the game directory.
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=${TW_SERVE_ROOT:?started by serve.sh}
game=${TW_SERVE_GAME:?started by serve.sh}
door=${TW_SERVE_DOOR:?started by serve.sh}

if [ "${1:-}" = "--door" ]; then
    node=$2
    cd "$game" || exit 1
    # This shell leads the pty's session and would die of the hang-up (or of socat's SIGTERM)
    # before writing the log; the door installs its own handlers and sees the caller gone anyway.
    trap '' HUP TERM
    # AUTO asks the caller's terminal whether it speaks UTF-8 or CP437 (TW_SERVE_CHARSET sets
    # another: CP437 or UTF8).
    "$door" --charset="${TW_SERVE_CHARSET:-AUTO}" "node$node/DOOR.SYS" "$node"
    status=$?
    echo "$(date '+%Y-%m-%d %H:%M:%S') node $node: exit status $status" >>"$root/sessions.log"
    exit "$status"
fi

# The first free node of 1 to 16; mkdir is the lock, so that two callers never share one.
node=1
while [ "$node" -le 16 ] && ! mkdir "$game/node$node" 2>/dev/null; do
    node=$((node + 1))
done
if [ "$node" -gt 16 ]; then
    printf 'Every node is busy. Try again in a while.\r\n'
    exit 0
fi
nodedir=$game/node$node
trap 'rm -rf "$nodedir"' EXIT
# The node is busy while anything started for it runs: descriptor 9 holds a lock on its
# directory, and the door and its shell inherit it. The node is given back only once the last of
# them has let it go, for the door can outlive the connection (a caller who hangs up ends socat
# at once, and the door is still saying goodbye and rewriting its DOOR.SYS).
exec 9<"$nodedir"
flock -x 9

name=${TW_SERVE_NAME:-Trail Guest}
{
    printf '%s\n' COM1: 38400 8 "$node" 38400 Y N Y Y "$name" "Localhost" 555-0101 555-0102 ""
    printf '%s\n' 40 1 "$(date +%m/%d/%y)" 3600 60 GR 24 N 1,2,3 1 12/31/99 0 Z 0 0 0 0
    printf '%s\n' 01/01/80 "$game" "$game" "Demo Sysop" "$name" 00:00 Y N Y 7 0
    printf '%s\n' "$(date +%m/%d/%y)" "$(date +%H:%M)" 00:00 0 0 0 0 "" 0 0
} >"$nodedir/DOOR.SYS"

# The caller's client learns that the far side echoes and sends 8-bit bytes: WILL ECHO, WILL SGA,
# WILL BINARY, DO BINARY, DO SGA. Then the keys go in through telnet_in.pl (which answers from
# descriptor 3, the connection), the door's bytes out through telnet_out.pl, which hangs the
# connection up when the door has ended. socat closes the pty a second after the caller goes.
printf '\377\373\001\377\373\003\377\373\000\377\375\000\377\375\003'
# Only telnet_in.pl holds the connection as descriptor 3, only the door's side holds the lock.
exec 3>&1
perl "$here/telnet_in.pl" 9<&- |
    socat -t 1 - EXEC:"$here/session.sh --door $node",pty,setsid,ctty,stderr 3>&- |
    perl "$here/telnet_out.pl" 3>&- 9<&-
exec 9<&-
# A door that has not ended a minute after its caller left keeps its node; the log says so.
if ! flock -x -w 60 "$nodedir" true; then
    echo "$(date '+%Y-%m-%d %H:%M:%S') node $node: the door is still running a minute after" \
        "its caller left; the node stays busy until $nodedir is removed" | tee -a "$root/sessions.log" >&2
    trap - EXIT
fi
