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
#            --compare-only (run the comparison with the Linux build, not the suite),
#            --setup-only (only the machine's set-up: the packages, the locale
#                          and, with --32, the emulator, its binfmt_misc entry
#                          and wine32; then the wine prefix, and a small
#                          program built with MinGW run through wine, whose
#                          output is shown; no Qt, no build, no suite)
#
# Qt's base module and OpenSSL are built from Debian's own source packages
# once per target into a cache outside the repository, ZR_WIN_CACHE
# (default /var/cache/zr-windows), and reused by later runs:
#   $ZR_WIN_CACHE/src/                 the unpacked Debian sources
#   $ZR_WIN_CACHE/qt-<triple>/         Qt Core, Network, Test (no GUI) and the host tools moc, rcc, qmake
#   $ZR_WIN_CACHE/openssl-<triple>/    libssl and libcrypto DLLs that Qt loads for TLS
#   $ZR_WIN_CACHE/wine64/              the wine prefix the tests run in
#   $ZR_WIN_CACHE/hello-<triple>/      the small program of --setup-only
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
#     persistent wine server.
#
# Each build's wine runs get their own environment (WINEPREFIX, WINEARCH,
# WINELOADER, WINESERVER, WINEPATH, ...): nothing one build sets, nor what
# the caller exported for wine, reaches the other's runs. When the script
# ends, `wineserver -k` ends every wine process of each prefix it used; any
# process of those prefixes still alive is then named and killed by its id.
# A failing step names its line and command.
#
# The project is built in build-windows-64/ or build-windows-32/ with the
# toolchain files in cmake/; every executable lands in its bin/ folder
# beside the Qt, C++ runtime and OpenSSL DLLs it needs.
set -eEuo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

# set -e alone ends the run without a word when the failing command's own
# message went to /dev/null: name the line, the command and its status.
# (Called by the ERR trap, which shellcheck does not follow.)
# shellcheck disable=SC2317
on_error() {
  local status=$1 line=$2 command=$3 where=
  [ "${FUNCNAME[1]:-main}" = main ] || where=" in ${FUNCNAME[1]}"
  [ "$BASH_SUBSHELL" = 0 ] || where+=" (a subshell)"
  echo "build-windows: line $line$where: '$command' failed with status $status" >&2
}
trap 'on_error $? $LINENO "$BASH_COMMAND"' ERR

# Undone at the end, last first: each entry is a function. (Functions
# called from here or from traps are hidden from shellcheck's SC2317.)
cleanups=()
# shellcheck disable=SC2317
cleanup() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do "${cleanups[$i]}" || true; done
}
trap cleanup EXIT

bits=64 run_tests=1 cache_only=0 use_cache=0 with_openssl=1 keep_binfmt=0 run_suite=1 setup_only=0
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
    --setup-only) setup_only=1 ;;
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
  t0=$(stamp)
  "${as_root[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
  log "installed ${#missing[@]} packages in $(( $(stamp) - t0 )) s"
fi

# The suite runs wine in a Chinese locale (its code page 936 carries the
# tools' texts); wine names files in the locale's character set, so the
# locale must exist on the system, in UTF-8. It is listed in
# /etc/locale.gen: whenever the locales package is upgraded (installing
# wine32:i386 may upgrade it with libc6), it rebuilds every locale from that
# list, and one made with localedef alone is gone.
have_zh_locale() { locale -a 2>/dev/null | grep -ix 'zh_CN.utf8' >/dev/null; }
make_zh_locale() {
  local t0; t0=$(stamp)
  if ! grep -qxF 'zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    if grep -qx '# *zh_CN\.UTF-8 UTF-8 *' /etc/locale.gen 2>/dev/null; then
      "${as_root[@]}" sed -i 's/^# *\(zh_CN\.UTF-8 UTF-8\) *$/\1/' /etc/locale.gen
    else
      echo 'zh_CN.UTF-8 UTF-8' | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
    fi
  fi
  "${as_root[@]}" locale-gen
  have_zh_locale || { echo "build-windows: locale-gen did not make zh_CN.UTF-8 (see /etc/locale.gen)" >&2; exit 1; }
  log "made the locale zh_CN.UTF-8 in $(( $(stamp) - t0 )) s"
}
if ! have_zh_locale || ! grep -qxF 'zh_CN.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
  make_zh_locale
fi
# check_zh_locale: right before wine runs in that locale.
check_zh_locale() {
  if have_zh_locale; then
    log "the locale zh_CN.UTF-8 is present"
  else
    log "the locale zh_CN.UTF-8 is gone (a package upgrade rebuilt the locales without it): making it again"
    make_zh_locale
  fi
}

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

# --- 32-bit programs under qemu (--32) ----------------------------------------------
binfmt=/proc/sys/fs/binfmt_misc
# The major version of qemu-i386, 0 when there is none (yet).
qemu_major() {
  local version
  version=$(qemu-i386 --version 2>/dev/null) || { echo 0; return 0; }
  version=$(sed -n '1s/.*version \([0-9]*\).*/\1/p' <<<"$version")
  echo "${version:-0}"
}
# shellcheck disable=SC2317 # a cleanup
remove_binfmt() {
  [ -f "$binfmt/zr-i386" ] || return 0
  echo -1 | "${as_root[@]}" tee "$binfmt/zr-i386" >/dev/null
  if [ -e "$binfmt/zr-i386" ]; then
    echo "build-windows: could not remove the binfmt_misc entry zr-i386" >&2
  else
    log "removed the binfmt_misc entry zr-i386"
  fi
}
setup_emulator() {
  local t0 t1 major
  t0=$(stamp)
  major=$(qemu_major)
  if [ "$major" -lt 10 ]; then
    if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        | "${as_root[@]}" tee /etc/apt/sources.list.d/zr-bookworm-backports.sources >/dev/null
    fi
    "${as_root[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends -t bookworm-backports qemu-user
    log "installed qemu-user $(qemu_major) in $(( $(stamp) - t0 )) s"
  fi
  major=$(qemu_major)
  [ "$major" -ge 10 ] || { echo "build-windows: qemu-i386 is missing or older than 10 (version $major)" >&2; exit 1; }

  [ -f "$binfmt/register" ] || "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
  # binfmt_misc is the kernel's, shared by the whole machine: the entry goes
  # when the script ends, however it ends.
  [ "$keep_binfmt" = 1 ] || cleanups+=(remove_binfmt)
  if [ ! -f "$binfmt/zr-i386" ]; then
    # The kernel reads the \x escapes itself.
    printf '%s' ':zr-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:F' \
      | "${as_root[@]}" tee "$binfmt/register" >/dev/null
    log "registered the binfmt_misc entry zr-i386 (32-bit x86 programs run under qemu-i386)"
  fi

  t1=$(stamp)
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
    "${as_root[@]}" apt-get update
  fi
  if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends wine32:i386
    log "installed wine32:i386 in $(( $(stamp) - t1 )) s"
  fi
  log "32-bit wine under qemu-i386 $major ready in $(( $(stamp) - t0 )) s"
}

# --- wine ---------------------------------------------------------------------------
# wine64 runs 64-bit programs; /usr/lib/wine/wine (wine32:i386, under qemu)
# runs 32-bit ones.
wine_loader() { if [ "$1" = 64 ]; then echo /usr/lib/wine/wine64; else echo /usr/lib/wine/wine; fi; }
# The native server serves either kind of prefix (under qemu a 32-bit one
# would start slowly).
wineserver_bin=/usr/lib/wine/wineserver64
[ -x "$wineserver_bin" ] || wineserver_bin=/usr/lib/wine/wineserver32
unset DISPLAY WAYLAND_DISPLAY

# wine_env <bits> <bin folder>: sets wenv to the `env` command that runs a
# program in that build's wine environment, and in no other: a private,
# headless prefix, no Mono or Gecko installers, no debug chatter on standard
# error. WINEPATH lets the copies of executables that tests make in their
# temporary folders find the DLLs. Wine's variables are never exported: one
# build's (a 32-bit WINEARCH=win32 above all) would break the other's runs.
wenv=()
wine_env() {
  local b=$1 bin=$2 v
  wenv=(env)
  for v in WINEPREFIX WINEARCH WINELOADER WINESERVER WINEPATH WINEDEBUG WINEDLLOVERRIDES WINEDLLPATH; do
    wenv+=(-u "$v")
  done
  wenv+=(WINEPREFIX="$cache/wine$b" WINELOADER="$(wine_loader "$b")" WINESERVER="$wineserver_bin"
    WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=' WINEPATH="$bin")
  if [ "$b" = 32 ]; then
    # Emulated programs run several times slower: limits that only bound a
    # test's waiting grow with them (tests/zr_test_time.h).
    wenv+=(WINEARCH=win32 ZR_TEST_TIME_SCALE=3)
  else
    wenv+=(WINEARCH=win64)
  fi
}

# The prefixes (by bits) whose wine processes the run started; stop_wine ends
# them all when the script ends.
wine_used=()
wineserver_pid=
use_wine() {
  [ ${#wine_used[@]} -ne 0 ] || cleanups+=(stop_wine)
  [[ " ${wine_used[*]} " == *" $1 "* ]] || wine_used+=("$1")
}
# wine_processes <prefix>: "pid name" of every wine process of that prefix.
# shellcheck disable=SC2317 # called by a cleanup
# A zombie has no environment left: it has ended, only its parent's wait
# (often init's) is missing.
wine_processes() {
  local prefix=$1 dir name
  for dir in /proc/[0-9]*; do
    name=$(cat "$dir/comm" 2>/dev/null) || continue
    case "$name" in *.exe | wine* | qemu-i386*) ;; *) continue ;; esac
    { tr '\0' '\n' <"$dir/environ" | grep -xF "WINEPREFIX=$prefix" >/dev/null; } 2>/dev/null || continue
    echo "${dir#/proc/} $name"
  done
}
# shellcheck disable=SC2317 # a cleanup
stop_wine() {
  local b left=() line tries
  # The server ends its clients (wine's services among them) with it.
  for b in "${wine_used[@]}"; do
    wine_env "$b" ""
    "${wenv[@]}" "$wineserver_bin" -k >/dev/null 2>&1 || true
    timeout 60 "${wenv[@]}" "$wineserver_bin" -w >/dev/null 2>&1 \
      || echo "build-windows: the wine server of $cache/wine$b did not end within 60 s" >&2
  done
  if [ -n "$wineserver_pid" ]; then
    kill "$wineserver_pid" 2>/dev/null || true
    wait "$wineserver_pid" 2>/dev/null || true
  fi
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    left=()
    for b in "${wine_used[@]}"; do
      while read -r line; do left+=("$line"); done < <(wine_processes "$cache/wine$b")
    done
    [ ${#left[@]} -ne 0 ] || break
    [ "$tries" = 10 ] || sleep 0.5
  done
  if [ ${#left[@]} -eq 0 ]; then
    log "no wine process is left in ${wine_used[*]/#/$cache/wine}"
    return 0
  fi
  echo "build-windows: wine processes left after their servers ended, killed now: $(printf '%s, ' "${left[@]}" | sed 's/, $//')" >&2
  for line in "${left[@]}"; do kill -KILL "${line%% *}" 2>/dev/null || true; done
  sleep 1
  for b in "${wine_used[@]}"; do
    while read -r line; do echo "build-windows: wine process $line did not end" >&2; done < <(wine_processes "$cache/wine$b")
  done
}

# start_wine <bits> <bin folder>: makes the build's prefix if it is missing
# and starts one wine server for the whole run: every program the suite
# starts then finds it running instead of starting its own (under qemu a
# cold start costs seconds).
start_wine() {
  local b=$1 bin=$2 runner t0
  runner=$(wine_loader "$b")
  use_wine "$b"
  wine_env "$b" "$bin"
  if [ ! -f "$cache/wine$b/system.reg" ]; then
    t0=$(stamp)
    "${wenv[@]}" "$runner" cmd /c exit 0 >/dev/null 2>&1 || true
    log "made the wine prefix $cache/wine$b in $(( $(stamp) - t0 )) s"
  fi
  # A server still serving this prefix (the one that made it lingers with
  # wine's services) would keep a new one from starting.
  "${wenv[@]}" "$wineserver_bin" -k >/dev/null 2>&1 || true
  "${wenv[@]}" "$wineserver_bin" -w >/dev/null 2>&1 || true
  [ -f "$cache/wine$b/system.reg" ] || { echo "build-windows: wine did not make the prefix $cache/wine$b" >&2; exit 1; }
  "${wenv[@]}" "$wineserver_bin" -f -p &
  wineserver_pid=$!
  sleep 1
  if kill -0 "$wineserver_pid" 2>/dev/null; then
    log "one wine server for the run: process $wineserver_pid"
  else
    log "no persistent wine server started: each program starts its own, more slowly"
    wineserver_pid=
  fi
  t0=$(stamp)
  "${wenv[@]}" "$runner" cmd /c exit 0 >/dev/null 2>&1 || true # the first program starts wine's own services
  log "wine's services started in $(( $(stamp) - t0 )) s"
}

# --- set-up only (--setup-only) ------------------------------------------------------
# hello_windows <bits>: builds a small program for that Windows and runs it
# through wine, in that build's environment, showing what it prints.
hello_windows() {
  local b=$1 tri=i686-w64-mingw32 dir out want t0
  [ "$b" = 32 ] || tri=x86_64-w64-mingw32
  dir=$cache/hello-$tri
  mkdir -p "$dir"
  printf '%s\n' '#include <stdio.h>' \
    'int main(void) { printf("hello from a %d-bit Windows program\n", (int)(8 * sizeof(void *))); return 0; }' \
    >"$dir/hello.c"
  "$tri-gcc" -static -O1 -o "$dir/hello.exe" "$dir/hello.c"
  want="hello from a $b-bit Windows program"
  wine_env "$b" "$dir"
  t0=$(stamp)
  out=$("${wenv[@]}" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 "$(wine_loader "$b")" "$dir/hello.exe" | tr -d '\r')
  echo "  $dir/hello.exe printed: $out"
  [ "$out" = "$want" ] || { echo "build-windows: $tri hello.exe printed '$out', not '$want'" >&2; exit 1; }
  log "a $b-bit Windows program ran through wine in $(( $(stamp) - t0 )) s"
}
if [ "$setup_only" = 1 ]; then
  [ "$bits" = 32 ] && setup_emulator
  check_zh_locale
  start_wine "$bits" "$cache/hello-$triple"
  hello_windows "$bits"
  # A 32-bit run compares with the 64-bit build as well: its prefix, in its
  # own environment, beside the 32-bit one.
  if [ "$bits" = 32 ] && [ -f "$cache/wine64/system.reg" ]; then
    use_wine 64
    hello_windows 64
  fi
  exit 0
fi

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
      # Debian's source file names hold no blanks; ls -t takes the newest.
      # shellcheck disable=SC2012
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
wine=$(wine_loader "$bits")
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
system_dlls=" $(find "/usr/$triple/lib" -mindepth 1 -maxdepth 1 -printf '%f\n' | sed -n 's/^lib\(.*\)\.a$/\1/p; s/\.dll$//' | sed 's/\.dll$//' | tr '[:upper:]' '[:lower:]' | tr '\n' ' ')"
bad=0
for exe in "$build"/bin/*.exe; do
  type=$(file -b "$exe")
  case "$type" in
    "$want_type"*) ;;
    *) echo "build-windows: $exe is '$type', not '$want_type'" >&2; bad=1 ;;
  esac
  for dll in $("$triple-objdump" -p "$exe" | sed -n 's/^\tDLL Name: //p'); do
    lower=$(echo "${dll%.*}" | tr '[:upper:]' '[:lower:]')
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

[ "$bits" = 32 ] && setup_emulator
check_zh_locale
start_wine "$bits" "$build/bin"

# Wine may still hold a finished child's working folder when a test removes
# its temporary folder, which then stays behind, empty: clear what earlier
# runs left.
rm -rf "$cache/wine$bits"/drive_c/users/*/Temp/tst_* 2>/dev/null || true

status=0
if [ "$run_suite" = 1 ]; then
  ctest_args=()
  if [ ! -f "$build/bin/libssl-3$ssl_suffix.dll" ]; then
    # Without the OpenSSL DLLs there is no TLS to test.
    ctest_args+=(-LE '^tls$')
    echo "skipped: the update-service tests: built without OpenSSL (--no-openssl)"
  fi
  t0=$(stamp)
  wine_env "$bits" "$build/bin"
  "${wenv[@]}" ctest --test-dir "$build" -j"$jobs" --output-on-failure "${ctest_args[@]}" || status=$?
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
# name:bits:folder of each Windows build taking part; each runs in its own
# wine environment (wine_env).
windows_builds=("windows-$bits:$bits:$build/bin")
if [ "$bits" = 32 ] && [ -x "$repo/build-windows-64/bin/zr_infuse.exe" ] && [ -f "$cache/wine64/system.reg" ]; then
  windows_builds+=("windows-64:64:$repo/build-windows-64/bin")
  use_wine 64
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
    IFS=: read -r name b bin <<<"$entry"
    read -r -a windows_args <<<"${args//OUT/$name-$n.fw}"
    windows_code=0
    wine_env "$b" "$bin"
    (cd "$work" && "${wenv[@]}" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 \
      "$(wine_loader "$b")" "$bin/$tool.exe" "${windows_args[@]}" >"$name-$n.raw" 2>/dev/null) || windows_code=$?
    if ! iconv -f GBK -t UTF-8 <"$work/$name-$n.raw" | tr -d '\r' | sed "s/$name-$n/linux-$n/g" >"$work/$name-$n.txt"; then
      echo "build-windows: $what: what $name printed is not in code page 936" >&2; run_bad=1
    fi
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
