# SPDX-License-Identifier: MIT
# Installs the Debian packages named as arguments that are not installed yet.
# Sourced by the scripts; runs apt-get only when something is missing.
need_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "need root (or sudo) to install ${missing[*]}" >&2; return 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2 </dev/null
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" >&2 </dev/null
}

# The packages every build needs: what the library and the program need.
build_packages=(cmake make g++ pkg-config libfcgi-dev)

# What the tests add: the unit-test framework, the manual-page checker and
# the formatter whose verdict scripts/test enforces; man to show the
# installed pages as users will.
test_packages=(libgtest-dev mandoc man-db clang-format)

# What the benchmarks add (scripts/test builds them too, so they keep
# compiling).
bench_packages=(libbenchmark-dev)

# The packages the end-to-end tests need: a web server, an HTTP client, and
# a FastCGI spawner and client for the worker.
e2e_packages=(lighttpd curl spawn-fcgi libfcgi-bin)

# The web servers of the deployment tests, and what makes their password
# files (htpasswd, openssl); each test skips when what it drives is missing.
deploy_packages=(apache2 apache2-utils nginx fcgiwrap openssl)

# The browser of the browser test (driven from Node.js through playwright-core).
browser_packages=(chromium)
