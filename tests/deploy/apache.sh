#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The upload program behind Apache as Debian sets it up (the event MPM and
# mod_cgid), configured with docs/deploy/apache.conf inside the little that
# Debian's apache2.conf would give it.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/servers.sh"
need_apache
setup_stage
prepare_apache
serve start_apache
run_checks
