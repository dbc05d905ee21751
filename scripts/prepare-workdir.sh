#!/usr/bin/env bash
# prepare-workdir.sh WORKDIR BUILDDIR
# Fills WORKDIR from template/ without overwriting anything already there,
# and installs the fetcher built in BUILDDIR as WORKDIR/Quorvane.exe.
set -euo pipefail
SRC="$(cd "$(dirname "$0")/.." && pwd)/template"
WORK=$1
BUILD=$2
mkdir -p "$WORK"
(cd "$SRC" && find . -type d) | while read -r d; do mkdir -p "$WORK/$d"; done
(cd "$SRC" && find . -type f ! -name .keep) | while read -r f; do
  [ -e "$WORK/$f" ] || cp "$SRC/$f" "$WORK/$f"
done
if [ -x "$BUILD/quorvane" ]; then
  install -m 755 "$BUILD/quorvane" "$WORK/Quorvane.exe.tmp"
  mv -f "$WORK/Quorvane.exe.tmp" "$WORK/Quorvane.exe"
fi
