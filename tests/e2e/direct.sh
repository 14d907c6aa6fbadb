#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program run directly under the CGI contract, without a web server, to
# see what a server hides: it ends with exit status 0 on every path (in a
# sanitized build a leak would change that), with the exact answer.
source "$(dirname "$0")/lib.sh"

reset_dirs
printf 'keep me\n' >"$work/outside"
ln -s "$work/outside-missing" "$images/dangling.jpg"
make_file "$work/photo.upload" 3000
photo_marker=$marker
forged=$(mktemp /tmp/uploaded-XXXXXX)
cleanup_files+=("$forged")

# A multipart body with the photo as uploadfield under the given file name.
multipart() {
  printf -- '--B\r\nContent-Disposition: form-data; name="name"\r\n\r\nAda\r\n'
  printf -- '--B\r\nContent-Disposition: form-data; name="uploadfield"; filename="%s"\r\n\r\n' "$1"
  cat "$work/photo.upload"
  printf -- '\r\n--B--\r\n'
}

# direct_case <label> <query> <body file or ""> <expected answer>
direct_case() {
  local label=$1 query=$2 body=$3 expected=$4 out=$work/$1.out status=0
  local env=(PATH=/usr/bin:/bin "ASAN_OPTIONS=${ASAN_OPTIONS:-}" "UBSAN_OPTIONS=${UBSAN_OPTIONS:-}")
  [ -n "$query" ] && env+=("QUERY_STRING=$query")
  if [ -n "$body" ]; then
    env+=("CONTENT_TYPE=multipart/form-data; boundary=B" "CONTENT_LENGTH=$(stat -c %s "$body")")
  fi
  env -i "${env[@]}" "$E2E_CGI" <"${body:-/dev/null}" >"$out" 2>"$out.stderr" || status=$?
  check "$label: exit status 0 (got $status)" [ "$status" -eq 0 ]
  check "$label: answer" has_text "$out" "Content-type: text/plain$crlf$crlf$expected"
  check "$label: nothing on standard error" [ ! -s "$out.stderr" ]
}

multipart photo.jpg >"$work/photo.body"
multipart .htaccess >"$work/htaccess.body"
multipart dangling.jpg >"$work/dangling.body"
stored_answer Ada "" "" photo.jpg

direct_case no-form-data "" "" "$no_upload_answer"
direct_case forged-path "uploadfield=$forged&uploadfield=x.jpg" "" "$cannot_open_answer"
direct_case stored "" "$work/photo.body" "$answer"
direct_case same-name "" "$work/photo.body" "$refused_answer"
direct_case htaccess "" "$work/htaccess.body" "$refused_answer"
direct_case dangling-link "" "$work/dangling.body" "$cannot_create_answer"
check "stored bytes" cmp -s "$work/photo.upload" "$images/photo.jpg"
expect_no_temporary "every path" "$photo_marker"
exit 0
