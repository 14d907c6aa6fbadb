#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The upload program behind nginx and fcgiwrap, with docs/deploy/nginx.conf
# included in a server block and fcgiwrap started as Debian's units start it.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/servers.sh"
need_nginx
need_program fcgiwrap fcgiwrap fcgiwrap
setup_stage

socket=$stage/run/fcgiwrap.socket
# The sanitizers' options reach the program as FastCGI parameters, beside
# those of fastcgi_params.
prepare_nginx nginx.conf \
  /run/fcgiwrap.socket "$socket" \
  "include fastcgi_params;" "include fastcgi_params;
    fastcgi_param ASAN_OPTIONS \"$asan_options\";
    fastcgi_param UBSAN_OPTIONS \"$ubsan_options\";"

# As fcgiwrap.service runs it (-f: the program's messages go to nginx's log),
# but on a socket of its own.
"${run_as[@]}" "$fcgiwrap" -f -s "unix:$socket" </dev/null >>"$stage/logs/fcgiwrap.out" 2>&1 &
pids+=($!)
if ! wait_for 200 test -S "$socket"; then
  echo "fcgiwrap did not make its socket" >&2
  exit 1
fi

serve start_nginx
run_checks
