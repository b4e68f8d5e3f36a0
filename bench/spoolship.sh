#!/usr/bin/env bash
# The forwarder against a local nats-server with JetStream (its store in the work directory):
#   - its rate over a backlog of 1,000,000 records of 200 bytes in 1,000 queue files of ten
#     methods, forwarded with -once, and its peak resident memory meanwhile;
#   - its CPU time while it follows an idle directory for 10 s, and while the real gateway
#     takes 10 records a second for 10 s.
# Goals: at least 50,000 records a second; a peak RSS under 32 MiB (bounded by the window of
# records in flight, not by the backlog); under 1 % of a core idle and at 10 records a second.
# The script fails when one is missed. A ratio to the broker's own publishing tool is printed
# where `nats` is installed (Debian does not package it).
#
# Usage: bench/spoolship.sh   (BIN=dir for programs other than build/bin; FILES=n, default 1000)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require nats-server jq tee python3 /usr/bin/time
files=${FILES:-1000}
records=1000
rate_goal=50000
rss_goal_kib=$((32 * 1024))
cpu_goal_percent=1

require_built dropslot spoolship spoolpeek
work_dir spoolship
install_programs dropslot spoolship spoolpeek

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
nats-server -js -a 127.0.0.1 -p "$port" -sd "$work/store" -l "$work/nats.log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done
url=nats://127.0.0.1:$port

# One queue file of 1,000 records whose payloads are 200 bytes, as the gateway stores them.
gw=$work/gw
export KRX_MESSAGE_GATEWAY_DIR=$gw
python3 - "$records" <<'PY' | base64 -w0 | "$bin/dropslot" send-many -producer bench
import json, sys
n = int(sys.argv[1])
batch = []
for seq in range(n):
    data = {"event": "scan-finished", "seq": seq, "pad": ""}
    data["pad"] = "x" * (200 - len(json.dumps(data, separators=(",", ":"))))
    batch.append({"method": "m0", "data": data})
print(json.dumps(batch))
PY
original=$(echo "$gw"/*.log)
[[ -f $original ]] || { echo "spoolship.sh: expected one queue file, found: $original" >&2; exit 1; }
# Copies under names of their own, over ten methods.
names=()
for ((i = 1; i < files; i++)); do
  printf -v id '%08x' "$i"
  names+=("$gw/bench.kovrinx_gw.m$((i % 10)).$id-0000-4000-8000-000000000000.log")
done
for ((i = 0; i < ${#names[@]}; i += 500)); do
  tee "${names[@]:i:500}" <"$original" >/dev/null
done
total=$((files * records))

# The backlog, at once.
read -r seconds peak_kib < <(/usr/bin/time -f '%e %M' "$bin/spoolship" -dir "$gw" -pos-dir "$work/pos" \
  -server "$url" -stream BENCH -once 2>&1 >/dev/null | tail -n 1)
rate=$(awk -v n="$total" -v s="$seconds" 'BEGIN { printf "%d", n / s }')
unread=$("$bin/spoolpeek" -dir "$gw" -pos-dir "$work/pos" -json | jq -s 'map(.unread_records // 0) | add')
echo "backlog: $total records of 200 bytes in $seconds s: $rate records/s (goal >= $rate_goal); peak RSS $peak_kib KiB (goal < $rss_goal_kib); unread after: $unread"
if command -v nats >/dev/null; then
  nats_seconds=$( { /usr/bin/time -f '%e' nats --server "$url" pub bench.tool --count "$total" --size 200 --jetstream >/dev/null; } 2>&1 | tail -n 1)
  echo "nats pub --jetstream of as many: $nats_seconds s; spoolship takes $(ratio "$seconds" "$nats_seconds") times as long"
fi

# cpu_percent PID SECONDS: the share of a core that PID used over the next SECONDS.
cpu_percent() {
  local ticks before after
  ticks=$(getconf CLK_TCK)
  before=$(awk '{ print $14 + $15 }' "/proc/$1/stat")
  sleep "$2"
  after=$(awk '{ print $14 + $15 }' "/proc/$1/stat")
  awk -v a="$before" -v b="$after" -v t="$ticks" -v s="$2" 'BEGIN { printf "%.2f", 100 * (b - a) / t / s }'
}

"$bin/spoolship" -dir "$gw" -pos-dir "$work/pos" -server "$url" -stream BENCH 2>"$work/follow.log" &
follower=$!
sleep 1  # its start and its look at the 1,000 files
idle=$(cpu_percent "$follower" 10)
echo "following, idle: $idle % of a core (goal < $cpu_goal_percent)"
(
  for ((i = 0; i < 100; i++)); do
    echo -n "{\"event\":\"scan-finished\",\"seq\":$i}" | base64 | "$bin/dropslot" send -producer bench -method live
    sleep 0.1
  done
) &
producer=$!
busy=$(cpu_percent "$follower" 10)
wait "$producer"
echo "following 10 records a second: $busy % of a core (goal < $cpu_goal_percent)"
kill -TERM "$follower"
wait "$follower"

echo "load: $(uptime)"
failed=0
[[ $rate -ge $rate_goal ]] || { echo "spoolship.sh: $rate records/s is below $rate_goal" >&2; failed=1; }
[[ $peak_kib -lt $rss_goal_kib ]] || { echo "spoolship.sh: peak RSS $peak_kib KiB is not below $rss_goal_kib" >&2; failed=1; }
[[ $unread -eq 0 ]] || { echo "spoolship.sh: $unread records were left unread" >&2; failed=1; }
at_most "$idle" "$cpu_goal_percent" || { echo "spoolship.sh: idle at $idle % of a core" >&2; failed=1; }
at_most "$busy" "$cpu_goal_percent" || { echo "spoolship.sh: following at $busy % of a core" >&2; failed=1; }
exit "$failed"
