#!/usr/bin/env bash
# How long the one-click diagnostics take from the real window, phase by
# phase, with every peer answering at once (the loopback fakes, the stand-in
# kernel, v2ray): the window test tests/gui/one_click_diagnostics_test.cpp run
# N times (default 3), each run's figures collected (the run's timeline and
# records, the press to "Diagnostics completed", and the person's own
# connect and disconnect through the page), then the median and the worst of
# each beside the budgets, and the ratios the goals are read against.
# Needs a built tree (scripts/build, or the targets gui_tests pyrrox
# sing-box-kernel resource_binaries). Without DISPLAY it runs on an Xvfb
# display of its own; in a network namespace of its own where one can be made.
#   bench/one_click_diagnostics.sh [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${PYRROX_BUILD_DIR:-$here/build}"
runs="${1:-3}"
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
wrapper=()
if "$here/tests/support/in_network_namespace" --check; then wrapper=("$here/tests/support/in_network_namespace"); fi
for i in $(seq 1 "$runs"); do
  if ! "${wrapper[@]}" "$build/tests/gui_tests" --gtest_filter='OneClickDiagnostics.*' >"$out/run-$i.log" 2>&1; then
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
print("budgets: collection 90000 ms (least 30000), takeover cap 8000 ms, recovery 45000 ms, posture cap 10000 ms")
poll = 500  # one round of the state waits (kStateWaitPause)
for run in ("connected run", "off run"):
    collector = median(run + " collectorMs")
    if collector is not None:
        print(f"{run}: collectorMs / least budget: {collector / 30000:.3f} (goal: under 0.167)")
    takeover = median(run + " systemTakeoverWaitMs")
    if takeover is not None:
        print(f"{run}: systemTakeoverWaitMs / cap: {takeover / 8000:.3f}")
    recovery = median(run + " recoveryMs")
    if recovery is not None:
        print(f"{run}: recoveryMs / recovery budget: {recovery / 45000:.3f}")
for wait, user in (("waitForConnectedMs", "user TUN connect"), ("waitForOffMs", "user TUN disconnect")):
    ours, theirs = median("off run " + wait), median(user)
    if ours is not None and theirs:
        print(f"off run {wait} / ({user} + one poll round): {ours / (theirs + poll):.2f} (goal: at most 1)")
'
