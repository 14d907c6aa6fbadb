#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A client that disconnects in the middle of its upload, through lighttpd:
# nothing is stored, no temporary file of the request stays, the program
# does not outlive the request, and the server goes on serving.
#
# By default lighttpd holds the whole body before it starts the program, so
# a client that goes away never starts it at all.  With the body streamed
# (server.stream-request-body 1 or 2) the program runs while the body
# arrives and then sees its request end early.
source "$(dirname "$0")/lib.sh"

reset_dirs
announced=2000000
sent=600000

# disconnect_case <label> <stream-request-body: 0|1|2>
disconnect_case() {
  local label=$1 mode=$2 fd port children
  extra_config="server.stream-request-body = $mode"
  start_server
  port=${url##*:}
  make_file "$work/$label.upload" "$sent"

  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  if ! {
    printf 'POST /cgi-bin/upload.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n'
    printf 'Content-Type: %s\r\nContent-Length: %d\r\n\r\n' "$multipart_type" "$announced"
    multipart_file_part uploadfield "$label.jpg"
    cat "$work/$label.upload"
  } >&"$fd"; then
    fail "$label: could not send the start of the request"
  fi
  if [ "$mode" != 0 ]; then
    # The program has started and is writing the upload's temporary file.
    check "$label: the program receives the body" wait_for 400 temporaries_with_marker
  fi
  exec {fd}>&-

  check "$label: the program ends with the request" wait_for 400 no_server_children
  children=$(server_children | tr '\n' ' ')
  if [ -n "$children" ]; then
    echo "$label: still running: $children" >&2
  fi
  check "$label: nothing stored" [ -z "$(image_names)" ]
  expect_no_temporary "$label" "$marker"
  check "$label: the server's own spool is empty" [ -z "$(entries_of "$work/spool")" ]

  # The server still serves a whole upload.
  make_file "$work/$label-after.upload" 1000
  upload_args "$work/$label-after.upload" "$label-after.jpg"
  request "$work/$label-after.out" "" "${args[@]}"
  stored_answer "" "" "" "$label-after.jpg"
  expect_answer "$label: next request" "$work/$label-after.out" "$answer"
  rm -f "$images/$label-after.jpg"
  stop_server
  : >"$work/error.log"
}

temporaries_with_marker() {
  [ -n "$(temporaries_with "$marker")" ]
}
no_server_children() {
  [ -z "$(server_children)" ]
}

disconnect_case buffered 0
disconnect_case streamed-via-files 1
disconnect_case streamed 2
exit 0
