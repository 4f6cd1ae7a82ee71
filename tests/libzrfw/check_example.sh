#!/usr/bin/env bash
# Installs libzrfw into a scratch prefix, as its development files are
# shipped, and builds the example program against it twice: through its
# CMake package and through pkg-config. Both programs must list a golden
# image as the viewer does.
#   check_example.sh <cmake> <build dir> <example source dir> <image> <zr_fwview> [<compiler flags>]
# The flags are those the library was built with that a program on it
# needs too (the sanitizers' runtimes).
set -euo pipefail
cmake=$1 build=$2 example=$3 image=$4 viewer=$5 flags=${6:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
for component in libzrfw libzrfw-dev; do
  "$cmake" --install "$build" --component "$component" --prefix "$prefix" >/dev/null
done
libdir=$(dirname "$(find "$prefix" -name 'libzrfw.so.1' | head -n 1)")
[ -n "$libdir" ] || { echo "FAIL: libzrfw.so.1 not installed"; exit 1; }
for file in include/zrfw/zrfw.h pkgconfig/zrfw.pc cmake/zrfw/zrfwConfig.cmake cmake/zrfw/zrfwConfigVersion.cmake; do
  case $file in include/*) path=$prefix/$file ;; *) path=$libdir/$file ;; esac
  [ -f "$path" ] || { echo "FAIL: $file not installed"; exit 1; }
done
# Only the interface is exported: no Qt type, no class of the engine.
if nm -D --defined-only "$libdir/libzrfw.so.1" | c++filt | grep -v ' zrfw::\| ZRFW_1' | grep -q ' [TDBVW] '; then
  echo "FAIL: libzrfw exports more than zrfw::"
  nm -D --defined-only "$libdir/libzrfw.so.1" | c++filt | grep -v ' zrfw::\| ZRFW_1' | head
  exit 1
fi
# The public header needs no Qt.
echo '#include <zrfw/zrfw.h>' | g++ -std=c++17 -fsyntax-only -x c++ -I"$prefix/include" - \
  || { echo "FAIL: zrfw.h does not compile alone"; exit 1; }

"$cmake" -S "$example" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
"$cmake" --build "$work/with-cmake" >/dev/null
PKG_CONFIG_PATH=$libdir/pkgconfig
export PKG_CONFIG_PATH
# shellcheck disable=SC2046,SC2086 # the flags are words
g++ -std=c++17 $flags -o "$work/with-pkg-config" "$example/zrfw_list.cpp" $(pkg-config --cflags --libs zrfw)

heads=$("$viewer" list --json "$image" | grep -o '"index":' | wc -l)
for program in "$work/with-cmake/zrfw_list" "$work/with-pkg-config"; do
  out=$(LD_LIBRARY_PATH=$libdir "$program" "$image")
  rows=$(printf '%s\n' "$out" | grep -c '^ *[0-9]\+ \+[0-9]\+ ')
  [ "$rows" -eq "$heads" ] || { echo "FAIL: $program listed $rows rows, the viewer $heads"; exit 1; }
  printf '%s\n' "$out" | grep -q '^verified with libzrfw 1\.' || { echo "FAIL: $program: $out"; exit 1; }
done
echo "the example built through CMake and pkg-config lists $heads rows"
