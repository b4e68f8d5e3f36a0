#!/usr/bin/env bash
# Start-up cost of faultrelay on the path where nothing is sent: `faultrelay -- /bin/true`
# with error reporting on, a DSN configured, a tags file present and rpm and dpkg-query
# installed, side by side with the floor of any command wrapper (bench/spawn_wait_floor.c, a
# static program that posix_spawns the command and waits for it), with `timeout 60 /bin/true`,
# coreutils' own wrapper, and with /bin/true itself. A fifth command, the floor of a wrapper
# that keeps its command's output as faultrelay does for its report (bench/keep_output_floor.c:
# two pipes copied through until they end), shows what that costs on its own; it has no goal.
# Goals: faultrelay at most 1.1 times the floor and at most 0.7 times timeout. Beside the
# times, the peak resident memory of one run of each (/usr/bin/time -f %M: the larger of the
# wrapper and /bin/true).
#
# The commands are measured in ROUNDS rounds (default 5) of RUNS runs each (default 300), all
# five in every round, so that a change in the machine's load touches them alike; the ratios
# are the medians of the rounds' ratios of medians. faultrelay is measured as installed, a
# copy (see install_programs in lib.sh).
#
# Usage: bench/faultrelay_startup.sh [path/to/faultrelay]   (root; needs hyperfine, jq, cc)
# The reporter's fixed folders are this run's own temporary ones, inside a private mount
# namespace (tests/reporter_namespace.sh), so the host's files are not touched.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require hyperfine jq cc rpm dpkg-query /usr/bin/time
faultrelay=$(realpath "${1:-$bin/faultrelay}")
rounds=${ROUNDS:-5}
runs=${RUNS:-300}

work_dir startup
root=$work  # the reporter's fixed folders, under ROOT in its namespace
cp "$faultrelay" "$root/faultrelay"
faultrelay=$root/faultrelay
cc -O2 -static -o "$root/floor" "$bench_root/bench/spawn_wait_floor.c"
cc -O2 -static -o "$root/keep_output_floor" "$bench_root/bench/keep_output_floor.c"
mkdir "$root/sysconfig" "$root/var" "$root/share"
printf 'ERROR_REPORTING:\n  enable: true\nINCIDENT_LOGGING:\n  num_days: 30\n' >"$root/sysconfig/kovrinx-merged.config"
printf '{"id": "bench-server"}\n' >"$root/sysconfig/server_id.json"
printf '{"env": "prod", "build": 42}\n' >"$root/var/.sentry_tags"
printf 'https://0123456789abcdef0123456789abcdef@errors.invalid/42?timeout=20\n' >"$root/share/sentry"

for ((i = 0; i < rounds; i++)); do
  ROOT=$root unshare -m "$bench_root/tests/reporter_namespace.sh" \
    hyperfine -N --style none --warmup 30 --runs "$runs" --export-json "$root/round$i.json" \
    '/bin/true' "$root/floor /bin/true" "$faultrelay -- /bin/true" 'timeout 60 /bin/true' \
    "$root/keep_output_floor /bin/true" >/dev/null
  t=$(median_ms "$root/round$i.json" 0) p=$(median_ms "$root/round$i.json" 1)
  f=$(median_ms "$root/round$i.json" 2) w=$(median_ms "$root/round$i.json" 3)
  k=$(median_ms "$root/round$i.json" 4)
  echo "round $i: /bin/true ${t} ms, floor ${p} ms, faultrelay ${f} ms, timeout ${w} ms," \
    "keep-output floor ${k} ms; floor/true $(ratio "$p" "$t"), faultrelay/floor $(ratio "$f" "$p")," \
    "faultrelay/timeout $(ratio "$f" "$w"), keep-output floor/floor $(ratio "$k" "$p")"
done
# The median of the rounds' ratios, for each pair.
median_ratio() {
  for ((i = 0; i < rounds; i++)); do
    jq -r ".results[$1].median / .results[$2].median" "$root/round$i.json"
  done | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo "median ratios: floor / true = $(median_ratio 1 0); faultrelay / floor = $(median_ratio 2 1) (goal <= 1.1);" \
  "faultrelay / timeout = $(median_ratio 2 3) (goal <= 0.7);" \
  "keep-output floor / floor = $(median_ratio 4 1); faultrelay / keep-output floor = $(median_ratio 2 4)"
peak() { ROOT=$root unshare -m "$bench_root/tests/reporter_namespace.sh" /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
echo "peak RSS: /bin/true $(peak /bin/true) KiB, floor $(peak "$root/floor" /bin/true) KiB," \
  "faultrelay $(peak "$faultrelay" -- /bin/true) KiB, timeout $(peak timeout 60 /bin/true) KiB," \
  "keep-output floor $(peak "$root/keep_output_floor" /bin/true) KiB"
