#!/usr/bin/env bash
# Runs the bash completion functions with bash-completion's helpers stubbed:
# what each offers after a given command line.
#   check_completions.sh <completion folder>
set -uo pipefail
dir=$1

_init_completion() {
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  words=("${COMP_WORDS[@]}")
  cword=$COMP_CWORD
}
_filedir() { COMPREPLY=("<files${1:+ $1}>"); }
complete() { :; }

source "$dir/zr_infuse" || exit 1
source "$dir/zr_fwview" || exit 1

failures=0
# expect <function> <expected offers> <words...>: the last word is the one completed.
expect() {
  local function=$1 expected=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  "$function"
  local got="${COMPREPLY[*]}"
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $* -> '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

expect _zr_infuse "-reserve_addr -reserve_size -reserve_name" zr_infuse -fw a.fw -res
expect _zr_infuse "-name -noenc" zr_infuse -n
expect _zr_infuse "<files>" zr_infuse -add ""
expect _zr_infuse "100" zr_infuse -type 1
expect _zr_infuse "--help" zr_infuse --h
expect _zr_fwview "unwrap unpack" zr_fwview un
expect _zr_fwview "--json" zr_fwview list x.fw --j
expect _zr_fwview "--json" zr_fwview diff a.fw b.fw --j
expect _zr_fwview "<files>" zr_fwview diff a.fw ""
expect _zr_fwview "--type" zr_fwview extract x.fw --t
expect _zr_fwview "<files -d>" zr_fwview unpack x.fw ""
expect _zr_fwview "<files>" zr_fwview unwrap c.bin -o ""
expect _zr_fwview "" zr_fwview bogus ""
[ "$failures" -eq 0 ]
