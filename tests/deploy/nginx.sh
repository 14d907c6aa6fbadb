#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The upload program behind nginx and fcgiwrap, with docs/deploy/nginx.conf
# included in a server block, fcgiwrap started as Debian's units start it
# (units) or with the guide's spawn-fcgi command (spawn-fcgi).
#
#   nginx.sh <units|spawn-fcgi>
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/servers.sh"
how=${1:?units or spawn-fcgi}
need_nginx
need_fcgiwrap "$how"
setup_stage
start_fcgiwrap "$how"
prepare_nginx_cgi
serve start_nginx
run_checks
