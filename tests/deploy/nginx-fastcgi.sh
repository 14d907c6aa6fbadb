#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The upload program's FastCGI worker behind nginx, with
# docs/deploy/nginx-fastcgi.conf included in a server block, the worker
# started as the systemd units would (units) or with the guide's spawn-fcgi
# command (spawn-fcgi).
#
#   nginx-fastcgi.sh <units|spawn-fcgi>
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/servers.sh"
source "$(dirname "$0")/fastcgi.sh"
need_nginx
need_worker "${1:?units or spawn-fcgi}"
setup_stage
start_worker
worker_socket_checks
prepare_nginx nginx-fastcgi.conf /run/formwick-upload.socket "$socket"
serve start_nginx
run_checks
expect_error_line "$worker_log" "the worker's standard error"
expect_worker_stops
