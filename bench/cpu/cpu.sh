#!/usr/bin/env bash
# cpu.sh BUILD_DIR [SECONDS]: the CPU the real program takes, per second, with
# 100 sites and a million points loaded, at both window sizes, under Xvfb:
#   idle       nothing changes (the pointer rests off the points, the server
#              file is re-read every second and is the same)
#   moving     the pointer moves all the time (xdotool, about 60 moves a second)
#   animating  the pointer rests on a point with lock-on effect 5 (turning letters)
#   hidden     as animating, with the window unmapped
#   live       idle, and the server file rewritten with a new stamp every second
# Each case runs SECONDS (default 60) after a few seconds to settle. CPU time
# is read from /proc/PID/stat (user + system ticks); presents are counted by a
# preloaded library. Needs xvfb-run, xdotool, python3 and a C compiler.
# MZ_CPU_CASES=idle,hidden (first words of the cases) and MZ_CPU_SIZES=1280x960
# run only those.
set -euo pipefail
BUILD=$(cd "${1:?usage: cpu.sh BUILD_DIR [SECONDS]}" && pwd)
SECONDS_PER_CASE=${2:-60}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/mz_cpu_XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cc -O2 -shared -fPIC -o "$WORK/counter.so" "$HERE/../../scripts/frame_counter.c" -ldl
python3 "$HERE/make_data.py" "$WORK/saved_100x10000.txt" 100 10000
xvfb-run -a -s "-screen 0 1920x1200x24" \
  python3 "$HERE/cpu_run.py" "$BUILD/mizarel" "$WORK" "$HERE/../../template/region/region.txt" "$SECONDS_PER_CASE"
