#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Vornetta (run as root). Through sudo,
# the npm packages are installed as the user who called it (scripts/caller.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/caller.sh

apt_packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtest-dev googletest
  libimgui-dev libsdl2-dev libsdl2-image-dev libgl-dev libgl1-mesa-dri libglx-mesa0 mesa-utils
  libturbojpeg0-dev libjpeg62-turbo-dev libexiv2-dev libexpat1-dev nlohmann-json3-dev libcurl4-openssl-dev
  libcpp-httplib-dev
  libstb-dev libgtk-3-dev libfreetype-dev
  fonts-dejavu-core
  xvfb xdotool x11-utils x11-apps imagemagick
  locales libimage-exiftool-perl
  libvips-tools libjpeg-turbo-progs python3
  clang libclang-rt-dev
)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from elsewhere than Debian; only install Debian's when there is none.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# French number formatting is tested under a French locale.
if ! locale -a 2>/dev/null | grep -qi '^fr_FR\.utf-\?8$'; then
  sed -i 's/^# *fr_FR.UTF-8 UTF-8/fr_FR.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^fr_FR.UTF-8 UTF-8' /etc/locale.gen || echo 'fr_FR.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
fi

# Fonts, icons and the test photos come from the npm registry, pinned by package-lock.json.
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.vornetta-lock; then
  in_clone npm ci --no-audit --no-fund --loglevel=error
  in_clone cp package-lock.json node_modules/.vornetta-lock
fi
