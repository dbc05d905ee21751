#!/usr/bin/env bash
# sites.sh BUILD_DIR [SECONDS]: the CPU the real program takes, per second,
# with many sites and one region set watched, under Xvfb: for 100, 1,000 and
# 10,000 sites (MZ_SITES_COUNTS=100,10000 picks), 800 x 600 (MZ_CPU_SIZES=
# 800x600,1280x960 adds the large window), the cases
#   live  the server file rewritten with a new stamp every second
#   idle  the server file re-read every second and the same
# each timed SECONDS (default 30) after a few seconds to settle
# (MZ_CPU_CASES=live picks). CPU time is the process's own (user + system
# ticks from /proc/PID/stat), not a share of the wall clock, so other work on
# the machine does not count; frame-loop passes and presents are counted by a
# preloaded library, the resident size read at the end of each case.
# Needs xvfb-run, xdotool, python3 and a C compiler.
set -euo pipefail
BUILD=$(cd "${1:?usage: sites.sh BUILD_DIR [SECONDS]}" && pwd)
SECONDS_PER_CASE=${2:-30}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/mz_sites_XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cc -O2 -shared -fPIC -o "$WORK/counter.so" "$HERE/../../scripts/frame_counter.c" -ldl
xvfb-run -a -s "-screen 0 1920x1200x24" \
  python3 "$HERE/sites_run.py" "$BUILD/mizarel" "$WORK" "$HERE/../../template/region/region.txt" "$SECONDS_PER_CASE"
