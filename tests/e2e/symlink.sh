#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A symbolic link planted in the image directory under the requested name is
# never written through.
source "$(dirname "$0")/lib.sh"

reset_dirs
start_server

printf 'keep me\n' >"$work/outside"
cp "$work/outside" "$work/outside.copy"
ln -s "$work/outside" "$images/linked.jpg"
ln -s "$work/outside-missing" "$images/dangling.jpg"

# symlink_case <label> <file name as sent> <expected answer>
symlink_case() {
  local label=$1 out=$work/$1.out
  make_file "$work/$label.upload" 1000
  upload_args "$work/$label.upload" "$2"
  request "$out" "" "${args[@]}"
  expect_answer "$label" "$out" "$3"
  check "$label: link left as it was" [ -L "$images/$2" ]
  expect_no_temporary "$label" "$marker"
}

symlink_case to-a-file linked.jpg "$refused_answer"
symlink_case dangling dangling.jpg "$cannot_create_answer"
check "to-a-file: target unchanged" cmp -s "$work/outside.copy" "$work/outside"
check "dangling: target not created" [ ! -e "$work/outside-missing" ]
exit 0
