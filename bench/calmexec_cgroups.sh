#!/usr/bin/env bash
# `calmexec run` with the cgroups backend, which joins the key's cgroup, writes its limits
# and runs lsblk on every call, against the nice and ionice chain and /bin/true, side by side
# in one hyperfine run; for the record, with no goal. Needs root and the cgroup v1 cpu and
# blkio hierarchies. The benchmark's cgroups are removed at the end.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require hyperfine jq lsblk ionice

backend=$("$bin/calmexec" show)
[[ "$backend" == cgroups ]] || { echo "expected the cgroups backend, got $backend" >&2; exit 1; }

work=$(mktemp -d /tmp/bench-cgroups-XXXXXX)
key=bench$$
slice=Kovrin.slice/Scan.slice
made=()  # the directories this run creates, deepest last
for h in cpu blkio; do
  for d in Kovrin.slice "$slice" "$slice/$key.slice"; do
    [[ -d /sys/fs/cgroup/$h/$d ]] || made+=("/sys/fs/cgroup/$h/$d")
  done
done
cleanup() {
  rm -rf "$work"
  for ((i = ${#made[@]} - 1; i >= 0; i--)); do rmdir "${made[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT

run="$bin/calmexec run --intensity-cpu 3 --intensity-io 3 --key $key /bin/true"
$run 2>/dev/null  # creates the cgroup, so that every measured run finds it
hyperfine -N --warmup 100 --runs "${RUNS:-1000}" --export-json "$work/cgroups.json" \
  "$run" "nice -n 1 ionice -c2 -n4 /bin/true" "/bin/true"

calm=$(median_ms "$work/cgroups.json" 0)
chain=$(median_ms "$work/cgroups.json" 1)
true_=$(median_ms "$work/cgroups.json" 2)
echo
echo "median calmexec run (cgroups): ${calm} ms, nice+ionice: ${chain} ms, /bin/true: ${true_} ms"
echo "ratios: $(ratio "$calm" "$chain") to the chain, $(ratio "$calm" "$true_") to /bin/true"
