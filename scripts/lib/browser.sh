# SPDX-License-Identifier: MIT
# Installs the browser test's Node.js packages (playwright-core, at the version
# in tests/browser/package-lock.json) into tests/browser/node_modules.
# Sourced by the scripts.

# Found while being sourced: the caller may change directory before calling.
browser_tests_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/browser"

# prepare_browser_tests: runs "npm ci" when node_modules is missing or older
# than the lock file; quiet unless it fails.  Returns non-zero, having said
# why, when npm is missing or fails: the browser test then skips.
prepare_browser_tests() {
  local dir=$browser_tests_dir lock modules log
  lock=$dir/package-lock.json
  modules=$dir/node_modules
  # npm ci leaves node_modules/.package-lock.json behind, written after every
  # package is in place: an install cut short has none, or an old one.
  if [ -f "$modules/.package-lock.json" ] && [ ! "$modules/.package-lock.json" -ot "$lock" ]; then
    return 0
  fi
  if ! command -v npm >/dev/null; then
    echo "npm is missing: the browser test will skip (Debian: apt-get install nodejs npm)" >&2
    return 1
  fi
  log=$(mktemp)
  if ! (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) </dev/null >"$log" 2>&1; then
    echo "npm ci in tests/browser failed: the browser test will skip" >&2
    tail -20 "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}
