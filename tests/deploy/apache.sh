#!/usr/bin/env bash
# The upload program behind Apache (prefork and mod_cgi), configured with
# docs/deploy/apache.conf inside the little that Debian's apache2.conf would
# give it.
source "$(dirname "$0")/lib.sh"
need_program apache2 apache2 apache2
modules=/usr/lib/apache2/modules
for module in mpm_prefork authz_core alias cgi dir env mime; do
  if [ ! -f "$modules/mod_$module.so" ]; then
    echo "SKIP: $modules/mod_$module.so is missing (Debian package apache2-bin)" >&2
    exit 77
  fi
done
setup_stage

derive_config apache.conf "$stage/conf/formwick-upload.conf"

start_apache() {
  {
    for module in mpm_prefork authz_core alias cgi dir env mime; do
      printf 'LoadModule %s_module %s/mod_%s.so\n' "$module" "$modules" "$module"
    done
    cat <<CONF
ServerRoot "$stage"
ServerName 127.0.0.1
Listen 127.0.0.1:$1
PidFile "$stage/logs/apache2.pid"
ErrorLog "$stage/logs/error.log"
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
    printf 'Include "%s"\n' "$stage/conf/formwick-upload.conf"
  } >"$stage/conf/apache2.conf"
  # Stopping, Apache signals its whole process group: given a session of its
  # own, that is Apache and its children, not this test and its caller.
  setsid "$apache2" -f "$stage/conf/apache2.conf" -DFOREGROUND </dev/null \
    >>"$stage/logs/apache2.out" 2>&1 &
  server_pid=$!
}

serve start_apache
run_checks
