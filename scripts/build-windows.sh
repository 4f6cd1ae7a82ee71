#!/usr/bin/env bash
# Cross-builds the tools and the test suite for Windows with MinGW-w64 on
# Debian 12, and runs the suite under wine.
#
#   scripts/build-windows.sh            64-bit build (x86_64-w64-mingw32), tested under wine64
#   scripts/build-windows.sh --32       32-bit build (i686-w64-mingw32), tested under 32-bit wine
#                                       through qemu's user-mode emulation
#   options: --no-tests (build only), --cache-only (stop after the Qt/OpenSSL cache),
#            --use-cache (never build the cache; fail when it is missing, as CI does),
#            --no-openssl (no TLS libraries beside the executables: the
#                          update-service tests are left out),
#            --keep-binfmt (--32: leave the emulator's binfmt_misc entry registered),
#            --compare-only (run the comparison with the Linux build, not the suite)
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
# After the suite, the run builds the Linux tools as well (build/, as
# scripts/run-tests.sh does) and runs both tools of every build on the same
# inputs: the Linux build, this Windows build and, on a 32-bit run, the
# 64-bit Windows build when build-windows-64/ holds one. Images, messages
# and exit codes must agree.
#
# 32-bit programs (--32): this machine's kernel runs no 32-bit code, so
# 32-bit x86 Linux programs (32-bit wine) run under qemu's user-mode
# emulator. The run sets up, on the machine itself:
#   - the apt source /etc/apt/sources.list.d/zr-bookworm-backports.sources,
#     from which only qemu-user is taken (Debian 12's own qemu 7.2 needs over
#     a minute per wine start and never finishes making a prefix);
#   - binfmt_misc, mounted if it is not, and the entry "zr-i386" handing
#     32-bit x86 ELF programs to qemu-i386 (flag F: the emulator is opened
#     once, at registration). It is removed when the script ends, unless
#     --keep-binfmt; it is registered before wine32 is installed, whose
#     install scripts run 32-bit programs;
#   - the architecture i386 (dpkg --add-architecture) and wine32:i386;
#   - the 32-bit wine prefix $ZR_WIN_CACHE/wine32, and for the suite one
#     persistent wine server, stopped by its process id afterwards.
#
# The project is built in build-windows-64/ or build-windows-32/ with the
# toolchain files in cmake/; every executable lands in its bin/ folder
# beside the Qt, C++ runtime and OpenSSL DLLs it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

bits=64 run_tests=1 cache_only=0 use_cache=0 with_openssl=1 keep_binfmt=0 run_suite=1
for arg in "$@"; do
  case "$arg" in
    --32) bits=32 ;;
    --64) bits=64 ;;
    --no-tests) run_tests=0 ;;
    --cache-only) cache_only=1 ;;
    --use-cache) use_cache=1 ;;
    --no-openssl) with_openssl=0 ;;
    --keep-binfmt) keep_binfmt=1 ;;
    --compare-only) run_suite=0 ;;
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
  qttools5-dev qttools5-dev-tools nlohmann-json3-dev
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
# wine64 runs 64-bit programs; /usr/lib/wine/wine (wine32:i386, under qemu)
# runs 32-bit ones.
if [ "$bits" = 64 ]; then wine=/usr/lib/wine/wine64; else wine=/usr/lib/wine/wine; fi
cmake_args+=(-DCMAKE_CROSSCOMPILING_EMULATOR="$wine")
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

# Run at the end, last first.
cleanups=()
cleanup() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[$i]}" || true; done
}
trap cleanup EXIT

# --- 32-bit programs under qemu (--32) ----------------------------------------------
binfmt=/proc/sys/fs/binfmt_misc
qemu_major() { qemu-i386 --version 2>/dev/null | sed -n '1s/.*version \([0-9]*\).*/\1/p'; }
setup_emulator() {
  local t0 major; t0=$(stamp) major=$(qemu_major)
  if [ "${major:-0}" -lt 10 ]; then
    if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        | "${as_root[@]}" tee /etc/apt/sources.list.d/zr-bookworm-backports.sources >/dev/null
    fi
    "${as_root[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends -t bookworm-backports qemu-user
  fi
  [ "$(qemu_major)" -ge 10 ] || { echo "build-windows: qemu-i386 $(qemu_major) is older than 10" >&2; exit 1; }

  [ -f "$binfmt/register" ] || "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
  if [ ! -f "$binfmt/zr-i386" ]; then
    # The kernel reads the \x escapes itself.
    printf '%s' ':zr-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
      | "${as_root[@]}" tee "$binfmt/register" >/dev/null
    log "registered the binfmt_misc entry zr-i386 (32-bit x86 programs run under qemu-i386)"
  fi
  if [ "$keep_binfmt" = 0 ]; then
    cleanups+=('[ -f "$binfmt/zr-i386" ] && echo -1 | "${as_root[@]}" tee "$binfmt/zr-i386" >/dev/null && log "removed the binfmt_misc entry zr-i386"')
  fi

  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
    "${as_root[@]}" apt-get update
  fi
  if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends wine32:i386
  fi
  log "32-bit wine under qemu-i386 $(qemu_major) ready in $(( $(stamp) - t0 )) s"
}
[ "$bits" = 32 ] && setup_emulator

# --- the suite under wine -------------------------------------------------------------
# A private, headless prefix: no display, no Mono or Gecko installers, no
# debug chatter on standard error. WINEPATH lets the copies of executables
# that tests make in their temporary folders find the DLLs.
export WINEPREFIX=$cache/wine$bits WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' WINEPATH=$build/bin
if [ "$bits" = 32 ]; then
  # Emulated programs run several times slower: limits that only bound a
  # test's waiting grow with them (tests/zr_test_time.h).
  export WINEARCH=win32 ZR_TEST_TIME_SCALE=3
else
  unset WINEARCH
fi
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  t0=$(stamp)
  "$wine" cmd /c exit 0 >/dev/null 2>&1 || true
  log "made the wine prefix $WINEPREFIX in $(( $(stamp) - t0 )) s"
fi
# One wine server for the whole run: every program the suite starts then
# finds it running instead of starting its own (under qemu a cold start
# costs seconds). It is the native server, which serves either prefix.
wineserver_bin=/usr/lib/wine/wineserver64
[ -x "$wineserver_bin" ] || wineserver_bin=/usr/lib/wine/wineserver32
# A server still serving this prefix (the one that made it lingers with
# wine's services) would keep a new one from starting.
"$wineserver_bin" -k >/dev/null 2>&1 || true
"$wineserver_bin" -w >/dev/null 2>&1 || true
"$wineserver_bin" -f -p &
wineserver_pid=$!
cleanups+=('kill "$wineserver_pid" 2>/dev/null; wait "$wineserver_pid" 2>/dev/null')
sleep 1
if kill -0 "$wineserver_pid" 2>/dev/null; then
  log "one wine server for the run: process $wineserver_pid"
else
  log "no persistent wine server started: each program starts its own, more slowly"
fi
"$wine" cmd /c exit 0 >/dev/null 2>&1 || true # the first program starts wine's own services

# Wine may still hold a finished child's working folder when a test removes
# its temporary folder, which then stays behind, empty: clear what earlier
# runs left.
rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/tst_* 2>/dev/null || true

status=0
if [ "$run_suite" = 1 ]; then
  ctest_args=()
  if [ ! -f "$build/bin/libssl-3$ssl_suffix.dll" ]; then
    # Without the OpenSSL DLLs there is no TLS to test.
    ctest_args+=(-LE '^tls$')
    echo "skipped: the update-service tests: built without OpenSSL (--no-openssl)"
  fi
  t0=$(stamp)
  ctest --test-dir "$build" -j"$jobs" --output-on-failure "${ctest_args[@]}" || status=$?
  log "the $bits-bit suite took $(( $(stamp) - t0 )) s"
  # Tests that are not built for Windows, and why.
  grep -rhoE '[a-z_0-9]+: POSIX only: [^"]*' --include=CTestTestfile.cmake "$build/tests" | sed 's/^/skipped: /' || true
fi

# --- the same runs on every system ------------------------------------------------------
# The Linux build and the Windows builds of both tools, given the same
# inputs, must write the same bytes, return the same codes and print the
# same messages. Every program runs in the same Chinese locale; a Windows
# program thus under a Chinese code page, as on the systems it is made for,
# and what it writes to a pipe is in that code page.
log "comparing the Windows builds' runs with the Linux build's"
bash scripts/install-deps.sh example >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j"$jobs" --target zr_infuse zr_fwview zr_make_example >/dev/null
# name:runner:folder of each Windows build taking part
windows_builds=("windows-$bits:$wine:$build/bin:$WINEPREFIX")
if [ "$bits" = 32 ] && [ -x "$repo/build-windows-64/bin/zr_infuse.exe" ] && [ -f "$cache/wine64/system.reg" ]; then
  windows_builds+=("windows-64:/usr/lib/wine/wine64:$repo/build-windows-64/bin:$cache/wine64")
fi
work=$build/cross-check
rm -rf "$work" && mkdir -p "$work"
build/tool/zr_make_example "$work/in" >/dev/null
head -c 100000 /dev/urandom >"$work/in/plain.bin"
head -c 3000 "$work/in/example.fw" >"$work/in/cut.fw"
# OUT names each build's own output; run 1's Linux image is the input of the
# later runs that read in/linux-1.fw.
cases=(
  "zr_infuse -fw in/example.fw -out OUT -add in/app_update.bin -type 120"
  "zr_infuse -fw in/example.fw -out OUT -add in/app_update.bin -type 120 -noenc"
  "zr_infuse -fw in/example.fw -out OUT -add in/plain.bin -type 150 -name 固件.bin"
  "zr_infuse -fw in/example.fw -out OUT -add in/plain.bin -type 50 -reserve_addr 65536 -reserve_size 4096 -reserve_name nvram"
  "zr_infuse -fw in/linux-1.fw -out OUT -add in/plain.bin -type 120 -overwrite -name v_app_update.bin"
  "zr_infuse -fw in/cut.fw -out OUT -add in/plain.bin -type 120"
  "zr_infuse -fw in/example.fw -out OUT -add in/plain.bin -type 99"
  "zr_fwview verify in/linux-1.fw"
  "zr_fwview verify in/cut.fw"
  "zr_fwview list in/linux-1.fw"
  "zr_fwview extract in/linux-1.fw --type 120 --name app_update.bin -o OUT"
  "zr_fwview remove in/linux-1.fw -o OUT --index 1"
  "zr_fwview replace in/linux-1.fw -o OUT --item 120:app_update.bin --data in/plain.bin"
)
cross_bad=0
n=0
for args in "${cases[@]}"; do
  n=$((n + 1))
  tool=${args%% *} args=${args#* }
  linux_tool=$repo/build/tool/$tool
  [ "$tool" = zr_fwview ] && linux_tool=$repo/build/tool/viewer/$tool
  read -r -a linux_args <<<"${args//OUT/linux-$n.fw}"
  linux_code=0
  (cd "$work" && LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 "$linux_tool" "${linux_args[@]}" >"linux-$n.txt" 2>/dev/null) || linux_code=$?
  [ "$n" = 1 ] && cp "$work/linux-1.fw" "$work/in/linux-1.fw"
  what="run $n ($tool $args)"
  run_bad=0
  for entry in "${windows_builds[@]}"; do
    IFS=: read -r name runner bin prefix <<<"$entry"
    read -r -a windows_args <<<"${args//OUT/$name-$n.fw}"
    windows_code=0
    (cd "$work" && WINEPREFIX=$prefix WINEPATH=$bin LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 \
      "$runner" "$bin/$tool.exe" "${windows_args[@]}" >"$name-$n.raw" 2>/dev/null) || windows_code=$?
    iconv -f GBK -t UTF-8 <"$work/$name-$n.raw" | tr -d '\r' | sed "s/$name-$n/linux-$n/g" >"$work/$name-$n.txt"
    if [ "$linux_code" != "$windows_code" ]; then
      echo "build-windows: $what: exit code $windows_code on $name, $linux_code on Linux" >&2; run_bad=1
    fi
    if ! diff -u "$work/linux-$n.txt" "$work/$name-$n.txt" >&2; then
      echo "build-windows: $what: the messages of $name differ" >&2; run_bad=1
    # The bytes as written, too: the code page's, and CR LF after every line
    # (no bare LF, no CR CR LF).
    elif ! LC_ALL=C sed "s/$name-$n/linux-$n/g" "$work/$name-$n.raw" \
        | cmp -s - <(sed 's/$/\r/' "$work/linux-$n.txt" | iconv -f UTF-8 -t GBK); then
      echo "build-windows: $what: $name gave the same messages, but not as CR LF lines in code page 936" >&2; run_bad=1
    fi
    if [ -f "$work/linux-$n.fw" ] || [ -f "$work/$name-$n.fw" ]; then
      if ! cmp "$work/linux-$n.fw" "$work/$name-$n.fw" >&2; then
        echo "build-windows: $what: the output of $name differs" >&2; run_bad=1
      fi
    fi
  done
  if [ "$run_bad" = 0 ]; then
    echo "  $what: same on Linux and ${#windows_builds[@]} Windows build(s): exit $linux_code, $(wc -l <"$work/linux-$n.txt") message lines$([ -f "$work/linux-$n.fw" ] && echo ", an output of $(wc -c <"$work/linux-$n.fw") bytes")"
  else
    cross_bad=1
  fi
done
if [ "$cross_bad" = 0 ]; then
  log "the Windows builds ($(printf '%s ' "${windows_builds[@]%%:*}")) wrote the same files and messages as the Linux build in $n runs"
else
  status=1
fi
exit "$status"
