#!/usr/bin/env bash
# One `dropslot send` of a 200-byte message into an existing current file, in paired runs
# (bench/paired_runs.c: no shell between, whose start would hide the difference), against
# /bin/true and against the floor of an acknowledged send (bench/dropslot_sync_floor.c, static:
# append 16 bytes, fdatasync), all reading the same input. A send syncs its record and the
# index to stable storage before it exits 0. Goals: median at most 1.4 times that of /bin/true
# and 1.2 times that of the floor, peak resident memory at most 4 MiB. Then one send of a
# 9 MiB message (12 MB of base64): peak resident memory at most 1.5 times its base64 input.
# The script fails above any of them.
#
# Usage: bench/dropslot_send.sh   (BIN=dir for programs other than build/bin; RUNS=n, default
# 2000; ROUNDS=n rounds of RUNS pairs each, default 3)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require cc
require_built dropslot
work_dir send
install_programs dropslot
cc -O2 -o "$work/paired_runs" "$bench_root/bench/paired_runs.c"
cc -O2 -static -o "$work/sync_floor" "$bench_root/bench/dropslot_sync_floor.c"
export KRX_MESSAGE_GATEWAY_DIR=$work/gw
head -c 150 /dev/urandom | base64 -w0 > "$work/msg.b64"  # 200 bytes of base64 text
"$bin/dropslot" send -method bench -producer bench < "$work/msg.b64"
# Every run appends to the same current file: the index is put back before each one, so that
# the file never fills up and rotates (a rotation creates a file and syncs it).
cp "$work/gw/meta.json" "$work/meta.json"

status=0
for round in $(seq "${ROUNDS:-3}"); do
  read -r send true_ r < <("$work/paired_runs" "${RUNS:-2000}" "$work/msg.b64" "$work/meta.json" "$work/gw/meta.json" \
    -- "$bin/dropslot" send -method bench -producer bench -- /bin/true)
  echo "round $round: median dropslot send ${send} ms, /bin/true ${true_} ms, ratio $r (goal <= 1.4)"
  at_most "$r" 1.4 || status=1
  # The floor's file lies beside the queue files, on the same disk.
  read -r send floor r < <("$work/paired_runs" "${RUNS:-2000}" "$work/msg.b64" "$work/meta.json" "$work/gw/meta.json" \
    -- "$bin/dropslot" send -method bench -producer bench -- "$work/sync_floor" "$work/gw/floor.dat")
  echo "round $round: median dropslot send ${send} ms, sync floor ${floor} ms, ratio $r (goal <= 1.2)"
  at_most "$r" 1.2 || status=1
  rm -f "$work/gw/floor.dat"
done
cp "$work/meta.json" "$work/gw/meta.json"
rss=$(peak_kib "$bin/dropslot" send -method bench -producer bench < "$work/msg.b64")
echo "peak resident memory of dropslot send: ${rss} KiB (goal <= 4096)"
at_most "$rss" 4096 || status=1

head -c $((9 << 20)) /dev/urandom | base64 > "$work/large.b64"  # 76 columns, as base64 wraps
large_kib=$(( $(stat -c %s "$work/large.b64") / 1024 ))
rss=$(peak_kib "$bin/dropslot" send -method large -producer bench < "$work/large.b64")
echo "peak resident memory of a send of ${large_kib} KiB of base64: ${rss} KiB" \
     "(ratio $(ratio "$rss" "$large_kib"), goal <= 1.5)"
at_most "$rss" "$large_kib" 1.5 || status=1
exit $status
