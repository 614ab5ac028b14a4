#!/usr/bin/env bash
# Installs what building, running and testing Mavrel and Korvex need, from Debian's packages.
# Safe to run again: packages already present are not fetched twice.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format clang-tidy
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libburn-dev libisofs-dev libudfread-dev libxxhash-dev libssl-dev libisal-dev
  xorriso genisoimage
  xvfb xauth xdotool
  p7zip-full udftools python3-pycdlib
  dpkg-dev fakeroot lintian desktop-file-utils appstream groff-base man-db bash-completion
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
