# Shared by the benchmarks: where the programs are, and medians from hyperfine's JSON.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${BIN:-$bench_root/build/bin}

require() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/install-deps installs it)" >&2; exit 1; }
  done
}

# median_ms FILE INDEX: the median wall time of the INDEX-th command of a hyperfine export.
median_ms() { jq -r ".results[$2].median * 1000000 | round / 1000" "$1"; }

# ratio A B: A / B to three decimals, so that a goal is checked without rounding in its favour.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# peak_kib COMMAND...: the peak resident memory of one run, in KiB (standard input is the caller's).
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

# require_built PROGRAM...: stops unless each program is built in $bin.
require_built() {
  for program in "$@"; do
    [[ -x $bin/$program ]] || { echo "$(basename "$0"): $bin/$program is not built" >&2; exit 1; }
  done
}

# install_programs PROGRAM...: after require_built and work_dir, copies each program into
# $work/bin and points bin there, so that the programs are measured as an installation
# leaves them, written in one piece. Straight from the linker, which writes its output piece
# by piece, a send took 0.05-0.1 ms longer on the machine these were measured on than the
# same program copied (1.06 against 1.01 times /bin/true, in turns), and /bin/true is an
# installed program too.
install_programs() {
  mkdir -p "$work/bin"
  for program in "$@"; do cp "$bin/$program" "$work/bin/"; done
  bin=$work/bin
}

# work_dir NAME: sets work to a fresh directory under /tmp, removed when the script exits.
work_dir() {
  work=$(mktemp -d "/tmp/bench-$1-XXXXXX")
  trap 'rm -rf "$work"' EXIT
}

# at_most A B [FACTOR]: whether the number A is at most FACTOR (default 1) times B; any of
# them may have decimals.
at_most() { awk -v a="$1" -v b="$2" -v f="${3:-1}" 'BEGIN { exit !(a <= f * b) }'; }

# minus A B: A - B to one decimal.
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a - b }'; }
