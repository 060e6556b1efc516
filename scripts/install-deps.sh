#!/usr/bin/env bash
# Installs every Debian package that building, testing and demonstrating the
# project needs (Debian 12, as root).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev googletest libgmock-dev libbenchmark-dev
  libexpat1-dev zlib1g-dev libdbus-1-dev dbus-daemon dbus-bin
  libxml2-utils gettext perl lld man-db
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
