#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a prefix of the test's own and builds a small
# program against it, the way a user outside this tree would.
#
#   install.sh layout       what lands where, and what the libraries export
#   install.sh find-package a CMake project using find_package(formwick CONFIG)
#   install.sh pkg-config   the compilers fed by pkg-config, C and C++
#
# From the environment (set by CMake): INSTALL_BUILD (the build tree),
# INSTALL_WORK (this test's directory), CC and CXX (the build's compilers)
# and INSTALL_FLAGS (compiler flags a sanitized build needs in its users).
set -euo pipefail
: "${INSTALL_BUILD:?}" "${INSTALL_WORK:?}" "${CC:?}" "${CXX:?}"
mode=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$INSTALL_WORK/$mode
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
read -r -a flags <<<"${INSTALL_FLAGS:-}"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect() {
  local label=$1
  shift
  "$@" || fail "$label"
}

cmake --install "$INSTALL_BUILD" --prefix "$prefix" >"$work/install.log"
libdir=$(cd "$prefix" && ls -d lib*/pkgconfig | head -1)
libdir=$prefix/${libdir%/pkgconfig}

# <program>: its output must be what consumer.c prints.
expect_output() {
  local out
  out=$("$@" 2>&1) || true
  [ "$out" = "10 red dark+blue" ] || fail "$1 printed '$out'"
}
# <program> <yes|no>: whether it needs the shared library at run time.
expect_needs_shared() {
  local needed=no
  if readelf -d "$1" | grep -q 'NEEDED.*\[libformwick\.so\.1\]'; then needed=yes; fi
  [ "$needed" = "$2" ] || fail "$1: needs libformwick.so.1: $needed, expected $2"
}

case $mode in
  layout)
    for file in include/formwick.h include/formwick.hpp lib/cgi-bin/upload.cgi \
      share/formwick/www/index.html share/doc/formwick/README.md; do
      expect "installed $file" [ -f "$prefix/$file" ]
    done
    expect "internal.h is not installed" [ ! -e "$prefix/include/internal.h" ]
    expect "upload.cgi is executable" [ -x "$prefix/lib/cgi-bin/upload.cgi" ]
    for file in libformwick.a libformwick.so libformwick.so.1 pkgconfig/formwick.pc \
      cmake/formwick/formwick-config.cmake cmake/formwick/formwick-config-version.cmake; do
      expect "installed ${libdir#$prefix/}/$file" [ -e "$libdir/$file" ]
    done
    soname=$(readelf -d "$libdir/libformwick.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
    expect "SONAME is libformwick.so.1, not '$soname'" [ "$soname" = libformwick.so.1 ]
    # The shared library exports the CGI_ operations and nothing of its own
    # besides them (the sanitizer runtime's hooks aside).
    exported=$(nm -D --defined-only "$libdir/libformwick.so" | awk '{print $3}' |
      grep -v -E '^(__asan|__ubsan|__sanitizer|__lsan|_init$|_fini$)' | sort)
    others=$(grep -v '^CGI_' <<<"$exported" || true)
    expect "only CGI_ names exported, also: $others" [ -z "$others" ]
    declared=$(grep -o 'CGI_[a-z_0-9]*(' "$here/../../cgi/formwick.h" | tr -d '(' | sort -u)
    expect "every declared operation exported" [ "$declared" = "$(grep '^CGI_' <<<"$exported")" ]
    ;;

  find-package)
    cmake -S "$here/consumer" -B "$work/build" "-DCMAKE_PREFIX_PATH=$prefix" \
      "-DCMAKE_C_COMPILER=$CC" "-DCMAKE_C_FLAGS=${flags[*]}" >"$work/configure.log"
    cmake --build "$work/build" >"$work/build.log"
    expect_output "$work/build/consumer_shared"
    expect_needs_shared "$work/build/consumer_shared" yes
    expect_output "$work/build/consumer_static"
    expect_needs_shared "$work/build/consumer_static" no
    ;;

  pkg-config)
    export PKG_CONFIG_PATH=$libdir/pkgconfig
    version=$(pkg-config --modversion formwick)
    expect "pkg-config version '$version'" [ "$version" = "${INSTALL_VERSION:?}" ]
    read -r -a pc_flags <<<"$(pkg-config --cflags --libs formwick)"
    "$CC" "${flags[@]}" -o "$work/consumer_c" "$here/consumer/consumer.c" "${pc_flags[@]}"
    expect_output env "LD_LIBRARY_PATH=$libdir" "$work/consumer_c"
    expect_needs_shared "$work/consumer_c" yes
    "$CXX" -std=c++17 "${flags[@]}" -o "$work/consumer_cxx" "$here/consumer/consumer.cpp" \
      "${pc_flags[@]}"
    expect_output env "LD_LIBRARY_PATH=$libdir" "$work/consumer_cxx"
    ;;

  *)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "$mode: all good"
