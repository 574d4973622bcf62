#!/usr/bin/env bash
# The runtime host's idle cost while connected, over a long stay. On a
# temporary simulated machine the GUI stand-in connects through the built
# runtime host and the stand-in kernel to Debian's v2ray as the VLESS node, in
# each mode of MODES (default "proxy tun", one after the other); after each
# connect has settled for 10 s, the host's and the kernel's CPU time and VmRSS
# are sampled from /proc every second over IDLE_MINUTES minutes (default 30),
# and the host's own pages (private clean and dirty, from smaps_rollup) once a
# minute. Printed: CPU in percent of one core, memory in MiB, the minute
# readings of the host's own pages, their least-squares slope in MiB a minute
# with its standard error (a slope within about two errors of zero is noise),
# and the last reading beside the 16 MiB goal; VmHWM and the private,
# proportional and shared parts of the resident pages at the end. No
# assertion.
#
#   bench/runtime_host_idle.sh            (build first: scripts/build)
#   PYRROX_BUILD_DIR=... SETTLE_S=10 IDLE_MINUTES=3 MODES=tun bench/runtime_host_idle.sh
#
# Each run has a network namespace of its own (below), so a run per mode may
# go at the same time: MODES=proxy and MODES=tun side by side take half as long.
#
# After each connect it also prints where the connect's time went: the
# snapshot's startup timing and each event of the attempt trace, in ms from the
# staged intent and from the attempt's start.
#
# A connect that does not reach "connected" ends the run with exit code 1 and
# the snapshot's status and failure text. The kernel's ports are fixed, so the
# run goes into a network namespace of its own where one can be made.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${PYRROX_BENCH_NETNS:-}" ] && "$here/tests/support/in_network_namespace" --check; then
  PYRROX_BENCH_NETNS=1 exec "$here/tests/support/in_network_namespace" "$0" "$@"
fi
build="${PYRROX_BUILD_DIR:-$here/build}"
settle="${SETTLE_S:-10}"
minutes="${IDLE_MINUTES:-30}"
modes="${MODES:-proxy tun}"
connect_limit=90

die() { echo "runtime_host_idle: $*" >&2; exit 1; }

for file in gui_standin pyrrox-sim binaries/sing-box.exe; do
  [ -x "$build/$file" ] || die "$build/$file is missing: build first (scripts/build)"
done
case "$minutes" in ''|*[!0-9]*|0) die "IDLE_MINUTES must be a whole number of minutes above 0, not: $minutes" ;; esac
for mode in $modes; do
  case "$mode" in proxy|tun) ;; *) die "MODES names \"proxy\" and \"tun\", not: $mode" ;; esac
done
[ -x /usr/bin/v2ray ] || die "v2ray is not installed: install the Debian package \"v2ray\" (scripts/setup)"

work="$(mktemp -d)"
export PYRROX_SIM_ROOT="$work/machine"
v2ray_pid=""
gui_pid=""
cleanup() {
  set +e
  if [ -n "$gui_pid" ] && kill -0 "$gui_pid" 2>/dev/null; then
    echo disconnect >&"${GUI[1]}" 2>/dev/null
    read -r -t 30 _ <&"${GUI[0]}" 2>/dev/null
    echo exit >&"${GUI[1]}" 2>/dev/null
    # The host leaves after its idle passes once the runtime is off.
    for _ in $(seq 1 30); do
      [ -f "$state_dir/runtime-host.json" ] || break
      sleep 1
    done
    wait "$gui_pid" 2>/dev/null
  fi
  [ -n "$v2ray_pid" ] && kill "$v2ray_pid" 2>/dev/null && wait "$v2ray_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$build/pyrrox-sim" init >/dev/null
# A user's machine has its Internet Settings: no proxy.
"$build/pyrrox-sim" reg set HKCU 'Software\Microsoft\Windows\CurrentVersion\Internet Settings' ProxyEnable \
  REG_DWORD 0 >/dev/null
secret="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["elevationSecret"])' "$PYRROX_SIM_ROOT/machine.json")"
user="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["userName"])' "$PYRROX_SIM_ROOT/machine.json")"
state_dir="$PYRROX_SIM_ROOT/Users/$user/AppData/Roaming/pyrrox-desktop/sing-box"

# The VLESS node on a free loopback port.
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
uuid="b831381d-6324-4d53-ad4f-8cda48b30811"
cat >"$work/v2ray.json" <<EOF
{"log":{"loglevel":"warning"},
 "dns":{"hosts":{"origin.test":"127.0.0.1"}},
 "inbounds":[{"listen":"127.0.0.1","port":$port,"protocol":"vless",
   "settings":{"clients":[{"id":"$uuid"}],"decryption":"none"},"streamSettings":{"network":"tcp"}}],
 "outbounds":[{"protocol":"freedom","settings":{"domainStrategy":"UseIPv4"}}]}
EOF
/usr/bin/v2ray -config "$work/v2ray.json" >"$work/v2ray.log" 2>&1 &
v2ray_pid=$!
link="vless://$uuid@127.0.0.1:$port?type=tcp&security=none#bench"

# The GUI stand-in, elevated as the GUI is; its answers come line by line.
coproc GUI { PYRROX_SIM_ELEVATION="$secret" exec "$build/gui_standin" 2>"$work/gui.err"; }
gui_pid=$GUI_PID

# Field of the snapshot (or of the intent) as text; "" when absent.
state_field() {
  python3 - "$state_dir/$1" "$2" <<'EOF'
import json, sys
try:
    value = json.load(open(sys.argv[1])).get(sys.argv[2])
except Exception:
    value = None
print("" if value is None else value)
EOF
}

# Sends a connect and waits until the snapshot says "connected" at the staged revision.
connect() {
  echo "connect $1 global $link" >&"${GUI[1]}"
  local answer=""
  read -r -t "$connect_limit" answer <&"${GUI[0]}" || true
  [ "$answer" = "ok" ] || die "the GUI stand-in's connect $1 answered: ${answer:-nothing}"
  local revision status
  revision="$(state_field runtime-intent.json revision)"
  for _ in $(seq 1 "$connect_limit"); do
    status="$(state_field runtime-snapshot.json runtimeStatus)"
    if [ "$(state_field runtime-snapshot.json appliedIntentRevision)" = "$revision" ]; then
      [ "$status" = "connected" ] && return 0
      [ "$status" = "error" ] && break
    fi
    sleep 1
  done
  die "the $1 connect did not reach \"connected\" (waited at most $connect_limit s): status \"$status\", applied revision" \
      "$(state_field runtime-snapshot.json appliedIntentRevision) of $revision, failure:" \
      "$(state_field runtime-snapshot.json failureReason)"
}

# The kernel this machine runs: its image is the build's kernel and its
# environment names this machine.
kernel_pid() {
  python3 - "$build/binaries/sing-box.exe" "$PYRROX_SIM_ROOT" <<'EOF'
import os, sys
kernel, root = os.path.realpath(sys.argv[1]), sys.argv[2]
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        if os.path.realpath(f"/proc/{pid}/exe") != kernel:
            continue
        if f"PYRROX_SIM_ROOT={root}".encode() in open(f"/proc/{pid}/environ", "rb").read().split(b"\0"):
            print(pid)
            break
    except OSError:
        pass
EOF
}

# CPU in percent of one core over the window, VmRSS mean and peak; the host's
# own pages every minute with their slope; VmHWM and the
# private/proportional/shared split of the resident pages at the end.
measure() {
  python3 - "$1" "$2" "$3" "$minutes" <<'EOF'
import os, sys, time
mode, host, kernel, minutes = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
tick = os.sysconf("SC_CLK_TCK")
pids = {"host": host, "kernel": kernel}
def cpu(pid, task=None):
    path = f"/proc/{pid}/task/{task}/stat" if task else f"/proc/{pid}/stat"
    fields = open(path).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])
def threads(pid):
    seen = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            seen[task] = (open(f"/proc/{pid}/task/{task}/comm").read().strip(), cpu(pid, task))
        except OSError:
            pass
    return seen
def status(pid, key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) / 1024
def rollup(pid):
    values = {}
    for line in open(f"/proc/{pid}/smaps_rollup"):
        parts = line.split()
        if len(parts) == 3 and parts[2] == "kB":
            values[parts[0].rstrip(":")] = int(parts[1]) / 1024
    return values
def own_pages(pid):
    values = rollup(pid)
    return values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)
start = {name: cpu(pid) for name, pid in pids.items()}
start_threads = {name: threads(pid) for name, pid in pids.items()}
rss = {name: [] for name in pids}
readings = []  # (minutes since the window began, the host's own pages in MiB)
began = time.monotonic()
for second in range(minutes * 60 + 1):
    # Each second on a schedule from the start, so a slow read does not stretch the window.
    time.sleep(max(0.0, began + second - time.monotonic()))
    for name, pid in pids.items():
        rss[name].append(status(pid, "VmRSS"))
    if second % 60 == 0:
        readings.append((second / 60, own_pages(host)))
        print(f"{mode:5} host   minute {second // 60:3d}  own pages {readings[-1][1]:7.2f} MiB", flush=True)
elapsed = time.monotonic() - began
# Least-squares slope of the minute readings and its standard error.
n = len(readings)
mean_t = sum(t for t, _ in readings) / n
mean_m = sum(m for _, m in readings) / n
sxx = sum((t - mean_t) ** 2 for t, _ in readings)
slope = sum((t - mean_t) * (m - mean_m) for t, m in readings) / sxx
residual = sum((m - mean_m - slope * (t - mean_t)) ** 2 for t, m in readings)
error = (residual / (n - 2) / sxx) ** 0.5 if n > 2 else float("nan")
print(f"{mode:5} host   own pages slope {slope:+.4f} MiB a minute (standard error {error:.4f}, {n} readings"
      f" over {minutes} min); first {readings[0][1]:.2f} MiB, last {readings[-1][1]:.2f} MiB"
      f" (goal at most 16 MiB: {readings[-1][1] / 16:.2f} of it)")
for name, pid in pids.items():
    used = (cpu(pid) - start[name]) / tick
    print(f"{mode:5} {name:6} pid {pid:>7}  cpu {100 * used / elapsed:6.3f} % of one core"
          f"  VmRSS mean {sum(rss[name]) / len(rss[name]):7.2f} MiB peak {max(rss[name]):7.2f} MiB"
          f"  VmHWM {status(pid, 'VmHWM'):7.2f} MiB")
    # Resident pages split by who pays for them: private to the process (anonymous memory and written pages),
    # and the clean pages of the executable and libraries it shares with every process that maps them.
    split = rollup(pid)
    private = split.get("Private_Clean", 0) + split.get("Private_Dirty", 0)
    print(f"      private {private:6.2f} MiB (anonymous {split.get('Anonymous', 0):6.2f} MiB), "
          f"proportional {split.get('Pss', 0):6.2f} MiB, shared clean {split.get('Shared_Clean', 0):6.2f} MiB")
    # Where the resident pages are: the largest mappings by file (anonymous
    # memory, the heap and thread stacks each as one), with their private part.
    mappings = {}
    mapping = None
    for line in open(f"/proc/{pid}/smaps"):
        parts = line.split()
        if len(parts) >= 5 and "-" in parts[0] and ":" in parts[3]:
            mapping = parts[5] if len(parts) > 5 else "[anonymous]"
            mapping = os.path.basename(mapping) if mapping.startswith("/") else mapping
            mappings.setdefault(mapping, [0, 0])
        elif len(parts) == 3 and parts[2] == "kB" and mapping is not None:
            if parts[0] == "Rss:":
                mappings[mapping][0] += int(parts[1])
            elif parts[0] in ("Private_Clean:", "Private_Dirty:"):
                mappings[mapping][1] += int(parts[1])
    largest = sorted(mappings.items(), key=lambda item: -item[1][0])[:10]
    print("      resident by mapping (private): " +
          ", ".join(f"{n} {r / 1024:.2f} ({p / 1024:.2f})" for n, (r, p) in largest))
    # Where the time went: the busiest threads that lived through the window.
    now = threads(pid)
    busy = sorted(((now[t][1] - start_threads[name][t][1], now[t][0]) for t in now if t in start_threads[name]),
                  reverse=True)[:3]
    print("      " + ", ".join(f"{comm} {100 * ticks / tick / elapsed:.3f} %" for ticks, comm in busy if ticks > 0))
EOF
}

# The connect's stage times: the snapshot's startup timing, then every event of
# the attempt trace in ms after the staged intent and after the attempt began.
connect_times() {
  python3 - "$1" "$state_dir" <<'EOF'
import json, os, sys
from datetime import datetime
mode, folder = sys.argv[1], sys.argv[2]
def load(name):
    with open(os.path.join(folder, name)) as f:
        return json.load(f)
def at(text):
    # RFC 3339 with up to nine fraction digits, read to the microsecond.
    stamp, offset = text[:-6], text[-6:]
    whole, _, fraction = stamp.partition(".")
    return datetime.fromisoformat(f"{whole}.{fraction[:6].ljust(6, '0')}{offset}")
snapshot, intent, trace = load("runtime-snapshot.json"), load("runtime-intent.json"), load("runtime-attempt-trace.json")
timing = snapshot.get("startupTiming") or {}
print(f"{mode:5} startupTiming " + " ".join(f"{k}={v}" for k, v in timing.items() if v not in (None, 0)))
staged, began = at(intent["updatedAt"]), at(trace["startedAt"])
print(f"{mode:5} intent staged -> attempt start {(began - staged).total_seconds() * 1000:7.1f} ms")
for event in trace["events"]:
    t = at(event["at"])
    print(f"{mode:5}   {(t - staged).total_seconds() * 1000:7.1f} ms  (+{(t - began).total_seconds() * 1000:7.1f})  "
          f"{event['stage']}:{event['status']}")
EOF
}

for mode in $modes; do
  connect "$mode"
  connect_times "$mode"
  sleep "$settle"
  host="$(state_field runtime-host.json pid)"
  kernel="$(kernel_pid)"
  [ -n "$host" ] && [ -d "/proc/$host" ] || die "no live runtime host after the $mode connect"
  [ -n "$kernel" ] || die "no running kernel after the $mode connect"
  measure "$mode" "$host" "$kernel"
done
