#!/usr/bin/env bash
# Soak run (not part of the test suite): the real program under Xvfb showing
# all snapshots, with a writer replacing server_data/server_data.txt ten times
# a second (a new stamp each time, renamed over the file as the fetcher does).
#   ./scripts/soak.sh [--history] MINUTES [BUILD_DIR]      default build dir: build-soak
# Every 10 s it logs the frame rate, the resident memory and the snapshot
# count to soak.log in its working directory, and prints a summary at the end.
# Fails on a crash, a hang (no frame for 10 s), an unclean exit, or resident
# memory growing faster than the retained points explain.
#
# --history: 100 sites, an archive filled beforehand with 2,500 snapshots of
# the two hours before the run (the chart brings them back at start) and
# memory_points=200000. Then resident memory must stay flat once the cap is
# reached, the archive must hold every reading of every snapshot read, and no
# frame may take over 50 ms: the time between the loop's event polls less
# the frame's pacing sleep. The longest gap between polls as the clock on the
# wall sees it is logged too, with the pacing sleeps that woke over 20 ms
# late: on a virtual machine a sleeping thread is at times woken that late
# with its CPU idle, which no program can help.
#
# Frames and snapshots are counted by a small preloaded library
# (scripts/frame_counter.c, shared with bench/cpu): every presented frame and
# every opening of the server data file by the chart (each re-read finds a new stamp, since the writer changes
# it ten times between two re-reads, so each one makes a snapshot).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
MODE=plain
if [ "${1:-}" = "--history" ]; then
  MODE=history
  shift
fi
MINUTES=${1:?usage: soak.sh [--history] MINUTES [BUILD_DIR]}
BUILD=${2:-$ROOT/build-soak}
SITES=8
[ "$MODE" = history ] && SITES=100

if [ ! -x "$BUILD/mizarel" ]; then
  ./scripts/install-deps.sh
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DMIZAREL_TESTS=OFF -DMIZAREL_BENCH=OFF >/dev/null
  cmake --build "$BUILD" -j2 --target mizarel
fi

BUILD=$(cd "$BUILD" && pwd)  # the chart runs from its own working directory
WORK=$(mktemp -d /tmp/mz_soak_XXXXXX)
mkdir -p "$WORK"/{system,region,server_data,image,scr_image}
cp template/region/region.txt "$WORK/region/"
# All snapshots shown, re-read every second, newest shown.
printf '[dialog]\nall_paint=1\nauto_load=1\nauto_paint=1\nauto_interval=0\n' >"$WORK/system/config.ini"
[ "$MODE" = history ] && printf '[history]\nmemory_points=200000\n' >>"$WORK/system/config.ini"
LOG=$WORK/soak.log
STATS=$WORK/stats

gcc -O2 -Wall -shared -fPIC -o "$WORK/counter.so" "$ROOT/scripts/frame_counter.c" -ldl

# The writer: ten versions a second, each with the next second's stamp.
cat >"$WORK/writer.py" <<'PY'
import os, sys, time, datetime
sites = int(sys.argv[1])
names = [("site%02d" % i).encode() for i in range(sites - 2)] + ["事務室".encode("cp932"), "会議室".encode("cp932")]
stamp = datetime.datetime(2024, 5, 1, 0, 0, 0)
n = 0
while True:
    stamp += datetime.timedelta(seconds=1)
    text = b"".join(b"%s,%s,%.1f,%.1f\r\n" % (name, stamp.strftime("%Y/%m/%d %H:%M:%S").encode(),
                                              15 + (n + 3 * i) % 20, 30 + (n * 7 + i) % 60)
                    for i, name in enumerate(names))
    tmp = "server_data/server_data.txt.%d" % os.getpid()
    with open(tmp, "wb") as f:
        f.write(text)
    os.replace(tmp, "server_data/server_data.txt")
    n += 1
    time.sleep(0.1)
PY

BASE_ROWS=0
if [ "$MODE" = history ]; then
  command -v python3 >/dev/null || { echo "soak: --history needs python3"; exit 1; }
  # The chart makes the archive (and its schema) with the first snapshot it reads.
  # exec: the pid kept is the program's own, not a subshell's, so the kill below reaches it.
  (cd "$WORK" && exec python3 writer.py $SITES) &
  echo $! >"$WORK/writer.pid"
  sleep 0.5
  (cd "$WORK" && SDL_VIDEODRIVER=offscreen exec "$BUILD/mizarel" >first.out 2>&1) &
  echo $! >"$WORK/first.pid"
  sleep 4
  for p in "$(cat "$WORK/first.pid")" "$(cat "$WORK/writer.pid")"; do
    kill -TERM "$p" 2>/dev/null || true
    while kill -0 "$p" 2>/dev/null; do sleep 0.1; done
  done
  rm -f "$WORK/server_data/server_data.txt"
  # Then 2,500 snapshots of the two hours before the writer's first stamp.
  BASE_ROWS=$(python3 - "$WORK/history/history.db" $SITES <<'PY'
import sqlite3, sys, datetime
db = sqlite3.connect(sys.argv[1])
sites = int(sys.argv[2])
names = [("site%02d" % i).encode() for i in range(sites - 2)] + ["事務室".encode("cp932"), "会議室".encode("cp932")]
ids = []
for n in names:
    row = db.execute("SELECT id FROM site WHERE name = ?", (n,)).fetchone()
    ids.append(row[0] if row else db.execute("INSERT INTO site(name) VALUES(?)", (n,)).lastrowid)
epoch = datetime.datetime(1970, 1, 1)
start = datetime.datetime(2024, 4, 30, 22, 0, 0)
with db:
    for k in range(2500):
        stamp = start + datetime.timedelta(seconds=2 * k)
        d, t = stamp.strftime("%Y/%m/%d").encode(), stamp.strftime("%H:%M:%S").encode()
        sort = int((stamp - epoch).total_seconds())
        sid = db.execute("INSERT INTO snapshot(sort_time, arrival_time, date, time, readings) VALUES(?,?,?,?,?)",
                         (sort, sort, d, t, sites)).lastrowid
        db.executemany("INSERT INTO reading(snapshot_id, seq, site_id, sort_time, temp, rh, date, time)"
                       " VALUES(?,?,?,?,?,?,?,?)",
                       [(sid, i, ids[i], sort, 10 + (k + 3 * i) % 20, 30 + (k * 7 + i) % 60, d, t)
                        for i in range(sites)])
with db:  # the per-site copy the archive's writer keeps, as it would have made it
    upto = db.execute("SELECT upto FROM series_state").fetchone()[0]
    db.execute("INSERT INTO series(site_id, sort_time, snapshot_id, seq, temp, rh)"
               " SELECT site_id, sort_time, snapshot_id, seq, temp, rh FROM reading WHERE snapshot_id > ?", (upto,))
    db.execute("UPDATE series_state SET upto = (SELECT max(id) FROM snapshot)")
print(db.execute("SELECT count(*) FROM reading").fetchone()[0])
PY
)
  echo "soak: archive filled beforehand with $BASE_ROWS readings"
fi

cat >"$WORK/run.sh" <<RUN
#!/usr/bin/env bash
# Runs inside xvfb-run: the writer, the chart, the monitor.
cd "$WORK"
python3 writer.py $SITES &
WRITER=\$!
sleep 0.5
MZ_FRAME_STATS=$STATS LD_PRELOAD=$WORK/counter.so "$BUILD/mizarel" >chart.out 2>&1 &
CHART=\$!
echo \$CHART >chart.pid
python3 "$ROOT/scripts/soak_monitor.py" \$CHART $STATS $LOG $((MINUTES * 60)) $SITES $MODE $BASE_ROWS
RESULT=\$?
kill \$WRITER 2>/dev/null || true
if [ \$RESULT -ne 0 ]; then kill -KILL \$CHART 2>/dev/null || true; fi
CODE=0
wait \$CHART || CODE=\$?
echo "# chart exit code \$CODE" >>$LOG
if [ \$CODE -ne 0 ]; then RESULT=1; fi
exit \$RESULT
RUN
chmod +x "$WORK/run.sh"

echo "soak: $MINUTES min in $WORK"
status=0
xvfb-run -a -s "-screen 0 1920x1200x24" "$WORK/run.sh" || status=$?
cat "$LOG"
echo "soak: log $LOG"
exit $status
