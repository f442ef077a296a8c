#!/usr/bin/env bash
# Kills crash_writer at its Nth write to a database file for many N and checks
# what each kill left with crash_check.
#
#   kill_sweep.sh BUILD_DIR POINTS [SEED STEPS FLUSH_EVERY]
#
# POINTS kill points are spread evenly over the writer's writes (all of them
# when it makes fewer).  Prints one line per broken point and a summary;
# exits 1 when any point left a file broken.
set -euo pipefail
build=$1
points=$2
seed=${3:-7}
steps=${4:-3000}
flush_every=${5:-300}
writer=$build/tests/crash/crash_writer
checker=$build/tests/crash/crash_check
shim=$build/tests/crash/libkill_at_write.so
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/count"
(cd "$work/count" && VEXA_KILL_COUNT_FILE="$work/writes" LD_PRELOAD="$shim" \
    "$writer" "$seed" "$steps" "$flush_every" log)
writes=$(cat "$work/writes")
[ "$points" -gt "$writes" ] && points=$writes

whole=0 broken=0 lost=0
for ((i = 1; i <= points; i++)); do
  at=$(( (i * writes + points - 1) / points ))
  dir="$work/at$at"
  mkdir "$dir"
  set +e
  # The writer runs under a shell of its own, whose notice of the kill goes
  # nowhere; its status is the writer's (137 when killed).
  bash -c 'cd "$1" && VEXA_KILL_AT=$2 LD_PRELOAD="$3" "${@:4}"; exit $?' sweep \
    "$dir" "$at" "$shim" "$writer" "$seed" "$steps" "$flush_every" log 2>/dev/null
  status=$?
  set -e
  if [ "$status" -ne 137 ] && [ "$at" -le "$writes" ] && [ "$status" -ne 0 ]; then
    echo "kill at write $at: the writer failed on its own (status $status)"
  fi
  set +e
  verdict=$(cd "$dir" && "$checker" "$seed" "$steps" "$flush_every" log)
  set -e
  n=$(sed -n 's/.* lost=\([0-9]*\).*/\1/p' <<<"$verdict")
  lost=$((lost + ${n:-0}))
  if [[ $verdict == whole* ]]; then
    whole=$((whole + 1))
  else
    broken=$((broken + 1))
    echo "kill at write $at: $verdict"
  fi
  rm -rf "$dir"
done
echo "kill sweep: $writes writes, $points points, $whole whole, $broken broken, $lost flushed pairs lost"
[ "$broken" -eq 0 ]
