#!/bin/sh
# Start-up cost of faultrelay on the path where nothing is sent: `faultrelay -- /bin/true`
# with error reporting on, a DSN configured, a tags file present and rpm and dpkg-query
# installed, side by side with /bin/true itself (goal: at most 2.0 times its time) and with
# `timeout 60 /bin/true`, coreutils' own wrapper that starts a command and waits for it.
#
# Usage: bench/faultrelay_startup.sh [path/to/faultrelay]   (root; needs hyperfine and jq)
# The reporter's fixed folders are this run's own temporary ones, inside a private mount
# namespace (tests/reporter_namespace.sh), so the host's files are not touched.
set -eu
bin=$(realpath "${1:-build/bin/faultrelay}")
here=$(cd "$(dirname "$0")/.." && pwd)
command -v rpm >/dev/null && command -v dpkg-query >/dev/null || { echo "rpm and dpkg-query are needed" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir "$root/sysconfig" "$root/var" "$root/share"
printf 'ERROR_REPORTING:\n  enable: true\nINCIDENT_LOGGING:\n  num_days: 30\n' >"$root/sysconfig/kovrinx-merged.config"
printf '{"id": "bench-server"}\n' >"$root/sysconfig/server_id.json"
printf '{"env": "prod", "build": 42}\n' >"$root/var/.sentry_tags"
printf 'https://0123456789abcdef0123456789abcdef@errors.invalid/42?timeout=20\n' >"$root/share/sentry"

ROOT=$root unshare -m "$here/tests/reporter_namespace.sh" \
  hyperfine -N --warmup 50 --runs 1000 --export-json "$root/startup.json" \
  '/bin/true' "$bin -- /bin/true" 'timeout 60 /bin/true'
median() { jq -r ".results[$1].median * 10000 | round / 10" "$root/startup.json"; }
t=$(median 0) f=$(median 1) w=$(median 2)
echo "median /bin/true ${t} ms, faultrelay -- /bin/true ${f} ms, timeout 60 /bin/true ${w} ms"
awk -v t="$t" -v f="$f" -v w="$w" \
  'BEGIN { printf "faultrelay / true = %.2f (goal <= 2.0); faultrelay / timeout = %.2f\n", f / t, f / w }'
