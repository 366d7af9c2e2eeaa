#!/usr/bin/env bash
# Installs every Debian package that building, running, testing, fuzzing
# and benchmarking Norv needs. Safe to run again: it installs only what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libfltk1.3-dev libsnmp-dev
  libgl-dev libglu1-mesa-dev libx11-dev libxext-dev
  xvfb xauth xfonts-base x11-utils xdotool imagemagick
  openbox
  snmpd snmp
  iproute2 util-linux procps psmisc
  iperf3 redis-server libhiredis-dev
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "install-deps: everything is installed"
fi
