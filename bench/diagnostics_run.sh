#!/usr/bin/env bash
# The one-click diagnostics run against the real components, every peer
# answering at once: on a fresh temporary simulated machine in a network
# namespace of its own (nothing leaves loopback), the dispatcher in the probe
# program, the runtime host, the stand-in kernel, Debian's v2ray as the node
# and the loopback fakes of the public services (bench/diagnostics_run_driver.cpp).
# The run from Off (its temporary TUN connection, given back), connected in
# proxy mode and connected in TUN mode, RUNS times each (default 5); beside
# them the user's own connect and disconnect of the same machine through the
# same command layer (toggle_runtime / connect_tun, disconnect_runtime; the
# state files polled every 20 ms with the run's own criteria, and the page's
# view, get_runtime_state, beside them), and the runner's own benchmark
# (bench/diagnostic_runner_bench.cpp) over each scenario's first runner input.
# Prints per phase the median and the worst beside its budget, then the ratios.
# Then, from the real window, the cache clear from the confirm to the
# relaunched page painted and the manual session's Stop to its final reports
# written, RUNS times, stage by stage (bench/window_waits.sh).
#
#   scripts/build diagnostics_run_driver diagnostic_runner_bench gui_tests
#   bench/diagnostics_run.sh                 RUNS=3 bench/diagnostics_run.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${PYRROX_BUILD_DIR:-$here/build}"
driver="$build/bench/diagnostics_run_driver"
runner="$build/bench/diagnostic_runner_bench"
for program in "$driver" "$runner"; do
  [ -x "$program" ] || { echo "$program is missing: scripts/build diagnostics_run_driver diagnostic_runner_bench" >&2; exit 1; }
done
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
mkdir "$out/inputs"

if ! RUNS="${RUNS:-5}" DIAGNOSTICS_RUN_INPUTS="$out/inputs" \
    "$here/tests/support/in_network_namespace" "$driver" >"$out/driver.log" 2>&1 ||
   ! grep -q '^\[  PASSED  \] 1 test' "$out/driver.log"; then
  echo "the driver failed:" >&2
  cat "$out/driver.log" >&2
  exit 1
fi
grep '^\[ note \]' "$out/driver.log" || true
for scenario in off proxy tun; do
  DIAGNOSTIC_RUNNER_INPUT="$out/inputs/$scenario.json" "$runner" --benchmark_filter=BM_Runner \
    --benchmark_format=json >"$out/runner-$scenario.json" 2>/dev/null
done

python3 - "$out" <<'PY'
import json, re, statistics, sys
out = sys.argv[1]
figures = {}
for line in open(f"{out}/driver.log"):
    m = re.match(r"\[ figure \] (\S+) (.*): (-?\d+) ms", line.strip())
    if m: figures.setdefault((m.group(1), m.group(2)), []).append(int(m.group(3)))
runner = {}
for scenario in ("off", "proxy", "tun"):
    bench = json.load(open(f"{out}/runner-{scenario}.json"))["benchmarks"][0]
    runner[scenario] = (bench["real_time"], bench["input_MiB"])

COLLECTION = "collection 90 s (least 30 s)"
RECOVERY = "recovery 45 s"
phases = [
    ("preConnectionDiagnosticsMs", COLLECTION),
    ("connectCommandMs", COLLECTION),
    ("waitForConnectedMs", COLLECTION),
    ("systemTakeoverWaitMs", "takeover cap 8 s"),
    ("throughput probe elapsedMs", COLLECTION),
    ("media probe elapsedMs", COLLECTION),
    ("throughput step", COLLECTION + ", both probes"),
    ("after-connect phase", COLLECTION),
    ("disconnectCommandMs", RECOVERY),
    ("waitForOffMs", RECOVERY),
    ("recoveryMs", RECOVERY),
    ("final phase", COLLECTION),
    ("final residue and posture", "posture cap 10 s"),
    ("collectorMs", COLLECTION),
    ("renderMs", "within 2 x the runner's benchmark"),
    ("totalMs", "90 s + 45 s"),
    ("command answered", "-"),
]
def cell(scenario, name):
    values = figures.get((scenario, name))
    if not values: return "-"
    return f"{statistics.median(values):.0f} / {max(values)}"
runs = max((len(v) for (s, n), v in figures.items() if n == "totalMs"), default=0)
print(f"One-click run, median / worst in ms over {runs} runs each")
print(f"| phase | from Off (temporary TUN) | connected, proxy | connected, TUN | budget |")
print(f"|---|---|---|---|---|")
for name, budget in phases:
    print(f"| {name} | {cell('off', name)} | {cell('proxy', name)} | {cell('tun', name)} | {budget} |")
print()
print("The user's own connect and disconnect, same machine, same command layer (no window), median / worst in ms")
print("| | proxy (toggle_runtime) | TUN (connect_tun) |")
print("|---|---|---|")
for name in ("connectCommandMs", "waitForConnectedMs", "connectTotalMs", "view waitForConnectedMs",
             "disconnectCommandMs", "waitForOffMs", "disconnectTotalMs", "view waitForOffMs"):
    print(f"| {name} | {cell('user-proxy', name)} | {cell('user-tun', name)} |")
print()
median = lambda s, n: statistics.median(figures[(s, n)]) if (s, n) in figures else None
worst = lambda s, n: max(figures[(s, n)]) if (s, n) in figures else None
print("Ratios (goal: at most 1)")
for scenario in ("off", "proxy", "tun"):
    print(f"  {scenario}: collectorMs / (30 s / 6): median {median(scenario, 'collectorMs') / 5000:.2f}, worst {worst(scenario, 'collectorMs') / 5000:.2f}")
# The run from Off connects through TUN: its waits beside the user's own TUN connect and disconnect.
for wait, user in (("waitForConnectedMs", "connectTotalMs"), ("waitForOffMs", "disconnectTotalMs")):
    limit = median("user-tun", user) + 500
    print(f"  off: {wait} / (user's TUN {user} + 500 ms = {limit:.0f}): median {median('off', wait) / limit:.2f}, worst {worst('off', wait) / limit:.2f}")
for scenario in ("off", "proxy", "tun"):
    ms, mib = runner[scenario]
    print(f"  {scenario}: renderMs / (2 x the runner's benchmark over this run's input, {ms:.1f} ms, {mib:.2f} MiB): "
          f"median {median(scenario, 'renderMs') / (2 * ms):.2f}, worst {worst(scenario, 'renderMs') / (2 * ms):.2f}")
PY

echo
"$here/bench/window_waits.sh" "${RUNS:-5}"
