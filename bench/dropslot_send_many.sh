#!/usr/bin/env bash
# `dropslot send-many` of 100,000 messages over 10 methods (about 22 MB of JSON, base64 on
# standard input), side by side with `base64 -d` of the same input into a file and with
# `jq -c --sort-keys '.[].data'` on the decoded JSON. Goals: at most 3 times the time of
# base64 -d, at least 10 times faster than jq, peak memory at most 4 times the input size.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require hyperfine jq python3
require_built dropslot
work_dir batch
install_programs dropslot
python3 - "$work" <<'PY'
import base64, json, random, sys
random.seed(7)
work = sys.argv[1]
messages = [{
    "method": "method%d" % (i % 10),
    "data": {"id": i, "host": "srv-%04d.example.net" % (i % 997), "path": "/var/lib/app/%d/f-%d" % (i % 50, i),
             "sha1": "%040x" % random.getrandbits(160), "size": random.randint(1, 10**9),
             "score": random.random(), "tags": ["scan", "ok" if i % 3 else "hit"], "seen": True},
} for i in range(100000)]
text = json.dumps(messages)
open(work + "/batch.json", "w").write(text)
open(work + "/batch.b64", "w").write(base64.encodebytes(text.encode()).decode())
PY
echo "batch: $(stat -c %s "$work/batch.json") bytes of JSON, $(stat -c %s "$work/batch.b64") bytes of base64"
export KRX_MESSAGE_GATEWAY_DIR=$work/gw

hyperfine --warmup 2 --runs "${RUNS:-10}" --export-json "$work/batch-json.json" \
  --prepare "rm -rf $work/gw" \
  "$bin/dropslot send-many -producer bench < $work/batch.b64" \
  "base64 -d < $work/batch.b64 > $work/decoded.json" \
  "jq -c --sort-keys '.[].data' < $work/batch.json > $work/jq.out"

many=$(median_ms "$work/batch-json.json" 0)
b64=$(median_ms "$work/batch-json.json" 1)
jq_=$(median_ms "$work/batch-json.json" 2)
rm -rf "$work/gw"
rss=$(peak_kib "$bin/dropslot" send-many -producer bench < "$work/batch.b64")
input_kib=$(( $(stat -c %s "$work/batch.b64") / 1024 ))
echo
echo "median send-many: ${many} ms; base64 -d: ${b64} ms (ratio $(ratio "$many" "$b64"), goal <= 3);" \
     "jq: ${jq_} ms ($(ratio "$jq_" "$many") times slower, goal >= 10)"
echo "peak resident memory: ${rss} KiB for ${input_kib} KiB of input (ratio $(ratio "$rss" "$input_kib"), goal <= 4)"
