#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the project warning-free and runs
# the whole test suite through CTest. Exits non-zero when any step or test fails.
#   bash scripts/run-tests.sh              normal build in build/
#   bash scripts/run-tests.sh --sanitize   AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=build
extra=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build-asan
  extra=(-DZR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi

cmake -S . -B "$build_dir" -DZR_WERROR=ON "${extra[@]}"
cmake --build "$build_dir" -j"$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
