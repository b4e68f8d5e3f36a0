#!/usr/bin/env bash
# `calmexec show` against /bin/true, with the peak memory of each: the start-up and the probe
# of the backends must cost less than starting a trivial program that loads the C library. The
# program is measured as an installation leaves it (install_programs). The two run in turns, in
# paired runs (bench/paired_runs.c): a run of one command after the other's whole series let
# the machine's drift between the two series move the ratio by a tenth. Goal: median at most
# 0.9 times that of /bin/true, in every round; the script fails above it.
#
# Usage: bench/calmexec_show.sh   (BIN=dir for programs other than build/bin; RUNS=n pairs a
# round, default 2000; ROUNDS=n, default 3)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require cc
require_built calmexec

work_dir show
install_programs calmexec
cc -O2 -o "$work/paired_runs" "$bench_root/bench/paired_runs.c"
echo "backend: $("$bin/calmexec" show)"

status=0
for round in $(seq "${ROUNDS:-3}"); do
  read -r show true_ r < <("$work/paired_runs" "${RUNS:-2000}" /dev/null - - -- "$bin/calmexec" show -- /bin/true)
  echo "round $round: median calmexec show ${show} ms, /bin/true ${true_} ms, ratio $r (goal <= 0.9)"
  at_most "$r" 0.9 || status=1
done
echo "peak RSS calmexec show: $(peak_kib "$bin/calmexec" show) KiB, /bin/true: $(peak_kib /bin/true) KiB"
exit $status
