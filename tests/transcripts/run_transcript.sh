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

# Screens that show a file's date of last update print today's date; the
# expected output names its parts @TODAY_MONTH@, @TODAY_DAY@ and @TODAY_YEAR@
# (years since 1900).
expected="$case.out"
if grep -q '@TODAY_' "$case.out"; then
  expected="$work/expected.out"
  sed -e "s/@TODAY_MONTH@/$(date +%-m)/g" -e "s/@TODAY_DAY@/$(date +%-d)/g" \
      -e "s/@TODAY_YEAR@/$(( $(date +%Y) - 1900 ))/g" "$case.out" > "$expected"
fi

failed=0
if ! cmp -s "$expected" "$work/actual.out"; then
  echo "output differs from $case.out (- expected, + actual):"
  diff -u --text "$expected" "$work/actual.out" | cat -A | head -80
  failed=1
fi
if [ "$status" != "$expected_status" ]; then
  echo "exit status $status, expected $expected_status"
  failed=1
fi
exit $failed
