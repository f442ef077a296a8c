#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given number of seconds each,
# all at once, each in its own scratch directory (the targets write files).
# Fails when any target reports a finding.
set -u
build=$(cd "$1" && pwd)
seconds=${2:-60}
status=0
pids=()
names=()
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work=$(mktemp -d)
  corpus="$work/corpus"
  mkdir -p "$corpus"
  (cd "$work" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$corpus" > "$work/log" 2>&1; rc=$?; \
   tail -n 5 "$work/log" | sed "s/^/[$name] /"; exit $rc) &
  pids+=($!)
  names+=("$name")
done
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "fuzz target ${names[$i]} reported a finding"
    status=1
  fi
done
exit $status
