#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The upload program behind lighttpd (mod_cgi), configured with
# docs/deploy/lighttpd.conf inside the little that Debian's lighttpd.conf
# would give it.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/servers.sh"
need_lighttpd
setup_stage
prepare_lighttpd
serve start_lighttpd
run_checks
