#!/usr/bin/env bash
# `dropslot send` that starts a queue file in a gateway directory of 100,000 queue files (a
# consumer that is down), paired with the same send in a directory of 10 (bench/paired_runs.c,
# in turns). Goal: at most 2 times. Then, for the record, one send there that sweeps the
# directory for stale temporaries, as one does once in ten minutes. The script fails above the
# goal.
#
# Usage: bench/dropslot_sweep.sh   (BIN=dir for programs other than build/bin; RUNS=n pairs per
# round, default 100; ROUNDS=n, default 3)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require cc python3
require_built dropslot
work_dir sweep
install_programs dropslot
cc -O2 -o "$work/paired_runs" "$bench_root/bench/paired_runs.c"
head -c 150 /dev/urandom | base64 -w0 > "$work/msg.b64"

# folder N: a gateway directory $work/gwN holding N queue files of other producers and the
# index of a first send; $work/metaN.json is that index, restored before each run so that
# every run starts a file of its own.
folder() {
  local n=$1 gw=$work/gw$1
  mkdir -p "$gw"
  python3 - "$n" "$gw" <<'PY'
import os, sys, uuid
n, gw = int(sys.argv[1]), sys.argv[2]
for i in range(n):
    name = "scanner%03d.kovrinx_gw.check%06d.%s.log" % (i % 251, i, uuid.uuid4())
    os.close(os.open(os.path.join(gw, name), os.O_WRONLY | os.O_CREAT, 0o644))
PY
  KRX_MESSAGE_GATEWAY_DIR=$gw "$bin/dropslot" send -method first -producer bench < "$work/msg.b64"
  cp "$gw/meta.json" "$work/meta$n.json"
}
folder 100000
folder 10

send() { echo /usr/bin/env "KRX_MESSAGE_GATEWAY_DIR=$work/gw$1" "$bin/dropslot" send -method new -producer bench; }

status=0
for round in $(seq "${ROUNDS:-3}"); do
  # shellcheck disable=SC2046
  read -r big small r < <("$work/paired_runs" "${RUNS:-100}" "$work/msg.b64" \
    "$work/meta100000.json" "$work/gw100000/meta.json" "$work/meta10.json" "$work/gw10/meta.json" \
    -- $(send 100000) -- $(send 10))
  echo "round $round: send that starts a file among 100,000 queue files ${big} ms, among 10 ${small} ms," \
       "ratio $r (goal <= 2)"
  at_most "$r" 2 || status=1
done

cp "$work/meta100000.json" "$work/gw100000/meta.json"
touch -d '-11 minutes' "$work/gw100000/.lock"
start=$(date +%s%N)
# shellcheck disable=SC2046
$(send 100000) < "$work/msg.b64"
echo "for the record: a send that sweeps the 100,000 files $(( ($(date +%s%N) - start) / 1000000 )) ms"
exit $status
