#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A body that ends before the closing delimiter of its file part stores
# nothing and leaves no temporary file: the request reads as one without an
# upload.
source "$(dirname "$0")/lib.sh"

reset_dirs
start_server

# cutoff_case <label> <what the body ends with, after the file's bytes>
cutoff_case() {
  local label=$1 tail=$2 body=$work/$1.body out=$work/$1.out
  make_file "$work/$label.upload" 5000
  {
    printf -- '--B\r\nContent-Disposition: form-data; name="name"\r\n\r\nAda\r\n'
    printf -- '--B\r\nContent-Disposition: form-data; name="uploadfield"; filename="cut.jpg"\r\n'
    printf 'Content-Type: application/octet-stream\r\n\r\n'
    cat "$work/$label.upload"
    printf '%s' "$tail"
  } >"$body"
  request "$out" "" -H "Content-Type: multipart/form-data; boundary=B" --data-binary "@$body"
  expect_answer "$label" "$out" "$no_upload_answer"
  expect_no_temporary "$label" "$marker"
}

cutoff_case inside-the-bytes ""
cutoff_case inside-the-delimiter $'\r\n--'
check "nothing stored" [ -z "$(image_names)" ]
exit 0
