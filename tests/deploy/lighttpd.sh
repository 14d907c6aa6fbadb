#!/usr/bin/env bash
# The upload program behind lighttpd (mod_cgi), configured with
# docs/deploy/lighttpd.conf inside the little that Debian's lighttpd.conf
# would give it.
source "$(dirname "$0")/lib.sh"
need_program lighttpd lighttpd lighttpd
setup_stage

derive_config lighttpd.conf "$stage/conf/formwick-upload.conf"

start_lighttpd() {
  {
    cat <<CONF
server.document-root = "$stage/docroot"
server.bind = "127.0.0.1"
server.port = $1
server.errorlog = "$stage/logs/error.log"
server.upload-dirs = ( "$stage/run" )
server.modules = ( "mod_setenv" )
index-file.names = ( "index.html" )
mimetype.assign = ( ".html" => "text/html; charset=utf-8" )
setenv.add-environment = (
  "ASAN_OPTIONS" => "$asan_options",
  "UBSAN_OPTIONS" => "$ubsan_options"
)
CONF
    if [ -n "$as_root" ]; then
      printf 'server.username = "%s"\nserver.groupname = "%s"\n' "$cgi_user" "$cgi_user"
    fi
    printf 'include "%s"\n' "$stage/conf/formwick-upload.conf"
  } >"$stage/conf/lighttpd.conf"
  "$lighttpd" -D -f "$stage/conf/lighttpd.conf" </dev/null >>"$stage/logs/lighttpd.out" 2>&1 &
  server_pid=$!
}

serve start_lighttpd
run_checks
