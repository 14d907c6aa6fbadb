#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program as a FastCGI worker: started with a listening socket as its
# standard input (by spawn-fcgi, as a systemd socket unit would hand it
# over), it serves one request after another.  One table of requests runs
# through both modes, the program started per request under the CGI contract
# and the worker reached through cgi-fcgi, and the answers, the stored files
# and /tmp must be the same.  Then: nothing of one request shows in the next,
# the worker's descriptors, memory and /tmp stay flat over many requests,
# SIGTERM ends it cleanly, and out of memory ends it without harm to the
# requests around it.
source "$(dirname "$0")/lib.sh"

for tool in spawn-fcgi cgi-fcgi; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is needed (Debian: spawn-fcgi, libfcgi-bin; scripts/test installs them)" >&2
    exit 1
  fi
done

reset_dirs
socket=$work/worker.socket
worker_pid=

# start_worker [prlimit arguments...]: the worker on its socket, in the
# foreground of spawn-fcgi (-n), so that its pid is the worker's.
start_worker() {
  rm -f "$socket"
  spawn-fcgi -n -s "$socket" -- ${1:+prlimit "$@"} "$E2E_CGI" \
    </dev/null >"$work/worker.out" 2>>"$work/worker.err" &
  worker_pid=$!
  wait_for 200 test -S "$socket" || { fail "the worker did not start"; exit 1; }
}

stop_worker() {
  [ -n "$worker_pid" ] || return 0
  stop_pid "$worker_pid"
  worker_pid=
}
trap 'stop_worker; finish' EXIT

# through_worker <out> [NAME=value...] -- < body: the request as a web server
# would pass it to the worker, the answer in <out>.
through_worker() {
  local out=$1
  shift
  local env=(PATH=/usr/bin:/bin)
  while [ "$1" != -- ]; do
    env+=("$1")
    shift
  done
  env -i "${env[@]}" REQUEST_METHOD=POST cgi-fcgi -bind -connect "$socket" >"$out" 2>"$out.stderr"
}

# The image directory as text: each name with a digest of its bytes.
stored_files() {
  (cd "$images" && for name in $(LC_ALL=C ls -A); do
    printf '%s %s\n' "$name" "$(md5sum <"$name" | cut -c1-32)"
  done)
}

# Bodies of the table.
make_file "$work/photo.upload" 5000
photo_marker=$marker
{
  printf -- '--B\r\nContent-Disposition: form-data; name="name"\r\n\r\nAda\r\n'
  printf -- '--B\r\nContent-Disposition: form-data; name="email"\r\n\r\nada@example.org\r\n'
  multipart_file_part uploadfield photo.jpg
  cat "$work/photo.upload"
  printf -- '\r\n--B\r\nContent-Disposition: form-data; name="description"\r\n\r\nA cat\r\n--B--\r\n'
} >"$work/stored.body"
head -c $(($(stat -c %s "$work/stored.body") - 8)) "$work/stored.body" >"$work/cut.body"
{
  multipart_file_part uploadfield one.jpg
  printf 'one\r\n'
  multipart_file_part other two.jpg
  printf 'two\r\n--B--\r\n'
} >"$work/two-files.body"
{
  multipart_file_part uploadfield .htaccess
  printf 'deny\r\n--B--\r\n'
} >"$work/dotfile.body"
: >"$work/empty.body"
printf 'a=1&b=2' >"$work/form.body"

# Each row: label, body file, then the request's variables.
rows=(
  "stored, a cookie's value first|stored.body|CONTENT_TYPE=$multipart_type|HTTP_COOKIE=uploadfield=x"
  "stored again|stored.body|CONTENT_TYPE=$multipart_type"
  "cut off|cut.body|CONTENT_TYPE=$multipart_type"
  "two files|two-files.body|CONTENT_TYPE=$multipart_type"
  "dot name|dotfile.body|CONTENT_TYPE=$multipart_type"
  "no form data|empty.body|"
  "forged path|empty.body|QUERY_STRING=uploadfield=/tmp/uploaded-ABCDEF&uploadfield=x.jpg"
  "huge form|form.body|CONTENT_TYPE=application/x-www-form-urlencoded|CONTENT_LENGTH=2147483647"
  "form|form.body|CONTENT_TYPE=application/x-www-form-urlencoded|CONTENT_LENGTH=7"
)

# run_table <mode>: every row in order, from an empty image directory; each
# answer and the image directory after it go to $work/<mode>.*.
run_table() {
  local mode=$1 row label body vars i=0
  find "$images" -mindepth 1 -delete
  for row in "${rows[@]}"; do
    IFS='|' read -r -a vars <<<"$row"
    label=${vars[0]}
    body=$work/${vars[1]}
    vars=("${vars[@]:2}")
    [ -n "${vars[0]-}" ] || vars=()
    # The body's own length, unless the row announces another.
    case " ${vars[*]-} " in
      *" CONTENT_LENGTH="*) ;;
      *) vars+=("CONTENT_LENGTH=$(stat -c %s "$body")") ;;
    esac
    if [ "$mode" = cgi ]; then
      cgi_run "$work/$mode.$i" "${vars[@]}" -- "$E2E_CGI" <"$body"
      check "$label, as CGI: exit status 0 (got $cgi_status)" [ "$cgi_status" -eq 0 ]
    else
      through_worker "$work/$mode.$i" "${vars[@]}" -- <"$body"
    fi
    stored_files >"$work/$mode.$i.images"
    i=$((i + 1))
  done
}

start_worker
run_table cgi
run_table fastcgi
for i in "${!rows[@]}"; do
  label=${rows[$i]%%|*}
  check "$label: the same answer in both modes" cmp -s "$work/cgi.$i" "$work/fastcgi.$i"
  check "$label: the same files stored in both modes" \
    cmp -s "$work/cgi.$i.images" "$work/fastcgi.$i.images"
done
stored_answer Ada ada@example.org "A cat" photo.jpg
check "the first row stored the photo" has_text "$work/fastcgi.0" \
  "Content-type: text/plain$crlf$crlf$answer"
expect_no_temporary "both modes" "$photo_marker"

# Nothing of one request shows in the next: after a stored upload with every
# field, an upload without fields gets an empty summary.
find "$images" -mindepth 1 -delete
through_worker "$work/first.out" CONTENT_TYPE="$multipart_type" \
  CONTENT_LENGTH="$(stat -c %s "$work/stored.body")" -- <"$work/stored.body"
{
  multipart_file_part uploadfield bare.jpg
  printf 'bare\r\n--B--\r\n'
} >"$work/bare.body"
through_worker "$work/second.out" CONTENT_TYPE="$multipart_type" \
  CONTENT_LENGTH="$(stat -c %s "$work/bare.body")" -- <"$work/bare.body"
stored_answer "" "" "" bare.jpg
check "the next request sees none of the last one's values" has_text "$work/second.out" \
  "Content-type: text/plain$crlf$crlf$answer"

# Many requests through one worker: descriptors, memory and /tmp stay flat.
# The connection of the last request may still be open for a moment after
# its client has the whole answer: the fewest descriptors over half a second
# are the worker's own, and a leaked one stays among them.
worker_fds() {
  local n fewest=
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    n=$(find "/proc/$worker_pid/fd" -mindepth 1 | wc -l)
    if [ -z "$fewest" ] || [ "$n" -lt "$fewest" ]; then fewest=$n; fi
    sleep 0.05
  done
  echo "$fewest"
}
worker_rss() { awk '/^VmRSS/ { print $2 }' "/proc/$worker_pid/status"; }
temporaries() { find /tmp -maxdepth 1 -name 'uploaded-*' -user "$(id -u)" | wc -l; }
soak() {
  local n
  for n in $(seq 1 "$1"); do
    find "$images" -mindepth 1 -delete
    through_worker "$work/soak.out" CONTENT_TYPE="$multipart_type" \
      CONTENT_LENGTH="$(stat -c %s "$work/stored.body")" -- <"$work/stored.body"
  done
}
soak 50
fds_before=$(worker_fds) rss_before=$(worker_rss)
soak 400
fds_after=$(worker_fds) rss_after=$(worker_rss)
check "descriptors stay flat ($fds_before, then $fds_after)" [ "$fds_after" -eq "$fds_before" ]
# The address sanitizer holds freed memory back in quarantine, so memory
# grows there by design; its leak check at exit stands in for this one.
if [ "${E2E_SANITIZED:-0}" != 1 ]; then
  check "memory stays flat ($rss_before KiB, then $rss_after KiB)" \
    [ "$rss_after" -le $((rss_before + 512)) ]
fi
check "the last of them was stored" grep -q "File uploaded successfully" "$work/soak.out"
expect_no_temporary "many requests" "$photo_marker"

# SIGTERM while it waits for a request: it ends at once, with status 0 and,
# in a sanitized build, no leak reported.
kill -TERM "$worker_pid"
status=0
wait_for 100 bash -c "! kill -0 $worker_pid 2>/dev/null" || fail "the worker outlived SIGTERM"
wait "$worker_pid" || status=$?
worker_pid=
check "SIGTERM: exit status 0 (got $status)" [ "$status" -eq 0 ]
check "SIGTERM: nothing on standard error ($(head -c 300 "$work/worker.err"))" \
  [ ! -s "$work/worker.err" ]

# Out of memory: under a lowered address-space limit a request that needs
# more than the worker has ends it (exit status 1, the library's message);
# its client gets a closed connection or an answer, its temporary file is
# gone, and the worker started again (as its supervisor would) serves the
# next request.  A sanitized build reserves terabytes of address space at
# start, so this part runs in the plain build only.
if [ "${E2E_SANITIZED:-0}" != 1 ] && command -v prlimit >/dev/null; then
  start_worker
  through_worker "$work/warm.out" -- </dev/null
  peak_kib=$(awk '/^VmPeak/ { print $2 }' "/proc/$worker_pid/status")
  stop_worker
  : >"$work/worker.err"
  # Room for small requests, not for the buffers of an upload.
  start_worker --as=$(((peak_kib + 96) * 1024))
  through_worker "$work/small.out" -- </dev/null
  check "out of memory: a small request is served under the limit" \
    has_text "$work/small.out" "Content-type: text/plain$crlf$crlf$no_upload_answer"
  status=0
  through_worker "$work/oom.out" CONTENT_TYPE="$multipart_type" \
    CONTENT_LENGTH="$(stat -c %s "$work/stored.body")" -- <"$work/stored.body" || true
  wait "$worker_pid" || status=$?
  worker_pid=
  check "out of memory: the worker ends with status 1 (got $status)" [ "$status" -eq 1 ]
  check "out of memory: the library's message" grep -q "Formwick Library out of memory" \
    "$work/worker.err"
  check "out of memory: nothing stored" [ -z "$(image_names)" ]
  expect_no_temporary "out of memory" "$photo_marker"
  start_worker
  through_worker "$work/after.out" CONTENT_TYPE="$multipart_type" \
    CONTENT_LENGTH="$(stat -c %s "$work/stored.body")" -- <"$work/stored.body"
  stored_answer Ada ada@example.org "A cat" photo.jpg
  check "out of memory: the restarted worker serves the next request" has_text \
    "$work/after.out" "Content-type: text/plain$crlf$crlf$answer"
  stop_worker
fi
exit 0
