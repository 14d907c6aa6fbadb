# SPDX-License-Identifier: MIT
# Shared by the deployment tests.  Each serves a copy of the upload program
# with its server's file from docs/deploy/, changed only in paths, port and
# user, and checks what an operator relies on: a start without warnings, the
# form page (at /upload/, and /upload moved there), a stored upload (exact
# answer, same bytes, mode 0600, owned by the CGI user), a refused second
# upload of the name, the server's own size limit, and no temporary file
# left behind.  Sourced by each test script, which then calls need_program
# for its servers' binaries (servers.sh does for lighttpd and Apache),
# setup_stage, serve and run_checks.
#
# From the environment (set by CMake):
#   DEPLOY_CGI        the copy of the program under test
#   DEPLOY_IMAGE_DIR  the image directory it was built with, under /tmp
#   DEPLOY_DOCS       the docs directory: deploy.md and deploy/*.conf
#   DEPLOY_FORM       the form page, web/index.html
set -euo pipefail

: "${DEPLOY_CGI:?}" "${DEPLOY_IMAGE_DIR:?}" "${DEPLOY_DOCS:?}" "${DEPLOY_FORM:?}"

# need_program <variable> <binary> <Debian package>: sets the variable to the
# binary's path, or skips the test when it is not installed.
need_program() {
  local path
  path=$(PATH=$PATH:/usr/sbin:/usr/local/sbin command -v "$2" || true)
  if [ -z "$path" ]; then
    echo "SKIP: $2 is not installed (Debian package $3)" >&2
    exit 77
  fi
  printf -v "$1" '%s' "$path"
}

# The limit that every file in docs/deploy/ sets, in bytes.
size_limit=$((16 * 1024 * 1024))

# The answers, the request and the checks of the end-to-end tests; the image
# directory and the work directory it would use are set below.
E2E_CGI=$DEPLOY_CGI
E2E_IMAGE_DIR=$DEPLOY_IMAGE_DIR
E2E_WORK=/nonexistent
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"
stage=
image_parent=
trap deploy_finish EXIT

# ---- The stage -------------------------------------------------------------

# setup_stage: makes the image directory and the stage, a directory of this
# test's own under /tmp that holds what the servers serve, their
# configuration and their logs.
setup_stage() {
  local parent
  # Run as root, the servers run the program as www-data, who may not reach
  # the build tree (a clone under /root, say), hence the copies under /tmp.
  # Run as another user, that user is the server's user.
  if [ "$(id -u)" -eq 0 ]; then
    if ! id -u www-data >/dev/null 2>&1; then
      echo "SKIP: run as root, the servers need the user www-data" >&2
      exit 77
    fi
    cgi_user=www-data
    as_root=1
    run_as=(setpriv --reuid=www-data --regid=www-data --init-groups)
  else
    cgi_user=$(id -un)
    as_root=
    run_as=()
  fi

  # The image directory is fixed in the program, so it cannot lie in the
  # random stage; its parent is this test's own and is made afresh.
  parent=$(dirname "$images")
  if [ -e "$parent" ] || [ -L "$parent" ]; then
    if [ -L "$parent" ] || [ "$(stat -c %u "$parent")" != "$(id -u)" ]; then
      echo "$parent exists and is not this user's directory; remove it" >&2
      exit 1
    fi
    rm -rf "$parent"
  fi
  mkdir -m 0755 "$parent"
  image_parent=$parent
  install -d -m 0750 -o "$cgi_user" -g "$(id -gn "$cgi_user")" "$images"

  stage=$(mktemp -d /tmp/formwick-deploy.XXXXXX)
  chmod 0755 "$stage"
  mkdir "$stage/cgi-bin" "$stage/www" "$stage/docroot" "$stage/conf" "$stage/sent"
  install -m 0755 "$DEPLOY_CGI" "$stage/cgi-bin/upload.cgi"
  install -m 0644 "$DEPLOY_FORM" "$stage/www/index.html"
  # Written by the CGI user: sanitizer reports, the logs of a server that
  # opens them after giving up root, and what a server keeps at run time (a
  # socket, request bodies).
  install -d -m 0755 -o "$cgi_user" "$stage/sanitizer" "$stage/logs" "$stage/run"

  # A sanitized build of the program reports into files there; each server
  # hands these to the program by its own means of setting its environment.
  asan_options="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$stage/sanitizer/report"
  ubsan_options="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:log_path=$stage/sanitizer/report"
}

# ---- The documented configuration ------------------------------------------

# doc_shows <file>: docs/deploy.md shows the file whole, as one fenced block,
# all but its licence line, which an operator's copy has no use for.
doc_shows() {
  want=$(grep -v '^# SPDX-License-Identifier: ' "$1") awk '
    /^```/ {
      if (inside && block == ENVIRON["want"] "\n") found = 1
      inside = !inside
      block = ""
      next
    }
    inside { block = block $0 "\n" }
    END { exit !found }' "$DEPLOY_DOCS/deploy.md"
}

# derive_config <name> <output> [<text> <replacement>]...: writes
# docs/deploy/<name> with Debian's paths of the program and the form page
# moved into the stage, and the given texts replaced.  A given text that the
# file lacks ends the test: the file would no longer be what is served.
derive_config() {
  local source=$DEPLOY_DOCS/deploy/$1 out=$2 text
  shift 2
  if ! doc_shows "$source"; then
    echo "docs/deploy.md does not show docs/deploy/${source##*/} as it is" >&2
    exit 1
  fi
  text=$(cat "$source")
  text=${text//"/usr/lib/cgi-bin"/"$stage/cgi-bin"}
  text=${text//"/usr/share/formwick/www"/"$stage/www"}
  replace_texts "docs/deploy/${source##*/}" "$text" "$@" >"$out"
}

# replace_texts <what> <text> [<text> <replacement>]...: prints text with the
# given texts replaced.  A given text that it lacks ends the test: what is
# tested would no longer be what the guide shows.
replace_texts() {
  local what=$1 text=$2
  shift 2
  while [ $# -ge 2 ]; do
    if [[ $text != *"$1"* ]]; then
      echo "$what no longer holds '$1'" >&2
      exit 1
    fi
    text=${text//"$1"/"$2"}
    shift 2
  done
  printf '%s\n' "$text"
}

# doc_command <pattern> [<text> <replacement>]...: the first command that
# docs/deploy.md shows indented by four spaces whose first line matches the
# extended regular expression, its continuation lines joined, with the given
# texts replaced.  A given text that the command lacks ends the test.
doc_command() {
  local command
  command=$(pattern="^    $1" awk '
    !on && $0 ~ ENVIRON["pattern"] { on = 1 }
    on { print; if (!/\\$/) exit }' "$DEPLOY_DOCS/deploy.md" |
    sed -e 's/^ *//' -e 's/\\$//' | tr '\n' ' ')
  if [ -z "$command" ]; then
    echo "docs/deploy.md shows no command matching '$1'" >&2
    exit 1
  fi
  shift
  replace_texts "the command '$command' in docs/deploy.md" "$command" "$@"
}

# ---- Processes -------------------------------------------------------------

pids=()

# serve <start function>: starts the server on a free loopback port and sets
# url once the form page comes back through it.  The function gets the port,
# starts the server in the background with its output in $stage/logs/ and
# sets server_pid.  A server that lost the port to another process exits,
# and the next port is tried.
serve() {
  local start=$1 attempt port tries warned
  for attempt in $(seq 1 10); do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
    "$start" "$port"
    pids+=("$server_pid")
    for tries in $(seq 1 400); do
      kill -0 "$server_pid" 2>/dev/null || break
      if curl -s --max-time 2 -o "$stage/form.got" "http://127.0.0.1:$port/upload/" 2>/dev/null &&
        cmp -s "$stage/form.got" "$DEPLOY_FORM"; then
        url="http://127.0.0.1:$port"
        pass
        # A setting misplaced, or one that the server does not know, may be
        # no more than a warning at start.
        warned=$(grep -h -i warn "$stage"/logs/* 2>/dev/null || true)
        check "the server started without a warning${warned:+: $warned}" [ -z "$warned" ]
        return 0
      fi
      sleep 0.05
    done
    stop_pid "$server_pid"
  done
  echo "the server did not start, or never served the form page at /upload/" >&2
  exit 1
}

# ---- The checks ------------------------------------------------------------

# upload_case <label> <file> <file name as sent>: posts the form as a browser
# does, with all four fields.
upload_case() {
  upload_args "$2" "$3"
  args+=(-F name=Ada -F email=ada@example.org -F "description=A cat on a mat")
  request "$stage/$1.out" "" "${args[@]}"
}

run_checks() {
  local stored=$images/photo.jpg moved
  # The form page's address without its closing slash leads to it.
  moved=$(curl -sS --max-time 10 -o /dev/null -w '%{http_code} %{redirect_url}' "$url/upload") ||
    moved="curl failed"
  check "/upload: moved to /upload/ ($moved)" [ "$moved" = "301 $url/upload/" ]

  # Just under the limit: a limit set in the wrong unit refuses it.
  make_file "$stage/sent/photo.jpg" $((size_limit - 4096))
  upload_case stored "$stage/sent/photo.jpg" photo.jpg
  stored_answer Ada ada@example.org "A cat on a mat" photo.jpg
  expect_answer stored "$stage/stored.out" "$answer"
  check "stored: same bytes" cmp -s "$stage/sent/photo.jpg" "$stored"
  check "stored: mode 0600" [ "$(mode_of "$stored")" = 600 ]
  check "stored: owned by $cgi_user" [ "$(stat -c %U "$stored")" = "$cgi_user" ]
  expect_no_temporary stored "$marker"

  make_file "$stage/sent/again.jpg" 1000
  upload_case again "$stage/sent/again.jpg" photo.jpg
  expect_answer again "$stage/again.out" "$refused_answer"
  check "again: the first file kept" cmp -s "$stage/sent/photo.jpg" "$stored"
  expect_no_temporary again "$marker"

  # The file alone reaches the limit; with the form around it the request
  # is over.  Sent to the program and below it, which Apache and lighttpd
  # hand to the program too, as PATH_INFO.
  make_file "$stage/sent/big.jpg" "$size_limit"
  upload_args "$stage/sent/big.jpg" big.jpg
  local path status
  for path in /cgi-bin/upload.cgi /cgi-bin/upload.cgi/more; do
    status=$(curl -sS --max-time "$request_max_time" -o /dev/null -w '%{http_code}' \
      "${args[@]}" "$url$path") || status="curl failed: $status"
    check "too large, $path: refused by the server ($status)" [ "$status" = 413 ]
  done
  check "too large: nothing stored" [ "$(image_names)" = photo.jpg ]
  expect_no_temporary too-large "$marker"
}

# ---- The end ---------------------------------------------------------------

deploy_finish() {
  local status=$? pid report log
  trap - EXIT
  for pid in "${pids[@]+"${pids[@]}"}"; do stop_pid "$pid"; done
  remove_marked_temporaries
  if [ -n "$stage" ]; then
    for report in "$stage"/sanitizer/*; do
      [ -e "$report" ] || continue
      fail "sanitizer report $report"
      cat "$report" >&2
    done
    if [ "$failures" -ne 0 ] || [ "$status" -ne 0 ]; then
      for log in "$stage"/logs/*; do
        [ -s "$log" ] && { echo "--- ${log##*/}" >&2; tail -40 "$log" >&2; }
      done
    fi
    rm -rf "$stage"
  fi
  [ -z "$image_parent" ] || rm -rf "$image_parent"
  if [ "$status" -eq 77 ]; then exit 77; fi
  if [ "$failures" -ne 0 ] || [ "$status" -ne 0 ]; then
    echo "$checks passed, $failures failed" >&2
    exit 1
  fi
  echo "$checks passed, 0 failed"
  exit 0
}
