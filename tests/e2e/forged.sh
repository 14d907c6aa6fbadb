#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An uploadfield value that this request's multipart reader did not make is
# never opened, copied or deleted, even when it names a real file of the
# temporary files' form: it could be another request's upload.
source "$(dirname "$0")/lib.sh"

reset_dirs
start_server

forged=$(mktemp /tmp/uploaded-XXXXXX)
gone=$(mktemp /tmp/uploaded-XXXXXX)
rm -f "$gone"
cleanup_files+=("$forged")
printf 'somebody else'"'"'s upload\n' >"$forged"
cp "$forged" "$work/forged.copy"

make_file "$work/real.upload" 1000
real_marker=$marker

# forged_case <label> <query> <curl arguments...>
forged_case() {
  local label=$1 out=$work/$1.out
  shift
  request "$out" "$@"
  expect_answer "$label" "$out" "$cannot_open_answer"
  check "$label: named file untouched" cmp -s "$work/forged.copy" "$forged"
  check "$label: nothing stored" [ -z "$(image_names)" ]
}

pair="uploadfield=$forged&uploadfield=x.jpg"
forged_case query-string "$pair"
forged_case url-encoded-body "" --data-binary "$pair"
forged_case text-parts "" --form-string "uploadfield=$forged" --form-string "uploadfield=x.jpg"
forged_case not-a-template-path "uploadfield=x&uploadfield=y"
forged_case missing-file "uploadfield=$gone&uploadfield=x.jpg"

# A cookie's value comes before the body's, so it is the first value even
# beside a real upload: the upload, the first value that the reader spooled,
# is the one stored, and the named file is still left alone.
label=cookie-beside-upload
request "$work/$label.out" "" -b "uploadfield=$forged" \
  -F "uploadfield=@$work/real.upload;filename=x.jpg"
stored_answer "" "" "" x.jpg
expect_answer "$label" "$work/$label.out" "$answer"
check "$label: named file untouched" cmp -s "$work/forged.copy" "$forged"
check "$label: the upload stored" cmp -s "$work/real.upload" "$images/x.jpg"
check "$label: only the upload stored" [ "$(image_names)" = x.jpg ]
expect_no_temporary "$label" "$real_marker"
exit 0
