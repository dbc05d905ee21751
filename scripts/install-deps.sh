#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need,
# only when some are missing. Runs as root or through sudo.
set -euo pipefail
PKGS=(build-essential cmake pkg-config git
      libsdl2-dev libsdl2-ttf-dev libsdl2-gfx-dev libgtk-3-dev libfontconfig-dev
      libpng-dev libjpeg62-turbo-dev fonts-ipafont-gothic
      libcurl4-openssl-dev libxml2-dev libmosquitto-dev nlohmann-json3-dev
      mosquitto openssl libsqlite3-dev
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      xvfb xauth xdotool x11-utils imagemagick
      php-cli php-soap
      libnotify-dev dbus python3-dbus python3-gi
      gettext libcairo2-dev poppler-utils)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
