#!/usr/bin/env python3
"""The idle cost of connected processes over a long stay, read from /proc.

    idle_memory.py MODE MINUTES NAME=PID[@GOAL] [NAME=PID[@GOAL] ...]

Each process's VmRSS is sampled every second and its anonymous memory (RssAnon:
the heap, thread stacks and other private memory; never the pages of the
executable or its libraries, which another process of the same file shares)
once a minute, from minute 0 to minute MINUTES. Printed: one line a minute
with every process's anonymous memory, then for each process the
least-squares slope of its minute readings in MiB a minute with its standard
error (a slope within about two errors of zero is noise), over the whole
window and over its last 20 minutes when the window is longer, and its last
reading beside GOAL (MiB) when one is given; its CPU in
percent of one core, VmRSS mean and peak, VmHWM, the split of its resident
pages, its largest mappings and its busiest threads. A process that ends
during the window (a kernel its host restarted) is measured no further and
said so; the others go on. No assertion.
"""
import os
import sys
import time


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
    return 0.0


def rollup(pid):
    values = {}
    for line in open(f"/proc/{pid}/smaps_rollup"):
        parts = line.split()
        if len(parts) == 3 and parts[2] == "kB":
            values[parts[0].rstrip(":")] = int(parts[1]) / 1024
    return values


def slope_of(readings):
    """Least-squares slope of (minute, MiB) readings and its standard error."""
    n = len(readings)
    if n < 2:
        return float("nan"), float("nan")
    mean_t = sum(t for t, _ in readings) / n
    mean_m = sum(m for _, m in readings) / n
    sxx = sum((t - mean_t) ** 2 for t, _ in readings)
    slope = sum((t - mean_t) * (m - mean_m) for t, m in readings) / sxx
    residual = sum((m - mean_m - slope * (t - mean_t)) ** 2 for t, m in readings)
    error = (residual / (n - 2) / sxx) ** 0.5 if n > 2 else float("nan")
    return slope, error


def largest_mappings(pid):
    """The largest resident mappings by file (anonymous memory, the heap and
    thread stacks each as one), with their private part, in MiB."""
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
    return ", ".join(f"{n} {r / 1024:.2f} ({p / 1024:.2f})" for n, (r, p) in largest)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    mode, minutes = sys.argv[1], int(sys.argv[2])
    pids, goals = {}, {}
    for arg in sys.argv[3:]:
        name, _, pid = arg.partition("=")
        pid, _, goal = pid.partition("@")
        pids[name] = pid
        if goal:
            goals[name] = float(goal)
    tick = os.sysconf("SC_CLK_TCK")
    width = max(len(name) for name in pids)
    start = {name: cpu(pid) for name, pid in pids.items()}
    start_threads = {name: threads(pid) for name, pid in pids.items()}
    rss = {name: [] for name in pids}
    readings = {name: [] for name in pids}  # (minutes since the window began, RssAnon in MiB)
    ended = {}  # name: the second at which its process was found gone
    began = time.monotonic()
    for second in range(minutes * 60 + 1):
        # Each second on a schedule from the start, so a slow read does not stretch the window.
        time.sleep(max(0.0, began + second - time.monotonic()))
        for name, pid in pids.items():
            if name in ended:
                continue
            try:
                rss[name].append(status(pid, "VmRSS"))
                if second % 60 == 0:
                    readings[name].append((second / 60, status(pid, "RssAnon")))
            except OSError:
                ended[name] = second
                print(f"{mode:5} {name} (pid {pid}) ended at second {second}: measured no further", flush=True)
        if second % 60 == 0:
            print(f"{mode:5} minute {second // 60:3d}  anonymous " +
                  "  ".join(f"{name} {readings[name][-1][1]:7.2f}" for name in pids if name not in ended) +
                  " MiB", flush=True)
    elapsed = time.monotonic() - began
    for name, pid in pids.items():
        values = readings[name]
        if not values:
            continue
        slope, error = slope_of(values)
        line = (f"{mode:5} {name:{width}} anonymous slope {slope:+.4f} MiB a minute (standard error {error:.4f},"
                f" {len(values)} readings over {minutes} min)")
        if minutes > 20:
            late_slope, late_error = slope_of(values[-21:])
            line += f", last 20 min {late_slope:+.4f} (error {late_error:.4f})"
        line += f"; first {values[0][1]:.2f} MiB, last {values[-1][1]:.2f} MiB"
        if name in goals:
            line += f" (goal at most {goals[name]:g} MiB: {values[-1][1] / goals[name]:.2f} of it)"
        if name in ended:
            line += f" (ended at second {ended[name]})"
        print(line)
    for name, pid in pids.items():
        if name in ended:
            continue
        used = (cpu(pid) - start[name]) / tick
        print(f"{mode:5} {name:{width}} pid {pid:>7}  cpu {100 * used / elapsed:6.3f} % of one core"
              f"  VmRSS mean {sum(rss[name]) / len(rss[name]):7.2f} MiB peak {max(rss[name]):7.2f} MiB"
              f"  VmHWM {status(pid, 'VmHWM'):7.2f} MiB")
        # Resident pages split by who pays for them: private to the process
        # (anonymous memory and written pages), and the clean pages of the
        # executable and libraries it shares with every process that maps them.
        split = rollup(pid)
        private = split.get("Private_Clean", 0) + split.get("Private_Dirty", 0)
        print(f"      private {private:6.2f} MiB (anonymous {split.get('Anonymous', 0):6.2f} MiB), "
              f"proportional {split.get('Pss', 0):6.2f} MiB, shared clean {split.get('Shared_Clean', 0):6.2f} MiB")
        print("      resident by mapping (private): " + largest_mappings(pid))
        # Where the time went: the busiest threads that lived through the window.
        now = threads(pid)
        busy = sorted(((now[t][1] - start_threads[name][t][1], now[t][0])
                       for t in now if t in start_threads[name]), reverse=True)[:3]
        print("      " + ", ".join(f"{comm} {100 * ticks / tick / elapsed:.3f} %" for ticks, comm in busy if ticks > 0))


if __name__ == "__main__":
    main()
