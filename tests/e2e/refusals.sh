#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Requests that store nothing: those without an upload get the picture, and
# unusable or taken names are refused; either way every temporary file of
# the request is deleted and the image directory is unchanged.
source "$(dirname "$0")/lib.sh"

reset_dirs
start_server

# A request without an upload: <label> <query> <curl arguments...>.
no_upload_case() {
  local label=$1 out=$work/$1.out
  shift
  request "$out" "$@"
  expect_answer "$label" "$out" "$no_upload_answer"
}

make_file "$work/other.upload" 100
other_marker=$marker
no_upload_case no-form-data ""
no_upload_case text-fields-only "" --form-string "name=Ada" --form-string "email=ada@example.org"
no_upload_case file-under-another-name "" -F "picture=@$work/other.upload;filename=a.jpg"
no_upload_case no-file-chosen "" -F "uploadfield=@$work/other.upload;filename=\"\"" \
  --form-string "name=Ada"
no_upload_case one-value-only "uploadfield=x.jpg"
# A file the handler does not take is deleted all the same.
expect_no_temporary file-under-another-name "$other_marker"

# A name that cannot be stored: <label> <file name as sent>.
refused_case() {
  local label=$1 sent=$2 out=$work/$1.out
  make_file "$work/$label.upload" 100
  upload_args "$work/$label.upload" "$sent"
  request "$out" "" "${args[@]}" --form-string "name=Ada"
  expect_answer "$label" "$out" "$refused_answer"
  expect_no_temporary "$label" "$marker"
}

refused_case dot .
refused_case dot-dot ..
refused_case ends-in-slash dir/
refused_case only-slash /
refused_case final-dot-dot photos/..
refused_case htaccess .htaccess
refused_case user-ini sub/.user.ini
refused_case hidden .hidden.jpg
check "refused names: image directory still empty" [ -z "$(image_names)" ]

# The same name twice: the first file stays as it was.
make_file "$work/first.upload" 2000
upload_args "$work/first.upload" dup.jpg
request "$work/first.out" "" "${args[@]}" --form-string "name=First"
stored_answer First "" "" dup.jpg
expect_answer "first of a name" "$work/first.out" "$answer"
refused_case same-name dup.jpg
refused_case same-final-component elsewhere/dup.jpg
check "same name: first file unchanged" cmp -s "$work/first.upload" "$images/dup.jpg"
check "same name: first file mode 0600" [ "$(mode_of "$images/dup.jpg")" = 600 ]
check "same name: one file" [ "$(image_names)" = dup.jpg ]
exit 0
