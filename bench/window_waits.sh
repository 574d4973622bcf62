#!/usr/bin/env bash
# Two of a person's waits in the real window, stage by stage: the cache clear
# from the confirm in Settings' question to the relaunched window's page past
# its start-up gate painted (the window test FirstUse.ClearsTheCache...), and
# the manual session's Stop to its final .txt and .jsonl reports written
# (ManualStopFromTheWindow). The tests run N times (default 5); each stage's
# figure ("cache clear NN <stage>", "manual stop NN <stage>": the time from
# the click) is printed with its median and worst. The instants are the
# client's own records (the clear's published phases, the session's event
# times, the page's marks, the final files' last change), /proc, and the
# display for the relaunched page (read off the screen, one capture every
# 150 ms or so, hence that grain).
# Needs a built tree (scripts/build, or the targets gui_tests pyrrox
# sing-box-kernel resource_binaries x_window_tool screen_capture). Without
# DISPLAY it runs under xvfb-run; in a network namespace of its own where one
# can be made. bench/diagnostics_run.sh runs it after its own figures.
#   bench/window_waits.sh [runs]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${PYRROX_BUILD_DIR:-$here/build}"
runs="${1:-5}"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
[ -x "$build/tests/gui_tests" ] || { echo "$build/tests/gui_tests is missing: scripts/build gui_tests" >&2; exit 1; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
wrapper=()
if "$here/tests/support/in_network_namespace" --check; then wrapper=("$here/tests/support/in_network_namespace"); fi
for i in $(seq 1 "$runs"); do
  if ! "${wrapper[@]}" "$build/tests/gui_tests" \
      --gtest_filter='FirstUse.ClearsTheCache*:ManualStopFromTheWindow.*' >"$out/run-$i.log" 2>&1; then
    echo "run $i failed:" >&2
    cat "$out/run-$i.log" >&2
    exit 1
  fi
  echo "window waits: run $i of $runs done" >&2
done
cat "$out"/run-*.log | python3 -c '
import re, statistics, sys
figures, missing, order = {}, {}, []
for line in sys.stdin:
    m = re.match(r"\[ (figure|stage) \] (cache clear|manual stop) (\d+) (.*?): (?:(-?\d+) ms|not seen)$", line.strip())
    if not m: continue
    key = (m.group(2), m.group(4))
    if key not in figures:
        figures[key], missing[key] = [], 0
        order.append((m.group(2), int(m.group(3)), m.group(4)))
    if m.group(5) is None: missing[key] += 1
    else: figures[key].append(int(m.group(5)))
for wait, title in (("cache clear", "The cache clear, from the confirm in the question"),
                    ("manual stop", "The manual session, from the click on Stop")):
    print(f"{title}: median / worst in ms")
    print("| stage | median | worst | runs |")
    print("|---|---|---|---|")
    for w, number, stage in sorted(s for s in order if s[0] == wait):
        values = figures[(w, stage)]
        cells = f"{statistics.median(values):.0f} | {max(values)}" if values else "- | -"
        unseen = f", {missing[(w, stage)]} not seen" if missing[(w, stage)] else ""
        print(f"| {stage} | {cells} | {len(values)}{unseen} |")
    print()
'
