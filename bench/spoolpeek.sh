#!/usr/bin/env bash
# The inspector against jq: for each kind of payload (see spoolpeek_payloads.awk), a queue
# file of 1000 records of 1 KiB JSON objects, listed with pretty printing by spoolpeek and
# indented by `jq .` from the same payloads, side by side in one hyperfine run. Goal: the
# median of spoolpeek at most 0.1 times that of jq for each kind; the script fails above it.
# The peak resident memory of one run of each is printed beside the times.
#
# Usage: bench/spoolpeek.sh   (BIN=dir for programs other than build/bin; RUNS=n, default 30)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require hyperfine jq
records=1000
goal=0.1

require_built dropslot spoolpeek
work_dir spoolpeek
install_programs dropslot spoolpeek

status=0
for kind in scan scores paths; do
  # The gateway writes the queue file, one send per record, as producers do.
  export KRX_MESSAGE_GATEWAY_DIR=$work/$kind
  awk -v n="$records" -v kind="$kind" -f "$bench_root/bench/spoolpeek_payloads.awk" |
    while IFS= read -r payload; do
      printf '%s' "$payload" | base64 -w0 | "$bin/dropslot" send -method bench -producer spoolpeek
    done
  queue=$(echo "$KRX_MESSAGE_GATEWAY_DIR"/*.log)
  [[ -f $queue ]] || { echo "spoolpeek.sh: expected one queue file, found: $queue" >&2; exit 1; }

  # jq reads the payloads as stored in the queue file, one per line.
  "$bin/spoolpeek" -file "$queue" -header=false -pretty=false | grep -v -e '^#' -e '^Total messages: ' \
    >"$work/$kind.json"
  count=$(wc -l <"$work/$kind.json")
  [[ $count -eq $records ]] || { echo "spoolpeek.sh: $count $kind payloads in the queue file, want $records" >&2; exit 1; }

  hyperfine --warmup 5 --runs "${RUNS:-30}" -N --export-json "$work/$kind-result.json" \
    -n "spoolpeek $kind" "$bin/spoolpeek -file $queue" \
    -n "jq $kind" "jq . $work/$kind.json"

  spoolpeek=$(median_ms "$work/$kind-result.json" 0)
  jq_=$(median_ms "$work/$kind-result.json" 1)
  r=$(ratio "$spoolpeek" "$jq_")
  echo "$kind: median spoolpeek ${spoolpeek} ms, jq ${jq_} ms, ratio $r (goal <= $goal)"
  echo "$kind: peak resident memory spoolpeek $(peak_kib "$bin/spoolpeek" -file "$queue") KiB," \
       "jq $(peak_kib jq . "$work/$kind.json") KiB"
  at_most "$r" "$goal" || { echo "spoolpeek.sh: $kind above the goal" >&2; status=1; }
done
exit $status
