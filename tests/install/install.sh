#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a prefix of the test's own and builds a small
# program against it, the way a user outside this tree would.
#
#   install.sh layout       what lands where, and what the libraries export
#   install.sh find-package a CMake project using find_package(formwick CONFIG)
#   install.sh pkg-config   the compilers fed by pkg-config, C and C++, with
#                           -pedantic and the header's own checks
#   install.sh components   each install component alone, as a distribution
#                           splits them; find_package with the shared
#                           library's and the development files only
#
# From the environment (set by CMake): INSTALL_BUILD (the build tree),
# INSTALL_WORK (this test's directory), CC and CXX (the build's compilers),
# INSTALL_FLAGS (compiler flags a sanitized build needs in its users) and
# the build's install directories, relative to the prefix: INSTALL_LIBDIR,
# INSTALL_INCLUDEDIR, INSTALL_DATADIR, INSTALL_DOCDIR, INSTALL_MANDIR and
# INSTALL_CGIDIR.
set -euo pipefail
: "${INSTALL_BUILD:?}" "${INSTALL_WORK:?}" "${CC:?}" "${CXX:?}"
mode=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$INSTALL_WORK/$mode
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
read -r -a flags <<<"${INSTALL_FLAGS:-}"

# An absolute install directory is where it is on this machine, whatever the
# prefix: installing there would write into the system.
for dir in INSTALL_LIBDIR INSTALL_INCLUDEDIR INSTALL_DATADIR INSTALL_DOCDIR INSTALL_MANDIR \
  INSTALL_CGIDIR; do
  case ${!dir:?} in
    /*)
      echo "skipped: $dir is absolute (${!dir}); only relative ones can go under a test prefix"
      exit 77
      ;;
  esac
done
libdir=$prefix/$INSTALL_LIBDIR
includedir=$prefix/$INSTALL_INCLUDEDIR
docdir=$prefix/$INSTALL_DOCDIR
mandir=$prefix/$INSTALL_MANDIR
cgidir=$prefix/$INSTALL_CGIDIR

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

# install_into <prefix> [<component>]: the whole build, or one component.
install_into() {
  cmake --install "$INSTALL_BUILD" --prefix "$1" ${2:+--component "$2"} >>"$work/install.log"
}
# files_under <dir>: every file and link below dir, relative to it, sorted.
files_under() {
  if [ -d "$1" ]; then (cd "$1" && find . ! -type d | sed 's|^\./||' | sort); fi
}

[ "$mode" = components ] || install_into "$prefix"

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

# build_consumer: the CMake project of consumer/ against the prefix, through
# find_package: both of its programs run, the one linked shared needing the
# shared library and the one linked static not.
build_consumer() {
  cmake -S "$here/consumer" -B "$work/build" "-DCMAKE_PREFIX_PATH=$prefix" \
    "-DCMAKE_C_COMPILER=$CC" "-DCMAKE_C_FLAGS=${flags[*]}" >"$work/configure.log"
  cmake --build "$work/build" >"$work/build.log"
  expect_output "$work/build/consumer_shared"
  expect_needs_shared "$work/build/consumer_shared" yes
  expect_output "$work/build/consumer_static"
  expect_needs_shared "$work/build/consumer_static" no
}

case $mode in
  layout)
    for file in "$includedir/formwick.h" "$includedir/formwick.hpp" "$cgidir/upload.cgi" \
      "$prefix/$INSTALL_DATADIR/formwick/www/index.html" "$docdir/README.md" "$docdir/LICENSE" \
      "$docdir/examples/dump.c" "$docdir/examples/dump.cpp"; do
      expect "installed ${file#$prefix/}" [ -f "$file" ]
    done
    # The manual: the overview, a page for every operation (a link where a
    # family's page holds it), the program's page; each one man can show.
    for page in man3/formwick.3 man3/CGI_get_all.3 man3/CGI_lookup.3 man8/upload.cgi.8; do
      expect "installed man page $page" [ -e "$mandir/$page" ]
    done
    for op in $(grep -o 'CGI_[a-z_0-9]*(' "$here/../../cgi/formwick.h" | tr -d '(' | sort -u); do
      expect "a man page for $op" [ -e "$mandir/man3/$op.3" ]
    done
    if command -v man >/dev/null; then
      for page in "$mandir"/man3/*.3 "$mandir"/man8/*.8; do
        [ -n "$(MANWIDTH=80 man -l "$page" 2>"$work/man.log")" ] && [ ! -s "$work/man.log" ] ||
          fail "man -l ${page#$prefix/}: $(head -3 "$work/man.log")"
      done
    fi
    expect "internal.h is not installed" [ ! -e "$includedir/internal.h" ]
    expect "upload.cgi is executable" [ -x "$cgidir/upload.cgi" ]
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
    build_consumer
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

    # From a prefix the loader does not search: the static library, or the
    # shared one with a run path, as the README says.
    pc_libdir=$(pkg-config --variable=libdir formwick)
    read -r -a pc_cflags <<<"$(pkg-config --cflags formwick)"
    "$CC" "${flags[@]}" -o "$work/consumer_a" "$here/consumer/consumer.c" "${pc_cflags[@]}" \
      "$pc_libdir/libformwick.a"
    expect_output "$work/consumer_a"
    expect_needs_shared "$work/consumer_a" no
    "$CC" "${flags[@]}" -o "$work/consumer_rpath" "$here/consumer/consumer.c" "${pc_flags[@]}" \
      "-Wl,-rpath,$pc_libdir"
    expect_output "$work/consumer_rpath"

    # The header adds no warning to a careful user's build, in either
    # language, and warns of a variadic call without its closing null.
    strict=(-pedantic -Wall -Wextra -Werror -fsyntax-only "${pc_cflags[@]}")
    expect "C++ -pedantic is clean" "$CXX" -std=c++17 "${strict[@]}" "$here/consumer/consumer.cpp"
    expect "C99 -pedantic is clean" "$CC" -std=c99 "${strict[@]}" "$here/consumer/consumer.c"
    printf '#include <formwick.h>\nchar *f(void) { return CGI_encode_query(0, "a", "1"); }\n' \
      >"$work/unclosed.c"
    for compiler in "$CC" "$CXX"; do
      if "$compiler" -x c -Wall -Werror -fsyntax-only "${pc_cflags[@]}" "$work/unclosed.c" \
        >"$work/unclosed.log" 2>&1 ||
        ! grep -q sentinel "$work/unclosed.log"; then
        fail "$compiler: no sentinel warning for CGI_encode_query without its null"
      fi
    done
    ;;

  components)
    # Each component on its own, and together they are the whole install.
    for component in Runtime Development Program Unspecified; do
      install_into "$work/$component" "$component"
      files_under "$work/$component" >"$work/$component.files"
    done
    install_into "$work/all"
    sort -m "$work"/{Runtime,Development,Program}.files >"$work/parts.files"
    files_under "$work/all" >"$work/all.files"
    expect "every installed file is in exactly one component" \
      cmp -s "$work/parts.files" "$work/all.files"
    expect "no file without a component: $(tr '\n' ' ' <"$work/Unspecified.files")" \
      [ ! -s "$work/Unspecified.files" ]
    in_component() { grep -qx "$2" "$work/$1.files" || fail "$1 lacks $2"; }
    in_component Runtime "$INSTALL_LIBDIR/libformwick.so.1"
    in_component Development "$INSTALL_LIBDIR/libformwick.so"
    in_component Development "$INSTALL_LIBDIR/libformwick.a"
    in_component Development "$INSTALL_INCLUDEDIR/formwick.h"
    in_component Development "$INSTALL_LIBDIR/pkgconfig/formwick.pc"
    in_component Program "$INSTALL_CGIDIR/upload.cgi"

    # The shared library's package with the development files, and nothing
    # of the program.
    install_into "$prefix" Runtime
    install_into "$prefix" Development
    expect "no program without its component" [ ! -e "$cgidir/upload.cgi" ]
    build_consumer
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
