#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The part of a systemd service's sandbox that the upload worker meets, for
# machines without systemd: started as root in a mount namespace of its own
# (unshare -m, with -n for PrivateNetwork=), it mounts what the unit's
# settings would and then runs the program as the unit's user.
#
#   sandbox.sh --user U --group G [--umask M] [--no-new-privs]
#              [--private-tmp] [--protect-system-strict]
#              [--rw PATH]... [--keep PATH]... -- PROGRAM [ARGUMENTS...]
#
# --rw is ReadWritePaths=.  --keep is a path under /tmp that the test needs
# inside a private /tmp as well (its copy of the program, the directory of
# sanitizer reports); read-only under --protect-system-strict unless it is
# also given with --rw.
set -euo pipefail

user=
group=
mask=
no_new_privs=
private_tmp=
strict=
rw=()
keep=()
while [ $# -gt 0 ]; do
  case $1 in
    --user) user=$2 && shift ;;
    --group) group=$2 && shift ;;
    --umask) mask=$2 && shift ;;
    --no-new-privs) no_new_privs=1 ;;
    --private-tmp) private_tmp=1 ;;
    --protect-system-strict) strict=1 ;;
    --rw) rw+=("$2") && shift ;;
    --keep) keep+=("$2") && shift ;;
    --) shift && break ;;
    *) echo "sandbox.sh: unknown argument $1" >&2 && exit 2 ;;
  esac
  shift
done
[ -n "$user" ] && [ -n "$group" ] && [ $# -gt 0 ] || { echo "sandbox.sh: usage" >&2; exit 2; }

# PrivateTmp=: an empty /tmp of the service's own.  What the test keeps
# under /tmp is mounted back from the host's /tmp, reached through a
# descriptor opened before the new one hides it.
if [ -n "$private_tmp" ]; then
  exec {host_tmp}</tmp
  mount -t tmpfs -o mode=1777,size=64m formwick-private-tmp /tmp
  for path in "${keep[@]+"${keep[@]}"}" "${rw[@]+"${rw[@]}"}"; do
    case $path in
      /tmp/*)
        mkdir -p "$path"
        # -c: the path through the descriptor, not the name it resolves to.
        mount -c --bind "/proc/self/fd/$host_tmp/${path#/tmp/}" "$path"
        ;;
    esac
  done
  exec {host_tmp}<&-
fi

# ReadWritePaths=: each path a mount of its own, so that it stays writable
# when everything else is made read-only.
for path in "${rw[@]+"${rw[@]}"}"; do
  mountpoint -q "$path" || mount --bind "$path" "$path"
done

# ProtectSystem=strict: every file system read-only but the API ones, the
# private /tmp and ReadWritePaths=.
if [ -n "$strict" ]; then
  # Read whole first: the loop changes the table.
  mapfile -t mounts </proc/self/mountinfo
  for line in "${mounts[@]}"; do
    read -r _ _ _ _ point options _ <<<"$line"
    point=$(printf '%b' "$point")
    case $point in /proc | /proc/* | /sys | /sys/* | /dev | /dev/*) continue ;; esac
    [ -z "$private_tmp" ] || [ "$point" != /tmp ] || continue
    case ,$options, in *,ro,*) continue ;; esac
    for path in "${rw[@]+"${rw[@]}"}"; do [ "$point" != "$path" ] || continue 2; done
    mount -o remount,bind,ro "$point"
  done
  for path in "${rw[@]+"${rw[@]}"}"; do mount -o remount,bind,rw "$path"; done
fi

[ -z "$mask" ] || umask "$mask"
exec setpriv --reuid="$user" --regid="$group" --init-groups ${no_new_privs:+--no-new-privs} -- "$@"
