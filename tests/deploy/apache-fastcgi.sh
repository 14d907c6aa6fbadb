#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The upload program's FastCGI worker, started as the systemd units would,
# behind Apache (its default event MPM and mod_proxy_fcgi), configured with
# docs/deploy/apache-fastcgi.conf inside the little that Debian's
# apache2.conf would give it.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/servers.sh"
source "$(dirname "$0")/fastcgi.sh"
apache_load=(mpm_event authz_core alias dir env mime proxy proxy_fcgi)
apache_conf=apache-fastcgi.conf
need_apache
need_worker units
setup_stage
start_worker
prepare_apache /run/formwick-upload.socket "$socket"
serve start_apache
run_checks

# LimitRequestBody does not hold for FastCGI: the configuration refuses a
# body without an announced length, however small.
make_file "$stage/sent/chunked.jpg" 1000
upload_args "$stage/sent/chunked.jpg" chunked.jpg
status=$(curl -sS --max-time "$request_max_time" -o /dev/null -w '%{http_code}' \
  -H 'Transfer-Encoding: chunked' "${args[@]}" "$url/cgi-bin/upload.cgi") || status="curl failed"
check "chunked: refused by the server ($status)" [ "$status" = 413 ]
check "chunked: nothing stored" [ "$(image_names)" = photo.jpg ]

expect_error_line "$worker_log" "the worker's standard error"
expect_worker_stops
