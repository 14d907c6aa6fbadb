# SPDX-License-Identifier: MIT
# lighttpd, Apache and nginx as the deployment tests run them: each with its
# files from docs/deploy/, changed only in paths, port and user, inside the
# little that Debian's main configuration would give it.  Sourced after
# lib.sh; a test calls need_<server> before setup_stage (it may skip the
# test), prepare_<server> after it, then serve start_<server>.
#
# Each file goes where its first line says, under the stage's conf/: as
# Debian does, lighttpd and Apache read every file of their conf-enabled
# directory (lighttpd.d/, apache.d/) in the order of the names, which
# matters; nginx reads conf.d/ in its http block, and its server block
# includes the snippets that nginx_snippets lists.

# install_config <file in docs/deploy/> [<text> <replacement>]...: sets
# installed_name to the file's name there.
installed_name=
install_config() {
  local path dir
  path=$(sed -n '2s|^# \(/etc/[^ ,]*\).*|\1|p' "$DEPLOY_DOCS/deploy/$1")
  case $path in
    /etc/lighttpd/conf-available/*) dir=lighttpd.d ;;
    /etc/apache2/conf-available/*) dir=apache.d ;;
    /etc/nginx/snippets/*) dir=snippets ;;
    /etc/nginx/conf.d/*) dir=conf.d ;;
    *)
      echo "docs/deploy/$1 does not begin with where it goes ('$path')" >&2
      exit 1
      ;;
  esac
  installed_name=${path##*/}
  mkdir -p "$stage/conf/$dir"
  derive_config "$1" "$stage/conf/$dir/$installed_name" "${@:2}"
}

# ---- lighttpd ------------------------------------------------------------------

# Where lighttpd keeps request bodies while they arrive; the stage's run
# directory unless the test sets another before prepare_lighttpd.
lighttpd_upload_dir=
# The file from docs/deploy/ enabled.
lighttpd_conf=lighttpd.conf

need_lighttpd() {
  need_program lighttpd lighttpd lighttpd
}

# prepare_lighttpd [<text> <replacement>]...
prepare_lighttpd() {
  install_config "$lighttpd_conf" "$@"
  lighttpd_upload_dir=${lighttpd_upload_dir:-$stage/run}
}

start_lighttpd() {
  local file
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
# As in Debian's lighttpd.conf.
static-file.exclude-extensions = ( ".php", ".pl", ".fcgi" )
setenv.add-environment = (
  "ASAN_OPTIONS" => "$asan_options",
  "UBSAN_OPTIONS" => "$ubsan_options"
)
CONF
    if [ -n "$as_root" ]; then
      printf 'server.username = "%s"\nserver.groupname = "%s"\n' "$cgi_user" "$cgi_user"
    fi
    for file in "$stage"/conf/lighttpd.d/*.conf; do printf 'include "%s"\n' "$file"; done
    # As Debian's lighttpd.conf ends.
    printf 'server.modules += ( "mod_dirlisting", "mod_staticfile" )\n'
  } >"$stage/conf/lighttpd.conf"
  "$lighttpd" -D -f "$stage/conf/lighttpd.conf" </dev/null >>"$stage/logs/lighttpd.out" 2>&1 &
  server_pid=$!
}

# ---- Apache --------------------------------------------------------------------

apache_modules=/usr/lib/apache2/modules
# The modules loaded, the first of them the MPM, and the file from
# docs/deploy/ enabled: as Debian enables them, the event MPM and mod_cgid
# (what a2enmod cgi picks under it), unless a test sets others before
# need_apache.
apache_load=(mpm_event authz_core alias cgid dir env mime)
apache_conf=apache.conf
# More of the main configuration, read before the enabled files.
apache_extra=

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

# prepare_apache [<text> <replacement>]...
prepare_apache() {
  install_config "$apache_conf" "$@"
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
$apache_extra
CONF
    if [ -n "$as_root" ]; then
      printf 'User %s\nGroup %s\n' "$cgi_user" "$cgi_user"
    fi
    printf 'IncludeOptional "%s/conf/apache.d/*.conf"\n' "$stage"
  } >"$stage/conf/apache2.conf"
  # Stopping, Apache signals its whole process group: given a session of its
  # own, that is Apache and its children, not this test and its caller.
  setsid "$apache2" -f "$stage/conf/apache2.conf" -DFOREGROUND </dev/null \
    >>"$stage/logs/apache2.out" 2>&1 &
  server_pid=$!
}

# ---- nginx -----------------------------------------------------------------------

# The snippets that the server block includes, under conf/snippets/: the
# program's first.
nginx_snippets=()
# More of the server block, read before the snippets.
nginx_extra=

need_nginx() {
  need_program nginx nginx nginx
}

# prepare_nginx <file in docs/deploy/> [<text> <replacement>]...: the
# program's snippet.
prepare_nginx() {
  install_config "$@"
  nginx_snippets[0]=$installed_name
  # Relative includes are found beside the main file, as in /etc/nginx/.
  cp /etc/nginx/fastcgi_params /etc/nginx/mime.types "$stage/conf/"
}

# prepare_nginx_cgi [<text> <replacement>]...: docs/deploy/nginx.conf, with
# the socket of start_fcgiwrap.  The sanitizers' options reach the program
# as FastCGI parameters, beside those of fastcgi_params.
prepare_nginx_cgi() {
  prepare_nginx nginx.conf /run/fcgiwrap.socket "$fcgiwrap_socket" \
    "include fastcgi_params;" "include fastcgi_params;
    fastcgi_param ASAN_OPTIONS \"$asan_options\";
    fastcgi_param UBSAN_OPTIONS \"$ubsan_options\";" "$@"
}

start_nginx() {
  local snippet
  mkdir -p "$stage/nginx" "$stage/conf/conf.d"
  {
    if [ -n "$as_root" ]; then printf 'user %s %s;\n' "$cgi_user" "$cgi_user"; fi
    cat <<CONF
worker_processes 1;
pid $stage/logs/nginx.pid;
error_log $stage/logs/error.log;
events { worker_connections 64; }
http {
    include mime.types;
    # As in Debian's nginx.conf.
    default_type application/octet-stream;
    include conf.d/*.conf;
    access_log off;
    client_body_temp_path $stage/nginx/body;
    fastcgi_temp_path $stage/nginx/fastcgi;
    proxy_temp_path $stage/nginx/proxy;
    scgi_temp_path $stage/nginx/scgi;
    uwsgi_temp_path $stage/nginx/uwsgi;
    server {
        listen 127.0.0.1:$1;
        root $stage/docroot;
$nginx_extra
CONF
    for snippet in "${nginx_snippets[@]}"; do printf '        include snippets/%s;\n' "$snippet"; done
    printf '    }\n}\n'
  } >"$stage/conf/nginx.conf"
  "$nginx" -p "$stage/nginx/" -e "$stage/logs/error.log" -c "$stage/conf/nginx.conf" \
    -g 'daemon off;' </dev/null >>"$stage/logs/nginx.out" 2>&1 &
  server_pid=$!
}

# ---- fcgiwrap, for nginx -----------------------------------------------------------

fcgiwrap_socket=

# need_fcgiwrap <units|spawn-fcgi>: skips the test when fcgiwrap cannot be
# started that way here.
need_fcgiwrap() {
  need_program fcgiwrap fcgiwrap fcgiwrap
  if [ "$1" = spawn-fcgi ]; then
    need_program spawn_fcgi spawn-fcgi spawn-fcgi
    if [ "$(id -u)" -ne 0 ]; then
      echo "SKIP: needs root: spawn-fcgi runs fcgiwrap as www-data" >&2
      exit 77
    fi
  fi
}

# start_fcgiwrap <units|spawn-fcgi>: fcgiwrap on a socket in the stage, as
# Debian's units start it (-f: the program's messages go to nginx's log) or
# with the spawn-fcgi command of the guide.
start_fcgiwrap() {
  local command
  fcgiwrap_socket=$stage/run/fcgiwrap.socket
  case $1 in
    units)
      "${run_as[@]}" "$fcgiwrap" -f -s "unix:$fcgiwrap_socket" </dev/null \
        >>"$stage/logs/fcgiwrap.out" 2>&1 &
      ;;
    spawn-fcgi)
      command=$(doc_command 'spawn-fcgi -n .*fcgiwrap -f' \
        /run/fcgiwrap.socket "$fcgiwrap_socket" /usr/sbin/fcgiwrap "$fcgiwrap")
      echo "fcgiwrap: $command"
      bash -c "exec $command" </dev/null >>"$stage/logs/fcgiwrap.out" 2>&1 &
      ;;
  esac
  pids+=($!)
  if ! wait_for 200 test -S "$fcgiwrap_socket"; then
    echo "fcgiwrap's socket did not appear" >&2
    exit 1
  fi
  if [ "$1" = spawn-fcgi ]; then
    check "fcgiwrap's socket: owned by www-data ($(stat -c %U "$fcgiwrap_socket"))" \
      [ "$(stat -c %U "$fcgiwrap_socket")" = www-data ]
    check "fcgiwrap's socket: mode 660 ($(mode_of "$fcgiwrap_socket"))" \
      [ "$(mode_of "$fcgiwrap_socket")" = 660 ]
  fi
}
