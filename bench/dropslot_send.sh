#!/usr/bin/env bash
# One `dropslot send` of a 200-byte message into an existing current file, against /bin/true,
# side by side in one hyperfine run. Goal: median at most 1.1 times that of /bin/true, peak
# resident memory at most 4 MiB.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require hyperfine jq

work=$(mktemp -d /tmp/bench-send-XXXXXX)
trap 'rm -rf "$work"' EXIT
export KRX_MESSAGE_GATEWAY_DIR=$work/gw
head -c 150 /dev/urandom | base64 -w0 > "$work/msg.b64"  # 200 bytes of base64 text
"$bin/dropslot" send -method bench -producer bench < "$work/msg.b64"
# Every run appends to the same current file: the index is put back before each one, so that
# the file never fills up and rotates (a rotation creates a file and syncs it).
cp "$work/gw/meta.json" "$work/meta.json"

hyperfine --warmup 100 --runs "${RUNS:-2000}" --export-json "$work/send.json" \
  --prepare "cp $work/meta.json $work/gw/meta.json" \
  "$bin/dropslot send -method bench -producer bench < $work/msg.b64" \
  "/bin/true < $work/msg.b64"

send=$(median_ms "$work/send.json" 0)
true_=$(median_ms "$work/send.json" 1)
rss=$(peak_kib "$bin/dropslot" send -method bench -producer bench < "$work/msg.b64")
echo
echo "median dropslot send: ${send} ms, /bin/true: ${true_} ms, ratio $(ratio "$send" "$true_") (goal <= 1.1)"
echo "peak resident memory of dropslot send: ${rss} KiB (goal <= 4096)"
