#!/usr/bin/env bash
# How `zr_fwview edit` grows with the number of edits: a small image and an
# edit file of N additions of small files (each its own item, type 200),
# for N = 10000, 20000 and 40000. Each run is timed whole (process start to
# exit, output written); the median of RUNS runs is reported per N, then the
# ratio of each N to the one before. Work that grows linearly with the edits
# keeps every ratio near 2.0 (target <= 2.0); a quadratic part shows as a
# ratio towards 4.0. Inputs are made on a memory-backed directory so the
# disk stays out of the figures; making them is not timed.
#
# Each file to add is read into a buffer of 1 MiB. glibc serves a block of
# that size from the heap or from a fresh mapping, and switches between the
# two as the process goes (its threshold follows the largest block freed),
# so the same run may cost several times more on one side of the switch:
# STEADY_MALLOC=1 keeps such blocks on the heap (GLIBC_TUNABLES), which
# leaves the growth with the number of edits to show.
#
# Environment: RUNS (3), COUNTS ("10000 20000 40000"), BUILD_DIR
# (<repo>/build-bench), WORK_PARENT (/dev/shm), SKIP_BUILD=1 to use the
# binaries already built, STEADY_MALLOC=1 as above. Like the other
# benchmarks it prints figures and never fails on them.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
runs=${RUNS:-3}
read -r -a counts <<<"${COUNTS:-10000 20000 40000}"

if [[ ${SKIP_BUILD:-0} != 1 ]]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" -j2 --target zr_fwview zr_bench_make_edits >/dev/null
fi
viewer=$build/tool/viewer/zr_fwview
maker=$build/bench/zr_bench_make_edits
for program in "$viewer" "$maker"; do
    [[ -x $program ]] || { echo "missing $program" >&2; exit 1; }
done

parent=${WORK_PARENT:-/dev/shm}
[[ -d $parent && -w $parent ]] || parent=${TMPDIR:-/tmp}
work=$(mktemp -d "$parent/zr_edit_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Seconds since an arbitrary start, without starting a process.
now() { echo "${EPOCHREALTIME/,/.}"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s..%s", lo, hi }'; }

run_edit() { # dir
    if [[ ${STEADY_MALLOC:-0} == 1 ]]; then
        GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4194304 \
            "$viewer" edit "$1/image.fw" -o "$1/out.fw" "$1/edits.json" --no-progress >/dev/null
    else
        "$viewer" edit "$1/image.fw" -o "$1/out.fw" "$1/edits.json" --no-progress >/dev/null
    fi
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), $(nproc) cores; work in $parent;" \
    "STEADY_MALLOC=${STEADY_MALLOC:-0}"
declare -A medians
for n in "${counts[@]}"; do
    dir=$work/n$n
    "$maker" "$dir" "$n"
    # One untimed run, so every timed one starts with the files cached.
    run_edit "$dir"
    "$viewer" verify "$dir/out.fw" >/dev/null || { echo "the image edit wrote does not verify" >&2; exit 1; }
    times=()
    for ((i = 0; i < runs; ++i)); do
        rm -f "$dir/out.fw"
        t0=$(now)
        run_edit "$dir"
        t1=$(now)
        times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')")
    done
    medians[$n]=$(printf '%s\n' "${times[@]}" | median)
    printf '%6d additions: %.3f s (median of %d, spread %s)\n' "$n" "${medians[$n]}" "$runs" \
        "$(printf '%s\n' "${times[@]}" | spread)"
    rm -rf "$dir"
done

previous=
for n in "${counts[@]}"; do
    if [[ -n $previous ]]; then
        awk -v a="${medians[$previous]}" -v b="${medians[$n]}" -v p="$previous" -v n="$n" 'BEGIN {
            r = b / a; g = n / p
            printf "%6d / %d additions: time ratio %.2f for %.1f times the edits (target <= %.1f)%s\n",
                   n, p, r, g, g, r <= g ? "" : "  OVER"
        }'
    fi
    previous=$n
done
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
