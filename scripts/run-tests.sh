#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the project warning-free and runs
# the whole test suite through CTest. Exits non-zero when any step or test fails.
#   bash scripts/run-tests.sh              normal build in build/
#   bash scripts/run-tests.sh --sanitize   AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

# Configurations: CMakePresets.json.
preset=release
[ "${1:-}" = "--sanitize" ] && preset=sanitize

cmake --preset "$preset"
cmake --build --preset "$preset" -j"$(nproc)"
ctest --preset "$preset" --no-tests=error -j"$(nproc)"
