#!/usr/bin/env bash
# The idle cost of a connection over a long stay, in each mode of MODES
# (default "proxy tun", one after the other), on a temporary simulated machine
# with Debian's v2ray as the VLESS node and the stand-in kernel. By default
# the client is the real window (build/bench/gui_idle_bench: `pyrrox` driven
# as the window tests drive it, under Xvfb unless DISPLAY is set), signed in
# and connected, then left alone; with WINDOW=0 it is the GUI stand-in, which
# connects through the built runtime host and needs no display. After the
# connect, bench/idle_memory.py samples each process (the window's, the
# host's and the kernel's) from /proc every second over IDLE_MINUTES minutes
# (default 30), and reads its anonymous memory (RssAnon: heap, stacks and
# other private memory, never the clean file pages of the executable, which
# count as private only while no other process maps the same file) once a
# minute. Printed: the minute readings, each process's least-squares slope in
# MiB a minute with its standard error (a slope within about two errors of
# zero is noise; also over the last 20 minutes), CPU in percent of one core,
# VmRSS mean and peak, VmHWM, the split of the resident pages, the largest
# mappings and the busiest threads; the host's last reading beside its 16 MiB
# goal. No assertion.
#
#   bench/runtime_host_idle.sh      (build first: scripts/build && scripts/build gui_idle_bench)
#   PYRROX_BUILD_DIR=... SETTLE_S=10 IDLE_MINUTES=3 MODES=tun WINDOW=0 bench/runtime_host_idle.sh
#
# Each run has a network namespace of its own (below), and the window its own
# Xvfb display, so a run per mode may go at the same time: MODES=proxy and
# MODES=tun side by side take half as long.
#
# After each connect it also prints where the connect's time went (the
# window's stage figures; with the stand-in, the snapshot's startup timing and
# each event of the attempt trace, in ms from the staged intent and from the
# attempt's start).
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
window="${WINDOW:-1}"
connect_limit=90

die() { echo "runtime_host_idle: $*" >&2; exit 1; }

case "$minutes" in ''|*[!0-9]*|0) die "IDLE_MINUTES must be a whole number of minutes above 0, not: $minutes" ;; esac
for mode in $modes; do
  case "$mode" in proxy|tun) ;; *) die "MODES names \"proxy\" and \"tun\", not: $mode" ;; esac
done
[ -x /usr/bin/v2ray ] || die "v2ray is not installed: install the Debian package \"v2ray\" (scripts/setup)"

if [ "$window" != 0 ]; then
  [ -x "$build/bench/gui_idle_bench" ] || die "$build/bench/gui_idle_bench is missing: scripts/build gui_idle_bench"
  xvfb_pid=""
  ready="$(mktemp -u)"
  trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -f "$ready"' EXIT
  if [ -z "${DISPLAY:-}" ]; then
    # Xvfb takes the first free display itself (its lock file decides), so
    # runs side by side never share one.
    mkfifo "$ready"
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$ready" 2>/dev/null &
    xvfb_pid=$!
    read -r -t 30 number <"$ready" || die "Xvfb did not start (package xvfb)"
    export DISPLAY=":$number"
  fi
  export IDLE_MINUTES="$minutes"
  for mode in $modes; do
    case "$mode" in tun) test=Tun ;; proxy) test=Proxy ;; esac
    "$build/bench/gui_idle_bench" --gtest_filter="GuiIdle.$test" || die "the $mode run in the window failed (above)"
  done
  exit 0
fi

for file in gui_standin pyrrox-sim binaries/sing-box.exe; do
  [ -x "$build/$file" ] || die "$build/$file is missing: build first (scripts/build)"
done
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

# The host's and the kernel's CPU, memory and anonymous memory over the
# window (bench/idle_memory.py); the last reading of the host's beside its goal.
measure() {
  python3 "$here/bench/idle_memory.py" "$1" "$minutes" "host=$2@16" "kernel=$3"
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
