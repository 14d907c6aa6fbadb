#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Uploads that are stored: every byte arrives, the file gets mode 0600 even
# under a umask that would make it 0400, only the final component of the
# browser's file name is used, the summary is exact and the temporary file is
# gone.
source "$(dirname "$0")/lib.sh"

reset_dirs
start_server 0277

# stored_case <label> <file name as sent> <name stored> <size|empty> [<name> <email> <description>]
# Without the three fields the form carries none of them.
stored_case() {
  local label=$1 sent=$2 stored=$3 size=$4
  local file=$work/$label.upload out=$work/$label.out
  marker=
  if [ "$size" = empty ]; then : >"$file"; else make_file "$file" "$size"; fi
  upload_args "$file" "$sent"
  if [ $# -ge 7 ]; then
    args+=(--form-string "name=$5" --form-string "email=$6" --form-string "description=$7")
  fi
  request "$out" "" "${args[@]}"
  stored_answer "${5-}" "${6-}" "${7-}" "$sent"
  expect_answer "$label" "$out" "$answer"
  check "$label: stored bytes" cmp -s "$file" "$images/$stored"
  check "$label: mode 0600" [ "$(mode_of "$images/$stored")" = 600 ]
  if [ -n "$marker" ]; then expect_no_temporary "$label" "$marker"; fi
}

stored_case plain photo.jpg photo.jpg 300000 "Ada Lovelace" ada@example.org "A cat on a mat"
stored_case nested dir/sub/nested.png nested.png 5000 Bob bob@example.org "in a folder"
stored_case traversal ../../escape.jpg escape.jpg 100 Eve eve@example.org "climbing out"
stored_case empty-file empty.gif empty.gif empty Carol carol@example.org "nothing inside"
stored_case no-fields bare.jpg bare.jpg 100
stored_case raw-values raw.jpg raw.jpg 100 '100% %s %n' 'no-at-sign' $'Caf\xc3\xa9 <b>&amp;</b>'

check "traversal: nothing outside the image directory" [ ! -e "$images/../../escape.jpg" ]
check "only the expected files" [ "$(image_names | tr '\n' ' ')" = "bare.jpg empty.gif escape.jpg nested.png photo.jpg raw.jpg " ]
exit 0
