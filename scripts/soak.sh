#!/usr/bin/env bash
# Soak run (not part of the test suite): the real program under Xvfb showing
# all snapshots, with a writer replacing server_data/server_data.txt ten times
# a second (a new stamp each time, renamed over the file as the fetcher does).
#   ./scripts/soak.sh MINUTES [BUILD_DIR]      default build dir: build-soak
# Every 10 s it logs the frame rate, the resident memory and the snapshot
# count to soak.log in its working directory, and prints a summary at the end.
# Fails on a crash, a hang (no frame for 10 s), an unclean exit, or resident
# memory growing faster than the retained points explain.
#
# Frames and snapshots are counted by a small preloaded library: every
# presented frame (SDL_RenderPresent or SDL_UpdateWindowSurface), and every opening of the server data
# file by the chart (each re-read finds a new stamp, since the writer changes
# it ten times between two re-reads, so each one makes a snapshot).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
MINUTES=${1:?usage: soak.sh MINUTES [BUILD_DIR]}
BUILD=${2:-$ROOT/build-soak}
SITES=8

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
static int fd = -1;
static void Publish(void) {
    if (fd < 0) {
        const char* path = getenv("MZ_SOAK_STATS");
        if (!path) return;
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
    }
    char line[64];
    int n = snprintf(line, sizeof line, "%20ld %20ld\n", frames, reads);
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
int SDL_UpdateWindowSurface(void* window) {
    static int (*real)(void*);
    if (!real) real = (int (*)(void*))dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface");
    int r = real(window);
    Presented();
    return r;
}
FILE* fopen(const char* path, const char* mode) {
    static FILE* (*real)(const char*, const char*);
    if (!real) real = (FILE* (*)(const char*, const char*))dlsym(RTLD_NEXT, "fopen");
    FILE* f = real(path, mode);
    if (f && strcmp(path, "server_data/server_data.txt") == 0) ++reads;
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
    with open("server_data/server_data.txt.tmp", "wb") as f:
        f.write(text)
    os.replace("server_data/server_data.txt.tmp", "server_data/server_data.txt")
    n += 1
    time.sleep(0.1)
PY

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
python3 "$ROOT/scripts/soak_monitor.py" \$CHART $STATS $LOG $((MINUTES * 60)) $SITES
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
