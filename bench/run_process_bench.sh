#!/usr/bin/env bash
# Whole-process benchmark of the add-file run and the viewer, side by side:
#   (a) 256 MiB image + 16 MiB file: zr_infuse against `cp` of the image,
#       median of the pairwise time ratios (target <= 1.2);
#   (b) peak resident memory minus the added file's size, at 256 MiB and at
#       1 GiB images (target <= 64 MiB);
#   (c) 100 KiB image + 4 KiB file: zr_infuse against a minimal QtCore
#       program that creates its application object, prints a line and
#       exits (zr_bench_minimal_qt), median pairwise ratio (target <= 1.3);
#   (d) 16 MiB image + 16 MiB file: zr_infuse against `cp` of the image;
#   (e) `zr_fwview verify` of the 1 GiB image (every CRC checked) against
#       `cat` of it (target <= 1.2), and the viewer's peak resident memory;
#   (f) `zr_fwview remove` and `replace` of one item of the 1 GiB image
#       against `cp` of it (target <= 1.2), and their peak resident memory;
#   (g) `zr_fwview diff` of two equal 1 GiB images (every byte read and
#       compared) against `cmp` of them (target <= 1.2);
#   (h) -add of a 3 GiB file to a 16 MiB image against `cp` of the file,
#       and the run's peak resident memory;
#   (i) the Python module against the viewer: `zrfw.edit` removing one item
#       of the 1 GiB image against `zr_fwview remove`, and `extract` of the
#       3 GiB item against `zr_fwview extract` (target: no measurable cost,
#       a ratio within the spread of 1).
# (a), (e) and (f) are also taken against `dd bs=1M`, a plain read/write
# copy through one buffer, as a second yardstick (target <= 1.1 for (a)).
# Each ratio is taken pair by pair (tool, yardstick, tool, ...), so a drift
# in the machine's speed moves both sides of a pair alike; the median over
# RUNS pairs is reported, with the spread. Inputs are made on a
# memory-backed directory so the disk stays out of the figures.
#
# Environment: RUNS (9), BUILD_DIR (<repo>/build-bench), WORK_PARENT
# (/dev/shm), SKIP_BUILD=1 to use the binaries already built,
# SKIP_LARGE=1 to leave out the 1 GiB and 3 GiB figures (they need about
# 7 GiB free in WORK_PARENT).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build-bench}
runs=${RUNS:-9}

if [[ ${SKIP_BUILD:-0} != 1 ]]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZR_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" -j2 --target zr_infuse zr_fwview zr_bench_make_image zr_bench_minimal_qt zrfw_python >/dev/null
fi
tool=$build/tool/zr_infuse
viewer=$build/tool/viewer/zr_fwview
maker=$build/bench/zr_bench_make_image
minimal=$build/bench/zr_bench_minimal_qt
for program in "$tool" "$viewer" "$maker" "$minimal"; do
    [[ -x $program ]] || { echo "missing $program" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing (Debian package 'time')" >&2; exit 1; }

parent=${WORK_PARENT:-/dev/shm}
[[ -d $parent && -w $parent ]] || parent=${TMPDIR:-/tmp}
work=$(mktemp -d "$parent/zr_process_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Seconds since an arbitrary start, without starting a process.
now() { echo "${EPOCHREALTIME/,/.}"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s..%s", lo, hi }'; }

make_inputs() { # name image-size add-size
    "$maker" "$work/$1.fw" "$work/$1.add" "$2" "$3" 48
}

run_tool() { # name
    "$tool" -fw "$work/$1.fw" -out "$work/$1.out.fw" -add "$work/$1.add" -type 120 >/dev/null
}

run_verify() { # name
    "$viewer" verify "$work/$1.fw" >/dev/null
}

run_remove() { # name
    "$viewer" remove "$work/$1.fw" -o "$work/$1.out.fw" --index 1 >/dev/null
}

run_replace() { # name
    "$viewer" replace "$work/$1.fw" -o "$work/$1.out.fw" --index 2 --data "$work/$1.add" >/dev/null
}

run_diff() { # name: against its copy, made beforehand
    "$viewer" diff "$work/$1.fw" "$work/$1.same.fw" >/dev/null
}

# The Python module (python/ of the build), on Debian's python3.
python_module=$(find "$build/python" -maxdepth 1 -name 'zrfw*.so' 2>/dev/null | head -n 1 || true)
run_py_remove() { # name
    PYTHONPATH=$build/python /usr/bin/python3 -c \
        'import sys, zrfw; zrfw.edit(sys.argv[1], sys.argv[2], [{"op": "remove", "index": 1}])' \
        "$work/$1.fw" "$work/$1.out.fw"
}
run_py_extract() { # name: the 3 GiB item of its image
    PYTHONPATH=$build/python /usr/bin/python3 -c \
        'import sys, zrfw; im = zrfw.open(sys.argv[1]); im.extract(next(i for i in im.items if i.type == 120), sys.argv[2])' \
        "$work/$1.in.fw" "$work/$1.out.fw"
}

copy_dd() { # from to: a plain read/write copy through a 1 MiB buffer
    dd if="$1" of="$2" bs=1M status=none
}

peak_rss_of() { # command...
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}
runner=run_tool # what pairs() times against its yardstick

# Pairs of (tool, yardstick) runs; prints the median ratio, the medians of
# both sides and the spread of the ratios.
pairs() { # label name yardstick-command...
    local label=$1 name=$2
    shift 2
    local tool_times=() other_times=() ratios=() t0 t1 t2
    "$runner" "$name" # one untimed round of each, so both start warm
    "$@" >/dev/null
    for ((i = 0; i < runs; ++i)); do
        rm -f "$work/$name.out.fw" "$work/copy.fw"
        t0=$(now); "$runner" "$name"; t1=$(now); "$@" >/dev/null; t2=$(now)
        tool_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')")
        other_times+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.6f", b - a }')")
        ratios+=("$(awk -v t="${tool_times[-1]}" -v c="${other_times[-1]}" 'BEGIN { printf "%.3f", t / c }')")
    done
    printf '%s: median ratio %.2f (spread %s); tool %.4f s, yardstick %.4f s (medians of %d pairs)\n' \
        "$label" "$(printf '%s\n' "${ratios[@]}" | median)" "$(printf '%s\n' "${ratios[@]}" | spread)" \
        "$(printf '%s\n' "${tool_times[@]}" | median)" "$(printf '%s\n' "${other_times[@]}" | median)" "$runs"
}

peak_rss_kib() { # name
    rm -f "$work/$1.out.fw"
    /usr/bin/time -v "$tool" -fw "$work/$1.fw" -out "$work/$1.out.fw" -add "$work/$1.add" -type 120 2>&1 >/dev/null \
        | awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
}

memory() { # label name
    local add_bytes peaks=()
    add_bytes=$(stat -c %s "$work/$2.add")
    for ((i = 0; i < 3; ++i)); do
        peaks+=("$(peak_rss_kib "$2")")
    done
    local peak
    peak=$(printf '%s\n' "${peaks[@]}" | median)
    awk -v label="$1" -v k="$peak" -v a="$add_bytes" -v i="$(stat -c %s "$work/$2.fw")" 'BEGIN {
        printf "%s: peak RSS %.1f MiB - added file %.1f MiB = %.1f MiB (image %.0f MiB; target <= 64 MiB)\n",
               label, k / 1024, a / 1048576, k / 1024 - a / 1048576, i / 1048576 }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), $(nproc) cores; work in $parent"
make_inputs large 256 16
make_inputs mid 16 16
make_inputs small 100K 4K
[[ ${SKIP_LARGE:-0} == 1 ]] || make_inputs huge 1024 16

pairs "(a) 256 MiB image + 16 MiB file vs cp" large cp "$work/large.fw" "$work/copy.fw"
pairs "(a) 256 MiB image + 16 MiB file vs dd bs=1M" large copy_dd "$work/large.fw" "$work/copy.fw"
memory "(b) 256 MiB image" large
[[ ${SKIP_LARGE:-0} == 1 ]] || memory "(b) 1 GiB image" huge
pairs "(c) 100 KiB image vs minimal QtCore program" small "$minimal"
pairs "(d) 16 MiB image + 16 MiB file vs cp" mid cp "$work/mid.fw" "$work/copy.fw"
if [[ ${SKIP_LARGE:-0} != 1 ]]; then
    runner=run_verify
    pairs "(e) verify of a 1 GiB image vs cat" huge cat "$work/huge.fw"
    pairs "(e) verify of a 1 GiB image vs dd bs=1M (read only)" huge dd if="$work/huge.fw" of=/dev/null bs=1M status=none
    runner=run_tool
    awk -v k="$(peak_rss_of "$viewer" verify "$work/huge.fw")" \
        'BEGIN { printf "(e) verify of a 1 GiB image: peak RSS %.1f MiB (target <= 64 MiB)\n", k / 1024 }'
    runner=run_remove
    pairs "(f) remove of one item of a 1 GiB image vs cp" huge cp "$work/huge.fw" "$work/copy.fw"
    pairs "(f) remove of one item of a 1 GiB image vs dd bs=1M" huge copy_dd "$work/huge.fw" "$work/copy.fw"
    runner=run_replace
    pairs "(f) replace of one item of a 1 GiB image (16 MiB data) vs cp" huge cp "$work/huge.fw" "$work/copy.fw"
    pairs "(f) replace of one item of a 1 GiB image (16 MiB data) vs dd bs=1M" huge copy_dd "$work/huge.fw" "$work/copy.fw"
    runner=run_tool
    rm -f "$work/huge.out.fw"
    awk -v k="$(peak_rss_of "$viewer" remove "$work/huge.fw" -o "$work/huge.out.fw" --index 1)" \
        'BEGIN { printf "(f) remove, 1 GiB image: peak RSS %.1f MiB (target <= 64 MiB)\n", k / 1024 }'
    rm -f "$work/huge.out.fw"
    awk -v k="$(peak_rss_of "$viewer" replace "$work/huge.fw" -o "$work/huge.out.fw" --index 2 --data "$work/huge.add")" \
        'BEGIN { printf "(f) replace, 1 GiB image: peak RSS %.1f MiB with 16 MiB of new data (target <= 64 MiB + data)\n", k / 1024 }'
    rm -f "$work/huge.out.fw" "$work/copy.fw"
    cp "$work/huge.fw" "$work/huge.same.fw"
    runner=run_diff
    pairs "(g) diff of two equal 1 GiB images vs cmp" huge cmp "$work/huge.fw" "$work/huge.same.fw"
    if [[ -f $python_module ]]; then
        runner=run_py_remove
        pairs "(i) zrfw.edit removing one item of a 1 GiB image vs zr_fwview remove" huge \
            "$viewer" remove "$work/huge.fw" -o "$work/copy.fw" --index 1
    fi
    runner=run_tool
    rm -f "$work"/huge.*

    # A file past what one byte array holds: it must stream, in time and
    # in memory. A tool that cannot take it gets its reason printed, and
    # the script goes on.
    make_inputs giant 16 3072
    if run_tool giant 2>"$work/giant.err"; then
        pairs "(h) 16 MiB image + 3 GiB file vs cp of the file" giant cp "$work/giant.add" "$work/copy.fw"
        rm -f "$work/giant.out.fw" "$work/copy.fw"
        awk -v k="$(peak_rss_of "$tool" -fw "$work/giant.fw" -out "$work/giant.out.fw" -add "$work/giant.add" -type 120)" \
            'BEGIN { printf "(h) 16 MiB image + 3 GiB file: peak RSS %.1f MiB (target <= 64 MiB)\n", k / 1024 }'
        if [[ -f $python_module ]]; then
            mv "$work/giant.out.fw" "$work/giant.in.fw"
            rm -f "$work/giant.add"
            runner=run_py_extract
            pairs "(i) zrfw extract of a 3 GiB item vs zr_fwview extract" giant \
                "$viewer" extract "$work/giant.in.fw" --item 120:giant.add -o "$work/copy.fw"
            runner=run_tool
        fi
    else
        echo "(h) 16 MiB image + 3 GiB file: the run failed: $(head -c 300 "$work/giant.err")"
    fi
    rm -f "$work"/giant.*
fi
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
