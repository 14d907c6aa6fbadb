# SPDX-License-Identifier: MIT
# Shared by the end-to-end tests of the upload program: a lighttpd on a free
# loopback port serving a copy of the program, requests sent with curl, and
# checks of the exact answers and files.  Sourced by each test script.
#
# From the environment (set by CMake):
#   E2E_CGI        the copy of the program under test
#   E2E_IMAGE_DIR  the image directory that copy was built with
#   E2E_WORK       a directory of this test's own, under the build tree
set -euo pipefail

: "${E2E_CGI:?}" "${E2E_IMAGE_DIR:?}" "${E2E_WORK:?}"

images=${E2E_IMAGE_DIR%/}
work=$E2E_WORK/run
url=
server_pid=
# More lighttpd configuration for the next start_server, one setting a line.
extra_config=
failures=0
answer=
args=()
cleanup_files=()
checks=0
markers=()
marker=

lighttpd_bin=$(PATH=$PATH:/usr/sbin:/usr/local/sbin command -v lighttpd || true)
if [ -z "$lighttpd_bin" ] || ! command -v curl >/dev/null; then
  echo "lighttpd and curl are needed (scripts/test installs them)" >&2
  exit 1
fi

# ---- Results ---------------------------------------------------------------

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

pass() {
  checks=$((checks + 1))
}

# check <label> <command...>: the command must succeed.
check() {
  local label=$1
  shift
  if "$@"; then pass; else fail "$label"; fi
}

# ---- Answers ---------------------------------------------------------------

crlf=$'\r\n'
picture_lines=(
  ' / ___  ___ \'
  '/ / @ \/ @ \ \'
  '\ \___/\___/ /\'
  ' \____\/____/||'
  ' /     /\\\\\//'
  ' |     |\\\\\\'
  '  \      \\\\\\'
  '   \______/\\\\'
  '    _||_||_'
  '     -- --'
)
picture=
for line in "${picture_lines[@]}"; do picture+=$line$crlf; done
[ ${#picture} -eq 157 ] || { echo "the test's own picture is not 157 bytes" >&2; exit 1; }

no_upload_answer="${picture}you gotta be kidding me, right?$crlf"
cannot_open_answer="Unable to open file$crlf"
refused_answer="Error uploading file, maybe the file already exists?$crlf"
cannot_create_answer="Cannot copy destination file, probably the file exists?$crlf"
write_failed_answer="Error writing destination file, nothing was stored$crlf"

# stored_answer <name> <email> <description> <file name as sent>: sets
# answer to the text of a stored upload.
stored_answer() {
  printf -v answer 'File uploaded successfully\r\n\r\nSummary Informations:\r\n%s' \
    "Your Name: $1${crlf}Your email: $2${crlf}Image Description: $3${crlf}Uploaded Filename: $4$crlf"
}

# has_text <file> <text>: the file holds exactly the text.
has_text() {
  printf '%s' "$2" | cmp -s - "$1"
}

# expect_answer <label> <response file> <expected text>: the response must
# be 200, text/plain, with exactly the expected body.
expect_answer() {
  local label=$1 response=$2 expected=$3
  local status
  status=$(cat "$response.status")
  if [ "$status" != "200 text/plain" ]; then
    fail "$label: status and type '$status', expected '200 text/plain'"
    return
  fi
  printf '%s' "$expected" >"$response.expected"
  if cmp -s "$response.expected" "$response"; then
    pass
  else
    fail "$label: answer differs"
    echo "--- expected" >&2
    od -c "$response.expected" | head -20 >&2
    echo "--- got" >&2
    od -c "$response" | head -20 >&2
  fi
}

# ---- Requests --------------------------------------------------------------

# request <response file> <query string or ""> <curl arguments...>: sends a
# request to the program and keeps the body in the file, its status and type
# in <file>.status.  A request gets request_max_time seconds.
request_max_time=120
request() {
  local response=$1 query=$2
  shift 2
  curl -sS --max-time "$request_max_time" -o "$response" -w '%{http_code} %{content_type}' "$@" \
    "$url/cgi-bin/upload.cgi${query:+?$query}" >"$response.status" ||
    echo "curl failed" >"$response.status"
}

# upload_args <file> <file name as sent>: the curl arguments of a form with
# that file as uploadfield.
upload_args() {
  args=(-F "uploadfield=@$1;filename=\"$2\"")
}

# make_file <path> <size>: a file of a marker unique to this run followed by
# size random bytes.  The marker, also left in $marker, lets a test find the
# file's temporary copy among /tmp/uploaded-* later on.
make_file() {
  local path=$1 size=$2
  marker="formwick-e2e-$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')"
  {
    printf '%s\r\n--\r\n' "$marker"
    head -c "$size" /dev/urandom
  } >"$path"
  markers+=("$marker")
}

# The temporary files (/tmp/uploaded-*) that hold a marker.
temporaries_with() {
  find /tmp -maxdepth 1 -type f -name 'uploaded-*' -exec grep -l -F -s -e "$1" {} + 2>/dev/null || true
}

# expect_no_temporary <label> <marker>
expect_no_temporary() {
  local left
  left=$(temporaries_with "$2")
  if [ -z "$left" ]; then pass; else fail "$1: temporary file left: $left"; fi
}

# The names in the image directory, one per line, sorted.
image_names() {
  (cd "$images" && LC_ALL=C ls -A)
}

mode_of() {
  stat -c %a "$1"
}

# ---- Direct runs ----------------------------------------------------------

# cgi_run <out> [NAME=value...] -- <command...>: runs the command as a web
# server starts a CGI program, with only the given variables (besides PATH and
# the sanitizers' options) and the caller's standard input.  Standard output
# goes to <out>, standard error to <out>.stderr, the exit status to
# cgi_status.
cgi_status=0
cgi_run() {
  local out=$1
  shift
  local env=(PATH=/usr/bin:/bin "ASAN_OPTIONS=${ASAN_OPTIONS:-}" "UBSAN_OPTIONS=${UBSAN_OPTIONS:-}")
  while [ "$1" != -- ]; do
    env+=("$1")
    shift
  done
  shift
  cgi_status=0
  env -i "${env[@]}" "$@" >"$out" 2>"$out.stderr" || cgi_status=$?
}

# multipart_file_part <field> <file name as sent>: prints the opening
# delimiter and headers of a file part under boundary B; its content and the
# closing delimiter are the caller's.
multipart_file_part() {
  printf -- '--B\r\nContent-Disposition: form-data; name="%s"; filename="%s"\r\n' "$1" "$2"
  printf 'Content-Type: application/octet-stream\r\n\r\n'
}
multipart_type="multipart/form-data; boundary=B"

# The entries of a directory, one per line, sorted ("" for none).
entries_of() {
  (cd "$1" && LC_ALL=C ls -A)
}

# ---- The server ------------------------------------------------------------

# Sets up empty work and image directories.
reset_dirs() {
  rm -rf "$work" "$images"
  mkdir -p "$work/docroot" "$work/spool" "$images"
}

write_config() {
  local port=$1 sanitizer_log=$work/sanitizer
  cat >"$work/lighttpd.conf" <<EOF
server.document-root = "$work/docroot"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$work/error.log"
server.upload-dirs = ( "$work/spool" )
server.modules = ( "mod_alias", "mod_cgi", "mod_setenv" )
index-file.names = ( "index.html" )
alias.url = ( "/cgi-bin/upload.cgi" => "$E2E_CGI" )
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ( "" => "" ) }
# lighttpd gives CGI programs a fresh environment; a sanitized build reports
# into files that the test then looks for.
setenv.add-environment = (
  "ASAN_OPTIONS" => "${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$sanitizer_log",
  "UBSAN_OPTIONS" => "${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:log_path=$sanitizer_log"
)
$extra_config
EOF
}

# start_server [umask]: starts lighttpd on a free loopback port and sets url.
# The server, and so each CGI process, runs under the given umask (the
# caller's by default).
start_server() {
  local mask=${1:-$(umask)} token attempt port tries
  token="e2e-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  printf '%s\n' "$token" >"$work/docroot/index.html"
  for attempt in $(seq 1 20); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    # A port that answers already belongs to someone else.
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
    write_config "$port"
    (umask "$mask" && exec "$lighttpd_bin" -D -f "$work/lighttpd.conf") \
      </dev/null >>"$work/lighttpd.out" 2>&1 &
    server_pid=$!
    # Ready once our own page comes back; a lighttpd that lost the port to
    # another process exits, and the next port is tried.
    for tries in $(seq 1 200); do
      if ! kill -0 "$server_pid" 2>/dev/null; then
        wait "$server_pid" 2>/dev/null || true
        server_pid=
        break
      fi
      if [ "$(curl -s --max-time 2 "http://127.0.0.1:$port/" 2>/dev/null)" = "$token" ]; then
        url="http://127.0.0.1:$port"
        return 0
      fi
      sleep 0.05
    done
    stop_server
  done
  echo "could not start lighttpd on a free port" >&2
  cat "$work/lighttpd.out" "$work/error.log" >&2 2>/dev/null || true
  exit 1
}

# stop_pid <pid>: ends a process this test started, outright when it does
# not end within 10 s of being asked.
stop_pid() {
  local pid=$1 tries
  kill -TERM "$pid" 2>/dev/null || return 0
  for tries in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

stop_server() {
  [ -n "$server_pid" ] || return 0
  stop_pid "$server_pid"
  server_pid=
}

# The process ids of the server's children: the CGI processes it runs.
server_children() {
  local stat line fields
  [ -n "$server_pid" ] || return 0
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    # The fields after the command name, which may itself hold blanks.
    read -r -a fields <<<"${line##*) }"
    if [ "${fields[1]-}" = "$server_pid" ]; then
      stat=${stat#/proc/}
      echo "${stat%/stat}"
    fi
  done
}

# wait_for <tries> <command...>: polls the command every 0.05 s until it
# succeeds, at most tries times; fails when it never did.
wait_for() {
  local tries=$1 i
  shift
  for i in $(seq 1 "$tries"); do
    if "$@"; then return 0; fi
    sleep 0.05
  done
  return 1
}

# Removes what the tests left in /tmp on purpose or by failing.
remove_marked_temporaries() {
  local marker file
  for marker in "${markers[@]+"${markers[@]}"}"; do
    for file in $(temporaries_with "$marker"); do rm -f "$file"; done
  done
}

# finish: stops the server, fails on sanitizer reports, prints the count and
# exits with the result.  Runs at exit whatever happens.
finish() {
  local status=$?
  trap - EXIT
  stop_server
  remove_marked_temporaries
  rm -f "${cleanup_files[@]+"${cleanup_files[@]}"}"
  local report
  for report in "$work"/sanitizer*; do
    [ -e "$report" ] || continue
    fail "sanitizer report $report"
    cat "$report" >&2
  done
  if [ "$failures" -ne 0 ] || [ "$status" -ne 0 ]; then
    [ -s "$work/error.log" ] && { echo "--- lighttpd error log" >&2; tail -50 "$work/error.log" >&2; }
    echo "$checks passed, $failures failed" >&2
    exit 1
  fi
  echo "$checks passed, 0 failed"
  exit 0
}
trap finish EXIT
