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
# Frames and snapshots are counted by a small preloaded library: every
# presented frame (SDL_RenderPresent, SDL_UpdateWindowSurface or SDL_UpdateWindowSurfaceRects), and every opening of the server data
# file by the chart (each re-read finds a new stamp, since the writer changes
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

cat >"$WORK/counter.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
static long frames, reads;
static long long maxGapUs;   /* longest time between two frames' event polls */
static long long maxOwnUs;   /* the same less the frame thread's sleeps in between */
static long lateWakes;       /* sleeps of the frame thread that woke over 20 ms late */
static long long maxLateUs;  /* the latest of them */
static long long sleptUs;    /* the frame thread's sleeps since its last poll */
static __thread int frameThread;
static int fd = -1;
static void Publish(void) {
    if (fd < 0) {
        const char* path = getenv("MZ_SOAK_STATS");
        if (!path) return;
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
    }
    char line[160];
    int n = snprintf(line, sizeof line, "%20ld %20ld %20lld %20lld %20ld %20lld\n", frames, reads, maxGapUs,
                     maxOwnUs, lateWakes, maxLateUs);
    pwrite(fd, line, n, 0);
}
static void Presented(void) {
    static struct timespec last;
    ++frames;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec != last.tv_sec) { last = now; Publish(); }
}
/* A frame is presented through the renderer or straight into the window's surface. */
void SDL_RenderPresent(void* renderer) {
    static void (*real)(void*);
    if (!real) real = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_RenderPresent");
    real(renderer);
    Presented();
}
int SDL_UpdateWindowSurfaceRects(void* window, const void* rects, int count) {
    static int (*real)(void*, const void*, int);
    if (!real) real = (int (*)(void*, const void*, int))dlsym(RTLD_NEXT, "SDL_UpdateWindowSurfaceRects");
    int r = real(window, rects, count);
    Presented();
    return r;
}
int SDL_UpdateWindowSurface(void* window) {
    static int (*real)(void*);
    if (!real) real = (int (*)(void*))dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface");
    int r = real(window);
    Presented();
    return r;
}
static long long Us(const struct timespec* t) { return t->tv_sec * 1000000LL + t->tv_nsec / 1000; }
/* The frame thread's sleeps (the loop's pacing) are timed: a frame's own time
   leaves them out, and one that wakes late is counted. */
static void Slept(const struct timespec* asked, const struct timespec* t0, int absolute) {
    struct timespec t1;
    clock_gettime(CLOCK_MONOTONIC, &t1);
    long long took = Us(&t1) - Us(t0);
    long long wanted = absolute ? Us(asked) - Us(t0) : Us(asked);
    sleptUs += took;
    if (took - wanted > 20000) {
        ++lateWakes;
        if (took - wanted > maxLateUs) maxLateUs = took - wanted;
    }
}
int nanosleep(const struct timespec* asked, struct timespec* rest) {
    static int (*real)(const struct timespec*, struct timespec*);
    if (!real) real = (int (*)(const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "nanosleep");
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int r = real(asked, rest);
    if (frameThread) Slept(asked, &t0, 0);
    return r;
}
int clock_nanosleep(clockid_t clock, int flags, const struct timespec* asked, struct timespec* rest) {
    static int (*real)(clockid_t, int, const struct timespec*, struct timespec*);
    if (!real) real = (int (*)(clockid_t, int, const struct timespec*, struct timespec*))dlsym(RTLD_NEXT, "clock_nanosleep");
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int r = real(clock, flags, asked, rest);
    if (frameThread && clock == CLOCK_MONOTONIC) Slept(asked, &t0, flags & TIMER_ABSTIME);
    return r;
}
/* The loop polls events at the start of every frame, a burst of calls; the
   time from one burst to the next is one frame, its wait for the next one
   included. Reset by a line "reset" written to $MZ_SOAK_STATS.reset. */
int SDL_PollEvent(void* event) {
    static int (*real)(void*);
    static struct timespec last;
    if (!real) real = (int (*)(void*))dlsym(RTLD_NEXT, "SDL_PollEvent");
    frameThread = 1;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long gap = (now.tv_sec - last.tv_sec) * 1000000LL + (now.tv_nsec - last.tv_nsec) / 1000;
    if (last.tv_sec != 0 && gap > 1000) {
        if (gap > maxGapUs) maxGapUs = gap;
        if (gap - sleptUs > maxOwnUs) maxOwnUs = gap - sleptUs;
        sleptUs = 0;
    }
    last = now;
    const char* path = getenv("MZ_SOAK_STATS");
    static time_t checked;
    if (path && now.tv_sec != checked) {
        checked = now.tv_sec;
        char reset[512];
        snprintf(reset, sizeof reset, "%s.reset", path);
        if (access(reset, F_OK) == 0) { unlink(reset); maxGapUs = maxOwnUs = maxLateUs = 0; lateWakes = 0; }
    }
    return real(event);
}
FILE* fopen(const char* path, const char* mode) {
    static FILE* (*real)(const char*, const char*);
    if (!real) real = (FILE* (*)(const char*, const char*))dlsym(RTLD_NEXT, "fopen");
    FILE* f = real(path, mode);
    if (f && strcmp(path, "server_data/server_data.txt") == 0) {
        ++reads;
        Publish();  /* at once: the last read before the end must be counted too */
    }
    return f;
}
C
gcc -O2 -shared -fPIC -o "$WORK/counter.so" "$WORK/counter.c" -ldl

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
MZ_SOAK_STATS=$STATS LD_PRELOAD=$WORK/counter.so "$BUILD/mizarel" >chart.out 2>&1 &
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
