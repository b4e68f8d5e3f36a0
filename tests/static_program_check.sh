#!/bin/sh
# Checks a static program as the build links it: position-independent and static (static-pie,
# so that its addresses are randomised), with full RELRO and immediate binding; and, given its
# list of start-up functions, that the linker laid those out side by side: all of them within
# the first half of the program's code, where without the list they spread over all of it.
#
# Usage: tests/static_program_check.sh PROGRAM [STARTUP_FUNCTIONS]
set -eu
program=$1
order=${2:-}
fail() { echo "$program: $*" >&2; exit 1; }

readelf -hW "$program" | grep -q 'Type: *DYN' || fail "not position-independent"
headers=$(readelf -lW "$program")
echo "$headers" | grep -q ' INTERP ' && fail "asks for a dynamic loader: not static"
echo "$headers" | grep -q ' GNU_RELRO ' || fail "has no RELRO segment"
readelf -dW "$program" | grep -q '(FLAGS) *BIND_NOW' || fail "does not bind immediately"

[ -n "$order" ] || exit 0
# .text's start and size, then each function's address, size and name (in hexadecimal: awk
# here may be mawk, which reads no hexadecimal itself).
table=$(mktemp)
trap 'rm -f "$table"' EXIT
readelf -SW "$program" | sed -n -E 's/.*\] \.text +PROGBITS +([0-9a-f]+) [0-9a-f]+ ([0-9a-f]+) .*/text \1 \2/p' >"$table"
nm -S "$program" | awk '$3 ~ /^[tTwW]$/ { print "symbol", $1, $2, $4 }' >>"$table"
result=$(grep -v '^#' "$order" | awk -v table="$table" '
  function hex(s,   n, i, c) { n = 0; s = tolower(s); for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)) - 1; n = n * 16 + c } return n }
  BEGIN {
    while ((getline line < table) > 0) {
      split(line, f, " ")
      if (f[1] == "text") { start = hex(f[2]); size = hex(f[3]) }
      else { at[f[4]] = hex(f[2]); len[f[4]] = hex(f[3]) }
    }
  }
  ($1 in at) { found++; if (at[$1] + len[$1] > last) last = at[$1] + len[$1] }
  END { printf "%d %d %d\n", found, last - start, size }')
set -- $result
[ "$1" -gt 0 ] || fail "has none of the start-up functions of $order"
[ $(( $2 * 2 )) -le "$3" ] ||
  fail "its $1 start-up functions reach $2 bytes into its $3 bytes of code: not laid out side by side"
