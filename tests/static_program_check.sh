#!/bin/sh
# Checks a static program as the build links it: position-independent and static (static-pie,
# so that its addresses are randomised), with its relocations packed where the C library reads
# the packed form, full RELRO and immediate binding.
#
# Usage: tests/static_program_check.sh PROGRAM
set -eu
program=$1
fail() { echo "$program: $*" >&2; exit 1; }

readelf -hW "$program" | grep -q 'Type: *DYN' || fail "not position-independent"
headers=$(readelf -lW "$program")
echo "$headers" | grep -q ' INTERP ' && fail "asks for a dynamic loader: not static"
echo "$headers" | grep -q ' GNU_RELRO ' || fail "has no RELRO segment"
dynamic=$(readelf -dW "$program")
echo "$dynamic" | grep -q '(FLAGS) *BIND_NOW' || fail "does not bind immediately"
if getconf GNU_LIBC_VERSION | grep -Eq " 2\.(3[6-9]|[4-9][0-9])"; then
  echo "$dynamic" | grep -q '(RELR)' || fail "its relocations are not packed"
fi
