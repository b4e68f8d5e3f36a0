#!/usr/bin/env bash
# `dropslot send-many` of 150,000 messages over 10 methods (about 17.5 MB of JSON, 23 MB of
# base64 on standard input), side by side with `base64 -d` of the same input into a file and
# with `jq -c --sort-keys '.[].data'` on the decoded JSON. Goals: at most 2 times the time of
# base64 -d, at least 10 times faster than jq, peak resident memory at most 1.5 times the
# base64 input. The script fails above any of them. With BASELINE=dir, the dropslot there
# (an earlier build, say) runs beside it: goal at most 1.1 times its time.
#
# Usage: bench/dropslot_send_many.sh   (BIN=dir for programs other than build/bin; RUNS=n,
# default 10; BASELINE=dir)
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
    "data": {"id": i, "host": "srv-%04d" % (i % 997), "sum": "%032x" % random.getrandbits(128),
             "score": round(random.random(), 6)},
} for i in range(150000)]
text = json.dumps(messages, separators=(",", ":"))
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
status=0
if [ -n "${BASELINE:-}" ]; then
  hyperfine --warmup 2 --runs "${RUNS:-10}" --export-json "$work/baseline.json" --prepare "rm -rf $work/gw" \
    "$bin/dropslot send-many -producer bench < $work/batch.b64" \
    "$BASELINE/dropslot send-many -producer bench < $work/batch.b64"
  this=$(median_ms "$work/baseline.json" 0)
  before=$(median_ms "$work/baseline.json" 1)
  echo "median send-many: ${this} ms; the baseline's: ${before} ms (ratio $(ratio "$this" "$before"), goal <= 1.1)"
  at_most "$this" "$before" 1.1 || status=1
fi
rm -rf "$work/gw"
rss=$(peak_kib "$bin/dropslot" send-many -producer bench < "$work/batch.b64")
input_kib=$(( $(stat -c %s "$work/batch.b64") / 1024 ))
echo
echo "median send-many: ${many} ms; base64 -d: ${b64} ms (ratio $(ratio "$many" "$b64"), goal <= 2);" \
     "jq: ${jq_} ms ($(ratio "$jq_" "$many") times slower, goal >= 10)"
echo "peak resident memory: ${rss} KiB for ${input_kib} KiB of input (ratio $(ratio "$rss" "$input_kib"), goal <= 1.5)"
at_most "$many" "$b64" 2 || status=1
at_most "$many" "$jq_" 0.1 || status=1
at_most "$rss" "$input_kib" 1.5 || status=1
exit $status
