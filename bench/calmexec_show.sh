#!/usr/bin/env bash
# `calmexec show` against /bin/true, side by side in one hyperfine run, with the peak memory
# of each: the start-up and the probe of the backends must cost less than starting a trivial
# program that loads the C library. The program is measured as an installation leaves it
# (install_programs). Goal: median at most 0.9 times that of /bin/true.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require hyperfine jq
require_built calmexec

work_dir show
install_programs calmexec
echo "backend: $("$bin/calmexec" show)"
hyperfine -N --warmup 100 --runs "${RUNS:-2000}" --export-json "$work/show.json" \
  "$bin/calmexec show" "/bin/true"

show=$(median_ms "$work/show.json" 0)
true_=$(median_ms "$work/show.json" 1)
echo
echo "median calmexec show: ${show} ms, /bin/true: ${true_} ms, ratio $(ratio "$show" "$true_") (goal <= 0.9)"
echo "peak RSS calmexec show: $(peak_kib "$bin/calmexec" show) KiB, /bin/true: $(peak_kib /bin/true) KiB"
