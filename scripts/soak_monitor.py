#!/usr/bin/env python3
"""Watches the chart during a soak run (see soak.sh).

soak_monitor.py PID STATS_FILE LOG SECONDS SITES [MODE BASE_ROWS]
Every 10 s: frame rate, resident memory and snapshot count to LOG. Stops the
chart with SIGTERM at the end. Exit 1 on a crash, a hang or memory growth
beyond what the retained points explain.

MODE history: memory_points caps the points, so resident memory must stay
flat after the warm-up; no frame may take over 50 ms of its own after it
(the time between two event polls less the frame's pacing sleep); and after
the chart has ended, the archive must hold BASE_ROWS readings plus SITES for
every snapshot read. The longest gap between polls on the wall clock and the
pacing sleeps that woke over 20 ms late are logged beside it."""
import os
import signal
import sys
import time

pid, stats_path, log_path, seconds, sites = (int(sys.argv[1]), sys.argv[2], sys.argv[3],
                                             int(sys.argv[4]), int(sys.argv[5]))
mode = sys.argv[6] if len(sys.argv) > 6 else "plain"
base_rows = int(sys.argv[7]) if len(sys.argv) > 7 else 0
MAX_FRAME_US = 50000
# One snapshot retains its record, its point-ring sentinel and one point per
# site; a point is about 160 bytes, with the allocator's overhead about 192.
SNAPSHOT_BYTES = 96 + (sites + 1) * 192
SLACK_KB = 32 * 1024     # caches, fragmentation, the toolkit's own growth
WARM_UP_S = 30           # the memory baseline is taken after this
HANG_S = 10


def alive():
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("State:"):
                    return "Z" not in line.split()[1]
    except OSError:
        return False
    return False


def rss_kb():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def counters():
    """frames, reads, longest gap, longest own time [us], late wake-ups, latest [us]"""
    try:
        with open(stats_path) as f:
            values = [int(v) for v in f.read().split()]
            if len(values) >= 6:
                return tuple(values[:6])
    except (OSError, ValueError):
        pass
    return 0, 0, 0, 0, 0, 0


log = open(log_path, "w", buffering=1)


def say(text):
    log.write(text + "\n")


start = time.monotonic()
say(f"# t_s fps rss_kb snapshots   (pid {pid}, {sites} sites, {seconds} s)")
failure = None
last_frames, last_t = 0, start
last_progress_t = start
base = None
first_rss = None
fps_values = []
rows = []
while True:
    time.sleep(10)
    now = time.monotonic()
    if not alive():
        failure = "the chart ended by itself (crash?)"
        break
    frames, reads, gap_us, own_us, late, late_us = counters()
    rss = rss_kb()
    if first_rss is None:
        first_rss = rss
    fps = (frames - last_frames) / (now - last_t)
    if frames != last_frames:
        last_progress_t = now
    elif now - last_progress_t >= HANG_S:
        failure = f"no frame for {now - last_progress_t:.0f} s (hang)"
        break
    last_frames, last_t = frames, now
    t = now - start
    rows.append((t, fps, rss, reads))
    say(f"{t:7.0f} {fps:6.1f} {rss:8d} {reads:6d}")
    if t >= WARM_UP_S and base is None:
        base = (rss, reads)
        open(stats_path + ".reset", "w").close()  # frame times count from here
    elif base is not None and mode == "history" and own_us > MAX_FRAME_US:
        failure = (f"a frame took {own_us / 1000:.1f} ms of its own "
                   f"({gap_us / 1000:.1f} ms between polls at the longest)")
        break
    if t > WARM_UP_S:
        fps_values.append(fps)
    if base is not None:
        growth = 0 if mode == "history" else 3 * (reads - base[1]) * SNAPSHOT_BYTES // 1024
        allowed = SLACK_KB + growth
        if rss - base[0] > allowed:
            failure = (f"resident memory grew {rss - base[0]} kB since {WARM_UP_S} s; "
                       f"{reads - base[1]} snapshots explain at most {allowed} kB")
            break
    if t >= seconds:
        break

if failure is None:
    os.kill(pid, signal.SIGTERM)
    for _ in range(300):
        if not alive():
            break
        time.sleep(0.1)
    else:
        failure = "the chart did not end within 30 s of SIGTERM"

if rows:
    fps_all = fps_values or [r[1] for r in rows]
    end = rows[-1]
    say(f"# summary: {end[0]:.0f} s, fps mean {sum(fps_all) / len(fps_all):.1f} "
        f"min {min(fps_all):.1f} max {max(fps_all):.1f}; "
        f"rss start {rows[0][2]} kB (at {rows[0][0]:.0f} s), "
        f"after warm-up {base[0] if base else '-'} kB, end {end[2]} kB; snapshots {end[3]}")
    half = [r for r in rows if r[0] >= end[0] / 2]
    if len(half) > 1:
        say(f"# resident memory over the second half ({half[0][0]:.0f}-{end[0]:.0f} s): "
            f"{half[-1][2] - half[0][2]:+d} kB")
if failure is None and mode == "history":
    import sqlite3
    archive = os.path.join(os.path.dirname(os.path.abspath(log_path)), "history", "history.db")
    _, reads, gap_us, own_us, late, late_us = counters()
    rows_now = sqlite3.connect(archive).execute("SELECT count(*) FROM reading").fetchone()[0]
    say(f"# archive: {rows_now} readings; expected {base_rows} + {reads} x {sites} = {base_rows + reads * sites}")
    say(f"# frames after warm-up: longest {own_us / 1000:.1f} ms of its own; longest between polls "
        f"{gap_us / 1000:.1f} ms; {late} pacing sleeps woke over 20 ms late, the latest by {late_us / 1000:.1f} ms")
    if rows_now != base_rows + reads * sites:
        failure = "the archive does not hold every reading read"
if failure:
    say("# FAILED: " + failure)
    sys.exit(1)
sys.exit(0)
