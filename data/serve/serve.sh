#!/bin/sh
# make serve: a telnet listener on 127.0.0.1 for trying the door without a BBS. Each connection
# gets a node directory with a DOOR.SYS of its own and the door on a pty (session.sh), in a demo
# game directory under the build directory that keeps its players between runs.
#
#   data/serve/serve.sh [--port N] [--build DIR] [--root DIR]
#   then, from another terminal:  telnet 127.0.0.1 N
set -eu

here=$(cd "$(dirname "$0")" && pwd)
port=${TW_SERVE_PORT:-2323}
build=build/release
root=

while [ $# -gt 0 ]; do
    case $1 in
    --port) port=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --root) root=$2; shift 2 ;;
    *) echo "usage: serve.sh [--port N] [--build DIR] [--root DIR]" >&2; exit 64 ;;
    esac
done
[ -n "$root" ] || root=$build/serve

case $port in
''|*[!0-9]*) echo "serve.sh: the port must be a number, not '$port'" >&2; exit 64 ;;
esac
command -v socat >/dev/null || { echo "serve.sh: socat is missing (apt-get install socat)" >&2; exit 69; }
command -v perl >/dev/null || { echo "serve.sh: perl is missing" >&2; exit 69; }
command -v flock >/dev/null || { echo "serve.sh: flock is missing (apt-get install util-linux)" >&2; exit 69; }
door=$(cd "$build" && pwd)/src/tumbleweed
[ -x "$door" ] || { echo "serve.sh: no door at $door; build it first (make release)" >&2; exit 66; }
[ -d "$build/gamedir" ] || { echo "serve.sh: no game directory at $build/gamedir" >&2; exit 66; }

mkdir -p "$root"
root=$(cd "$root" && pwd)
# socat reads its addresses as text: keep the paths it is given to plain characters.
case $root$here$door in
*[!A-Za-z0-9/._+-]*)
    echo "serve.sh: the paths may hold only letters, digits and / . _ + - ($root)" >&2; exit 64 ;;
esac

# The demo's game directory: the shipped one, copied once; its players stay between runs.
game=$root/game
if [ ! -f "$game/players.dbf" ]; then
    mkdir -p "$game"
    cp "$build"/gamedir/* "$game"/
fi
: >>"$root/sessions.log"

TW_SERVE_ROOT=$root TW_SERVE_GAME=$game TW_SERVE_DOOR=$door
export TW_SERVE_ROOT TW_SERVE_GAME TW_SERVE_DOOR
echo "Tumbleweed Trail is listening on 127.0.0.1:$port: telnet 127.0.0.1 $port (Ctrl-C stops it)"
echo "Game directory $game; each visit's exit status goes to $root/sessions.log"
# One process a connection, at most 16 at once; the connection itself is the session's
# stdin and stdout (nofork), so that the session can hang it up.
exec socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork,max-children=16 \
    EXEC:"$here/session.sh",nofork
