#!/usr/bin/env bash
# The end-to-end switch scenario again and again: connect "proxy", fetch the
# page through the HTTP listener, switch to "tun", fetch it through SOCKS,
# disconnect, nothing left behind (EndToEnd.ConnectSwitchAndDisconnectLeaveNothingBehind),
# each run a fresh process on a fresh simulated machine in a network namespace
# of its own. Prints every failed run's output and the count of runs that passed.
#
#   bench/end_to_end_switch_repeat.sh            (build first: scripts/build)
#   RUNS=50 PYRROX_BUILD_DIR=... bench/end_to_end_switch_repeat.sh
#
# Exit code 0 only when every run passed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${PYRROX_BUILD_DIR:-$here/build}"
runs="${RUNS:-50}"
test="$build/tests/runtime_host_tests"
[ -x "$test" ] || { echo "$test is missing: build first (scripts/build)" >&2; exit 1; }

passed=0
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
for run in $(seq 1 "$runs"); do
  started=$(date +%s)
  if "$here/tests/support/in_network_namespace" "$test" \
      --gtest_filter=EndToEnd.ConnectSwitchAndDisconnectLeaveNothingBehind >"$log" 2>&1 &&
     grep -q '^\[  PASSED  \] 1 test' "$log"; then
    passed=$((passed + 1))
    echo "run $run: passed ($(( $(date +%s) - started )) s)"
  else
    echo "run $run: FAILED"
    cat "$log"
  fi
done
echo "$passed of $runs runs passed"
[ "$passed" -eq "$runs" ]
