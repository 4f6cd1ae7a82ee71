#!/usr/bin/env bash
# Installs everything the build, the tests, the benchmarks and the fuzz
# targets need on Debian 12. Run as root (or with sudo available).
set -euo pipefail

packages=(
  ca-certificates cmake make g++ pkg-config
  qtbase5-dev qttools5-dev qttools5-dev-tools libqt5network5
  libssl-dev openssl
  clang libclang-rt-14-dev
  libbenchmark-dev libboost-dev libisal-dev time valgrind
  python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
