#!/usr/bin/env bash
# run_examples.sh RUNS BINDIR WORKDIR
# Runs the examples built in BINDIR as RUNS (examples/tests/c.runs or
# cpp.runs) lists them, in order, in the fresh directory WORKDIR, and compares
# each one's standard output with its expected file.  Fails too when BINDIR
# holds an example of the language that RUNS does not run.
set -uo pipefail
runs=$(realpath "$1")
bindir=$(realpath "$2")
work=$3
lang=$(basename "$runs" .runs)
expected_dir=$(dirname "$runs")
failures=0
declare -A ran=()

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
while read -r expected name args; do
  case "$expected" in ''|'#'*) continue ;; esac
  program="$bindir/${lang}_$name"
  ran[${lang}_$name]=1
  if [ ! -x "$program" ]; then
    echo "FAIL: ${lang}_$name was not built"; failures=$((failures + 1)); continue
  fi
  # shellcheck disable=SC2086  # the arguments are plain words
  "$program" $args >actual.out 2>actual.err
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: ${lang}_$name $args: exit status $status"; cat actual.err
    failures=$((failures + 1)); continue
  fi
  if [ "$expected" != - ] && ! diff -u "$expected_dir/$expected" actual.out; then
    echo "FAIL: ${lang}_$name $args: output differs from $expected"
    failures=$((failures + 1)); continue
  fi
  echo "ok: ${lang}_$name $args"
done <"$runs"

for program in "$bindir/${lang}_"*; do
  [ -x "$program" ] && [ -f "$program" ] || continue
  name=$(basename "$program")
  if [ -z "${ran[$name]:-}" ]; then
    echo "FAIL: $name is built but $runs never runs it"; failures=$((failures + 1))
  fi
done
[ ${#ran[@]} -gt 0 ] || { echo "FAIL: $runs lists no run"; exit 1; }
exit $((failures > 0))
