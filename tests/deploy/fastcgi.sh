# SPDX-License-Identifier: MIT
# The upload program as a FastCGI worker, started as docs/deploy.md starts
# it: the way docs/deploy/formwick-upload.socket and formwick-upload.service
# would on a machine with systemd (a listening Unix socket as standard input,
# the unit's user and the part of its sandbox that the program meets), or
# with the spawn-fcgi command that the guide shows.  Sourced after lib.sh and
# servers.sh; a test calls need_worker <units|spawn-fcgi> before setup_stage,
# start_worker after it, and worker_socket_checks, expect_error_line and
# expect_worker_stops around run_checks.

# The socket the web server connects to, in the stage.
socket=
worker_pid=
# Where the worker's standard error goes: the journal's stand-in for the
# service, the file the documented command appends to for spawn-fcgi.
worker_log=
worker_how=

# need_worker <units|spawn-fcgi>: skips the test when the worker cannot be
# started that way here.
need_worker() {
  worker_how=$1
  need_program spawn_fcgi spawn-fcgi spawn-fcgi
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: needs root: the worker runs as www-data" >&2
    exit 77
  fi
  if [ "$worker_how" = units ] &&
    ! unshare -m --propagation private sh -c 'mount -t tmpfs -o size=64k probe /tmp' 2>/dev/null; then
    echo "SKIP: needs mount namespaces and tmpfs for the service's sandbox" >&2
    exit 77
  fi
}

# unit_value <file> <key>: the key's last value in a unit file.
unit_value() {
  awk -v key="$2" 'index($0, key "=") == 1 { value = substr($0, length(key) + 2) } END { print value }' "$1"
}

start_worker() {
  socket=$stage/run/formwick-upload.socket
  worker_log=$stage/logs/worker.err
  case $worker_how in
    units) start_unit_worker ;;
    spawn-fcgi) start_spawned_worker ;;
  esac
  pids+=("$worker_pid")
  if ! wait_for 200 test -S "$socket"; then
    echo "the worker's socket did not appear" >&2
    exit 1
  fi
}

# ---- As the systemd units would ----------------------------------------------

start_unit_worker() {
  local units=$stage/units service socket_unit program stdout stderr sandbox path
  mkdir "$units"
  socket_unit=$units/formwick-upload.socket
  service=$units/formwick-upload.service
  derive_config formwick-upload.socket "$socket_unit" /run/formwick-upload.socket "$socket"
  derive_config formwick-upload.service "$service" /var/www/images "$images"

  # What the deployment relies on, beyond what the emulation below shows.
  check "socket unit: listens on the socket nginx and Apache connect to" \
    [ "$(unit_value "$socket_unit" ListenStream)" = "$socket" ]
  check "socket unit: Accept=no, one worker accepts" [ "$(unit_value "$socket_unit" Accept)" = no ]
  check "service: the socket as standard input" \
    [ "$(unit_value "$service" StandardInput)" = socket ]
  # Unset, standard output and error inherit standard input: the listening
  # socket, where the program's lines would be lost.
  stdout=$(unit_value "$service" StandardOutput)
  stderr=$(unit_value "$service" StandardError)
  [ -n "$stderr" ] || stderr=${stdout:-inherit}
  check "service: standard error ($stderr) not into the socket" \
    eval '[ "$stderr" != inherit ] && [ "$stderr" != socket ]'
  check "service: started again when it fails" \
    [ "$(unit_value "$service" Restart)" = on-failure ]
  if command -v systemd-analyze >/dev/null; then
    local said
    said=$(systemd-analyze verify "$socket_unit" "$service" 2>&1) || said="failed: $said"
    check "systemd-analyze verify: no complaint ($said)" [ -z "$said" ]
    # Exposure 0-100 (shown as 0.0-10.0): at most "OK" for the sandbox.
    check "systemd-analyze security: exposure of the service at most 2.0" \
      systemd-analyze security --offline=yes --threshold=20 "$service" >/dev/null 2>&1
  else
    echo "note: systemd-analyze is not installed; the units are not verified by it"
  fi

  # The settings the emulation applies; the others (system calls, devices,
  # kernel and capabilities) need systemd itself.
  local user group mask
  user=$(unit_value "$service" User)
  group=$(unit_value "$service" Group)
  mask=$(unit_value "$service" UMask)
  sandbox=(--user "$user" --group "$group" ${mask:+--umask "$mask"}
    --keep "$stage/cgi-bin" --rw "$stage/sanitizer")
  [ "$(unit_value "$service" NoNewPrivileges)" != yes ] || sandbox+=(--no-new-privs)
  [ "$(unit_value "$service" PrivateTmp)" != yes ] || sandbox+=(--private-tmp)
  [ "$(unit_value "$service" ProtectSystem)" != strict ] || sandbox+=(--protect-system-strict)
  for path in $(unit_value "$service" ReadWritePaths); do sandbox+=(--rw "$path"); done
  # spawn-fcgi runs a program by its path alone.
  local unshare=("$(command -v unshare)" -m --propagation private)
  [ "$(unit_value "$service" PrivateNetwork)" != yes ] || unshare+=(-n)
  read -r -a program <<<"$(unit_value "$service" ExecStart)"

  # spawn-fcgi makes the socket as the socket unit would (owner, mode) and
  # runs the rest in the foreground on it (-n), its pid the worker's.
  ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options "$spawn_fcgi" -n -s "$socket" \
    -M "$(unit_value "$socket_unit" SocketMode)" \
    -U "$(unit_value "$socket_unit" SocketUser)" -G "$(unit_value "$socket_unit" SocketGroup)" -- \
    "${unshare[@]}" bash "$(dirname "${BASH_SOURCE[0]}")/sandbox.sh" "${sandbox[@]}" -- \
    "${program[@]}" </dev/null >>"$stage/logs/worker.out" 2>>"$worker_log" &
  worker_pid=$!
}

# ---- With the spawn-fcgi command of the guide ----------------------------------

start_spawned_worker() {
  local command
  command=$(doc_command 'spawn-fcgi -n .*upload\.cgi' /run/formwick-upload.socket "$socket" \
    /usr/lib/cgi-bin "$stage/cgi-bin" /var/log/formwick-upload.log "$worker_log")
  echo "worker: $command"
  ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options bash -c "exec $command" \
    </dev/null >>"$stage/logs/worker.out" 2>&1 &
  worker_pid=$!
}

# ---- Checks ------------------------------------------------------------------

# worker_socket_checks: the web server's user, and only it, may connect.
worker_socket_checks() {
  check "socket: owned by $cgi_user ($(stat -c %U "$socket"))" [ "$(stat -c %U "$socket")" = "$cgi_user" ]
  check "socket: mode 660 ($(mode_of "$socket"))" [ "$(mode_of "$socket")" = 660 ]
}

# expect_error_line <log> <where>: a failure to store is answered and its
# line reaches the log the guide names.
expect_error_line() {
  local log=$1 line="upload.cgi: cannot create $images/denied.jpg: Permission denied"
  make_file "$stage/sent/denied.jpg" 1000
  chmod 0550 "$images"
  upload_case denied "$stage/sent/denied.jpg" denied.jpg
  chmod 0750 "$images"
  expect_answer denied "$stage/denied.out" "$cannot_create_answer"
  check "the program's line reaches $2" wait_for 100 grep -q -F -x "$line" "$log"
  expect_no_temporary denied "$marker"
}

# expect_worker_stops: SIGTERM, as systemd or a supervisor stops it, ends
# the worker with status 0 (no restart for Restart=on-failure).  Under the
# units, its /tmp is its own, and must hold no temporary file then.
expect_worker_stops() {
  local status=0 left
  if [ "$worker_how" = units ]; then
    left=$(find "/proc/$worker_pid/root/tmp/" -maxdepth 1 -name 'uploaded-*' 2>&1)
    check "the worker's own /tmp: no temporary file left ($left)" [ -z "$left" ]
  fi
  kill -TERM "$worker_pid"
  if ! wait_for 200 worker_ended; then
    fail "the worker still runs 10 s after SIGTERM"
    kill -KILL "$worker_pid"
  fi
  wait "$worker_pid" || status=$?
  check "SIGTERM: the worker ends with status 0 (got $status)" [ "$status" -eq 0 ]
}

# Whether the worker has ended: gone, or not yet reaped.
worker_ended() {
  local state
  state=$(awk '/^State:/ { print $2 }' "/proc/$worker_pid/status" 2>/dev/null) || return 0
  [ -z "$state" ] || [ "$state" = Z ]
}
