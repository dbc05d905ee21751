#!/usr/bin/env bash
# Package test: the Debian package made from this build, unpacked as dpkg
# would install it, then started from its desktop entry by install_test.sh
# (working directory from the template, language=auto, LANG=en_US.UTF-8 in
# English and LANG=ja_JP.UTF-8 in Japanese, ...).
#
#   deb_test.sh BUILD_DIR [CPACK]
#
# The package is made with cpack from the build as it is (the same install
# rules and CPack settings as a release build's `cpack -G DEB`; only the
# compiler flags differ) into a temporary directory, never into BUILD_DIR.
# Run it after a full build: cpack first brings every target of BUILD_DIR up
# to date (its "preinstall" step), which takes seconds then.
# Checks before it is started: the package's name, version and dependencies;
# every dependency installed on this machine, so that the program runs as it
# would after `apt install`; its files; and no maintainer scripts, so that
# unpacking it (dpkg-deb -x) puts on disk all that dpkg -i would.
# Exits 77 (skipped) without dpkg-deb or without what install_test.sh needs.
# MIZAREL_KEEP_INSTALL=1 keeps the temporary directory.
set -u

build=${1:?usage: deb_test.sh BUILD_DIR [CPACK]}
cpack=${2:-cpack}
here=$(cd "$(dirname "$0")" && pwd)

for tool in dpkg-deb dpkg-query dpkg; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: needs $tool (a Debian system)"
    exit 77
  fi
done
if [ -z "${DISPLAY:-}" ]; then
  echo "SKIP: needs an X server (run under xvfb-run)"
  exit 77
fi

tmp=$(mktemp -d /tmp/mizarel-deb-XXXXXX)
cleanup() {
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
  exit 1
}

# ---- making the package ----
start=$(date +%s)
"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
  { tail -n 30 "$tmp/cpack.log" >&2; die "cpack -G DEB failed"; }
debs=("$tmp"/pkg/*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || die "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
echo "made $(basename "$deb") ($(($(stat -c %s "$deb") / 1024)) KiB) in $(($(date +%s) - start)) s"
[ "$(basename "$deb")" = "mizarel_1.0_$(dpkg --print-architecture).deb" ] ||
  fail "package file named $(basename "$deb"), expected mizarel_1.0_$(dpkg --print-architecture).deb"

# ---- its control fields ----
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = mizarel ] || fail "Package: $(field Package)"
[ "$(field Version)" = 1.0 ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
echo "Depends: $depends"
for wanted in fonts-ipafont-gothic libsdl2-2.0-0 libsdl2-ttf-2.0-0 libgtk-3-0; do
  grep -Eq "(^|[ ,|])$wanted( |,|\$)" <<<"$depends" || fail "Depends lacks $wanted"
done

# Every dependency (one of its alternatives, at its version) is installed here.
IFS=',' read -ra clauses <<<"$depends"
for clause in "${clauses[@]}"; do
  met=
  IFS='|' read -ra choices <<<"$clause"
  for choice in "${choices[@]}"; do
    read -r name relation version <<<"$(sed -E 's/^ *([^ (]+) *(\(([<>=]+) *([^)]+)\))? *$/\1 \3 \4/' <<<"$choice")"
    name=${name%%:*}
    status=$(dpkg-query -W -f='${Status} ${Version}' "$name" 2>/dev/null | head -n 1)
    case "$status" in
      "install ok installed "*) ;;
      *) continue ;;
    esac
    if [ -z "$relation" ] || dpkg --compare-versions "${status##* }" "$relation" "$version"; then met=1; break; fi
  done
  [ -n "$met" ] || fail "dependency not installed here:$clause"
done

# ---- its files ----
dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$tmp/contents"
for path in /usr/bin/mizarel /usr/bin/mizarel-launch /usr/libexec/mizarel/quorvane \
  /usr/share/applications/mizarel.desktop /usr/share/mizarel/template/system/config.ini \
  /usr/share/mizarel/template/region/region.txt /usr/share/doc/mizarel/README.md; do
  grep -qxF "$path" "$tmp/contents" || fail "the package lacks $path"
done
for po in "$here"/../../po/*.po; do
  code=$(basename "$po" .po)
  grep -qxF "/usr/share/locale/$code/LC_MESSAGES/mizarel.mo" "$tmp/contents" ||
    fail "the package lacks the catalog of po/$code.po"
done
# Nothing outside /usr.
outside=$(grep -v '^/$\|^/usr/' "$tmp/contents")
[ -z "$outside" ] || fail "files outside /usr: $outside"

# Only control and checksums: dpkg -i would run nothing but unpack the files.
dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort >"$tmp/control-files"
scripts=$(grep -Ex 'preinst|postinst|prerm|postrm|config|triggers' "$tmp/control-files")
[ -z "$scripts" ] || fail "the package has maintainer scripts ($scripts); unpacking is not all of installing it"

# ---- unpacked as dpkg does, then started as a user starts it ----
dpkg-deb -x "$deb" "$tmp/root" || die "dpkg-deb -x failed"
[ -x "$tmp/root/usr/bin/mizarel" ] || die "no /usr/bin/mizarel unpacked"
# Stripped, as CPACK_STRIP_FILES asks.
if command -v readelf >/dev/null && readelf -S "$tmp/root/usr/bin/mizarel" | grep -q '\.debug_info'; then
  fail "/usr/bin/mizarel keeps its debug information"
fi
if [ "$failures" != 0 ]; then exit 1; fi

bash "$here/install_test.sh" root "$tmp/root"
status=$?
[ "$status" = 0 ] || exit "$status"
echo "PASS"
