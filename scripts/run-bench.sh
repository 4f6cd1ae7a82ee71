#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/) and runs them all:
#   1. kernel benchmarks over a 64 MiB buffer: our CRC-16 against Boost.CRC,
#      ISA-L's crc16_t10dif and the bit-at-a-time definition; our scrambler
#      (block and run form) against the register definition and memcpy;
#      the ratios are printed at the end;
#   2. the whole add-file run and the viewer, in /dev/shm, side by side
#      (pairwise median ratios): a 256 MiB image against cp and dd, peak
#      memory minus the added file at 256 MiB and 1 GiB, a 100 KiB image
#      against a minimal QtCore program, a 16 MiB image against cp, verify
#      of 1 GiB against cat, remove and replace against cp and dd, diff of
#      two 1 GiB images against cmp, and a 3 GiB file added, with its peak
#      memory (bench/run_process_bench.sh);
#   3. the item model: additions and removals of 10,000, 20,000 and 40,000
#      items (zr_bench_item_model);
#   4. zr_fwview edit with 10,000, 20,000 and 40,000 additions of small
#      files, the time per doubling (bench/run_edit_bench.sh).
#   bash scripts/run-bench.sh            (Set RUNS, SKIP_LARGE as in bench/run_process_bench.sh.)
# Benchmarks are not tests: they print figures and never fail on them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh bench

cmake --preset bench
cmake --build --preset bench -j"$(nproc)"

build-bench/bench/zr_bench_kernels --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
BUILD_DIR="$PWD/build-bench" SKIP_BUILD=1 bash bench/run_process_bench.sh
build-bench/bench/zr_bench_item_model --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
BUILD_DIR="$PWD/build-bench" SKIP_BUILD=1 bash bench/run_edit_bench.sh
