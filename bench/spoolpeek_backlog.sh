#!/usr/bin/env bash
# The backlog of a gateway directory against `ls -l` of the same directories: 10,000 queue
# files of 1,000 records each (the README's example message with a sequence number, as the
# gateway stores it), the index of the gateway that wrote them, and a consumer's position
# file for each, halfway through it. spoolpeek -dir against ls -l of the gateway directory,
# and spoolpeek -dir -pos-dir against ls -l of both directories, side by side in one
# hyperfine run, the files in the page cache for all. Goal: each median of spoolpeek at most
# 3 times that of its ls -l; the script fails above it.
#
# Usage: bench/spoolpeek_backlog.sh   (BIN=dir for programs other than build/bin; RUNS=n,
# default 20; FILES=n, default 10000)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require hyperfine jq tee
files=${FILES:-10000}
records=1000
goal=3

require_built dropslot spoolpeek
work_dir spoolpeek-backlog
install_programs dropslot spoolpeek

# The gateway writes one queue file, in one batch.
gw=$work/gw
export KRX_MESSAGE_GATEWAY_DIR=$gw
batch='[' separator=''
for ((seq = 1; seq <= records; seq++)); do
  batch+="$separator{\"method\":\"scan\",\"data\":{\"event\":\"scan-finished\",\"seq\":$seq}}"
  separator=,
done
printf '%s]' "$batch" | base64 -w0 | "$bin/dropslot" send-many -producer scanner
original=$(echo "$gw"/*.log)
[[ -f $original ]] || { echo "spoolpeek_backlog.sh: expected one queue file, found: $original" >&2; exit 1; }

# Copies of it under names of their own, 500 at a time through one tee, spread over ten
# methods; the first one is the file the index names.
names=()
for ((i = 1; i < files; i++)); do
  printf -v id '%08x' "$i"
  names+=("$gw/scanner.kovrinx_gw.m$((i % 10)).$id-0000-4000-8000-000000000000.log")
done
for ((i = 0; i < ${#names[@]}; i += 500)); do
  tee "${names[@]:i:500}" <"$original" >/dev/null
done

# The consumer has read half of each file: its position is the offset of record 501.
half=$("$bin/spoolpeek" -file "$original" -json -header=false | jq -s ".[$((records / 2))].offset")
pos=$work/pos
mkdir "$pos"
position=$(printf '\\x%02x' 0 0 0 0 $((half >> 24 & 255)) $((half >> 16 & 255)) $((half >> 8 & 255)) $((half & 255)) 0 0 1 244)
for log in "$gw"/*.log; do
  name=${log##*/}
  printf "$position" >"$pos/${name%log}pos"
done

# The listing is checked once before it is timed: every file whole, half of it unread.
"$bin/spoolpeek" -dir "$gw" -pos-dir "$pos" -json >"$work/backlog.json"
count=$(jq -s "[.[] | select(.records == $records and .unread_records == $((records / 2)) and .notes == [])] | length" \
  "$work/backlog.json")
[[ $count -eq $files ]] || { echo "spoolpeek_backlog.sh: $count whole files in the backlog, want $files" >&2; exit 1; }

hyperfine --warmup 3 --runs "${RUNS:-20}" -N --export-json "$work/result.json" \
  -n "spoolpeek -dir" "$bin/spoolpeek -dir $gw" \
  -n "ls -l" "ls -l $gw" \
  -n "spoolpeek -dir -pos-dir" "$bin/spoolpeek -dir $gw -pos-dir $pos" \
  -n "ls -l both" "ls -l $gw $pos"

status=0
for pair in "0 1 -dir" "2 3 -dir -pos-dir"; do
  read -r mine reference flags <<<"$pair"
  spoolpeek=$(median_ms "$work/result.json" "$mine")
  ls_=$(median_ms "$work/result.json" "$reference")
  r=$(ratio "$spoolpeek" "$ls_")
  echo "$files files of $records records, spoolpeek $flags: median ${spoolpeek} ms, ls -l ${ls_} ms," \
    "ratio $r (goal <= $goal)"
  at_most "$r" "$goal" || { echo "spoolpeek_backlog.sh: spoolpeek $flags above the goal" >&2; status=1; }
done
exit $status
