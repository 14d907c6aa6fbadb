#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the manual pages the way their readers meet them:
#  - mandoc finds nothing to warn about in any page;
#  - every operation that formwick.h declares is a name (.Nm in NAME) of
#    exactly one section-3 page, so that "man CGI_..." finds it, and finds
#    one page;
#  - every page is named after its first name, and every cross-reference
#    (.Xr) to a section-3 or -8 page of ours names a page that exists.
#
#   lint.sh <mandoc> <man directory> <formwick.h>
set -euo pipefail
mandoc=$1
dir=$2
header=$3

failures=0
fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

shopt -s nullglob
section3=("$dir"/*.3)
section8=("$dir"/*.8)
if [ ${#section3[@]} -eq 0 ] || [ ${#section8[@]} -eq 0 ]; then
  echo "no section-3 or section-8 pages in $dir" >&2
  exit 1
fi

warnings=$("$mandoc" -T lint -W warning "${section3[@]}" "${section8[@]}" 2>&1) || true
[ -z "$warnings" ] || fail "mandoc -T lint -W warning:"$'\n'"$warnings"

# The names a page gives in its NAME section, one a line.
names_of() {
  awk '/^\.Sh / { in_name = ($2 == "NAME"); next }
       in_name && /^\.Nm / { print $2 }' "$1"
}

for page in "${section3[@]}" "${section8[@]}"; do
  file=$(basename "$page")
  first=$(names_of "$page" | head -n 1)
  [ "$first.${file##*.}" = "$file" ] || fail "$file: its first name is '$first'"
done

# The operations: "CGI_name(" outside comments.  Types and macros
# (CGI_limits, CGI_UNLIMITED, the CGI_read_function pointer) do not match.
declared=$(awk '
  {
    line = $0; out = ""
    while (line != "") {
      if (in_comment) {
        at = index(line, "*/")
        if (at == 0) break
        line = substr(line, at + 2); in_comment = 0
      } else {
        at = index(line, "/*")
        if (at == 0) { out = out line; break }
        out = out substr(line, 1, at - 1); line = substr(line, at + 2); in_comment = 1
      }
    }
    sub(/\/\/.*/, "", out)
    print out
  }' "$header" | grep -oE '\bCGI_[a-z0-9_]+[[:space:]]*\(' | tr -d '( \t' | sort -u)
[ -n "$declared" ] || fail "no CGI_ operation found in $header"

named=$(for page in "${section3[@]}"; do
  names_of "$page" | sed "s|\$| $(basename "$page")|"
done)
for operation in $declared; do
  pages=$(awk -v name="$operation" '$1 == name { print $2 }' <<<"$named" | tr '\n' ' ')
  count=$(wc -w <<<"$pages")
  [ "$count" -eq 1 ] || fail "$operation is named by $count section-3 pages: $pages"
done

# References to pages of ours must name a page file: a name that only a
# page's NAME section gives is found by man once installed, but neither by
# mandoc here nor by every man.
while read -r problem; do
  fail "$problem"
done < <(
  for page in "${section3[@]}" "${section8[@]}"; do
    grep -v '^\.\\"' "$page" |
      grep -oE '(^\.|[[:space:]])Xr[[:space:]]+[^[:space:]]+[[:space:]]+[38]\b' |
      while read -r _ name section; do
        case $name in
          CGI_* | formwick* | upload.cgi)
            [ -f "$dir/$name.$section" ] ||
              echo "$(basename "$page"): Xr $name $section: no such page"
            ;;
        esac
      done || true # a page without references
  done
)

if [ "$failures" -ne 0 ]; then
  echo "$failures failed" >&2
  exit 1
fi
echo "man pages: all good (${#section3[@]} in section 3, ${#section8[@]} in section 8)"
