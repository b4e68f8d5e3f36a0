#!/bin/sh
# Start-up cost of faultrelay on the path where nothing is sent: `faultrelay -- /bin/true`
# with error reporting on, a DSN configured, a tags file present and rpm and dpkg-query
# installed, side by side with /bin/true itself (goal: at most 2.0 times its time) and with
# `timeout 60 /bin/true`, coreutils' own wrapper that starts a command and waits for it.
#
# Usage: bench/faultrelay_startup.sh [path/to/faultrelay]   (root; needs hyperfine)
# The reporter's fixed folders are this run's own temporary ones, inside a private mount
# namespace, so the host's files are not touched.
set -eu
bin=$(realpath "${1:-build/bin/faultrelay}")
if [ -z "${FAULTRELAY_BENCH_INSIDE:-}" ]; then
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  FAULTRELAY_BENCH_INSIDE=$root unshare -m "$0" "$bin"
  exit
fi
root=$FAULTRELAY_BENCH_INSIDE
mkdir "$root/scratch" "$root/sysconfig" "$root/var" "$root/share"
mount --make-rprivate /
mount -t tmpfs tmpfs "$root/scratch"
for d in etc var opt; do
  mkdir "$root/scratch/$d-up" "$root/scratch/$d-work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$root/scratch/$d-up,workdir=$root/scratch/$d-work" "/$d"
done
mkdir -p /etc/sysconfig/kovrinx /var/kovrinx /opt/alt/python38/share/kovrinx
mount --bind "$root/sysconfig" /etc/sysconfig/kovrinx
mount --bind "$root/var" /var/kovrinx
mount --bind "$root/share" /opt/alt/python38/share/kovrinx

printf 'ERROR_REPORTING:\n  enable: true\nINCIDENT_LOGGING:\n  num_days: 30\n' >/etc/sysconfig/kovrinx/kovrinx-merged.config
printf '{"env": "prod", "build": 42}\n' >/var/kovrinx/.sentry_tags
printf '{"id": "bench-server"}\n' >/etc/sysconfig/kovrinx/server_id.json
printf 'https://0123456789abcdef0123456789abcdef@errors.invalid/42?timeout=20\n' \
  >/opt/alt/python38/share/kovrinx/sentry
command -v rpm >/dev/null && command -v dpkg-query >/dev/null || { echo "rpm and dpkg-query are needed" >&2; exit 1; }

hyperfine -N --warmup 50 --runs 1000 --export-json "$root/startup.json" \
  '/bin/true' "$bin -- /bin/true" 'timeout 60 /bin/true'
median() { jq -r ".results[$1].median * 10000 | round / 10" "$root/startup.json"; }
t=$(median 0) f=$(median 1) w=$(median 2)
echo "median /bin/true ${t} ms, faultrelay -- /bin/true ${f} ms, timeout 60 /bin/true ${w} ms"
awk -v t="$t" -v f="$f" -v w="$w" \
  'BEGIN { printf "faultrelay / true = %.2f (goal <= 2.0); faultrelay / timeout = %.2f\n", f / t, f / w }'
