#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Hostile requests against the upload program behind lighttpd and Apache,
# each configured from docs/deploy/, and against the program run directly
# under the CGI contract, which shows its exit status and standard error.
# Each row of the table is one request and what must follow it: the exact
# answer, the files stored, the line on standard error, exit status 0, and
# nothing at all left in /tmp, not even an empty file.  A few rows need a
# server (bodies it cuts off) or a direct run (signals, memory limits).
#
# The test runs in a mount namespace of its own with a fresh tmpfs as /tmp,
# so that whatever the program leaves there shows, and so that /tmp can be
# made full; the stage and the image directory lie in it too.  This needs
# root; elsewhere the test is skipped.
if [ -z "${DEPLOY_PRIVATE_TMP:-}" ]; then
  if [ "$(id -u)" -ne 0 ] ||
    ! unshare -m --propagation private sh -c 'mount -t tmpfs -o size=64k probe /tmp' 2>/dev/null; then
    echo "SKIP: needs root, mount namespaces and tmpfs" >&2
    exit 77
  fi
  DEPLOY_PRIVATE_TMP=1 exec unshare -m --propagation private bash "$0" "$@"
fi

# The build or source tree may itself lie under /tmp: what this test reads
# from there it reads through a descriptor of the original /tmp, opened
# before the fresh one hides it.
exec {outer_tmp}</tmp
outside() {
  case $1 in
    /tmp/*) printf '/proc/%s/fd/%s/%s' $$ "$outer_tmp" "${1#/tmp/}" ;;
    *) printf '%s' "$1" ;;
  esac
}
here=$(outside "$(cd "$(dirname "$0")" && pwd)")
DEPLOY_CGI=$(outside "${DEPLOY_CGI:?}")
DEPLOY_DOCS=$(outside "${DEPLOY_DOCS:?}")
DEPLOY_FORM=$(outside "${DEPLOY_FORM:?}")
tmp_size=512m
mount -t tmpfs -o "size=$tmp_size,mode=1777" formwick-hostile-tmp /tmp
# lighttpd holds request bodies here, apart from /tmp, so that a full /tmp
# is met by the program and not by the server.
mount -t tmpfs -o size=64m,mode=1777 formwick-hostile-bodies /dev/shm

source "$here/lib.sh"
source "$here/servers.sh"
need_lighttpd
need_apache
setup_stage
lighttpd_upload_dir=/dev/shm
prepare_lighttpd
prepare_apache
install -m 0644 "$DEPLOY_FORM" "$stage/form.html"
DEPLOY_FORM=$stage/form.html
exec {outer_tmp}<&-

program=$stage/cgi-bin/upload.cgi
mkdir "$stage/bodies" "$stage/out" "$stage/shell"
# Nothing of the shell's own may land in /tmp.
export TMPDIR=$stage/shell

# The file of every upload: random bytes without a CR, so that no delimiter
# can occur in them, and larger than a full /tmp below takes.
content=$stage/sent/content.jpg
head -c 400000 /dev/urandom | tr -d '\r' >"$content"

# ---- What is left ------------------------------------------------------------

# The entries of /tmp that are not the stage or the image directory's parent.
leftovers() {
  entries_of /tmp | grep -v -x -e "${stage##*/}" -e "${image_parent##*/}" || true
}

# expect_nothing_left <label>: then removes what was left, for the next row.
expect_nothing_left() {
  local left entry
  left=$(leftovers | tr '\n' ' ')
  if [ -z "$left" ]; then pass; else fail "$1: left in /tmp: $left"; fi
  for entry in $left; do rm -rf "/tmp/$entry"; done
}

# Whether a copy of the program runs, started by a server or by this test.
program_runs() {
  [ -n "$(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$program" -print -quit 2>/dev/null)" ]
}

# expect_stored <label> <name or "">: the image directory holds that file
# alone, the uploaded bytes, or nothing; then it is emptied.
expect_stored() {
  local label=$1 name=$2
  check "$label: image directory holds '$name' (got '$(image_names | paste -sd /)')" \
    [ "$(image_names | paste -sd /)" = "$name" ]
  if [ -n "$name" ]; then
    check "$label: stored whole" cmp -s "$content" "$images/$name"
  fi
  find "$images" -mindepth 1 -delete
}

# ---- The requests of the table -----------------------------------------------

body=
type=
cookie=
query=

# build <label> <words...>: writes the row's request body to $body (once
# per label) and sets type, cookie and query.  Words:
#   file=<field>:<name>   a file part holding $content
#   empty=<field>:<name>  an empty file part
#   text=<field>:<value>  a text part
#   open                  no closing delimiter: the body ends after its parts
#   parts=<function>      parts that the function prints
#   form=<function>       a URL-encoded body that the function prints
#   cookie=<text>, query=<text>
build() {
  local label=$1 word closed=1 field
  shift
  body=$stage/bodies/$label.body
  type=$multipart_type
  cookie=
  query=
  for word in "$@"; do
    case $word in
      open) closed= ;;
      cookie=*) cookie=${word#cookie=} ;;
      query=*) query=${word#query=} ;;
      form=*)
        type=application/x-www-form-urlencoded
        closed=
        ;;
    esac
  done
  [ ! -e "$body" ] || return 0
  for word in "$@"; do
    case $word in
      file=* | empty=*)
        field=${word#*=}
        multipart_file_part "${field%%:*}" "${field#*:}"
        [[ $word == empty=* ]] || cat "$content"
        printf '\r\n'
        ;;
      text=*)
        field=${word#text=}
        printf -- '--B\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' \
          "${field%%:*}" "${field#*:}"
        ;;
      parts=* | form=*) "${word#*=}" ;;
    esac
  done >"$body"
  [ -z "$closed" ] || printf -- '--B--\r\n' >>"$body"
}

# Parts of one byte each, up to the servers' limit: file parts, or text
# parts with "text" as the argument.
tiny_parts() {
  awk -v count=$(((size_limit - 4096) / 66)) -v kind="${1-file}" 'BEGIN {
    disposition = kind == "text" ? "name=\"f\"" : "name=\"f\"; filename=\"a\""
    for (i = 0; i < count; i++)
      printf "--B\r\nContent-Disposition: form-data; %s\r\n\r\nx\r\n", disposition
  }'
}
tiny_text_parts() { tiny_parts text; }

# URL-encoded bodies of many values: distinct names, or one name again and
# again ("a&a&a..."), of 4 MiB or of just under the program's 64 KiB.
names() {
  awk -v size="$1" 'BEGIN {
    for (i = 1; n + length(pair = sprintf("&v%d=", i)) <= size; i++) { printf "%s", pair; n += length(pair) }
  }'
}
repeats() {
  awk -v size="$1" 'BEGIN { s = "a"; while (length(s) < size) s = s "&" s; printf "%s", substr(s, 1, size) }'
}
names_4mib() { names $((4 * 1024 * 1024)); }
repeats_4mib() { repeats $((4 * 1024 * 1024)); }
names_60kib() { names $((60 * 1024)); }
repeats_60kib() { repeats $((60 * 1024)); }

# ---- Conditions of a row -------------------------------------------------------

# set_condition <condition> <on|off>: the image directory missing or
# unwritable for the program's user, or /tmp with no room for an upload.
set_condition() {
  case $1:$2 in
    missing-images:on) rmdir "$images" ;;
    missing-images:off) install -d -m 0750 -o "$cgi_user" -g "$(id -gn "$cgi_user")" "$images" ;;
    locked-images:on) chmod 0550 "$images" ;;
    locked-images:off) chmod 0750 "$images" ;;
    full-tmp:on)
      mount -o "remount,size=$(($(df -B1 --output=used /tmp | tail -1) + 64 * 1024))" /tmp
      ;;
    full-tmp:off) mount -o "remount,size=$tmp_size" /tmp ;;
    *:*) ;;
  esac
}

# ---- Running a row -------------------------------------------------------------

mode=
label=

# answer_for <expected> <stored name>: sets answer to the text the row
# expects: picture, stored, refused, temporary, cannot-create, or the
# description of a limit that refuses the request.
answer_for() {
  case $1 in
    picture) answer=$no_upload_answer ;;
    stored) stored_answer "" "" "" "$2" ;;
    refused) answer=$refused_answer ;;
    temporary) answer="Error writing temporary file, nothing was stored$crlf" ;;
    cannot-create) answer=$cannot_create_answer ;;
    *) answer="Request refused ($1), nothing was stored$crlf" ;;
  esac
}

# direct <out> [NAME=value...]: runs the program as the servers do, as their
# user, with the row's request and those variables; stdin is the caller's.
direct() {
  local out=$1
  shift
  ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options cgi_run "$out" "$@" \
    ${cookie:+"HTTP_COOKIE=$cookie"} ${query:+"QUERY_STRING=$query"} REQUEST_METHOD=POST \
    "CONTENT_TYPE=$type" -- "${run_as[@]}" "$program"
  check "$label: exit status 0 (got $cgi_status)" [ "$cgi_status" -eq 0 ]
}

# expect_log <label> <out> <line or "">: standard error of a direct run.
expect_log() {
  local expected=${3:+$3$'\n'}
  if has_text "$2.stderr" "$expected"; then
    pass
  else
    fail "$1: standard error differs, expected '$3'"
    head -c 2000 "$2.stderr" >&2
  fi
}

# row <label> <expected> <stored name or ""> <standard error line or "">
#     [condition=<condition>] <words of build...>: one request through the
# server under test, or directly.
row() {
  label=$mode:$1
  local name=$1 expected=$2 stored=$3 log=$4 condition= out=$stage/out/$mode-$1
  shift 4
  if [[ ${1-} == condition=* ]]; then
    condition=${1#condition=}
    shift
  fi
  build "$name" "$@"
  answer_for "$expected" "$stored"
  set_condition "$condition" on
  if [ "$mode" = direct ]; then
    direct "$out" "CONTENT_LENGTH=$(stat -c %s "$body")" <"$body"
    check "$label: answer" has_text "$out" "Content-type: text/plain$crlf$crlf$answer"
    expect_log "$label" "$out" "$log"
  else
    request "$out" "$query" ${cookie:+-b "$cookie"} -H "Content-Type: $type" --data-binary "@$body"
    check "$label: the program ends" wait_for 200 eval '! program_runs'
    expect_answer "$label" "$out" "$answer"
  fi
  set_condition "$condition" off
  expect_stored "$label" "$stored"
  expect_nothing_left "$label"
}

# The table: through each server and directly.
ahead=/tmp/uploaded-AAAAAA
long=$(head -c 300 /dev/zero | tr '\0' n).jpg
no_space="No space left on device"
rows() {
  #   label                   expected                     stored  standard error
  row stored                  stored                       a.jpg   "" file=uploadfield:a.jpg
  # Files the program does not take, alone or beside the upload.
  row file-as-name            picture                      ""      "" file=name:a.jpg
  row file-ignored            picture                      ""      "" file=picture:a.jpg
  row empty-file-ignored      picture                      ""      "" empty=picture:a.jpg
  row file-beside-upload      "too many files"             ""      "" file=uploadfield:a.jpg file=picture:b.jpg
  row second-upload           "too many files"             ""      "" file=uploadfield:a.jpg empty=uploadfield:b.jpg
  # A value of uploadfield ahead of the upload.
  row cookie-ahead            stored                       a.jpg   "" cookie=uploadfield=$ahead file=uploadfield:a.jpg
  row query-ahead             stored                       a.jpg   "" query=uploadfield=x.jpg file=uploadfield:a.jpg
  row text-ahead              stored                       a.jpg   "" text=uploadfield:$ahead file=uploadfield:a.jpg
  # A whole file part in a body whose closing delimiter never came.
  row unclosed-after-file     picture                      ""      "" file=uploadfield:a.jpg text=name:Ada open
  # Many small values.
  row tiny-file-parts         "too many files"             ""      "" parts=tiny_parts
  row tiny-text-parts         "too many parts"             ""      "" parts=tiny_text_parts
  row names-4mib              "URL-encoded body too large" ""      "" form=names_4mib
  row repeats-4mib            "URL-encoded body too large" ""      "" form=repeats_4mib
  row names-60kib             "too many variables"         ""      "" form=names_60kib
  row repeats-60kib           "too many variables"         ""      "" form=repeats_60kib
  # File names that could not be stored, or would mislead a terminal or a log.
  row name-too-long           refused                      ""      "" "file=uploadfield:$long"
  row name-with-escapes       refused                      ""      "" $'file=uploadfield:\e[2J\e[1;31mred.jpg'
  row name-with-tab           refused                      ""      "" $'file=uploadfield:a\tb.jpg'
  row name-with-cr            refused                      ""      "" $'file=uploadfield:a\rb.jpg'
  row name-with-del           refused                      ""      "" $'file=uploadfield:a\x7fb.jpg'
  row control-in-directory    refused                      ""      "" $'file=uploadfield:dir\x01/a.jpg'
  # Failures of the machine.
  row images-missing          cannot-create                ""      \
    "upload.cgi: cannot create $images/a.jpg: No such file or directory" \
    condition=missing-images file=uploadfield:a.jpg
  row images-unwritable       cannot-create                ""      \
    "upload.cgi: cannot create $images/a.jpg: Permission denied" \
    condition=locked-images file=uploadfield:a.jpg
  row tmp-full                temporary                    ""      \
    "upload.cgi: cannot write a temporary file: $no_space" \
    condition=full-tmp file=uploadfield:a.jpg
}

# ---- Rows through a server alone ----------------------------------------------

# A file part larger than the servers' limit, sent chunked, so that no
# length announces it: the server cuts the body off (Apache while the
# program already reads it) and refuses the request.
chunked_over_limit() {
  label=$mode:chunked-over-limit
  local out=$stage/out/$mode-chunked status
  status=$({
    multipart_file_part uploadfield big.jpg
    head -c $((40 * 1000 * 1000)) /dev/zero
    printf -- '\r\n--B--\r\n'
  } | curl -sS --max-time "$request_max_time" -o "$out" -w '%{http_code}' \
    -H 'Transfer-Encoding: chunked' -H "Content-Type: $multipart_type" --data-binary @- \
    "$url/cgi-bin/upload.cgi" 2>"$out.curl") || true
  check "$label: refused by the server (got $status: $(cat "$out.curl"))" [ "$status" = 413 ]
  check "$label: the program ends" wait_for 200 eval '! program_runs'
  expect_stored "$label" ""
  expect_nothing_left "$label"
}

# client_gone <label> <words of build...>: sends the start of the request's
# body (whole parts but not the closing delimiter), with a length that
# promises more, and goes away.  Where the server hands the body on while
# it arrives (Apache), the program has started by then.
client_gone() {
  label=$mode:$1
  local fd
  build "$@" open
  exec {fd}<>"/dev/tcp/127.0.0.1/${url##*:}"
  {
    printf 'POST /cgi-bin/upload.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n'
    printf 'Content-Type: %s\r\nContent-Length: %d\r\n\r\n' "$type" $((size_limit - 4096))
    cat "$body"
  } >&"$fd" || fail "$label: could not send the start of the request"
  if [ "$mode" = apache ]; then
    check "$label: the program receives the body" wait_for 200 eval '[ -n "$(leftovers)" ]'
  fi
  exec {fd}>&-
  check "$label: the program ends" wait_for 200 eval '! program_runs'
  expect_stored "$label" ""
  expect_nothing_left "$label"
}

server_rows() {
  chunked_over_limit
  client_gone gone-in-file file=uploadfield:a.jpg
  client_gone gone-after-file file=uploadfield:a.jpg text=name:Ada
}

# ---- Rows run directly ---------------------------------------------------------

# An upload larger than the address space the program may have: it has no
# block that would hold it.  A sanitized build reserves far more address
# space than it uses, so there this row is skipped.
no_memory_row() {
  label=direct:no-memory
  local out=$stage/out/no-memory size=$((80 * 1024 * 1024)) start
  if [ "${DEPLOY_SANITIZED:-0}" = 1 ]; then
    echo "$label: skipped in a sanitized build"
    return 0
  fi
  start=$(multipart_file_part uploadfield big.jpg | wc -c)
  {
    multipart_file_part uploadfield big.jpg
    head -c "$size" /dev/zero
    printf -- '\r\n--B--\r\n'
  } | ASAN_OPTIONS=$asan_options cgi_run "$out" "CONTENT_TYPE=$type" \
    "CONTENT_LENGTH=$((start + size + 9))" -- \
    prlimit --as=$((64 * 1024 * 1024)) "${run_as[@]}" "$program" || true
  check "$label: exit status 0 (got $cgi_status)" [ "$cgi_status" -eq 0 ]
  check "$label: answer" has_text "$out" "Content-type: text/plain${crlf}${crlf}Memoru Error$crlf"
  expect_log "$label" "$out" "upload.cgi: no memory for an upload: Cannot allocate memory"
  expect_stored "$label" ""
  expect_nothing_left "$label"
}

# A stored upload whose answer (more than a pipe's worth of stdio buffer,
# with a long description) goes to a pipe that nobody reads any more: the
# upload is kept, and the program cleans up and ends as usual.
closed_pipe_row() {
  label=direct:closed-pipe
  local fifo=$stage/closed.fifo out=$stage/out/closed-pipe hold pipe
  build closed-pipe "text=description:$(head -c 8192 /dev/zero | tr '\0' d)" file=uploadfield:a.jpg
  mkfifo "$fifo"
  # Opened for reading and writing, then for writing alone, and the first
  # closed: a pipe whose only reader is gone.
  exec {hold}<>"$fifo"
  exec {pipe}>"$fifo"
  exec {hold}<&-
  ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options cgi_run "$out" \
    "CONTENT_TYPE=$type" "CONTENT_LENGTH=$(stat -c %s "$body")" -- \
    bash -c 'exec "$@" >&'"$pipe" bash "${run_as[@]}" "$program" <"$body"
  exec {pipe}>&-
  rm -f "$fifo"
  check "$label: exit status 0 (got $cgi_status)" [ "$cgi_status" -eq 0 ]
  expect_log "$label" "$out" ""
  expect_stored "$label" a.jpg
  expect_nothing_left "$label"
}

# A body held open by its sender, and SIGTERM as a server sends it when its
# client goes away: the program stops reading, cleans up, answers and ends.
held_open_row() {
  label=direct:sigterm-held-open
  local fifo=$stage/held.fifo out=$stage/out/held-open writer pid status=0
  mkfifo "$fifo"
  env -i PATH=/usr/bin:/bin "ASAN_OPTIONS=$asan_options" "UBSAN_OPTIONS=$ubsan_options" \
    "CONTENT_TYPE=$multipart_type" "CONTENT_LENGTH=$((size_limit - 4096))" \
    "${run_as[@]}" "$program" <"$fifo" >"$out" 2>"$out.stderr" &
  pid=$!
  exec {writer}>"$fifo"
  {
    multipart_file_part uploadfield a.jpg
    cat "$content"
  } >&"$writer"
  check "$label: the program spools the upload" wait_for 200 eval '[ -n "$(leftovers)" ]'
  kill -TERM "$pid"
  if ! wait_for 100 ended "$pid"; then
    fail "$label: the program still runs 5 s after SIGTERM"
    stop_pid "$pid"
  fi
  wait "$pid" || status=$?
  exec {writer}>&-
  rm -f "$fifo"
  check "$label: exit status 0 (got $status)" [ "$status" -eq 0 ]
  check "$label: answer" has_text "$out" "Content-type: text/plain$crlf$crlf$no_upload_answer"
  expect_log "$label" "$out" ""
  expect_stored "$label" ""
  expect_nothing_left "$label"
}

# Whether a process of this shell's has ended: gone, or not yet reaped.
ended() {
  local line fields
  { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 0
  read -r -a fields <<<"${line##*) }"
  [ "${fields[0]}" = Z ]
}

direct_rows() {
  no_memory_row
  closed_pipe_row
  held_open_row
}

# ---- The run ---------------------------------------------------------------------

for mode in lighttpd apache; do
  serve "start_$mode"
  rows
  server_rows
  stop_pid "$server_pid"
done
mode=direct
rows
direct_rows
