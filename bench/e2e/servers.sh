# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Starting and stopping the servers of scripts/bench-e2e and
# scripts/bench-soak: nginx in front, FastCGI workers behind it.  Sourced;
# each process started here is ended by its own id (or the id of the
# process group it leads) in stop_started, which the scripts call on exit.

# Process groups started here, each led by a process of ours.
started_groups=()
# Single processes started here (spawn-fcgi's children, which lead their
# own sessions).
started_pids=()

# start_group LOG COMMAND...: COMMAND in the background as the leader of a
# new process group, its output in LOG; its pid in $started.
start_group() {
  local log=$1
  shift
  setsid "$@" </dev/null >"$log" 2>&1 &
  started=$!
  started_groups+=("$started")
}

# stop_one PID [group]: SIGTERM, then SIGKILL if it is still there after 10 s.
stop_one() {
  local pid=$1 target=$1
  [ "${2-}" = group ] && target=-$1
  kill -TERM -- "$target" 2>/dev/null || return 0
  for _ in $(seq 1 200); do
    kill -0 -- "$target" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL -- "$target" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

stop_started() {
  local pid
  for pid in "${started_pids[@]}"; do
    stop_one "$pid"
  done
  for pid in "${started_groups[@]}"; do
    stop_one "$pid" group
  done
  started_pids=()
  started_groups=()
}

# wait_for TRIES COMMAND...: runs COMMAND every 0.05 s until it succeeds.
wait_for() {
  local tries=$1
  shift
  for _ in $(seq 1 "$tries"); do
    "$@" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

port_open() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# spawn_workers SOCKET COUNT LOG PROGRAM...: COUNT copies of a FastCGI
# worker sharing one listening socket, as spawn-fcgi -F starts them.  Their
# pids go to started_pids.
spawn_workers() {
  local socket=$1 count=$2 log=$3
  shift 3
  rm -f "$socket" "$socket.pids"
  spawn-fcgi -F "$count" -s "$socket" -P "$socket.pids" -- "$@" >"$log" 2>&1 </dev/null
  local pid
  for pid in $(cat "$socket.pids"); do
    started_pids+=("$pid")
  done
  [ "$(wc -w <"$socket.pids")" -eq "$count" ]
}

# nginx_conf DIR PORT WORKERS LOCATIONS: writes DIR/nginx.conf, nginx with
# WORKERS worker processes listening on 127.0.0.1:PORT with LOCATIONS (nginx
# text) in its server block, and everything it writes under DIR.
nginx_conf() {
  local dir=$1 port=$2 workers=$3 locations=$4 user=
  mkdir -p "$dir"
  # Run as root, nginx's workers would switch to nobody, who could not
  # reach the sockets and directories of this run.
  [ "$(id -u)" -ne 0 ] || user='user root root;'
  cat >"$dir/nginx.conf" <<EOF
worker_processes $workers;
$user
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events {
  worker_connections 1024;
}
http {
  access_log off;
  client_body_temp_path $dir/body;
  fastcgi_temp_path $dir/fastcgi;
  proxy_temp_path $dir/proxy;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  # Bodies of any size; a small one stays in memory (the default 8 KiB would
  # put every 10 KiB upload into a file of nginx's first), a large one is
  # read whole into a file, then passed on, to every contender alike.
  client_max_body_size 0;
  client_body_buffer_size 64k;
  server {
    listen 127.0.0.1:$port;
$locations
  }
}
EOF
}

# start_nginx DIR PORT: nginx on DIR/nginx.conf; fails unless it listens.
start_nginx() {
  local dir=$1 port=$2 nginx_bin
  nginx_bin=$(PATH=$PATH:/usr/sbin:/usr/local/sbin command -v nginx)
  if port_open "$port"; then
    echo "port $port on 127.0.0.1 is taken; choose another with --port N" >&2
    return 1
  fi
  start_group "$dir/nginx.out" "$nginx_bin" -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" \
    -g 'daemon off;'
  if ! wait_for 200 port_open "$port"; then
    cat "$dir/nginx.out" "$dir/error.log" >&2 2>/dev/null || true
    echo "nginx did not start" >&2
    return 1
  fi
}
