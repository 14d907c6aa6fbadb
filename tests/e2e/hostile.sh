#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Hostile requests against the program behind lighttpd, one row each: the
# request and what must happen.  Every row starts from an empty image
# directory and ends with the exact answer, the exact content of the image
# directory, nothing created outside it and no temporary file of its upload
# left.  Rows held by other tests are not repeated here:
#   E2E.StoredUpload         traversal "../../escape.jpg", nested names
#   E2E.Refusals             ".", "..", ".htaccess", ".user.ini", "dir/"
#   E2E.ForgedTemporaryPath  a query string, URL-encoded body, text part or
#                            cookie naming a temporary file
#   E2E.PlantedSymlink       a link to a file, a dangling link
#   E2E.CutOffUpload         a body without its closing delimiter
source "$(dirname "$0")/lib.sh"

reset_dirs
outside=$work/outside
mkdir -p "$outside"
start_server

# Empties the image directory, dot names included.
clear_images() {
  find "$images" -mindepth 1 -delete
}

# A printf format that prints the text as it is.
as_format() {
  local text=${1//\\/\\\\}
  printf '%s' "${text//%/%%}"
}

# plain_file <path> <size>: a marker (left in $marker) and random bytes
# without a CR, so that no delimiter can occur in them whatever the boundary.
plain_file() {
  marker="formwick-e2e-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
  markers+=("$marker")
  {
    printf '%s\n' "$marker"
    head -c "$2" /dev/urandom | tr -d '\r'
  } >"$1"
}

# upload_body <boundary> <rest of the Content-Disposition line, a printf
# format> <content file> [<name>]: a multipart body with the file as
# uploadfield and, when given, a name field after it.
upload_body() {
  local boundary=$1 disposition=$2 content=$3 name=${4-}
  printf -- '--%s\r\nContent-Disposition: form-data; name="uploadfield"; ' "$boundary"
  # shellcheck disable=SC2059
  printf "$disposition"
  printf '\r\nContent-Type: application/octet-stream\r\n\r\n'
  cat "$content"
  if [ -n "$name" ]; then
    printf -- '\r\n--%s\r\nContent-Disposition: form-data; name="name"\r\n\r\n%s' "$boundary" "$name"
  fi
  printf -- '\r\n--%s--\r\n' "$boundary"
}

# hostile_case <label> <expected answer> <image directory afterwards, names
# separated by "/"> <query> <curl arguments...>
hostile_case() {
  local label=$1 expected=$2 names=$3 query=$4 out=$work/$1.out
  shift 4
  request "$out" "$query" "$@"
  expect_answer "$label" "$out" "$expected"
  check "$label: image directory holds '$names' (got '$(image_names | paste -sd /)')" \
    [ "$(image_names | paste -sd /)" = "$names" ]
  check "$label: nothing created outside ($(entries_of "$outside" | paste -sd ' '))" \
    [ -z "$(entries_of "$outside")" ]
  if [ -n "$marker" ]; then expect_no_temporary "$label" "$marker"; fi
}

# multipart_case <label> <expected answer> <image directory afterwards>
#                <disposition format> [<name>]: the file of this row under
# boundary B with that Content-Disposition rest.
multipart_case() {
  local label=$1 expected=$2 names=$3 disposition=$4 name=${5-}
  make_file "$work/$label.upload" 2000
  upload_body B "$disposition" "$work/$label.upload" "$name" >"$work/$label.body"
  hostile_case "$label" "$expected" "$names" "" \
    -H "Content-Type: $multipart_type" --data-binary "@$work/$label.body"
}

# ---- File names --------------------------------------------------------------

clear_images
stored_answer "" "" "" "$outside/abs.jpg"
multipart_case absolute-name "$answer" abs.jpg "filename=\"$(as_format "$outside/abs.jpg")\""
check "absolute-name: stored whole" cmp -s "$work/absolute-name.upload" "$images/abs.jpg"

clear_images
multipart_case backslash-traversal "$refused_answer" "" 'filename="..\\..\\win.jpg"'

clear_images
stored_answer "" "" "" 'sub\..\..\win.jpg'
multipart_case backslash-name "$answer" 'sub\..\..\win.jpg' 'filename="sub\\..\\..\\win.jpg"'

clear_images
stored_answer "" "" "" 'sub%2F..%2F..%2Fpct.jpg'
multipart_case percent-encoded-traversal "$answer" 'sub%2F..%2F..%2Fpct.jpg' \
  'filename="sub%%2F..%%2F..%%2Fpct.jpg"'

clear_images
long_name=$(head -c 300 /dev/zero | tr '\0' n).jpg
multipart_case name-too-long "$refused_answer" "" "filename=\"$long_name\""

# A NUL ends the name: stored and answered under the text before it.
clear_images
stored_answer "" "" "" nul.php
multipart_case nul-in-name "$answer" nul.php 'filename=nul.php\0.jpg'
check "nul-in-name: stored whole" cmp -s "$work/nul-in-name.upload" "$images/nul.php"

# In a quoted name the NUL hides the closing quote: the part has no file
# name and is a text field, so the request has no upload.
clear_images
multipart_case nul-in-quoted-name "$no_upload_answer" "" 'filename="nul.php\0.jpg"'

# ---- Temporary files named by the client -------------------------------------

# An escaped NUL cuts the value to the form of a temporary file's path: it
# is still not this request's upload and is neither opened nor removed.
# lighttpd itself refuses an escaped NUL in the URL (400); in a URL-encoded
# body it reaches the program.
clear_images
forged=$(mktemp /tmp/uploaded-XXXXXX)
cleanup_files+=("$forged")
printf 'somebody else'"'"'s upload\n' >"$forged"
cp "$forged" "$work/forged.copy"
nul_pair="uploadfield=$forged%00.jpg&uploadfield=x.jpg"
marker=
hostile_case nul-escape-in-body "$cannot_open_answer" "" "" --data-binary "$nul_pair"
check "nul-escape-in-body: the named file untouched" cmp -s "$work/forged.copy" "$forged"
request "$work/nul-escape-in-query.out" "$nul_pair"
if [ "$(cut -c1-3 "$work/nul-escape-in-query.out.status")" = 400 ]; then
  pass
else
  expect_answer nul-escape-in-query "$work/nul-escape-in-query.out" "$cannot_open_answer"
fi
check "nul-escape-in-query: the named file untouched" cmp -s "$work/forged.copy" "$forged"
check "nul-escape-in-query: nothing stored" [ -z "$(image_names)" ]

# ---- Things planted in the image directory -----------------------------------

clear_images
ln -s "$outside" "$images/dirlink.jpg"
multipart_case link-to-directory "$refused_answer" dirlink.jpg 'filename="dirlink.jpg"'
check "link-to-directory: still the link" [ -L "$images/dirlink.jpg" ]

# A FIFO under the name, or a link to one, is not opened: opening it would
# wait for a writer that never comes, and the program would outlive its
# client.  The name is taken, as with a link to a file.  Such a row gets a
# few seconds to be answered; a program still waiting then is released by
# opening the FIFO, and the row fails.
no_server_children() {
  [ -z "$(server_children)" ]
}
# fifo_case <label> <the FIFO> <file name as sent>
fifo_case() {
  local label=$1 fifo=$2 sent=$3 out=$work/$1.out fd
  make_file "$work/$label.upload" 2000
  upload_body B "filename=\"$sent\"" "$work/$label.upload" >"$work/$label.body"
  request_max_time=5
  request "$out" "" -H "Content-Type: $multipart_type" --data-binary "@$work/$label.body"
  request_max_time=120
  if wait_for 20 no_server_children; then
    pass
  else
    fail "$label: the program waits on the FIFO after its client gave up"
    exec {fd}<>"$fifo"
    exec {fd}>&-
    wait_for 200 no_server_children || fail "$label: the program could not be released"
  fi
  # Either answer of a name that is taken.
  if has_text "$out" "$cannot_create_answer"; then
    expect_answer "$label" "$out" "$cannot_create_answer"
  else
    expect_answer "$label" "$out" "$refused_answer"
  fi
  check "$label: the image directory unchanged" [ "$(image_names)" = "$sent" ]
  expect_no_temporary "$label" "$marker"
}
clear_images
mkfifo "$work/pipe"
ln -s "$work/pipe" "$images/fifolink.jpg"
fifo_case link-to-fifo "$work/pipe" fifolink.jpg
check "link-to-fifo: still the link" [ -L "$images/fifolink.jpg" ]

clear_images
mkfifo "$images/fifo.jpg"
fifo_case fifo "$images/fifo.jpg" fifo.jpg
check "fifo: still the FIFO" [ -p "$images/fifo.jpg" ]

# ---- Announced lengths ---------------------------------------------------------

# Behind lighttpd a body shorter than announced never reaches the program:
# the server waits for the rest.  A client that sends a few bytes and leaves
# stores nothing and leaves nothing running; the server serves the next one.
length_behind_server_case() {
  local label=$1 length=$2 fd
  clear_images
  exec {fd}<>"/dev/tcp/127.0.0.1/${url##*:}"
  printf 'POST /cgi-bin/upload.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n%s\r\n\r\n%s' \
    "Content-Type: application/x-www-form-urlencoded" "Content-Length: $length" \
    "uploadfield=x.jpg" >&"$fd" || fail "$label: could not send the request"
  exec {fd}>&-
  check "$label: no program left running" wait_for 200 no_server_children
  check "$label: nothing stored" [ -z "$(image_names)" ]
  make_file "$work/$label.upload" 1000
  upload_args "$work/$label.upload" "$label.jpg"
  stored_answer "" "" "" "$label.jpg"
  hostile_case "$label: next request" "$answer" "$label.jpg" "" "${args[@]}"
}
length_behind_server_case length-2147483647-behind-server 2147483647
length_behind_server_case length-99999999999-behind-server 99999999999

# The program itself, run directly as the server would run it with these
# lengths: a URL-encoded body announced over the program's limit is refused
# before any of it is read; a multipart body is read to its closing
# delimiter whatever the length says.
# With them, the escaped NUL of the query string, which lighttpd refuses.
direct_length_case() {
  local label=$1 type=$2 length=$3 body=$4 expected=$5 names=$6 out=$work/$1.out
  cgi_run "$out" "CONTENT_TYPE=$type" "CONTENT_LENGTH=$length" -- "$E2E_CGI" <"$body"
  check "$label: exit status 0 (got $cgi_status)" [ "$cgi_status" -eq 0 ]
  check "$label: nothing on standard error" [ ! -s "$out.stderr" ]
  check "$label: answer" has_text "$out" "Content-type: text/plain$crlf$crlf$expected"
  check "$label: image directory holds '$names'" [ "$(image_names | paste -sd /)" = "$names" ]
}
clear_images
printf 'uploadfield=x.jpg' >"$work/short.body"
urlencoded=application/x-www-form-urlencoded
form_too_large="Request refused (URL-encoded body too large), nothing was stored$crlf"
direct_length_case length-2147483647-direct "$urlencoded" 2147483647 "$work/short.body" \
  "$form_too_large" ""
direct_length_case length-99999999999-direct "$urlencoded" 99999999999 "$work/short.body" \
  "$form_too_large" ""
cgi_run "$work/nul-escape-direct.out" "QUERY_STRING=$nul_pair" -- "$E2E_CGI" </dev/null
check "nul-escape-direct: exit status 0 (got $cgi_status)" [ "$cgi_status" -eq 0 ]
check "nul-escape-direct: answer" has_text "$work/nul-escape-direct.out" \
  "Content-type: text/plain$crlf$crlf$cannot_open_answer"
check "nul-escape-direct: the named file untouched" cmp -s "$work/forged.copy" "$forged"
make_file "$work/long-length.upload" 2000
upload_body B 'filename="long-length.jpg"' "$work/long-length.upload" >"$work/long-length.body"
stored_answer "" "" "" long-length.jpg
direct_length_case multipart-length-99999999999-direct "$multipart_type" 99999999999 \
  "$work/long-length.body" "$answer" long-length.jpg
check "multipart-length-99999999999-direct: stored whole" \
  cmp -s "$work/long-length.upload" "$images/long-length.jpg"
expect_no_temporary multipart-length-99999999999-direct "$marker"

# ---- Boundaries ----------------------------------------------------------------

# boundary_case <label> <boundary>: an upload and a name field under that
# boundary are stored and answered whole.
boundary_case() {
  local label=$1 boundary=$2
  clear_images
  plain_file "$work/$label.upload" 5000
  upload_body "$boundary" "filename=\"$label.jpg\"" "$work/$label.upload" Ada >"$work/$label.body"
  stored_answer Ada "" "" "$label.jpg"
  hostile_case "$label" "$answer" "$label.jpg" "" \
    -H "Content-Type: multipart/form-data; boundary=$boundary" --data-binary "@$work/$label.body"
  check "$label: stored whole" cmp -s "$work/$label.upload" "$images/$label.jpg"
}
boundary70="0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'()+_,-."
check "the 70-character boundary has 70 characters" [ ${#boundary70} -eq 70 ]
boundary_case boundary-70 "$boundary70"
boundary_case boundary-empty ""

# ---- Many parts -----------------------------------------------------------------

# many_parts_body <text fields>: the upload, that many text fields, then the
# three fields of the form.
many_parts_body() {
  multipart_file_part uploadfield many.jpg
  cat "$work/many.upload"
  awk -v n="$1" 'BEGIN { for (i = 1; i <= n; i++)
    printf "\r\n--B\r\nContent-Disposition: form-data; name=\"f%d\"\r\n\r\nvalue %d", i, i }'
  printf -- '\r\n--B\r\nContent-Disposition: form-data; name="name"\r\n\r\nAda'
  printf -- '\r\n--B\r\nContent-Disposition: form-data; name="email"\r\n\r\nada@example.org'
  printf -- '\r\n--B\r\nContent-Disposition: form-data; name="description"\r\n\r\nmany'
  printf -- '\r\n--B--\r\n'
}

# many_parts_case <label> <parts> <expected answer> <image directory afterwards>
many_parts_case() {
  local label=$1 parts=$2
  clear_images
  make_file "$work/many.upload" 2000
  many_parts_body $((parts - 4)) >"$work/$label.body"
  check "$label: $parts parts in the body" \
    [ "$(grep -c -a $'^--B\r$' "$work/$label.body")" -eq "$parts" ]
  hostile_case "$label" "$3" "$4" "" \
    -H "Content-Type: $multipart_type" --data-binary "@$work/$label.body"
}

# The program takes 16 parts: the form's four and twelve more are stored;
# one more, or 10,000, is refused whole, the upload spooled before the
# limit included.
stored_answer Ada ada@example.org many many.jpg
many_parts_case parts-16 16 "$answer" many.jpg
check "parts-16: stored whole" cmp -s "$work/many.upload" "$images/many.jpg"
too_many_parts="Request refused (too many parts), nothing was stored$crlf"
many_parts_case parts-17 17 "$too_many_parts" ""
many_parts_case parts-10000 10000 "$too_many_parts" ""

# Three files under uploadfield: the program takes one file, so the request
# is refused and none of them stays, stored or in /tmp.
clear_images
extra_markers=()
{
  for part in first second third; do
    make_file "$work/$part.upload" 2000
    extra_markers+=("$marker")
    printf -- '--B\r\nContent-Disposition: form-data; name="uploadfield"; filename="%s.jpg"\r\n\r\n' "$part"
    cat "$work/$part.upload"
    printf '\r\n'
  done
  printf -- '--B--\r\n'
} >"$work/three.body"
marker=
hostile_case three-files-one-field "Request refused (too many files), nothing was stored$crlf" "" "" \
  -H "Content-Type: $multipart_type" --data-binary "@$work/three.body"
for marker in "${extra_markers[@]}"; do
  expect_no_temporary "three-files-one-field" "$marker"
done
exit 0
