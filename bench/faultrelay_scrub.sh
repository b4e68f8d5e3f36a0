#!/usr/bin/env bash
# Cost of the credential filter on a 1 MiB event, side by side in one hyperfine run with
# `cat` (reading and writing the same bytes) and `gzip -1` (the compression every event gets
# before it is sent) of the same file, and on 10 MiB of the realistic text:
#
#   realistic  output of failed jobs: env dumps, tracebacks with URLs, curl headers, PEM
#              blocks, prose and hex ids, about one secret every 150 bytes;
#   hostile    text made to make a backtracking scanner slow: words that start like a key
#              and go nowhere, "://" without '@', PEM headers without an end, AKIA runs,
#              near-copies of the DSN key, quotes that never close, options without values,
#              token prefixes without tokens, key ids each beside the next, base64 that
#              decodes to text, UTF-16, quotes within quotes of shell commands, calls that
#              take a password by position, Bearer without a credential.
#
# `scrub_bench --copy` reads and writes the file as scrub_bench does, without the filter; the
# difference of the two is the filter's own cost. Goals: the filter alone takes at most as
# long as gzip -1 on the realistic text and at most twice as long on the hostile one (a
# secret every 8 bytes in part of it), on the hostile text at 4 MiB at most 5 times as long as
# at 1 MiB (it is linear), and on 10 MiB of the realistic text at most 300 ms; the script
# fails when one is missed.
#
# Usage: bench/faultrelay_scrub.sh   (BIN=build/bin by default; needs scrub_bench built,
# hyperfine and jq)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
require hyperfine jq gzip awk
require_built scrub_bench
work_dir scrub

# repeat BYTES FILE: standard input, repeated to exactly BYTES bytes, into FILE.
repeat() {
  local block=$work/block
  cat >"$block"
  : >"$2"
  while (($(stat -c %s "$2") < $1)); do cat "$block" >>"$2"; done
  truncate -s "$1" "$2"
}

repeat $((1 << 20)) "$work/realistic" <<'TEXT'
2025-01-01T12:00:00Z job nightly-backup started on host web-3 (request 0f3c2a9be1d44c7e8a6b5d4c3b2a1f00)
APP_ENV=production
DB_PASSWORD=Sup3r-S3cret
AWS_ACCESS_KEY_ID=AKIAIOSFODNN7EXAMPLE
password_policy=strict
Traceback (most recent call last):
  File "/srv/app/sync.py", line 12, in <module>
    engine = create_engine("postgresql://sync:pG7x9z@db.internal:5432/app")
> GET /v1/items HTTP/1.1
> Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl
{"user": "bob", "token": "t-1234", "retries": 3}
Refreshing the access token failed; the token expired, commit 9fceb02d0ae598e95dc970b74767f19372d61af8
-----BEGIN RSA PRIVATE KEY-----
MIIEowIBAAKCAQEA7bqZ3c4dGVzdA0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH
-----END RSA PRIVATE KEY-----
Command ["mysql" "-u" "shop" "-pSh0p2024" "-e" "SELECT 1"] returned non-zero code 1,
export PGPASSWORD=pg-s3cret GITHUB_TOKEN=ghp_16C7e42F292c6912E7710c838347Ae178B4a
< Set-Cookie: sid=31d4d96e407aad42; Path=/; Secure; HttpOnly
TEXT

repeat $((10 << 20)) "$work/realistic10" <"$work/realistic"

# Eighteen lines of about 72 KiB, one per trap.
hostile() {
  {
    awk 'BEGIN { for (i = 0; i < 3000; i++) printf "pAsSwOrD token_ \"auth\" "; print "" }'
    awk 'BEGIN { for (i = 0; i < 18000; i++) printf "a://"; print "" }'
    awk 'BEGIN { printf "x://u:"; for (i = 0; i < 73500; i++) printf "p"; print "" }'
    awk 'BEGIN { for (i = 0; i < 2250; i++) printf "-----BEGIN RSA PRIVATE KEYS-----"; print "" }'
    awk 'BEGIN { for (i = 0; i < 18000; i++) printf "AKIA"; print "" }'
    awk 'BEGIN { for (i = 0; i < 2250; i++) printf "0123456789abcdef0123456789abcde "; print "" }'
    awk 'BEGIN { for (i = 0; i < 9000; i++) printf "secret=\""; print "" }'
    awk 'BEGIN { for (i = 0; i < 6500; i++) printf "--password "; print "" }'
    awk 'BEGIN { for (i = 0; i < 9000; i++) printf "mysql -p"; print "" }'
    awk 'BEGIN { for (i = 0; i < 24000; i++) printf "eyJ"; print "" }'
    awk 'BEGIN { for (i = 0; i < 5000; i++) printf "LS0tLS1CRUdJTi"; print "" }'
    awk 'BEGIN { for (i = 0; i < 3500; i++) printf "AKIAIOSFODNN7EXAMPLE "; print "" }'
    awk 'BEGIN { for (i = 0; i < 24000; i++) printf " \"x"; print "" }'
    awk 'BEGIN { for (i = 0; i < 18000; i++) printf "YWFh"; print "" }'
    awk 'BEGIN { for (i = 0; i < 36000; i++) printf "%c%c", 97, 0; print "" }'
    awk 'BEGIN { for (i = 0; i < 6000; i++) printf "sh -c \"a '"'"'"; print "" }'
    awk 'BEGIN { for (i = 0; i < 5000; i++) printf "ldap_bind(%c", 39; print "" }'
    awk 'BEGIN { for (i = 0; i < 10000; i++) printf "Bearer "; print "" }'
  } | repeat "$1" "$2"
}
hostile $((1 << 20)) "$work/hostile"
hostile $((4 << 20)) "$work/hostile4"

hyperfine -N --warmup 5 --min-runs 40 --export-json "$work/result.json" \
  "cat $work/realistic" "gzip -1 -c $work/realistic" \
  "$bin/scrub_bench --copy $work/realistic" "$bin/scrub_bench $work/realistic" \
  "cat $work/hostile" "gzip -1 -c $work/hostile" \
  "$bin/scrub_bench --copy $work/hostile" "$bin/scrub_bench $work/hostile" \
  "$bin/scrub_bench --copy $work/hostile4" "$bin/scrub_bench $work/hostile4" \
  "$bin/scrub_bench --copy $work/realistic10" "$bin/scrub_bench $work/realistic10" >&2

m() { median_ms "$work/result.json" "$1"; }
failed=0
for set in 0:realistic:1.0 4:hostile:2.0; do
  IFS=: read -r i name goal <<<"$set"
  c=$(m "$i") g=$(m $((i + 1))) k=$(m $((i + 2))) s=$(m $((i + 3)))
  f=$(minus "$s" "$k")
  echo "$name 1 MiB: cat $c ms, gzip -1 $g ms, scrub_bench --copy $k ms, scrub_bench $s ms;" \
    "filter alone $f ms = $(ratio "$f" "$g") x gzip -1 (goal <= $goal); scrub_bench / cat = $(ratio "$s" "$c")"
  at_most "$f" "$g" "$goal" || failed=1
done
f1=$(minus "$(m 7)" "$(m 6)")
f4=$(minus "$(m 9)" "$(m 8)")
echo "hostile 4 MiB: filter alone $f4 ms; 4 MiB / 1 MiB = $(ratio "$f4" "$f1") (goal <= 5.0)"
f10=$(minus "$(m 11)" "$(m 10)")
echo "realistic 10 MiB: scrub_bench --copy $(m 10) ms, scrub_bench $(m 11) ms; filter alone $f10 ms (goal <= 300)"
filtered=$("$bin/scrub_bench" "$work/realistic" | grep -o '\[Filtered\]' | wc -l)
echo "secrets filtered in the realistic 1 MiB: $filtered; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
at_most "$f4" "$f1" 5 || failed=1
at_most "$f10" 300 || failed=1
exit "$failed"
