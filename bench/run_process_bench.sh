#!/usr/bin/env bash
# Whole-process benchmark of the add-file run.
#
# Builds Release with the benchmarks (build-bench/), makes a mixed FW image
# (default 256 MiB, several dozen items) and a file to add (default 16 MiB)
# on a memory-backed directory, then times
#   zr_infuse -fw in.fw -out out.fw -add add.bin -type 120
# against `cp in.fw copy.fw` over several runs and prints the median time
# ratio and the tool's peak resident memory as a multiple of
# (input image + added file).
#
# Environment: RUNS (7), IMAGE_MIB (256), ADD_MIB (16), ITEMS (48),
# BUILD_DIR (<repo>/build-bench), WORK_PARENT (/dev/shm), SKIP_BUILD=1 to
# use the binaries already built. GLIBC_TUNABLES=glibc.malloc.hugetlb=1
# passes through to both programs and shows what transparent huge pages do
# to the cost of first touching the tool's large buffers.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
runs=${RUNS:-7}
image_mib=${IMAGE_MIB:-256}
add_mib=${ADD_MIB:-16}
items=${ITEMS:-48}

if [[ ${SKIP_BUILD:-0} != 1 ]]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" -j2 --target zr_infuse zr_bench_make_image >/dev/null
fi
tool=$build/app/zr_infuse
maker=$build/bench/zr_bench_make_image
[[ -x $tool && -x $maker ]] || { echo "missing $tool or $maker" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing (Debian package 'time')" >&2; exit 1; }

# tmpfs keeps the disk out of the figures; fall back to TMPDIR without it.
parent=${WORK_PARENT:-/dev/shm}
[[ -d $parent && -w $parent ]] || parent=${TMPDIR:-/tmp}
work=$(mktemp -d "$parent/zr_process_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$maker" "$work/in.fw" "$work/add.bin" "$image_mib" "$add_mib" "$items"
image_bytes=$(stat -c %s "$work/in.fw")
add_bytes=$(stat -c %s "$work/add.bin")

run_tool() {
    "$tool" -fw "$work/in.fw" -out "$work/out.fw" -add "$work/add.bin" -type 120 >/dev/null
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One untimed round of each so both start from the same warm caches.
run_tool
cp "$work/in.fw" "$work/copy.fw"

tool_times=() cp_times=() ratios=()
for ((i = 0; i < runs; ++i)); do
    rm -f "$work/out.fw" "$work/copy.fw"
    t0=$(now); cp "$work/in.fw" "$work/copy.fw"; t1=$(now)
    run_tool; t2=$(now)
    c=$(elapsed "$t0" "$t1") t=$(elapsed "$t1" "$t2")
    cp_times+=("$c") tool_times+=("$t")
    ratios+=("$(awk -v t="$t" -v c="$c" 'BEGIN { printf "%.3f", t / c }')")
done

rm -f "$work/out.fw"
rss_kib=$(/usr/bin/time -v "$tool" -fw "$work/in.fw" -out "$work/out.fw" -add "$work/add.bin" -type 120 2>&1 >/dev/null \
    | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }')

tool_median=$(printf '%s\n' "${tool_times[@]}" | median)
cp_median=$(printf '%s\n' "${cp_times[@]}" | median)
ratio_median=$(printf '%s\n' "${ratios[@]}" | median)
out_bytes=$(stat -c %s "$work/out.fw")

echo "image:        $image_bytes bytes ($items items), added file $add_bytes bytes, output $out_bytes bytes, on $parent"
echo "runs:         $runs"
echo "tool times:   ${tool_times[*]}"
echo "cp times:     ${cp_times[*]}"
printf 'median:       tool %.3f s, cp %.3f s\n' "$tool_median" "$cp_median"
echo "median ratio: tool/cp = $ratio_median (target <= 2.0)"
awk -v k="$rss_kib" -v i="$image_bytes" -v a="$add_bytes" 'BEGIN {
    printf "peak RSS:     %.1f MiB = %.2f x (input image + added file) (aim <= 2.2, limit 3.0)\n",
           k / 1024, k * 1024 / (i + a) }'
