#!/usr/bin/env bash
# Installs the build into scratch prefixes (plain, --strip, and with DESTDIR
# as packagers do) and runs the installed tools on a real image: each must
# pass its start-up integrity check and do its job.
#   check_install.sh <cmake> <build dir> <zr_make_example> <service module, relative to bin/>
set -euo pipefail
cmake=$1 build=$2 make_example=$3 module_from_bin=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$make_example" "$work/example" >/dev/null
image=$work/example/example.fw
add=$work/example/app_update.bin
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# check_tree <label> <root of the installed /usr-like tree>
check_tree() {
  local label=$1 root=$2 tool out code
  for tool in zr_infuse zr_fwview; do
    [ -x "$root/bin/$tool" ] || { fail "$label: bin/$tool missing"; return; }
    [ -f "$root/share/man/man1/$tool.1.gz" ] || fail "$label: man page of $tool missing"
    [ -f "$root/share/bash-completion/completions/$tool" ] || fail "$label: completion of $tool missing"
    out=$("$root/bin/$tool" --version 2>&1) && code=0 || code=$?
    [ "$code" -eq 0 ] || fail "$label: $tool --version exits with $code: $out"
  done
  # The update-service module sits where the tools look for it, sealed as
  # they are; the tools themselves do not link the network module.
  local module=$root/bin/$module_from_bin
  if [ -f "$module" ]; then
    sealed "$module" || fail "$label: the service module's integrity trailer does not match"
  else
    fail "$label: service module missing at bin/$module_from_bin"
  fi
  for tool in zr_infuse zr_fwview; do
    ! readelf -d "$root/bin/$tool" | grep -q 'NEEDED.*libQt5Network' || fail "$label: $tool links the network module"
  done
  for doc in README.md changelog.gz copyright; do
    [ -f "$root/share/doc/zr-infuse/$doc" ] || fail "$label: share/doc/zr-infuse/$doc missing"
  done
  out=$(LC_ALL=C.UTF-8 "$root/bin/zr_infuse" -fw "$image" -out "$work/$label.fw" -add "$add" -type 120 2>&1) \
    && code=0 || code=$?
  [ "$code" -eq 0 ] || fail "$label: zr_infuse exits with $code: $out"
  out=$("$root/bin/zr_fwview" verify "$work/$label.fw" 2>&1) && code=0 || code=$?
  [ "$code" -eq 0 ] || fail "$label: zr_fwview verify exits with $code: $out"
}

size() { stat -c %s "$1"; }

# True when the file ends with a trailer holding the SHA-256 of the bytes before it.
sealed() {
  local body
  body=$(($(size "$1") - 84))
  [ "$body" -gt 0 ] && [ "$(tail -c 84 "$1" | head -c 20)" = "ZR-INTEGRITY-SHA256:" ] &&
    [ "$(tail -c 64 "$1")" = "$(head -c "$body" "$1" | sha256sum | cut -c1-64)" ]
}

"$cmake" --install "$build" --prefix "$work/plain" >/dev/null
check_tree plain "$work/plain"
# Installing again over the same tree re-seals without growing the file.
before=$(size "$work/plain/bin/zr_infuse")
touch "$build/tool/zr_infuse"
"$cmake" --install "$build" --prefix "$work/plain" >/dev/null
[ "$(size "$work/plain/bin/zr_infuse")" -eq "$before" ] || fail "a second install changed the size of zr_infuse"
check_tree again "$work/plain"

"$cmake" --install "$build" --prefix "$work/strip" --strip >/dev/null
[ "$(size "$work/strip/bin/zr_infuse")" -lt "$before" ] || fail "--strip left zr_infuse as large as before"
check_tree strip "$work/strip"

DESTDIR="$work/dest" "$cmake" --install "$build" --prefix /usr --strip >/dev/null
check_tree destdir "$work/dest/usr"

[ "$failures" -eq 0 ] || exit 1
echo "installed trees pass"
