#!/usr/bin/env bash
# How long a new user waits, in the real window: the first-use scenario
# (tests/gui/first_use_test.cpp) run N times (default 10), each run's figures
# collected, then the median and the worst of each:
#   start to home page        process start (WebDriver's launch of pyrrox) to
#                             the first painted page past the start-up gate
#   sign-in page shown        the person's click to the sign-in form
#   sign-in to the home page  the form sent to the home page
#   click to "connected"      the connect button pressed to "Connected" (proxy)
#   the TUN switch            TUN chosen while connected to "Connected" in TUN
# Needs a built tree (scripts/build, or the targets gui_tests pyrrox
# sing-box-kernel resource_binaries x_window_tool). Without DISPLAY it runs on
# an Xvfb display of its own.
#   bench/first_paint.sh [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${PYRROX_BUILD_DIR:-$here/build}"
runs="${1:-10}"
xvfb_pid=""
out="$(mktemp -d)"
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$out"' EXIT
if [ -z "${DISPLAY:-}" ]; then
  ready="$out/ready"
  mkfifo "$ready"
  for n in $(seq 200 299); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$ready" 2>/dev/null &
    xvfb_pid=$!
    read -r -t 30 number <"$ready" && break
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  done
  [ -n "$xvfb_pid" ] || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
fi
for i in $(seq 1 "$runs"); do
  if ! "$build/tests/gui_tests" --gtest_filter='FirstUse.SignsIn*' >"$out/run-$i.log" 2>&1; then
    echo "run $i failed: $out/run-$i.log" >&2
    cat "$out/run-$i.log" >&2
    exit 1
  fi
  echo "run $i of $runs done" >&2
done
grep -h '^\[ figure \]' "$out"/run-*.log | python3 -c '
import re, statistics, sys
figures = {}
for line in sys.stdin:
    m = re.match(r"\[ figure \] (.*): (\d+) ms", line.strip())
    if m: figures.setdefault(m.group(1), []).append(int(m.group(2)))
for name, values in figures.items():
    print(f"{name}: median {statistics.median(values):.0f} ms, worst {max(values)} ms ({len(values)} runs)")
'
