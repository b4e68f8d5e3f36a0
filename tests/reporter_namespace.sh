#!/bin/sh
# Runs a command where the reporter's fixed folders are folders of $ROOT, so that a test or a
# benchmark never touches the host's own files. Run it inside a private mount namespace:
#
#   ROOT=DIR unshare -m tests/reporter_namespace.sh COMMAND [ARG...]
#
# /etc, /var and /opt get writable layers in a tmpfs, then DIR/sysconfig, DIR/var and
# DIR/share are bound over /etc/sysconfig/kovrinx, /var/kovrinx and the DSN override folder.
set -eu
mkdir -p "$ROOT/scratch" "$ROOT/sysconfig" "$ROOT/var" "$ROOT/share"
mount --make-rprivate /
mount -t tmpfs tmpfs "$ROOT/scratch"
for d in etc var opt; do
  mkdir "$ROOT/scratch/$d-up" "$ROOT/scratch/$d-work"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$ROOT/scratch/$d-up,workdir=$ROOT/scratch/$d-work" "/$d"
done
mkdir -p /etc/sysconfig/kovrinx /var/kovrinx /opt/alt/python38/share/kovrinx
mount --bind "$ROOT/sysconfig" /etc/sysconfig/kovrinx
mount --bind "$ROOT/var" /var/kovrinx
mount --bind "$ROOT/share" /opt/alt/python38/share/kovrinx
exec "$@"
