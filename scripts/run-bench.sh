#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/) and runs them all:
#   1. kernel benchmarks over a 64 MiB buffer: our CRC-16 against Boost.CRC,
#      ISA-L's crc16_t10dif and the bit-at-a-time definition; our scrambler
#      (block and run form) against the register definition and memcpy;
#      the ratios are printed at the end;
#   2. the whole add-file run on a 256 MiB image in /dev/shm against cp of
#      the same image: median time ratio and peak resident memory.
#   bash scripts/run-bench.sh            (Set RUNS, IMAGE_MIB, ... as in bench/run_process_bench.sh.)
# Benchmarks are not tests: they print figures and never fail on them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh bench

cmake --preset bench
cmake --build --preset bench -j"$(nproc)"

build-bench/bench/zr_bench_kernels --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
BUILD_DIR="$PWD/build-bench" SKIP_BUILD=1 bash bench/run_process_bench.sh
