#!/usr/bin/env bash
# The upload program behind nginx and fcgiwrap, with docs/deploy/nginx.conf
# included in a server block and fcgiwrap started as Debian's units start it.
source "$(dirname "$0")/lib.sh"
need_program nginx nginx nginx
need_program fcgiwrap fcgiwrap fcgiwrap
setup_stage

socket=$stage/run/fcgiwrap.socket
# The sanitizers' options reach the program as FastCGI parameters, beside
# those of fastcgi_params.
derive_config nginx.conf "$stage/conf/formwick-upload.conf" \
  /run/fcgiwrap.socket "$socket" \
  "include fastcgi_params;" "include fastcgi_params;
    fastcgi_param ASAN_OPTIONS \"$asan_options\";
    fastcgi_param UBSAN_OPTIONS \"$ubsan_options\";"
# Relative includes are found beside the main file, as in /etc/nginx/.
cp /etc/nginx/fastcgi_params /etc/nginx/mime.types "$stage/conf/"

# As fcgiwrap.service runs it (-f: the program's messages go to nginx's log),
# but on a socket of its own.
"${run_as[@]}" "$fcgiwrap" -f -s "unix:$socket" </dev/null >>"$stage/logs/fcgiwrap.out" 2>&1 &
pids+=($!)
if ! wait_for 200 test -S "$socket"; then
  echo "fcgiwrap did not make its socket" >&2
  exit 1
fi

start_nginx() {
  mkdir -p "$stage/nginx"
  {
    if [ -n "$as_root" ]; then printf 'user %s %s;\n' "$cgi_user" "$cgi_user"; fi
    cat <<CONF
worker_processes 1;
pid $stage/logs/nginx.pid;
error_log $stage/logs/error.log;
events { worker_connections 64; }
http {
    include mime.types;
    access_log off;
    client_body_temp_path $stage/nginx/body;
    fastcgi_temp_path $stage/nginx/fastcgi;
    proxy_temp_path $stage/nginx/proxy;
    scgi_temp_path $stage/nginx/scgi;
    uwsgi_temp_path $stage/nginx/uwsgi;
    server {
        listen 127.0.0.1:$1;
        root $stage/docroot;
        include formwick-upload.conf;
    }
}
CONF
  } >"$stage/conf/nginx.conf"
  "$nginx" -p "$stage/nginx/" -e "$stage/logs/error.log" -c "$stage/conf/nginx.conf" \
    -g 'daemon off;' </dev/null >>"$stage/logs/nginx.out" 2>&1 &
  server_pid=$!
}

serve start_nginx
run_checks
