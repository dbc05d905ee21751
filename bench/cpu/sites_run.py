#!/usr/bin/env python3
"""sites_run.py MIZAREL WORK REGION_FILE SECONDS (run by sites.sh inside xvfb-run).

For each number of sites (MZ_SITES_COUNTS, default 100,1000,10000) and window
size (MZ_CPU_SIZES, default 800x600): a fresh working directory whose server
file holds that many sites, one region set watched (the default choice), the
program's default view (one snapshot at a time), the real program started
with the present counter preloaded; once every site is
in, two cases are timed for SECONDS each:
  live  the server file rewritten with a new stamp every second
  idle  the server file re-read every second and the same
CPU is the process's own time (user + system ticks from /proc/PID/stat), so
other work on the machine does not count; frames are passes of the frame
loop, presents the frames shown, CPU a frame the process's time over the
frames (what a frame costs, also when a loaded machine holds the rate down);
resident size at the end of the case;
archived snapshots counted in history/history.db after the program ends.
Prints one line per case and a table at the end."""
import os
import shutil
import sqlite3
import subprocess
import sys
import threading
import time

MIZAREL, WORK, REGION_FILE, SECONDS = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
SETTLE_S = 5
TICK = os.sysconf("SC_CLK_TCK")
COUNTS = [int(c) for c in os.environ.get("MZ_SITES_COUNTS", "100,1000,10000").split(",") if c]
SIZES = [c for c in os.environ.get("MZ_CPU_SIZES", "800x600").split(",") if c]
CASES = [c for c in os.environ.get("MZ_CPU_CASES", "live,idle").split(",") if c]


def sh(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout


def find_window(name, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ids = sh("xdotool", "search", "--onlyvisible", "--name", name).split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    raise RuntimeError("no window named " + name)


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def counters(stats):
    """presents, server reads, loop passes"""
    try:
        with open(stats) as f:
            v = [int(x) for x in f.read().split()]
        return v[0], v[1], v[6]
    except (OSError, ValueError, IndexError):
        return 0, 0, 0


def server_file(path, sites, stamp):
    """sites lines "siteNNNNN,date time,temp,rh": fixed starts spread over the
    chart, each a little warmer or cooler with every stamp."""
    when = "2024/06/01 %02d:%02d:%02d" % (stamp // 3600 % 24, stamp // 60 % 60, stamp % 60)
    lines = "".join("site%05d,%s,%.1f,%.1f\r\n" % (s, when, 10 + s % 25 + 0.1 * ((s + stamp) % 3), 30 + s * 7 % 50)
                    for s in range(sites))
    with open(path + ".tmp", "w") as f:
        f.write(lines)
    os.replace(path + ".tmp", path)


def wait_reads(stats, count, timeout=120):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if counters(stats)[1] >= count:
            return
        time.sleep(0.2)
    raise RuntimeError("the server file was not read")


def measure(pid, stats, label, results, sites, size):
    time.sleep(SETTLE_S)
    t0, c0, (p0, _, l0) = time.monotonic(), cpu_ticks(pid), counters(stats)
    time.sleep(SECONDS)
    t1, c1, (p1, _, l1) = time.monotonic(), cpu_ticks(pid), counters(stats)
    cpu = (c1 - c0) / TICK / (t1 - t0) * 100
    per_frame = (c1 - c0) / TICK * 1000 / max(1, l1 - l0)
    rss = rss_mb(pid)
    row = (sites, size, label, cpu, (l1 - l0) / (t1 - t0), per_frame, (p1 - p0) / (t1 - t0), rss)
    results.append(row)
    print("%6d sites %-9s %-5s %6.2f %% of a core  %5.1f frames/s  %6.2f ms CPU a frame  %5.1f presents/s  %4.0f MB"
          % row, flush=True)


def run(sites, size, results):
    width, height = map(int, size.split("x"))
    work = os.path.join(WORK, "%d_%s" % (sites, size))
    for sub in ("system", "region", "server_data", "image", "scr_image"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    shutil.copy(REGION_FILE, os.path.join(work, "region", "region.txt"))
    with open(os.path.join(work, "system", "window_size.txt"), "w") as f:
        f.write("%d\n" % (1 if width == 1280 else 0))
    with open(os.path.join(work, "system", "config.ini"), "w") as f:
        f.write("[dialog]\nauto_load=1\nauto_paint=1\nauto_interval=0\n")
    server = os.path.join(work, "server_data", "server_data.txt")
    stamp = 1
    server_file(server, sites, stamp)
    stats = os.path.join(work, "presents")
    env = dict(os.environ, MZ_FRAME_STATS=stats, LD_PRELOAD=os.path.join(WORK, "counter.so"))
    chart = subprocess.Popen([MIZAREL], cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    archived = 0
    try:
        main = find_window("Mizarel ver1.0")
        find_window("設定")
        wait_reads(stats, 1)
        # The pointer rests above the saturation curve, off points and labels.
        x, y = (int(v.split("=")[1]) for v in sh("xdotool", "getwindowgeometry", "--shell", main).split()[1:3])
        sh("xdotool", "mousemove", str(x + width // 2), str(y + 60))
        time.sleep(2)
        written = 1
        if "live" in CASES:
            stop = threading.Event()

            def writer():
                nonlocal stamp, written
                while not stop.wait(1.0):
                    stamp += 1
                    server_file(server, sites, stamp)
                    written += 1

            thread = threading.Thread(target=writer)
            thread.start()
            measure(chart.pid, stats, "live", results, sites, size)
            stop.set()
            thread.join()
            # The last version written is read at the next re-read at the latest:
            # two more re-reads before the count, so the archive count measures
            # the program and not the moment it was stopped.
            wait_reads(stats, counters(stats)[1] + 2)
        if "idle" in CASES:
            measure(chart.pid, stats, "idle", results, sites, size)
    finally:
        chart.terminate()
        try:
            chart.wait(20)
        except subprocess.TimeoutExpired:
            chart.kill()
    try:
        db = sqlite3.connect("file:%s?mode=ro" % os.path.join(work, "history", "history.db"), uri=True)
        archived = db.execute("SELECT count(*) FROM snapshot").fetchone()[0]
        db.close()
    except sqlite3.Error:
        archived = -1
    print("%6d sites %-9s snapshots written %d, archived %d" % (sites, size, written, archived), flush=True)
    results.append((sites, size, "archive", written, archived))
    shutil.rmtree(work, ignore_errors=True)


results = []
for size in SIZES:
    for sites in COUNTS:
        run(sites, size, results)
print("\n| sites | window | case | CPU, % of a core | frames/s | CPU ms a frame | presents/s | resident MB |"
      "\n|---|---|---|---|---|---|---|---|")
for row in results:
    if row[2] != "archive":
        print("| %d | %s | %s | %.2f | %.1f | %.2f | %.1f | %.0f |" % row)
for row in results:
    if row[2] == "archive":
        print("%d sites %s: %d snapshots written, %d archived" % (row[0], row[1], row[3], row[4]))
