#!/usr/bin/env bash
# The inspector against jq: a queue file of 1000 records of 1 KiB JSON objects, listed with
# pretty printing by spoolpeek and indented by `jq .` from the same payloads, side by side in
# one hyperfine run. The goal is spoolpeek at least 5 times faster; the script fails below it.
#
# Usage: bench/spoolpeek.sh [BUILD_DIR]   (default: build; needs dropslot and spoolpeek built)
# Needs hyperfine and jq.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build}" && pwd)/bin
records=1000
goal=5

for tool in hyperfine jq; do
  command -v "$tool" >/dev/null || { echo "spoolpeek.sh: $tool is not installed" >&2; exit 1; }
done
for program in dropslot spoolpeek; do
  [[ -x $bin/$program ]] || { echo "spoolpeek.sh: $bin/$program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The gateway writes the queue file, one send per record, as producers do.
export KRX_MESSAGE_GATEWAY_DIR=$work/gw
awk -v n="$records" -f "$root/bench/spoolpeek_payloads.awk" |
  while IFS= read -r payload; do
    printf '%s' "$payload" | base64 -w0 | "$bin/dropslot" send -method bench -producer spoolpeek
  done
queue=$(echo "$KRX_MESSAGE_GATEWAY_DIR"/*.log)
[[ -f $queue ]] || { echo "spoolpeek.sh: expected one queue file, found: $queue" >&2; exit 1; }

# jq reads the payloads as stored in the queue file, one per line.
"$bin/spoolpeek" -file "$queue" -header=false -pretty=false | grep -v -e '^#' -e '^Total messages: ' \
  >"$work/payloads.json"
count=$(wc -l <"$work/payloads.json")
[[ $count -eq $records ]] || { echo "spoolpeek.sh: $count payloads in the queue file, want $records" >&2; exit 1; }

hyperfine --warmup 5 --min-runs 30 -N --export-json "$work/result.json" \
  -n spoolpeek "$bin/spoolpeek -file $queue" \
  -n jq "jq . $work/payloads.json"

ratio=$(jq '(.results | map({(.command): .mean}) | add) | .jq / .spoolpeek' "$work/result.json")
printf 'spoolpeek is %.1f times as fast as jq (goal: %d)\n' "$ratio" "$goal"
awk -v r="$ratio" -v g="$goal" 'BEGIN { exit !(r >= g) }' || { echo "spoolpeek.sh: below the goal" >&2; exit 1; }
