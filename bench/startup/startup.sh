#!/usr/bin/env bash
# startup.sh BUILDDIR [RUNS]: times the real program from exec to its first
# presented frame, without the fetcher, in a fresh working directory, under
# the X server of $DISPLAY (or headless when SDL_VIDEODRIVER=offscreen).
set -euo pipefail
BUILD=$(cd "$1" && pwd)
RUNS=${2:-10}
HERE=$(cd "$(dirname "$0")" && pwd)
PROBE=$(mktemp -d)/present_probe.so
cc -O2 -shared -fPIC -o "$PROBE" "$HERE/present_probe.c" -ldl
WORK=$(mktemp -d)
mkdir -p "$WORK"/{system,region,server_data,image,scr_image}
cp "$HERE/../../template/region/region.txt" "$WORK/region/"
cd "$WORK"
for _ in $(seq "$RUNS"); do
  LD_PRELOAD="$PROBE" "$BUILD/mizarel" 2>&1 | grep 'first present'
done
rm -rf "$WORK" "$(dirname "$PROBE")"
