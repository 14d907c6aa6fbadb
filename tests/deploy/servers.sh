# SPDX-License-Identifier: MIT
# lighttpd, Apache and nginx as the deployment tests run them: each with its
# file from docs/deploy/, changed only in paths, port and user, inside the
# little that Debian's main configuration would give it.  Sourced after
# lib.sh; a test calls need_<server> before setup_stage (it may skip the
# test), prepare_<server> after it, then serve start_<server>.

# ---- lighttpd ------------------------------------------------------------------

# Where lighttpd keeps request bodies while they arrive; the stage's run
# directory unless the test sets another before prepare_lighttpd.
lighttpd_upload_dir=
# The file from docs/deploy/ included.
lighttpd_conf=lighttpd.conf

need_lighttpd() {
  need_program lighttpd lighttpd lighttpd
}

# prepare_lighttpd [<text> <replacement>]...
prepare_lighttpd() {
  derive_config "$lighttpd_conf" "$stage/conf/lighttpd-upload.conf" "$@"
  lighttpd_upload_dir=${lighttpd_upload_dir:-$stage/run}
}

start_lighttpd() {
  {
    cat <<CONF
server.document-root = "$stage/docroot"
server.bind = "127.0.0.1"
server.port = $1
server.errorlog = "$stage/logs/lighttpd-error.log"
server.upload-dirs = ( "$lighttpd_upload_dir" )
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
    printf 'include "%s"\n' "$stage/conf/lighttpd-upload.conf"
  } >"$stage/conf/lighttpd.conf"
  "$lighttpd" -D -f "$stage/conf/lighttpd.conf" </dev/null >>"$stage/logs/lighttpd.out" 2>&1 &
  server_pid=$!
}

# ---- Apache --------------------------------------------------------------------

apache_modules=/usr/lib/apache2/modules
# The modules loaded, the first of them the MPM, and the file from
# docs/deploy/ included: prefork and mod_cgi unless a test sets others
# before need_apache.
apache_load=(mpm_prefork authz_core alias cgi dir env mime)
apache_conf=apache.conf

need_apache() {
  local module
  need_program apache2 apache2 apache2
  for module in "${apache_load[@]}"; do
    if [ ! -f "$apache_modules/mod_$module.so" ]; then
      echo "SKIP: $apache_modules/mod_$module.so is missing (Debian package apache2-bin)" >&2
      exit 77
    fi
  done
}

prepare_apache() {
  derive_config "$apache_conf" "$stage/conf/apache-upload.conf" "$@"
}

start_apache() {
  local module
  {
    for module in "${apache_load[@]}"; do
      printf 'LoadModule %s_module %s/mod_%s.so\n' "$module" "$apache_modules" "$module"
    done
    if [ "${apache_load[0]}" = mpm_prefork ]; then
      printf 'MinSpareServers 1\nMaxSpareServers 2\nMaxRequestWorkers 4\n'
    else
      printf 'ThreadsPerChild 4\nMaxRequestWorkers 8\nMinSpareThreads 1\nMaxSpareThreads 8\n'
    fi
    cat <<CONF
ServerRoot "$stage"
ServerName 127.0.0.1
Listen 127.0.0.1:$1
PidFile "$stage/logs/apache2.pid"
ErrorLog "$stage/logs/apache-error.log"
DefaultRuntimeDir "$stage/run"
Mutex file:$stage/run default
StartServers 1
TypesConfig /etc/mime.types
DocumentRoot "$stage/docroot"
DirectoryIndex index.html
# As in Debian's apache2.conf: nothing is served unless granted.
<Directory />
    AllowOverride None
    Require all denied
</Directory>
SetEnv ASAN_OPTIONS "$asan_options"
SetEnv UBSAN_OPTIONS "$ubsan_options"
CONF
    if [ -n "$as_root" ]; then
      printf 'User %s\nGroup %s\n' "$cgi_user" "$cgi_user"
    fi
    printf 'Include "%s"\n' "$stage/conf/apache-upload.conf"
  } >"$stage/conf/apache2.conf"
  # Stopping, Apache signals its whole process group: given a session of its
  # own, that is Apache and its children, not this test and its caller.
  setsid "$apache2" -f "$stage/conf/apache2.conf" -DFOREGROUND </dev/null \
    >>"$stage/logs/apache2.out" 2>&1 &
  server_pid=$!
}

# ---- nginx -----------------------------------------------------------------------

need_nginx() {
  need_program nginx nginx nginx
}

# prepare_nginx <file in docs/deploy/> [<text> <replacement>]...: the file
# as the snippet that the server block includes.
prepare_nginx() {
  derive_config "$1" "$stage/conf/formwick-upload.conf" "${@:2}"
  # Relative includes are found beside the main file, as in /etc/nginx/.
  cp /etc/nginx/fastcgi_params /etc/nginx/mime.types "$stage/conf/"
}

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
