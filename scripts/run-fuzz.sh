#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one
# for a fixed time on a copy of its seed corpus from fuzz/corpus/. Exits
# non-zero when any target finds a crash, a hang, a leak or a broken
# property; the inputs that did it are kept in <build dir>/fuzz-findings/.
# One worth keeping goes into fuzz/findings/<target>/ with its fix; the test
# suite replays it (fuzz_replay_* in CTest).
#   bash scripts/run-fuzz.sh [seconds per target, default 60]
# A target with a dictionary of its format's words (fuzz/dict/<target>.dict)
# runs with it. The build directory is build-fuzz, or $ZR_FUZZ_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [seconds per target]" >&2; exit 2 ;;
esac
build_dir=${ZR_FUZZ_BUILD_DIR:-build-fuzz}
targets=(fuzz_fw_reader fuzz_fw_reader_nocrc fuzz_container fuzz_container_nocrc fuzz_argsparse fuzz_key
  fuzz_edit_file fuzz_manifest fuzz_diff fuzz_diff_nocrc fuzz_service_settings fuzz_service_replies)

bash scripts/install-deps.sh fuzz

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DZR_BUILD_FUZZ=ON -DZR_BUILD_TESTS=OFF -DZR_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$build_dir/fuzz-findings"
failed=()
for target in "${targets[@]}"; do
  # The _nocrc build of a target shares its corpus and its dictionary.
  corpus="fuzz/corpus/${target%_nocrc}"
  dict="fuzz/dict/${target%_nocrc}.dict"
  options=()
  [ ! -f "$dict" ] || options+=(-dict="$dict")
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp "$corpus"/* "$work/$target/corpus/"
  echo "== $target: $seconds s"
  if "$build_dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "${options[@]}" -artifact_prefix="$work/$target/artifacts/" "$work/$target/corpus" >"$work/$target/log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units)' "$work/$target/log" || true
  else
    failed+=("$target")
    tail -n 60 "$work/$target/log"
  fi
  if [ -n "$(ls -A "$work/$target/artifacts")" ]; then
    mkdir -p "$findings/$target"
    cp "$work/$target/artifacts"/* "$findings/$target/"
    cp "$work/$target/log" "$findings/$target/log.txt"
    echo "   findings kept in $findings/$target"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "All fuzz targets ran $seconds s each without a finding."
