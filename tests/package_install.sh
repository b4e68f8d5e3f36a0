#!/bin/bash
# Installs a package for real and uses every program from the installed paths only. Run it
# where tests/reporter_namespace.sh has made the reporter's fixed folders those of $ROOT:
#
#   ROOT=DIR unshare -m tests/reporter_namespace.sh tests/package_install.sh deb FILE.deb DSN
#   ROOT=DIR unshare -m tests/reporter_namespace.sh tests/package_install.sh rpm FILE.rpm DSN
#
# A .deb goes in with dpkg, under a throw-away layer over /usr (reporter_namespace.sh has
# layered /etc and /var); a .rpm goes into an empty root of its own, as the host is no RPM
# system and has none of the package's dependencies in an RPM database (nor a shell for its
# scripts, which the .deb's test runs). faultrelay sends one event, with the message
# "installed", to DSN; the caller checks that it arrived. The package's removal leaves the
# queue files.
set -euo pipefail
kind=$1 package=$2 dsn=$3
scratch=$ROOT/scratch

fail() {
  echo "package test: $*" >&2
  exit 1
}

case $kind in
  deb)
    mkdir "$scratch/usr-up" "$scratch/usr-work"
    mount -t overlay overlay -o "lowerdir=/usr,upperdir=$scratch/usr-up,workdir=$scratch/usr-work" /usr
    # man-db's trigger would index every manual page of the host, in a layer thrown away.
    rm -f /var/lib/man-db/auto-update
    dpkg -i "$package" >"$scratch/install.log" 2>&1 || fail "dpkg -i: $(cat "$scratch/install.log")"
    root=
    ;;
  rpm)
    root=$scratch/rpm-root
    mkdir "$root"
    rpm -i --root "$root" --nodeps --noscripts "$package" >"$scratch/install.log" 2>&1 ||
      fail "rpm -i: $(cat "$scratch/install.log")"
    ;;
  *) fail "unknown kind of package: $kind" ;;
esac
bin=$root/usr/bin
share=$root/usr/share

# The helper is in its own folder, not beside faultrelay: the installed lookup is the one used.
[ -x "$root/usr/libexec/kovrin-common/faultrelay-deliver" ] || fail "faultrelay-deliver is not installed"
[ ! -e "$bin/faultrelay-deliver" ] || fail "faultrelay-deliver is beside faultrelay"

# The suite's folders, made by the postinst: with systemd-tmpfiles, then, its mistakes undone,
# by the postinst's own reading of the tmpfiles.d entry, as on a system without systemd.
check_folders() {
  local path expected got
  while read -r path expected; do
    got=$(stat -c '%a %U:%G' "$path") || fail "$1: no folder $path"
    [ "$got" = "$expected" ] || fail "$1: $path is $got, not $expected"
  done <<TABLE
/var/kovrinx 755 root:root
/var/kovrinx/gw.dir 2770 root:kovrinx
/var/kovrinx/faultrelay.spool 700 root:root
TABLE
}
if [ "$kind" = deb ]; then
  check_folders "with systemd-tmpfiles"
  rm /usr/bin/systemd-tmpfiles  # from the layer over /usr
  chmod 0700 /var/kovrinx && rmdir /var/kovrinx/gw.dir
  /var/lib/dpkg/info/kovrin-common.postinst configure || fail "the postinst failed without systemd-tmpfiles"
  check_folders "without systemd-tmpfiles"

  # A producer in the group writes the gateway directory; another user may not.
  useradd --system --no-create-home --groups kovrinx producer
  useradd --system --no-create-home stranger
  as() { setpriv --reuid "$1" --regid "$1" --init-groups -- "${@:2}"; }
  printf 'from a producer' | base64 | as producer "$bin/dropslot" send -method scan -producer member ||
    fail "a member of kovrinx cannot send"
  ! printf 'from a stranger' | base64 | as stranger "$bin/dropslot" send -method scan -producer stranger 2>/dev/null ||
    fail "a user outside kovrinx could send"
fi

# dropslot and spoolpeek: one message through the default gateway directory, which is $ROOT/var,
# whatever directory the caller's environment names.
unset KRX_MESSAGE_GATEWAY_DIR
printf 'hello from the package' | base64 | "$bin/dropslot" send -method scan -producer pkgtest ||
  fail "dropslot send failed"
queue=$(ls /var/kovrinx/gw.dir/pkgtest.kovrinx_gw.scan.*.log)
listing=$("$bin/spoolpeek" -file "$queue")
grep -qx 'hello from the package' <<<"$listing" || fail "spoolpeek does not show the message: $listing"
grep -qx 'Total messages: 1' <<<"$listing" || fail "spoolpeek does not count one message: $listing"

# faultrelay: one event through the installed helper.
printf '%s\n' "$dsn" >/opt/alt/python38/share/kovrinx/sentry
printf '{}' >/var/kovrinx/.sentry_tags
"$bin/faultrelay" --message installed --tag kind="$kind" || fail "faultrelay exited with $?"

backend=$("$bin/calmexec" show) || fail "calmexec show exited with $?"
[[ $backend =~ ^(vesk|cgroups|nice)$ ]] || fail "calmexec show printed: $backend"

# Every manual page renders without a warning and names the package's version.
if [ "$kind" = deb ]; then
  version=$(dpkg-deb -f "$package" Version)
else
  version=$(rpm -qp --qf '%{VERSION}-%{RELEASE}' "$package")
fi
for program in dropslot spoolpeek faultrelay calmexec; do
  page=$share/man/man1/$program.1.gz
  text=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>"$scratch/man.err") || fail "man -l $page failed"
  [ ! -s "$scratch/man.err" ] || fail "man -l $page: $(cat "$scratch/man.err")"
  grep -q "^NAME" <<<"$text" || fail "man -l $page shows no NAME"
  grep -q "kovrin-common ${version%-*} " <<<"$text" || fail "man -l $page does not name version ${version%-*}"
done
for program in dropslot spoolpeek calmexec faultrelay; do
  answer=$("$bin/$program" --version) || fail "$program --version exited with $?"
  [ "$answer" = "$program (kovrin-common) ${version%-*}" ] || fail "$program --version printed: $answer"
done
if [ "$kind" = deb ]; then
  [ "$(man -w dropslot)" = /usr/share/man/man1/dropslot.1.gz ] || fail "man does not find dropslot(1)"
fi

# The completions load the way bash-completion loads them, by the command's name, from the
# installed folder; the table is: command line (completing its last word), expected words.
XDG_DATA_DIRS=$share bash --norc -c '
  source /usr/share/bash-completion/bash_completion
  compopt() { :; }  # only a completion started by readline may set options
  status=0
  while IFS="|" read -r line expected; do
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
    __load_completion "${COMP_WORDS[0]}" || { echo "no completion loads for ${COMP_WORDS[0]}"; exit 1; }
    function=$(complete -p "${COMP_WORDS[0]}" | sed -n "s/.*-F \([^ ]*\).*/\1/p")
    COMPREPLY=()
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    got=$(printf "%s\n" "${COMPREPLY[@]}" | sort -u | xargs)
    [ "$got" = "$expected" ] || { echo "completing \"$line\": got \"$got\", expected \"$expected\""; status=1; }
  done <<"TABLE"
dropslot s|send send-many
calmexec |run show
faultrelay -p |agent scripts
calmexec run --intensity-io 3 --intensity-cpu 3 --key k -- base6|base64
faultrelay -p scripts base6|base64
faultrelay --timeout 5s --kill-after 1s base6|base64
faultrelay --ki|--kill-after
TABLE
  exit $status
' || fail "bash completion"

# A removal, and a purge, leave the queue files where they are.
if [ "$kind" = deb ]; then
  dpkg --purge kovrin-common >"$scratch/remove.log" 2>&1 || fail "dpkg --purge: $(cat "$scratch/remove.log")"
  [ ! -e /usr/bin/dropslot ] || fail "dpkg --purge left /usr/bin/dropslot"
else
  touch "$root/var/kovrinx/gw.dir/kept.log"
  rpm -e --root "$root" --noscripts kovrin-common >"$scratch/remove.log" 2>&1 ||
    fail "rpm -e: $(cat "$scratch/remove.log")"
  [ -e "$root/var/kovrinx/gw.dir/kept.log" ] || fail "rpm -e removed a queue file"
fi
[ -f "$queue" ] || fail "the removal took $queue"

echo "package test: $kind passed"
