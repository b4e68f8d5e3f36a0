#!/usr/bin/env bash
# `calmexec run` with the priority backend against the chain of tools that sets the same
# priorities, side by side in one hyperfine run: one program start and one exec where the
# chain takes three. It runs in a private mount namespace whose /sys/fs/cgroup is an empty
# tmpfs, so that the host offers only the priority backend. Needs root (unshare, mount).
# Goal: median at most 0.75 times that of the chain.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require hyperfine jq unshare ionice

if [[ "${CALMEXEC_BENCH_NAMESPACE:-}" != 1 ]]; then
  exec unshare -m env CALMEXEC_BENCH_NAMESPACE=1 BIN="$bin" \
    bash -c 'mount -t tmpfs none /sys/fs/cgroup && exec "$0"' "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
fi

work_dir nice
backend=$("$bin/calmexec" show)
[[ "$backend" == nice ]] || { echo "expected the nice backend, got $backend" >&2; exit 1; }
hyperfine -N --warmup 100 --runs "${RUNS:-2000}" --export-json "$work/nice.json" \
  "$bin/calmexec run --intensity-cpu 3 --intensity-io 3 --key bench /bin/true" \
  "nice -n 1 ionice -c2 -n4 /bin/true"

calm=$(median_ms "$work/nice.json" 0)
chain=$(median_ms "$work/nice.json" 1)
echo
echo "median calmexec run (nice): ${calm} ms, nice+ionice: ${chain} ms, ratio $(ratio "$calm" "$chain") (goal <= 0.75)"
