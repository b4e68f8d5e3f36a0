#!/usr/bin/env bash
# `dropslot send` against meta indexes of 1,000, 10,000 and 100,000 entries, each paired with
# the same send against an index of 10 entries (bench/paired_runs.c, in turns). Goals, for the
# index of 10,000 entries (1.9 MB): a send to an existing key at most 1.5 times the one with
# 10 entries, a send that adds a key (and so starts a queue file) at most 3 times. Peak
# resident memory of either send with 10,000 and with 100,000 entries at most twice the size
# of meta.json. The other sizes are printed for the record. The script fails above any goal.
#
# Usage: bench/dropslot_meta.sh   (BIN=dir for programs other than build/bin; RUNS=n pairs per
# round, default 300; ROUNDS=n, default 3)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require cc python3
require_built dropslot
work_dir meta
install_programs dropslot
cc -O2 -o "$work/paired_runs" "$bench_root/bench/paired_runs.c"
head -c 150 /dev/urandom | base64 -w0 > "$work/msg.b64"

# index N: a gateway directory $work/gwN whose index has N entries of other producers, written
# as the gateway writes it, then the key bench.bench by a real send. Leaves $work/metaN.json
# (the index with bench.bench) and $work/metaN-without.json (without it) to restore.
index() {
  local n=$1 gw=$work/gw$1
  rm -rf "$gw" && mkdir -p "$gw"
  python3 - "$n" "$gw/meta.json" <<'PY'
import json, sys, uuid
n, out = int(sys.argv[1]), sys.argv[2]
files = {}
for i in range(n):
    producer, method = "scanner%03d" % (i % 251), "check%06d" % i
    files[producer + "." + method] = {
        "file_name": "%s.kovrinx_gw.%s.%s.log" % (producer, method, uuid.uuid4()),
        "objects_in_file": 1 + i % 999, "creation_time": 1797000000 + i}
open(out, "w").write(json.dumps({"files": dict(sorted(files.items()))}, indent=2) + "\n")
PY
  cp "$gw/meta.json" "$work/meta$n-without.json"
  KRX_MESSAGE_GATEWAY_DIR=$gw "$bin/dropslot" send -method bench -producer bench < "$work/msg.b64"
  cp "$gw/meta.json" "$work/meta$n.json"
}

# send N METHOD: the command of a send into $work/gwN.
send() { echo /usr/bin/env "KRX_MESSAGE_GATEWAY_DIR=$work/gw$1" "$bin/dropslot" send -method "$2" -producer bench; }

# pair N: the medians of paired sends against the index of N entries and of 10, to an
# existing key and to a new one. Each size is made just before it is measured, so that its
# queue file is still within its time to live (600 s).
status=0
pair() {
  local n=$1 existing added
  index "$n"
  index 10
  for round in $(seq "${ROUNDS:-3}"); do
    # shellcheck disable=SC2046
    read -r big small existing < <("$work/paired_runs" "${RUNS:-300}" "$work/msg.b64" \
      "$work/meta$n.json" "$work/gw$n/meta.json" "$work/meta10.json" "$work/gw10/meta.json" \
      -- $(send "$n" bench) -- $(send 10 bench))
    echo "$n entries, round $round: send to an existing key ${big} ms, with 10 entries ${small} ms," \
         "ratio $existing"
    # shellcheck disable=SC2046
    read -r big small added < <("$work/paired_runs" "$(( ${RUNS:-300} / 3 ))" "$work/msg.b64" \
      "$work/meta$n-without.json" "$work/gw$n/meta.json" "$work/meta10-without.json" "$work/gw10/meta.json" \
      -- $(send "$n" bench) -- $(send 10 bench))
    echo "$n entries, round $round: send that adds a key ${big} ms, with 10 entries ${small} ms," \
         "ratio $added"
    if [[ $n == 10000 ]]; then
      at_most "$existing" 1.5 || { echo "  above the goal of 1.5"; status=1; }
      at_most "$added" 3 || { echo "  above the goal of 3"; status=1; }
    fi
  done
}

# memory N: the peak resident memory of both sends against the index of N entries.
memory() {
  local n=$1 kib rss what
  kib=$(( $(stat -c %s "$work/meta$n.json") / 1024 ))
  for what in existing added; do
    if [[ $what == existing ]]; then cp "$work/meta$n.json" "$work/gw$n/meta.json"; else
      cp "$work/meta$n-without.json" "$work/gw$n/meta.json"; fi
    # shellcheck disable=SC2046
    rss=$(peak_kib $(send "$n" bench) < "$work/msg.b64")
    echo "$n entries: peak resident memory of a send ($what key) ${rss} KiB, meta.json ${kib} KiB" \
         "(ratio $(ratio "$rss" "$kib"))"
    if [[ $n -ge 10000 ]]; then at_most "$rss" "$kib" 2 || { echo "  above the goal of 2"; status=1; }; fi
  done
}

for n in 1000 10000 100000; do
  pair "$n"
  memory "$n"
done
exit $status
