#!/usr/bin/env python3
"""cpu_run.py MIZAREL WORK REGION_FILE SECONDS (run by cpu.sh inside xvfb-run).

For each window size: a fresh working directory, the real program started
with the present counter preloaded, the saved data file (WORK/saved_100x10000.txt)
loaded through the settings dialog's "load" button and the Open dialog,
automatic loading switched on again (the server file is then re-read every
second), then each case timed for SECONDS: CPU from /proc/PID/stat, presents
from the counter. Prints one line per case and a table at the end.
MZ_CPU_CASES (for example "idle,hidden") runs only the cases named, by the
first word of their label; MZ_CPU_SIZES ("800x600" or "1280x960") one size."""
import os
import shutil
import subprocess
import sys
import threading
import time

MIZAREL, WORK, REGION_FILE, SECONDS = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
SETTLE_S = 5
TICK = os.sysconf("SC_CLK_TCK")
# Settings dialog controls, dialog units x 6/4 and x 13/8 (platform/dialog.cpp).
LOAD_BUTTON = (84 * 6 // 4 + 40, 168 * 13 // 8 + 12)  # "ファイル読み込み"
AUTO_LOAD_BOX = (6 * 6 // 4 + 8, 139 * 13 // 8 + 8)   # "自動読み込み"


def sh(*args, check=False):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=check).stdout


def find_window(name, timeout=60):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        ids = sh("xdotool", "search", "--onlyvisible", "--name", name).split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    raise RuntimeError("no window named " + name)


def gone(name, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if not sh("xdotool", "search", "--onlyvisible", "--name", name).split():
            return True
        time.sleep(0.2)
    return False


def load_saved_file(pid, dialog, path):
    """Chooses the file through the settings dialog's button and the Open
    dialog (typing its path), then waits until the points are in."""
    before = rss_mb(pid)
    click(dialog, *LOAD_BUTTON)
    chooser = find_window("開く")
    for attempt in range(4):
        time.sleep(1)
        sh("xdotool", "windowfocus", "--sync", chooser)
        if attempt > 0:
            sh("xdotool", "key", "--clearmodifiers", "ctrl+l")
            time.sleep(0.3)
        sh("xdotool", "type", "--delay", "20", path)
        time.sleep(0.5)
        sh("xdotool", "key", "Return")
        if gone("開く", 20):
            break
    else:
        raise RuntimeError("the Open dialog did not take the file")
    # Loaded once the resident size grew and stopped growing.
    end = time.monotonic() + 300
    last = before
    while time.monotonic() < end:
        time.sleep(2)
        now = rss_mb(pid)
        if now > before + 40 and abs(now - last) < 1:
            return now
        last = now
    raise RuntimeError("the saved file was not loaded")


def geometry(wid):
    values = dict(line.split("=", 1) for line in sh("xdotool", "getwindowgeometry", "--shell", wid).split())
    return int(values["X"]), int(values["Y"])


def click(wid, x, y):
    wx, wy = geometry(wid)
    sh("xdotool", "mousemove", str(wx + x), str(wy + y), "click", "1")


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


def presents(stats):
    try:
        with open(stats) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def server_file(path, stamp):
    lines = "".join("site%03d,2024/06/01 %02d:%02d:%02d,%.1f,%.1f\r\n" %
                    (s, stamp // 3600 % 24, stamp // 60 % 60, stamp % 60, 10 + s % 25, 30 + s % 50)
                    for s in range(100))
    with open(path + ".tmp", "w") as f:
        f.write(lines)
    os.replace(path + ".tmp", path)


def site0_pixel(width, height):
    """Window pixel of site000's points (22.0 degC, 50 %, Tetens) in the start view."""
    pw = 6.1078 * 10 ** (7.5 * 22.0 / (22.0 + 237.3)) * 50.0 / 100
    x_ratio = 0.622 * pw / (1013.25 - pw)
    chart_x = int((22.0 + 30) * 20 + 152)
    chart_y = int(1173 - x_ratio * 25 * 1000)
    return chart_x - (1904 - width) // 2 - 260, chart_y - (1346 - height) // 2 - 240


CASES = [c for c in os.environ.get("MZ_CPU_CASES", "").split(",") if c]
SIZES = [c for c in os.environ.get("MZ_CPU_SIZES", "").split(",") if c]


def wanted(case):
    return not CASES or case in CASES


def measure(pid, stats, label, results):
    time.sleep(SETTLE_S)
    t0, c0, p0 = time.monotonic(), cpu_ticks(pid), presents(stats)
    time.sleep(SECONDS)
    t1, c1, p1 = time.monotonic(), cpu_ticks(pid), presents(stats)
    cpu = (c1 - c0) / TICK / (t1 - t0) * 100
    rate = (p1 - p0) / (t1 - t0)
    results.append((label, cpu, rate))
    print("%-28s %6.2f %% of a core  %6.1f presents/s" % (label, cpu, rate), flush=True)


def run_size(choice, results):
    width, height = (1280, 960) if choice == 1 else (800, 600)
    size = "%dx%d" % (width, height)
    if SIZES and size not in SIZES:
        return
    work = os.path.join(WORK, size)
    for sub in ("system", "region", "server_data", "image", "scr_image"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    shutil.copy(REGION_FILE, os.path.join(work, "region", "region.txt"))
    with open(os.path.join(work, "system", "window_size.txt"), "w") as f:
        f.write("%d\n" % choice)
    with open(os.path.join(work, "system", "config.ini"), "w") as f:
        f.write("[dialog]\nall_paint=1\nauto_load=1\nauto_paint=1\nauto_interval=0\nlock_pattern=5\n")
    server = os.path.join(work, "server_data", "server_data.txt")
    server_file(server, 1)
    stats = os.path.join(work, "presents")
    env = dict(os.environ, MZ_FRAME_STATS=stats, LD_PRELOAD=os.path.join(WORK, "counter.so"))
    chart = subprocess.Popen([MIZAREL], cwd=work, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        main = find_window("Mizarel ver1.0")
        dialog = find_window("設定")
        time.sleep(1)
        loaded = load_saved_file(chart.pid, dialog, os.path.join(WORK, "saved_100x10000.txt"))
        print("%s: loaded, %.0f MB resident" % (size, loaded), flush=True)
        click(dialog, *AUTO_LOAD_BOX)  # loading switched automatic loading off
        mx, my = geometry(main)
        rest = (mx + width // 2, my + 60)  # above the saturation curve: no points there
        sx, sy = site0_pixel(width, height)
        on_point = (mx + sx, my + sy)

        sh("xdotool", "mousemove", *map(str, rest))
        if wanted("idle"):
            measure(chart.pid, stats, size + " idle", results)

        moves = []
        steps = (SECONDS + SETTLE_S + 2) * 60
        for i in range(steps):
            x = mx + 200 + (i * 7) % (width - 260)
            y = my + 120 + (i * 5 + (i // 97) * 31) % (height - 180)
            moves += ["mousemove", str(x), str(y), "sleep", "0.016"]
        if wanted("pointer"):
            mover = subprocess.Popen(["xdotool"] + moves, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            measure(chart.pid, stats, size + " pointer moving", results)
            mover.kill()
            mover.wait()

        sh("xdotool", "mousemove", *map(str, on_point))
        if wanted("marker"):
            measure(chart.pid, stats, size + " marker animating", results)

        if wanted("hidden"):
            sh("xdotool", "windowunmap", "--sync", main)
            measure(chart.pid, stats, size + " hidden, marker animating", results)
            sh("xdotool", "windowmap", "--sync", main)

        sh("xdotool", "mousemove", *map(str, rest))
        stop = threading.Event()

        def writer():
            stamp = 2
            while not stop.wait(1.0):
                server_file(server, stamp)
                stamp += 1

        if wanted("live"):
            thread = threading.Thread(target=writer)
            thread.start()
            measure(chart.pid, stats, size + " live, new snapshot each s", results)
            stop.set()
            thread.join()
        print("%s: %.0f MB resident at the end" % (size, rss_mb(chart.pid)), flush=True)
    finally:
        chart.terminate()
        try:
            chart.wait(10)
        except subprocess.TimeoutExpired:
            chart.kill()


results = []
for choice in (0, 1):
    run_size(choice, results)
print("\n| case | CPU, % of a core | presents per second |\n|---|---|---|")
for label, cpu, rate in results:
    print("| %s | %.2f | %.1f |" % (label, cpu, rate))
