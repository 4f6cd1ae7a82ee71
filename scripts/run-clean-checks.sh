#!/usr/bin/env bash
# Runs the whole add-file command on the example image (from zr_make_example)
# under AddressSanitizer with leak detection plus UndefinedBehaviorSanitizer
# (a -DZR_SANITIZE=ON Debug build), then under valgrind memcheck (a plain
# Debug build). Each run must end with its expected exit code and no report:
# no memory error, no undefined behaviour, no definite or indirect leak
# (blocks Qt keeps reachable until exit do not count).
#   bash scripts/run-clean-checks.sh
# Build directories: build-asan and build-debug, or $ZR_ASAN_BUILD_DIR and
# $ZR_DEBUG_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

asan_dir=${ZR_ASAN_BUILD_DIR:-build-asan}
debug_dir=${ZR_DEBUG_BUILD_DIR:-build-debug}
targets=(zr_infuse zr_make_example)

bash scripts/install-deps.sh clean

cmake -S . -B "$asan_dir" -DZR_WERROR=ON -DZR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build "$asan_dir" -j"$(nproc)" --target "${targets[@]}"
cmake -S . -B "$debug_dir" -DZR_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build "$debug_dir" -j"$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$debug_dir/tool/zr_make_example" "$work/example" >/dev/null
example="$work/example/example.fw"
add="$work/example/app_update.bin"
head -c 4096 "$example" >"$work/example/damaged.fw" # the tail is cut off
printf 'reserved area contents\n' >"$work/example/nv.bin"

export LC_ALL=C.UTF-8
failures=0

# check <label> <expected exit code> <command...>: runs it, shows its output
# when anything is wrong. A sanitizer or valgrind report changes the exit
# code (86, an abort, or 1); the grep catches a report that did not.
check() {
  local label=$1 expected=$2
  shift 2
  local log="$work/log" code=0
  "$@" >"$log" 2>&1 || code=$?
  if [ "$code" -ne "$expected" ] \
    || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$log"; then
    echo "FAIL  $label (exit $code, expected $expected)"
    cat "$log"
    failures=$((failures + 1))
  else
    echo "ok    $label"
  fi
}

# The runs: a container added with its version item, a reserved area stored
# plain, and an image the reader refuses. Each writes a fresh output.
runs() {
  local tag=$1
  shift
  check "$tag: add a container as type 120" 0 "$@" -fw "$example" -out "$work/out_$tag.fw" -add "$add" -type 120
  check "$tag: add a reserved area, plain" 0 "$@" -fw "$work/out_$tag.fw" -out "$work/out2_$tag.fw" \
    -add "$work/example/nv.bin" -type 50 -reserve_addr 0x8000 -reserve_size 4K -reserve_name nv -noenc
  check "$tag: refuse a damaged image" 255 "$@" -fw "$work/example/damaged.fw" -out "$work/out3_$tag.fw" -add "$add"
}

ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:exitcode=86 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  runs asan "$asan_dir/tool/zr_infuse"

runs valgrind valgrind --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect "$debug_dir/tool/zr_infuse"

if [ "$failures" -ne 0 ]; then
  echo "$failures clean-run check(s) failed" >&2
  exit 1
fi
echo "All clean-run checks passed."
