#!/usr/bin/env bash
# Installs the Debian 12 packages that one purpose needs, and nothing else.
# Run as root (or with sudo available).
#   bash scripts/install-deps.sh [profile...]      default: test
# Profiles:
#   test       build the project and run the test suite (scripts/run-tests.sh)
#   example    build the tools and run the example (scripts/run-example.sh)
#   bench      build the benchmarks and their peers (scripts/run-bench.sh)
#   fuzz       build the libFuzzer targets with clang (scripts/run-fuzz.sh)
#   clean      the sanitizer and valgrind runs (scripts/run-clean-checks.sh)
#   package    build the Debian package and check it (cpack -G DEB, lintian)
set -euo pipefail

# Compiler, CMake, Qt (Core, Network, Test and the translation tools) and the
# header-only JSON reader of edit files and manifests:
# every profile builds the project.
build=(
  cmake
  make
  g++
  qtbase5-dev
  qttools5-dev
  qttools5-dev-tools
  nlohmann-json3-dev
)

# The test suite on top of the build. One package per line.
test=(
  "${build[@]}"
  openssl
  strace
  tzdata
  groff-base
  locales
)

example=("${build[@]}")
bench=("${build[@]}" pkg-config libbenchmark-dev libboost-dev libisal-dev time)
fuzz=("${build[@]}" clang libclang-rt-14-dev)
clean=("${build[@]}" valgrind)
package=("${build[@]}" dpkg-dev file lintian)

profiles=("$@")
[ ${#profiles[@]} -ne 0 ] || profiles=(test)

packages=()
for profile in "${profiles[@]}"; do
  case "$profile" in
    test | example | bench | fuzz | clean | package) ;;
    *) echo "usage: $0 [test|example|bench|fuzz|clean|package]..." >&2; exit 2 ;;
  esac
  list="${profile}[@]"
  packages+=("${!list}")
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if [ ${#missing[@]} -ne 0 ]; then
  "${as_root[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Some tests run the tools in a Chinese locale, as users in China do: the
# locale must exist on the system.
if [[ " ${profiles[*]} " == *" test "* ]] && ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  "${as_root[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
