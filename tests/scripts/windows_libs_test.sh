#!/usr/bin/env bash
# Which source version scripts/windows-libs builds when the installed one cannot be fetched:
# the nearest of the same upstream release. Runs without a network (the functions only).
set -euo pipefail
# shellcheck source=scripts/windows-libs
source "$(dirname "$0")/../../scripts/windows-libs"

failures=0
expect() {
  local what=$1 want=$2 got=$3
  if [ "$got" != "$want" ]; then
    printf 'FAILED: %s\n  expected: %s\n  got:      %s\n' "$what" "${want:-(nothing)}" "${got:-(nothing)}" >&2
    failures=$((failures + 1))
  fi
}
nearest() { nearest_versions "$@" | paste -sd ' ' -; }

expect "a security update whose source is gone: the newer revision, then the older ones" \
  "1.0.9-2+deb12u2 1.0.9-2 1.0.9-1" \
  "$(nearest 1.0.9-2+deb12u1 1.0.9-1 1.0.9-2 1.0.9-2+deb12u1 1.0.9-2+deb12u2 1.1.0-1 1.0.8-3)"
expect "several newer revisions: the next one first" \
  "7.88.1-10+deb12u5 7.88.1-10+deb12u12 7.88.1-10" \
  "$(nearest 7.88.1-10+deb12u4 7.88.1-10+deb12u12 7.88.1-10 7.88.1-10+deb12u5)"
expect "only an older revision listed (a version that was never published)" \
  "1.0.9-2" "$(nearest 1.0.9-2+deb12u99 1.0.9-2 1.1.0-1)"
expect "another upstream release is never taken, nor another epoch" \
  "" "$(nearest 1:2.0-1 2.0-2 1:2.1-1 2.0-1)"
expect "a + in the upstream version" \
  "0.11.4+ds-1" "$(nearest 0.11.4+ds-1+deb12u1 0.11.4+ds-1 0.11.4-1)"
expect "a native version has no other revision" "" "$(nearest 2.5 2.5 2.6 2.4)"
expect "a hyphen inside the upstream version" \
  "1.2-3-5" "$(nearest 1.2-3-4 1.2-3-5 1.2-4-1)"
expect "nothing listed" "" "$(nearest 1.0.9-2)"

if [ "$failures" -ne 0 ]; then
  echo "windows_libs_test: $failures failed" >&2
  exit 1
fi
echo "windows_libs_test: passed"
