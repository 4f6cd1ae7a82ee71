#!/usr/bin/env bash
# Renders each man page with groff and fails on any warning, and checks that
# it has the sections a user looks for.
#   check_man_pages.sh <page>...
set -euo pipefail
command -v groff >/dev/null || { echo "groff is missing (Debian package groff-base: scripts/install-deps.sh test)"; exit 1; }

failures=0
for page in "$@"; do
  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "FAIL: $page renders with warnings:"
    echo "$warnings"
    failures=$((failures + 1))
  fi
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES; do
    grep -qx "\.SH \"\?$section\"\?" "$page" || { echo "FAIL: $page has no $section section"; failures=$((failures + 1)); }
  done
done
[ "$failures" -eq 0 ]
