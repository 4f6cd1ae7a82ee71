#!/usr/bin/env bash
# Cross-builds the tools and the test suite for Windows with MinGW-w64 on
# Debian 12, and runs the suite under wine.
#
#   scripts/build-windows.sh            64-bit build (x86_64-w64-mingw32), tested under wine64
#   scripts/build-windows.sh --32       32-bit build (i686-w64-mingw32), checked by type and imports
#   options: --no-tests (build only), --cache-only (stop after the Qt/OpenSSL cache),
#            --use-cache (never build the cache; fail when it is missing, as CI does),
#            --no-openssl (no TLS libraries beside the executables: the
#                          update-service tests are left out)
#
# Qt's base module and OpenSSL are built from Debian's own source packages
# once per target into a cache outside the repository, ZR_WIN_CACHE
# (default /var/cache/zr-windows), and reused by later runs:
#   $ZR_WIN_CACHE/src/                 the unpacked Debian sources
#   $ZR_WIN_CACHE/qt-<triple>/         Qt Core, Network, Test (no GUI) and the host tools moc, rcc, qmake
#   $ZR_WIN_CACHE/openssl-<triple>/    libssl and libcrypto DLLs that Qt loads for TLS
#   $ZR_WIN_CACHE/wine64/              the wine prefix the tests run in
# The first build of that cache is long. Measured on a quiet two-core
# machine of this project, per target: Qt's configure about 2 minutes, its
# build 12 to 22 minutes, OpenSSL 4 to 8 minutes (20 to 30 minutes in all,
# under an hour for both targets); on a loaded machine, several times that. The
# compilers go through ccache ($ZR_WIN_CACHE/ccache), and an interrupted
# build resumes where it stopped. Delete a target's folders to rebuild it.
#
# After the suite, the 64-bit run builds the Linux tools as well (build/,
# as scripts/run-tests.sh does) and runs the add-file command of both
# builds on the same inputs: images, messages and exit codes must agree.
#
# The project is built in build-windows-64/ or build-windows-32/ with the
# toolchain files in cmake/; every executable lands in its bin/ folder
# beside the Qt, C++ runtime and OpenSSL DLLs it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

bits=64 run_tests=1 cache_only=0 use_cache=0 with_openssl=1
for arg in "$@"; do
  case "$arg" in
    --32) bits=32 ;;
    --64) bits=64 ;;
    --no-tests) run_tests=0 ;;
    --cache-only) cache_only=1 ;;
    --use-cache) use_cache=1 ;;
    --no-openssl) with_openssl=0 ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "build-windows.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

if [ "$bits" = 64 ]; then
  triple=x86_64-w64-mingw32 openssl_target=mingw64 gcc_runtime=libgcc_s_seh-1.dll ssl_suffix=-x64
  openssl_options=()
else
  triple=i686-w64-mingw32 openssl_target=mingw gcc_runtime=libgcc_s_dw2-1.dll ssl_suffix=
  # The generated 32-bit x86 assembly carries ELF-only relocations that the
  # MinGW assembler refuses; C takes its place.
  openssl_options=(no-asm)
fi
cache=${ZR_WIN_CACHE:-/var/cache/zr-windows}
jobs=${ZR_WIN_JOBS:-2}
qt_prefix=$cache/qt-$triple
ssl_prefix=$cache/openssl-$triple
toolbin=$cache/toolbin-$triple
build=$repo/build-windows-$bits
log() { echo "build-windows: $*"; }
stamp() { date -u +%s; }

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# --- packages ---------------------------------------------------------------
packages=(
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64
  g++ dpkg-dev perl make cmake ccache file locales
  qttools5-dev qttools5-dev-tools
  openssl  # makes the TLS test material on the build machine
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  "${as_root[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The suite runs wine in a Chinese locale (its code page 936 carries the
# tools' texts); wine names files in the locale's character set, so the
# locale must exist on the system, in UTF-8.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  "${as_root[@]}" localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi

mkdir -p "$cache/src"

# Qt and OpenSSL must use the posix thread model of Debian's MinGW (the
# default alternative is win32, which lacks std::thread and std::future), and
# the compilers go through ccache so that a rebuilt cache is quick. qmake
# takes one prefix for all its tools, hence a folder of links.
if [ ! -x "$toolbin/$triple-g++" ]; then
  mkdir -p "$toolbin"
  for f in /usr/bin/"$triple"-*; do
    n=$(basename "$f")
    case "$n" in *-posix|*-win32|*-12) continue ;; esac
    ln -sf "$f" "$toolbin/$n"
  done
  for c in gcc g++; do
    rm -f "$toolbin/$triple-$c"
    printf '#!/bin/sh\nexec ccache /usr/bin/%s-%s-posix "$@"\n' "$triple" "$c" >"$toolbin/$triple-$c"
    chmod +x "$toolbin/$triple-$c"
  done
fi
export CCACHE_DIR=${CCACHE_DIR:-$cache/ccache} CCACHE_BASEDIR=$cache

# --- Debian sources -----------------------------------------------------------
# apt-get source needs deb-src entries: take the mirror and suites that the
# system's own deb822 sources name.
ensure_deb_src() {
  if grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return
  fi
  local src=/etc/apt/sources.list.d/debian.sources
  [ -f "$src" ] || { echo "build-windows: no $src to derive deb-src entries from" >&2; exit 1; }
  sed 's/^Types: deb$/Types: deb-src/' "$src" | "${as_root[@]}" tee /etc/apt/sources.list.d/zr-deb-src.sources >/dev/null
  "${as_root[@]}" apt-get update
}

# fetch_source <source package> <folder name>: unpacks Debian's source with
# its patches applied into $cache/src/<folder name>.
fetch_source() {
  local package=$1 dir=$2
  [ -d "$cache/src/$dir" ] && return
  ensure_deb_src
  (
    cd "$cache/src"
    # The newest version first; when the mirror lacks its files (a security
    # update whose .dsc is gone), the one of the main suite.
    local version
    for version in "" $(apt-cache showsrc "$package" | sed -n 's/^Version: //p' | sort -rV); do
      if [ -z "$version" ]; then
        apt-get source --download-only "$package" >/dev/null 2>&1 || true
      else
        apt-get source --download-only "$package=$version" >/dev/null 2>&1 || true
      fi
      local dsc
      dsc=$(ls -t "${package}"_*.dsc 2>/dev/null | head -1 || true)
      if [ -n "$dsc" ] && dpkg-source -x "$dsc" "$dir" >/dev/null; then
        log "unpacked $dsc"
        return
      fi
    done
    echo "build-windows: cannot fetch the source of $package" >&2
    exit 1
  )
}

# --- OpenSSL --------------------------------------------------------------------
# Headers are generated first (Qt's configure needs them); the libraries
# are built after Qt, only when wanted.
openssl_build=$cache/build-openssl-$triple
openssl_headers() {
  fetch_source openssl openssl
  [ -f "$openssl_build/include/openssl/opensslv.h" ] && return
  mkdir -p "$openssl_build"
  (cd "$openssl_build" &&
    PATH=$toolbin:$PATH perl "$cache/src/openssl/Configure" "$openssl_target" --cross-compile-prefix="$triple-" \
      --prefix="$ssl_prefix" --libdir=lib shared no-tests "${openssl_options[@]}" >configure.log 2>&1 &&
    make build_generated >/dev/null)
}
openssl_libraries() {
  [ -f "$ssl_prefix/bin/libssl-3$ssl_suffix.dll" ] && return
  openssl_headers
  local t0; t0=$(stamp)
  log "building OpenSSL for $triple (log: $openssl_build/build.log)"
  (cd "$openssl_build" &&
    PATH=$toolbin:$PATH nice -n 5 make -j"$jobs" build_libs >build.log 2>&1 &&
    PATH=$toolbin:$PATH make install_dev install_runtime_libs >>build.log 2>&1)
  log "OpenSSL for $triple built in $(( $(stamp) - t0 )) s"
}

# --- Qt ---------------------------------------------------------------------------
qt_build=$cache/build-qt-$triple
qt() {
  [ -f "$qt_prefix/.zr-complete" ] && return
  fetch_source qtbase-opensource-src qtbase
  openssl_headers
  mkdir -p "$qt_build"
  local t0; t0=$(stamp)
  if [ ! -f "$qt_build/.zr-configured" ]; then
    log "configuring Qt for $triple (log: $qt_build/configure.log)"
    (cd "$qt_build" && PATH=$toolbin:$PATH MAKEFLAGS=-j"$jobs" nice -n 5 "$cache/src/qtbase/configure" \
      -prefix "$qt_prefix" -platform linux-g++ -xplatform win32-g++ \
      -device-option CROSS_COMPILE="$triple-" -ccache \
      -release -opensource -confirm-license -shared \
      -make libs -make tools -nomake examples -nomake tests -no-compile-examples \
      -no-gui -no-widgets -no-opengl -no-dbus -no-icu -no-glib -no-fontconfig \
      -qt-zlib -qt-pcre -no-sql-sqlite -no-feature-sql \
      -openssl-runtime -I "$openssl_build/include" -I "$cache/src/openssl/include" \
      >configure.log 2>&1)
    touch "$qt_build/.zr-configured"
    log "Qt configured in $(( $(stamp) - t0 )) s"
  fi
  # Only the modules the project links, and what they need (bootstrap
  # library, moc, rcc, bundled zlib and PCRE).
  log "building Qt Core, Network, Test for $triple (log: $qt_build/build.log)"
  (cd "$qt_build" &&
    PATH=$toolbin:$PATH nice -n 5 make -j"$jobs" sub-src-qmake_all >build.log 2>&1 &&
    PATH=$toolbin:$PATH nice -n 5 make -C src -j"$jobs" \
      sub-corelib-make_first sub-network-make_first sub-testlib-make_first >>build.log 2>&1 &&
    PATH=$toolbin:$PATH make -C src -j1 \
      sub-corelib-install_subtargets sub-network-install_subtargets sub-testlib-install_subtargets \
      sub-moc-install_subtargets sub-rcc-install_subtargets >>build.log 2>&1 &&
    PATH=$toolbin:$PATH make sub-qmake-qmake-aux-pro-install_subtargets install_mkspecs >>build.log 2>&1)
  touch "$qt_prefix/.zr-complete"
  log "Qt for $triple built in $(( $(stamp) - t0 )) s"
}

if [ "$use_cache" = 1 ]; then
  [ -f "$qt_prefix/.zr-complete" ] || { echo "build-windows: no Qt for $triple in $qt_prefix" >&2; exit 1; }
else
  qt
  if [ "$with_openssl" = 1 ]; then
    openssl_libraries
  fi
fi
[ "$cache_only" = 1 ] && exit 0

# --- the project ---------------------------------------------------------------
host_linguist=$(dirname "$(dpkg -L qttools5-dev | grep '/Qt5LinguistToolsConfig.cmake$' | head -1)")
cmake_args=(
  -S "$repo" -B "$build"
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-$triple.cmake"
  -DZR_QT_PREFIX="$qt_prefix"
  -DQt5LinguistTools_DIR="$host_linguist"
  -DCMAKE_BUILD_TYPE=Release -DZR_WERROR=ON
  -DCMAKE_RUNTIME_OUTPUT_DIRECTORY="$build/bin"
  -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
)
if [ "$bits" = 64 ]; then
  cmake_args+=(-DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64)
fi
cmake "${cmake_args[@]}"
cmake --build "$build" -j"$jobs"

# The DLLs every executable needs, beside it.
gcc_dir=$(dirname "$("/usr/bin/$triple-g++-posix" -print-libgcc-file-name)")
runtime_dlls=(
  "$qt_prefix/bin/Qt5Core.dll" "$qt_prefix/bin/Qt5Network.dll" "$qt_prefix/bin/Qt5Test.dll"
  "$gcc_dir/libstdc++-6.dll" "$gcc_dir/$gcc_runtime" "/usr/$triple/lib/libwinpthread-1.dll"
)
if [ "$with_openssl" = 1 ] && [ -f "$ssl_prefix/bin/libssl-3$ssl_suffix.dll" ]; then
  runtime_dlls+=("$ssl_prefix/bin/libssl-3$ssl_suffix.dll" "$ssl_prefix/bin/libcrypto-3$ssl_suffix.dll")
fi
cp -u "${runtime_dlls[@]}" "$build/bin/"

# --- checks ------------------------------------------------------------------------
# Every executable is a console program of the target's type whose imports
# are only Windows' own DLLs and those that lie beside it.
if [ "$bits" = 64 ]; then want_type='PE32+ executable (console) x86-64'; else want_type='PE32 executable (console) Intel 80386'; fi
# Windows' own DLLs: those the cross compiler has import libraries for.
system_dlls=" $(ls "/usr/$triple/lib" | sed -n 's/^lib\(.*\)\.a$/\1/p; s/\.dll$//' | sed 's/\.dll$//' | tr 'A-Z' 'a-z' | tr '\n' ' ')"
bad=0
for exe in "$build"/bin/*.exe; do
  type=$(file -b "$exe")
  case "$type" in
    "$want_type"*) ;;
    *) echo "build-windows: $exe is '$type', not '$want_type'" >&2; bad=1 ;;
  esac
  for dll in $("$triple-objdump" -p "$exe" | sed -n 's/^\tDLL Name: //p'); do
    lower=$(echo "${dll%.*}" | tr 'A-Z' 'a-z')
    if [ ! -f "$build/bin/$dll" ] && [[ "$system_dlls" != *" $lower "* ]]; then
      echo "build-windows: $(basename "$exe") imports $dll, which is neither a system DLL nor beside it" >&2
      bad=1
    fi
  done
done
[ "$bad" = 0 ] || exit 1
log "executables in $build/bin: $want_type, imports resolved"
for exe in zr_infuse zr_fwview; do
  echo "  $exe.exe imports: $("$triple-objdump" -p "$build/bin/$exe.exe" | sed -n 's/^\tDLL Name: //p' | tr '\n' ' ')"
done

[ "$run_tests" = 1 ] || exit 0
if [ "$bits" = 32 ]; then
  log "32-bit executables are checked, not run: this machine's kernel cannot start 32-bit programs"
  exit 0
fi

# --- the suite under wine -------------------------------------------------------------
# A private, headless prefix: no display, no Mono or Gecko installers, no
# debug chatter on standard error. WINEPATH lets the copies of executables
# that tests make in their temporary folders find the DLLs.
export WINEPREFIX=$cache/wine64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' WINEPATH=$build/bin
unset DISPLAY WAYLAND_DISPLAY
/usr/lib/wine/wine64 cmd /c exit 0 >/dev/null 2>&1 || true # creates the prefix once
status=0
ctest_args=()
if [ ! -f "$build/bin/libssl-3$ssl_suffix.dll" ]; then
  # Without the OpenSSL DLLs there is no TLS to test.
  ctest_args+=(-LE '^tls$')
  echo "skipped: the update-service tests: built without OpenSSL (--no-openssl)"
fi
ctest --test-dir "$build" -j"$jobs" --output-on-failure "${ctest_args[@]}" || status=$?
# Tests that are not built for Windows, and why.
grep -rhoE '[a-z_0-9]+: POSIX only: [^"]*' --include=CTestTestfile.cmake "$build/tests" | sed 's/^/skipped: /' || true

# --- the same run on both systems ---------------------------------------------------
# The Linux build and the Windows build of the add-file command, given the
# same inputs, must write the same bytes, return the same code and print the
# same messages. The Windows program runs under a Chinese code page, as on
# the systems it is made for; what it writes to a pipe is in that code page.
log "comparing the Windows build's runs with the Linux build's"
bash scripts/install-deps.sh example >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs" --target zr_infuse zr_make_example >/dev/null
work=$build/cross-check
rm -rf "$work" && mkdir -p "$work"
build/tool/zr_make_example "$work/in" >/dev/null
head -c 100000 /dev/urandom >"$work/in/plain.bin"
head -c 3000 "$work/in/example.fw" >"$work/in/cut.fw"
cases=(
  "-fw in/example.fw -out OUT -add in/app_update.bin -type 120"
  "-fw in/example.fw -out OUT -add in/app_update.bin -type 120 -noenc"
  "-fw in/example.fw -out OUT -add in/plain.bin -type 150 -name 固件.bin"
  "-fw in/example.fw -out OUT -add in/plain.bin -type 50 -reserve_addr 65536 -reserve_size 4096 -reserve_name nvram"
  "-fw in/linux-1.fw -out OUT -add in/plain.bin -type 120 -overwrite -name v_app_update.bin"
  "-fw in/cut.fw -out OUT -add in/plain.bin -type 120"
  "-fw in/example.fw -out OUT -add in/plain.bin -type 99"
)
cross_bad=0
n=0
for args in "${cases[@]}"; do
  n=$((n + 1))
  read -r -a linux_args <<<"${args//OUT/linux-$n.fw}"
  read -r -a windows_args <<<"${args//OUT/windows-$n.fw}"
  linux_code=0 windows_code=0
  (cd "$work" && LC_ALL=C.UTF-8 "$repo/build/tool/zr_infuse" "${linux_args[@]}" >"linux-$n.txt" 2>/dev/null) || linux_code=$?
  (cd "$work" && LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 /usr/lib/wine/wine64 "$build/bin/zr_infuse.exe" "${windows_args[@]}" \
    >"windows-$n.raw" 2>/dev/null) || windows_code=$?
  iconv -f GBK -t UTF-8 <"$work/windows-$n.raw" | tr -d '\r' | sed "s/windows-$n/linux-$n/g" >"$work/windows-$n.txt"
  [ "$n" = 1 ] && cp "$work/linux-1.fw" "$work/in/linux-1.fw"
  what="run $n (zr_infuse $args)"
  before=$cross_bad
  if [ "$linux_code" != "$windows_code" ]; then
    echo "build-windows: $what: exit code $windows_code on Windows, $linux_code on Linux" >&2; cross_bad=1
  fi
  if ! diff -u "$work/linux-$n.txt" "$work/windows-$n.txt" >&2; then
    echo "build-windows: $what: the messages differ" >&2; cross_bad=1
  # The bytes as written, too: the code page's, and CR LF after every line
  # (no bare LF, no CR CR LF).
  elif ! LC_ALL=C sed "s/windows-$n/linux-$n/g" "$work/windows-$n.raw" \
      | cmp -s - <(sed 's/$/\r/' "$work/linux-$n.txt" | iconv -f UTF-8 -t GBK); then
    echo "build-windows: $what: the same messages, but not as CR LF lines in code page 936" >&2; cross_bad=1
  fi
  if [ -f "$work/linux-$n.fw" ] || [ -f "$work/windows-$n.fw" ]; then
    if ! cmp "$work/linux-$n.fw" "$work/windows-$n.fw" >&2; then
      echo "build-windows: $what: the images differ" >&2; cross_bad=1
    fi
  fi
  if [ "$cross_bad" = "$before" ]; then
    echo "  $what: same on both: exit $linux_code, $(wc -l <"$work/linux-$n.txt") message lines$([ -f "$work/linux-$n.fw" ] && echo ", an image of $(wc -c <"$work/linux-$n.fw") bytes")"
  fi
done
if [ "$cross_bad" = 0 ]; then
  log "the Windows build wrote the same images and messages as the Linux build in $n runs"
else
  status=1
fi
exit "$status"
