#!/usr/bin/env bash
# `calmexec show` against /bin/true, side by side in one hyperfine run: the start-up and the
# probe of the backends must cost no more than starting a trivial program. Goal: median at
# most that of /bin/true.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require hyperfine jq

work_dir show
echo "backend: $("$bin/calmexec" show)"
hyperfine -N --warmup 100 --runs "${RUNS:-2000}" --export-json "$work/show.json" \
  "$bin/calmexec show" "/bin/true"

show=$(median_ms "$work/show.json" 0)
true_=$(median_ms "$work/show.json" 1)
echo
echo "median calmexec show: ${show} ms, /bin/true: ${true_} ms, ratio $(ratio "$show" "$true_") (goal <= 1.0)"
