#!/usr/bin/env bash
# The README's Debian install line names exactly the packages that
# scripts/ensure-packages.sh installs for CI (every make target together).
set -euo pipefail
root=$1
readme=$(sed -n '/apt-get install -y cmake/,/libclang-rt-14-dev$/p' "$root/README.md" |
  tr -s ' \\\n' '\n' | grep -v -E '^(apt-get|install|-y|)$' | sort)
script=$("$root/scripts/ensure-packages.sh" --list ci | tr ' ' '\n' | grep . | sort)
if [ -z "$readme" ] || [ "$readme" != "$script" ]; then
  echo "README's Debian line and scripts/ensure-packages.sh differ:"
  diff <(echo "$readme") <(echo "$script") || true
  exit 1
fi
