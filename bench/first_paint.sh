#!/usr/bin/env bash
# How long a new user waits, in the real window: the first-use scenario
# (tests/gui/first_use_test.cpp) run N times (default 10), each run's figures
# collected, then the median and the worst of each:
#   start to home page        process start (WebDriver's launch of pyrrox) to
#                             the first painted page past the start-up gate
#   sign-in page shown        the person's click to the sign-in form
#   sign-in to the home page  the form sent to the home page
#   click to "connected"      the connect button pressed to "Connected" (proxy)
#   the TUN switch            TUN chosen while connected to "Connected" in TUN:
#                             the first TUN connection after a start; "later
#                             TUN connect" is a second one in the same start
# Beside the totals, the stages of each wait ("start NN ...", "proxy connect
# NN ...", "first TUN switch NN ...", "later TUN connect NN ...": the time
# from the wait's first instant to each instant, from /proc, the page's timing
# marks and the runtime attempt trace), the host's own connect time and what
# the person waited beyond it, the native start's own steps from its
# performance capture ("start native <step> began/ended", from the window's
# process start; a start of its own that quits once home is shown), and the
# floor of the same run: the project's
# shell alone showing a static page (StartFloor). Then the ratios the goals
# are read against.
# Needs a built tree (scripts/build, or the targets gui_tests pyrrox
# sing-box-kernel resource_binaries x_window_tool shell_probe). Without DISPLAY
# it runs on an Xvfb display of its own.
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
  if ! "$build/tests/gui_tests" --gtest_filter='StartFloor.*:FirstUse.SignsIn*:FirstUse.TheStartRecordsItsOwnStepsInOrder' >"$out/run-$i.log" 2>&1; then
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
    m = re.match(r"\[ figure \] (.*): (-?\d+) ms", line.strip())
    if m: figures.setdefault(m.group(1), []).append(int(m.group(2)))
median = lambda name: statistics.median(figures[name]) if name in figures else None
for name, values in sorted(figures.items()):
    print(f"{name}: median {statistics.median(values):.0f} ms, worst {max(values)} ms ({len(values)} runs)")
print()
start, floor = median("start to home page"), median("floor: shell probe start to its page")
if start and floor:
    print(f"start / floor: {start / floor:.2f} (goal: at most 1.5)")
for wait in ("proxy connect", "later TUN connect"):
    beyond, host = median(wait + " beyond the host\x27s connect"), median(wait + " host\x27s totalConnectMs")
    if beyond is not None and host:
        print(f"{wait}: beyond the host / the host\x27s connect: {beyond / host:.2f} (goal: at most 0.25)")
switch = figures.get("the TUN switch to \"connected\"")
if switch:
    print(f"TUN switch: worst / median: {max(switch) / statistics.median(switch):.2f} over {len(switch)} (goal: at most 2)")
'
