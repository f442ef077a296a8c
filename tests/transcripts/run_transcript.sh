#!/usr/bin/env bash
# Runs kemtrova in a fresh directory with NAME.in on standard input and compares
# what it prints with NAME.out byte for byte (and its exit status with
# NAME.status, 0 when that file is absent).  NAME.args, when present, holds the
# command-line arguments, one a line.
set -u
kemtrova=$(realpath "$1")
case=$(realpath -m "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

args=()
if [ -f "$case.args" ]; then
  mapfile -t args < "$case.args"
fi
expected_status=0
[ -f "$case.status" ] && expected_status=$(tr -d '[:space:]' < "$case.status")

(cd "$work" && timeout 60 "$kemtrova" "${args[@]}" < "$case.in" > "$work/actual.out")
status=$?

failed=0
if ! cmp -s "$case.out" "$work/actual.out"; then
  echo "output differs from $case.out (- expected, + actual):"
  diff -u --text "$case.out" "$work/actual.out" | cat -A | head -80
  failed=1
fi
if [ "$status" != "$expected_status" ]; then
  echo "exit status $status, expected $expected_status"
  failed=1
fi
exit $failed
