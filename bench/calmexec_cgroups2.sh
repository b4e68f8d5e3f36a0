#!/usr/bin/env bash
# `calmexec run` with the unified-hierarchy backend (cgroups2) against the version-1 one
# (cgroups), each measured in turns with the nice and ionice chain, inside one qemu guest
# booted with Debian's kernel (calmexec/vm/): the host's cgroups are left alone, and both
# backends meet the same kernel and disk. The guest's clock counts its instructions, so the
# figures are the same on a busy host as on a quiet one: measured by the host's clock, the
# chain's median moved by a third between the two hierarchies of one boot, which it cannot
# now. Goal: the cgroups2 ratio at most the cgroups one.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require qemu-system-x86_64 cc cpio busybox nice ionice
require_built calmexec

work_dir cgroups2
cc -O2 -static -o "$work/paired_runs" "$bench_root/bench/paired_runs.c"
"$bench_root/calmexec/vm/build-guest" "$work/guest" "$bin/calmexec" \
  "$bench_root/bench/calmexec_cgroups2_guest" "$work/paired_runs" "$(command -v nice)" "$(command -v ionice)"
"$bench_root/calmexec/vm/boot-guest" --instruction-clock "$work/guest" "bench_runs=${RUNS:-200}"
grep '^bench: ' "$work/guest/console.log" || true

result() { awk -v b="$1" '$1 == "bench:" && $2 == b && NF == 5 { print $3, $4, $5 }' "$work/guest/console.log"; }
read -r v2 v2_chain v2_ratio <<<"$(result cgroups2)"
read -r v1 v1_chain v1_ratio <<<"$(result cgroups)"
[[ -n "${v2_ratio:-}" && -n "${v1_ratio:-}" ]] || { echo "the guest measured nothing; see $work/guest/console.log" >&2; exit 1; }
echo
echo "median calmexec run (cgroups2): ${v2} ms, nice+ionice ${v2_chain} ms, ratio ${v2_ratio}"
echo "median calmexec run (cgroups):  ${v1} ms, nice+ionice ${v1_chain} ms, ratio ${v1_ratio}"
echo "cgroups2 to cgroups: $(ratio "$v2_ratio" "$v1_ratio") (goal <= 1.0)"
