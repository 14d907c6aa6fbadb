# SPDX-License-Identifier: MIT
# lighttpd and Apache as the deployment tests run them: each with its file
# from docs/deploy/, changed only in paths, port and user, inside the little
# that Debian's main configuration would give it.  Sourced after lib.sh; a
# test calls need_<server> before setup_stage (it may skip the test),
# prepare_<server> after it, then serve start_<server>.

# ---- lighttpd (mod_cgi) ------------------------------------------------------

# Where lighttpd keeps request bodies while they arrive; the stage's run
# directory unless the test sets another before prepare_lighttpd.
lighttpd_upload_dir=

need_lighttpd() {
  need_program lighttpd lighttpd lighttpd
}

prepare_lighttpd() {
  derive_config lighttpd.conf "$stage/conf/lighttpd-upload.conf"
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

# ---- Apache (prefork and mod_cgi) --------------------------------------------

apache_modules=/usr/lib/apache2/modules

need_apache() {
  local module
  need_program apache2 apache2 apache2
  for module in mpm_prefork authz_core alias cgi dir env mime; do
    if [ ! -f "$apache_modules/mod_$module.so" ]; then
      echo "SKIP: $apache_modules/mod_$module.so is missing (Debian package apache2-bin)" >&2
      exit 77
    fi
  done
}

prepare_apache() {
  derive_config apache.conf "$stage/conf/apache-upload.conf"
}

start_apache() {
  local module
  {
    for module in mpm_prefork authz_core alias cgi dir env mime; do
      printf 'LoadModule %s_module %s/mod_%s.so\n' "$module" "$apache_modules" "$module"
    done
    cat <<CONF
ServerRoot "$stage"
ServerName 127.0.0.1
Listen 127.0.0.1:$1
PidFile "$stage/logs/apache2.pid"
ErrorLog "$stage/logs/apache-error.log"
DefaultRuntimeDir "$stage/run"
Mutex file:$stage/run default
StartServers 1
MinSpareServers 1
MaxSpareServers 2
MaxRequestWorkers 4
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
