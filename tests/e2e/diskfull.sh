#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A destination that cannot be written whole (a full disk) is removed and not
# answered as stored.  The image directory is a tiny tmpfs in a mount
# namespace of this test's own, so this needs root; elsewhere it is skipped.
if [ -z "${E2E_PRIVATE_MOUNTS:-}" ]; then
  mkdir -p "${E2E_WORK:?}"
  if [ "$(id -u)" -ne 0 ] ||
    ! unshare -m --propagation private sh -c 'mount -t tmpfs -o size=64k probe "$1"' sh \
      "$E2E_WORK" 2>/dev/null; then
    echo "skipped: needs root, mount namespaces and tmpfs"
    exit 77
  fi
  E2E_PRIVATE_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"

reset_dirs
mount -t tmpfs -o size=64k,mode=0755 formwick-e2e "$images"
start_server

# disk_case <label> <size> <expected answer: stored or write-failed>
disk_case() {
  local label=$1 size=$2 out=$work/$1.out
  make_file "$work/$label.upload" "$size"
  upload_args "$work/$label.upload" "$label.jpg"
  request "$out" "" "${args[@]}"
  if [ "$3" = stored ]; then
    stored_answer "" "" "" "$label.jpg"
    expect_answer "$label" "$out" "$answer"
    check "$label: stored bytes" cmp -s "$work/$label.upload" "$images/$label.jpg"
  else
    expect_answer "$label" "$out" "$write_failed_answer"
    check "$label: no partial file" [ ! -e "$images/$label.jpg" ]
  fi
  expect_no_temporary "$label" "$marker"
}

disk_case fits 1000 stored
disk_case too-large 400000 write-failed
check "only what fitted" [ "$(image_names)" = fits.jpg ]
exit 0
