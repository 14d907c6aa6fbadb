#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The upload program as FastCGI workers that lighttpd starts itself
# (mod_fastcgi, "bin-path"), configured with docs/deploy/lighttpd-fastcgi.conf
# inside the little that Debian's lighttpd.conf would give it.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/servers.sh"
source "$(dirname "$0")/fastcgi.sh"
lighttpd_conf=lighttpd-fastcgi.conf
need_lighttpd
setup_stage
printf 'server.document-root = "%s"\nserver.port = 1\nserver.modules = ( "mod_fastcgi" )\n' \
  "$stage/docroot" >"$stage/conf/probe.conf"
if ! "$lighttpd" -tt -f "$stage/conf/probe.conf" >/dev/null 2>&1; then
  echo "SKIP: lighttpd has no mod_fastcgi" >&2
  exit 77
fi
prepare_lighttpd /run/lighttpd/formwick-upload.socket "$stage/run/formwick-upload.socket"
# lighttpd hands its environment to the workers it starts.
export ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options
serve start_lighttpd
program=$stage/cgi-bin/upload.cgi

# The workers lighttpd runs: its children that run the program.
workers() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    read -r -a fields <<<"${line##*) }"
    [ "${fields[1]-}" = "$server_pid" ] || continue
    stat=${stat#/proc/}
    [ "$(readlink "/proc/${stat%/stat}/exe" 2>/dev/null)" = "$program" ] && echo "${stat%/stat}"
  done
  return 0
}
procs=$(sed -n 's/.*"max-procs" => \([0-9]*\).*/\1/p' "$stage/conf/lighttpd.d/$installed_name")
all_running() {
  [ "$(workers | wc -l)" = "$procs" ]
}
check "as many workers as \"max-procs\" ($procs)" wait_for 100 all_running

run_checks
# Started by lighttpd, a worker's standard error is lighttpd's own: the
# journal of lighttpd.service.
expect_error_line "$stage/logs/lighttpd.out" "lighttpd's standard error"

# A worker that dies (out of memory, killed) is started again by lighttpd,
# and the requests go on.
victim=$(workers | sed -n 1p)
kill -KILL "$victim"
replaced() {
  local running
  running=$(workers)
  all_running && [[ $'\n'$running$'\n' != *$'\n'$victim$'\n'* ]]
}
check "a killed worker is replaced" wait_for 200 replaced
served() {
  request "$stage/after-kill.out" ""
  [ "$(cat "$stage/after-kill.out.status")" = "200 text/plain" ]
}
check "after the kill, a request is served" wait_for 100 served
expect_answer after-kill "$stage/after-kill.out" "$no_upload_answer"
