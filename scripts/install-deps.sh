#!/bin/sh
# Installs the Debian packages the build, the tests and `make play` need, when any is missing.
# A machine that has them all installs nothing and is asked for nothing; otherwise the missing
# ones are named, then installed with apt-get, as root directly or through sudo.
set -eu

# Build: compilers, CMake, the libraries linked. Tests: GoogleTest, the fake clock, the telnet and
# socket tools, the reference DBF reader, the browser of the web pages, the package tools.
# binkd: the league's mail transfer (libsodium authenticates its packets). lintian: the
# package test's policy check.
pkgs="cmake ninja-build make pkg-config g++ clang libclang-rt-14-dev
libgtest-dev libgmock-dev libbenchmark-dev libtelnet-dev libsodium-dev libsqlite3-dev liblmdb-dev
faketime socat telnet libdbd-xbase-perl chromium perl dpkg-dev systemd
binkd lintian"

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: this is not a Debian system (no dpkg-query); install the equivalents of:" >&2
  echo "  $(echo $pkgs)" >&2
  exit 1
fi

# One query for the whole list; a package dpkg has never heard of is simply absent from its answer.
installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' $pkgs 2>/dev/null |
            awk '$1 == "ii" { print $2 }' || true)
missing=""
for p in $pkgs; do
  echo "$installed" | grep -qx "$p" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "install-deps: installing the missing packages:$missing"
if [ "$(id -u)" -eq 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
  echo "install-deps: not root, so through sudo (it may ask for your password)"
else
  echo "install-deps: cannot install: not root and no sudo. As root, run:" >&2
  echo "  apt-get update && apt-get install$missing" >&2
  exit 1
fi

# shellcheck disable=SC2086  # the lists are meant to split into words
if ! $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q ||
   ! $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing; then
  echo "install-deps: apt-get could not install:$missing" >&2
  echo "  (no network or mirror? a package missing from this release? see apt-get's message above)" >&2
  exit 1
fi
echo "install-deps: installed:$missing"
