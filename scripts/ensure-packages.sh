#!/usr/bin/env bash
# ensure-packages.sh TARGET: makes sure the Debian packages that `make TARGET`
# needs are installed, before anything is built.  Run as root it installs the
# missing ones with apt-get; run as anyone else it stops with the exact command
# to run.  `ensure-packages.sh --list TARGET` prints the list only.
#
# The lists live here and nowhere else: the Makefile and .ci/run both call this.
set -euo pipefail

build=(cmake make g++)
tests=("${build[@]}" googletest libgtest-dev python3 python3-dbfread
       # the vexa tool and its packaging tests, with the independent readers
       # their output is checked with
       libcli11-dev libsqlite3-dev sqlite3 python3-dbf postgresql dbview pgdbf shapelib
       # Perl's XBase::Index, which walks the indexes the tool builds
       libdbd-xbase-perl
       # the examples built against the installed tree through vexa.pc
       pkg-config
       # the documentation check renders every man page
       groff-base)
fuzz=(cmake make clang libclang-rt-14-dev)
# The benchmarks link the test support library (GoogleTest) and compare with
# SQLite and with shapelib's own calls (found through pkg-config); the export
# benchmark runs the vexa tool (CLI11) beside dbview and pgdbf.
bench=("${build[@]}" googletest libgtest-dev libbenchmark-dev libsqlite3-dev pkg-config libshp-dev
       libcli11-dev dbview pgdbf)

packages_for() {
  case "$1" in
    run) echo "${build[@]}" ;;
    test | sanitize) echo "${tests[@]}" ;;
    fuzz) echo "${fuzz[@]}" ;;
    bench) echo "${bench[@]}" ;;
    ci) printf '%s\n' "${tests[@]}" "${fuzz[@]}" "${bench[@]}" | awk '!seen[$0]++' | tr '\n' ' ' ;;
    *) echo "ensure-packages.sh: unknown target '$1' (run, test, sanitize, fuzz, bench, ci)" >&2; return 2 ;;
  esac
}

if [ "${1:-}" = "--list" ]; then
  packages_for "${2:?--list needs a target}"
  exit
fi
target=${1:?usage: ensure-packages.sh [--list] TARGET}
list=$(packages_for "$target")
read -r -a wanted <<<"$list"

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "ensure-packages.sh: no dpkg here, so the packages cannot be checked; needed: ${wanted[*]}" >&2
  exit 0
fi

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "make $target needs Debian packages that are not installed: ${missing[*]}" >&2
  echo "Install them as root, then run make $target again:" >&2
  echo "    apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "== installing for make $target: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
