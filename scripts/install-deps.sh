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
#   lint       check the shell scripts with shellcheck (.ci/run)
set -euo pipefail

# Compiler, CMake, Qt (Core, Network, Test and the translation tools), the
# header-only JSON reader of edit files and manifests, nettle (the
# start-up check's SHA-256, found through pkg-config), and pybind11 with
# Python's headers for the Python module: every profile builds the project.
build=(
  cmake
  make
  g++
  pkg-config
  qtbase5-dev
  qttools5-dev
  qttools5-dev-tools
  nlohmann-json3-dev
  nettle-dev
  pybind11-dev
  python3-dev
)

# The test suite on top of the build. One package per line.
test=(
  "${build[@]}"
  openssl
  strace
  tzdata
  groff-base
  locales
  python3-pytest
)

example=("${build[@]}")
bench=("${build[@]}" libbenchmark-dev libboost-dev libisal-dev time)
fuzz=("${build[@]}" clang libclang-rt-14-dev)
clean=("${build[@]}" valgrind)
package=("${build[@]}" dpkg-dev file lintian)
lint=(shellcheck)

profiles=("$@")
[ ${#profiles[@]} -ne 0 ] || profiles=(test)

packages=()
for profile in "${profiles[@]}"; do
  case "$profile" in
    test) packages+=("${test[@]}") ;;
    example) packages+=("${example[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    fuzz) packages+=("${fuzz[@]}") ;;
    clean) packages+=("${clean[@]}") ;;
    package) packages+=("${package[@]}") ;;
    lint) packages+=("${lint[@]}") ;;
    *) echo "usage: $0 [test|example|bench|fuzz|clean|package|lint]..." >&2; exit 2 ;;
  esac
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
# locale must exist on the system. It is listed in /etc/locale.gen, from
# which the locales package rebuilds every locale whenever it is upgraded
# (one made with localedef alone would be gone then).
if [[ " ${profiles[*]} " == *" test "* ]]; then
  have_zh() { locale -a 2>/dev/null | grep -ix 'zh_CN.utf8' >/dev/null; }
  if ! grep -qxF 'zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null || ! have_zh; then
    if grep -qx '# *zh_CN\.UTF-8 UTF-8 *' /etc/locale.gen 2>/dev/null; then
      "${as_root[@]}" sed -i 's/^# *\(zh_CN\.UTF-8 UTF-8\) *$/\1/' /etc/locale.gen
    elif ! grep -qxF 'zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
      echo 'zh_CN.UTF-8 UTF-8' | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
    fi
    "${as_root[@]}" locale-gen
    have_zh || { echo "install-deps: locale-gen did not make zh_CN.UTF-8 (see /etc/locale.gen)" >&2; exit 1; }
  fi
fi
