#!/usr/bin/env bash
# Install test: Mizarel installed as a user gets it, started from its desktop
# entry with a fresh home directory under the X server of $DISPLAY.
#
#   install_test.sh build BUILD_DIR [CMAKE]   installs BUILD_DIR into a temporary prefix first
#   install_test.sh prefix PREFIX             checks an existing installation (e.g. /usr from the package)
#   install_test.sh root ROOT                 checks a package unpacked into ROOT: its files are under
#                                             ROOT/usr, while its desktop entry names /usr/bin/mizarel-launch
#
# Checks: the installed files and icons, the desktop entry (desktop-file-validate),
# the working directory made from the template on first start, the fetcher
# link, Escape ending the chart, and that a second start keeps the user's
# region/region.txt and system/color_set.txt and renews a stale fetcher link.
# Exits 77 (skipped) without an X server or without xwininfo, xprop, xdotool.
# MIZAREL_KEEP_INSTALL=1 keeps the temporary directory.
set -u

if [ -z "${DISPLAY:-}" ]; then
  echo "SKIP: needs an X server (run under xvfb-run)"
  exit 77
fi
for tool in xwininfo xprop xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: needs $tool"
    exit 77
  fi
done

tmp=$(mktemp -d /tmp/mizarel-install-XXXXXX)
home=$tmp/home
work=$home/.local/share/mizarel
chart_pid=

# Ends what this test started: the chart and the fetcher it launched, found
# by their working directory inside $tmp.
cleanup() {
  local pids=() p
  [ -n "$chart_pid" ] && pids+=("$chart_pid")
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/cwd" 2>/dev/null)" in
      "$tmp"/*) pids+=("${p#/proc/}") ;;
    esac
  done
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  if [ -z "${MIZAREL_KEEP_INSTALL:-}" ]; then rm -rf "$tmp"; else echo "kept $tmp"; fi
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
die() {
  echo "FAIL: $*" >&2
  for log in "$tmp"/*.log; do [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; } >&2; done
  exit 1
}

# root: where the installation's absolute paths begin ("" for an installation
# in place); prefix: its files; the entry's command names root-less paths.
root=
case "${1:-}" in
  build)
    prefix=$tmp/prefix
    "${3:-cmake}" --install "$2" --prefix "$prefix" >"$tmp/install.log" 2>&1 || die "cmake --install failed"
    ;;
  prefix) prefix=$2 ;;
  root)
    root=${2%/}
    prefix=$root/usr
    ;;
  *) echo "usage: $0 build BUILD_DIR [CMAKE] | prefix PREFIX | root ROOT" >&2; exit 2 ;;
esac

# ---- installed files ----
entry=$prefix/share/applications/mizarel.desktop
[ -f "$entry" ] || die "no desktop entry at $entry"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
fi
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ "$root$exec_line" = "$prefix/bin/mizarel-launch" ] || fail "Exec=$exec_line, expected ${prefix#"$root"}/bin/mizarel-launch"
# The command as the desktop would run it, inside the root.
exec_line=$root$exec_line
[ -x "$prefix/bin/mizarel" ] || fail "no executable $prefix/bin/mizarel"
grep -qx 'Icon=mizarel' "$entry" || fail "the entry does not name the icon mizarel"
# Each themed icon must be a PNG of its folder's size (width and height from IHDR).
for size in 16 22 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/mizarel.png
  dims=$(od -An -tu1 -j16 -N8 "$icon" 2>/dev/null | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
  [ "$dims" = "${size}x${size}" ] || fail "$icon is '${dims}', expected ${size}x${size}"
done
[ -s "$prefix/share/icons/hicolor/scalable/apps/mizarel.svg" ] || fail "no scalable icon"
template=$prefix/share/mizarel/template
for dir in system region server_data image scr_image; do
  [ -d "$template/$dir" ] || fail "template lacks $dir/"
done
[ -s "$template/region/region.txt" ] || fail "template lacks the sample region set"

# ---- starting and ending the chart ----

# Starts the entry's command with the temporary home; sets chart_pid (the
# launcher becomes the chart) and window (the chart's window id).
start() {
  local log=$1 lang=${2:-} id
  # The installation's own catalogs: no MIZAREL_LOCALEDIR from the caller.
  if [ -n "$lang" ]; then
    # The desktop's language alone decides: only LANG is set.
    env -C / -u XDG_DATA_HOME -u MIZAREL_LOCALEDIR -u LANGUAGE -u LC_ALL -u LC_MESSAGES HOME="$home" LANG="$lang" \
      bash -c "exec $exec_line" >"$tmp/$log" 2>&1 &
  else
    env -C / -u XDG_DATA_HOME -u MIZAREL_LOCALEDIR HOME="$home" bash -c "exec $exec_line" >"$tmp/$log" 2>&1 &
  fi
  chart_pid=$!
  window=
  for _ in $(seq 300); do
    kill -0 "$chart_pid" 2>/dev/null || die "the chart ended before its window opened"
    # The window titled "Mizarel ver1.0" that belongs to this process.
    for id in $(xwininfo -root -tree 2>/dev/null | awk '/"Mizarel ver1.0"/ {print $1}'); do
      if xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -qw "$chart_pid"; then window=$id; fi
    done
    [ -n "$window" ] && return 0
    sleep 0.1
  done
  die "no window titled \"Mizarel ver1.0\" within 30 s"
}

# Holds Escape in the chart window; the chart must end with status 0.
quit() {
  local status
  sleep 0.5
  xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool keydown Escape
  sleep 0.2
  xdotool keyup Escape
  for _ in $(seq 150); do
    kill -0 "$chart_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$chart_pid" 2>/dev/null && die "the chart did not end on Escape"
  wait "$chart_pid"
  status=$?
  chart_pid=
  [ "$status" = 0 ] || fail "the chart ended with status $status"
}

# ---- first start: the working directory comes from the template ----
start first.log
[ -d "$work" ] || die "no working directory $work"
for dir in system region server_data image scr_image; do
  [ -d "$work/$dir" ] || fail "working directory lacks $dir/"
done
cmp -s "$template/system/fetcher.txt" "$work/system/fetcher.txt" || fail "system/fetcher.txt not copied from the template"
# The chart rewrites region.txt at start; the sample lines are already in its format.
while IFS= read -r line; do
  grep -qxF "$line" "$work/region/region.txt" || fail "sample region line not in region/region.txt: $line"
done <"$template/region/region.txt"
if [ ! -L "$work/Quorvane.exe" ] || [ ! -x "$work/Quorvane.exe" ]; then
  fail "Quorvane.exe is not a link to an executable fetcher"
fi
# The chart starts ./Quorvane.exe, which writes the server data file.
for _ in $(seq 100); do
  [ -s "$work/server_data/server_data.txt" ] && break
  sleep 0.1
done
[ -s "$work/server_data/server_data.txt" ] || fail "the fetcher wrote no server_data/server_data.txt within 10 s"
quit

# ---- the desktop's language: the template's language=auto ----
grep -qx 'language=auto' "$work/system/config.ini" || fail "system/config.ini not copied from the template with language=auto"
[ -s "$prefix/share/locale/en/LC_MESSAGES/mizarel.mo" ] || fail "the English catalog is not installed"
for pair in "en_US.UTF-8=Settings" "ja_JP.UTF-8=設定"; do
  start "lang-${pair%%=*}.log" "${pair%%=*}"
  found=
  for _ in $(seq 100); do
    if xdotool search --pid "$chart_pid" --name "^${pair#*=}\$" >/dev/null 2>&1; then found=1; break; fi
    sleep 0.1
  done
  [ -n "$found" ] || fail "with LANG=${pair%%=*} no settings dialog titled ${pair#*=}"
  quit
done

# ---- the user's changes, and a stale fetcher link from a removed installation ----
region='install_check 18,30,24,60,0,0,0,10,20,30'
region_rewritten='install_check 18.000000,30.000000,24.000000,60.000000,0,0.000000,0.000000,10,20,30'
echo "$region" >>"$work/region/region.txt"
printf '12,34,56\n78,90,123\n' >"$work/system/color_set.txt"
ln -sfn /nonexistent/libexec/mizarel/quorvane "$work/Quorvane.exe"

# ---- second start keeps them ----
start second.log
[ -x "$work/Quorvane.exe" ] || fail "the stale Quorvane.exe link was not renewed"
quit
# The chart read the user's line and rewrote it in its own format.
grep -qxF "$region_rewritten" "$work/region/region.txt" || fail "the user's region line was lost: $(cat "$work/region/region.txt")"
[ "$(head -n 2 "$work/system/color_set.txt")" = $'12,34,56\n78,90,123' ] ||
  fail "the user's colours were lost: $(head -n 3 "$work/system/color_set.txt")"

# ---- a start without a display says why in a desktop dialog ----
nodisplay=99
while [ -e "/tmp/.X$nodisplay-lock" ] || [ -e "/tmp/.X11-unix/X$nodisplay" ]; do nodisplay=$((nodisplay + 1)); done
mkdir -p "$tmp/fakebin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/zenity.args"\n' "$tmp" >"$tmp/fakebin/zenity"
chmod +x "$tmp/fakebin/zenity"
env -C / -u XDG_DATA_HOME -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY HOME="$home" DISPLAY=":$nodisplay" PATH="$tmp/fakebin:$PATH" \
  timeout 10 bash -c "exec $exec_line" >"$tmp/nodisplay.log" 2>&1
status=$?
[ "$status" != 0 ] && [ "$status" != 124 ] || fail "a start without a display ended with status $status"
grep -q "mizarel: no X display" "$tmp/nodisplay.log" || fail "no message on stderr: $(cat "$tmp/nodisplay.log")"
for _ in $(seq 50); do
  [ -s "$tmp/zenity.args" ] && break
  sleep 0.1
done
grep -q "no X display: set DISPLAY or start from a desktop session" "$tmp/zenity.args" 2>/dev/null ||
  fail "the message was not shown in a desktop dialog"

if [ "$failures" != 0 ]; then exit 1; fi
echo "PASS"
