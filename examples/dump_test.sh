#!/bin/bash
# SPDX-License-Identifier: MIT
# Runs the dump examples as a web server runs a CGI program: an environment
# holding only the request, the body on standard input.
#
#   dump_test.sh FIXTURES PROGRAM          checks the pages PROGRAM prints
#   dump_test.sh FIXTURES PROGRAM OTHER    checks that both print the same pages
set -euo pipefail

fixtures=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
fail=0

# A query-string value that names a file: no program may take it for an
# upload, nor remove the file.
touch "$work/forged"

upload_query="q=%3Cscript%3Ealert(1)%3C%2Fscript%3E&%3Ci%3E=%22%27&uploadfield=$work/forged"
upload_cookie='c=<b>&x; d="x y"'
printf 'b=%%0D%%0A&b=%%26amp%%3B&e' > "$work/urlencoded.body"

# request NAME PROGRAM: the page PROGRAM prints for request NAME, in
# $work/NAME.html; its standard error in $work/NAME.err.
request() {
  local name=$1 program=$2 query='' cookie='' type body
  case $name in
    upload)
      query=$upload_query cookie=$upload_cookie
      type=$(cat "$fixtures/curl-upload.type") body=$fixtures/curl-upload.body ;;
    urlencoded)
      type=application/x-www-form-urlencoded body=$work/urlencoded.body ;;
  esac
  local status=0
  env -i REQUEST_METHOD=POST TMPDIR="$work/tmp" QUERY_STRING="$query" HTTP_COOKIE="$cookie" \
    CONTENT_TYPE="$type" CONTENT_LENGTH="$(stat -c %s "$body")" \
    "$program" < "$body" > "$work/$name.html" 2> "$work/$name.err" || status=$?
  if [[ $status -ne 0 || -s $work/$name.err ]]; then
    echo "FAIL $name: exit status $status"
    cat "$work/$name.err"
    fail=1
  fi
}

page_start() {
  printf 'Content-Type: text/html; charset=utf-8\r\n\r\n'
  cat <<'END'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Request variables</title></head>
<body>
<h1>Request variables</h1>
END
}

table_start() {
  printf '<h2>%s</h2>\n<table>\n' "$1"
  echo '<tr><th>name</th><th>value</th><th>upload size</th></tr>'
}

expected_upload() {
  page_start
  table_start Cookies
  cat <<'END'
<tr><td>c</td><td>&lt;b&gt;&amp;x</td><td></td></tr>
<tr><td>d</td><td>x y</td><td></td></tr>
</table>
END
  table_start 'Query string'
  cat <<END
<tr><td>q</td><td>&lt;script&gt;alert(1)&lt;/script&gt;</td><td></td></tr>
<tr><td>&lt;i&gt;</td><td>&quot;&#39;</td><td></td></tr>
<tr><td>uploadfield</td><td>$work/forged</td><td></td></tr>
</table>
END
  table_start Body
  cat <<END
<tr><td>name</td><td>Ann Example</td><td></td></tr>
<tr><td>email</td><td>ann@example.org</td><td></td></tr>
<tr><td>description</td><td>A &quot;quoted&quot; description</td><td></td></tr>
<tr><td>uploadfield</td><td>photos/binary.bin</td><td>$(stat -c %s "$fixtures/binary.bin")</td></tr>
<tr><td>notes</td><td>lines.txt</td><td>$(stat -c %s "$fixtures/lines.txt")</td></tr>
</table>
</body></html>
END
}

expected_urlencoded() {
  page_start
  table_start Cookies
  echo '</table>'
  table_start 'Query string'
  echo '</table>'
  table_start Body
  cat <<'END'
<tr><td>b</td><td>&#13;&#10;</td><td></td></tr>
<tr><td>b</td><td>&amp;amp;</td><td></td></tr>
<tr><td>e</td><td></td><td></td></tr>
</table>
</body></html>
END
}

for name in upload urlencoded; do
  if [[ $# -eq 1 ]]; then
    request "$name" "$1"
    if ! diff -u <("expected_$name") "$work/$name.html"; then
      echo "FAIL $name: not the expected page"
      fail=1
    fi
  else
    request "$name" "$1"
    mv "$work/$name.html" "$work/$name.first.html"
    request "$name" "$2"
    if ! diff -u "$work/$name.first.html" "$work/$name.html"; then
      echo "FAIL $name: the two programs print different pages"
      fail=1
    fi
  fi
  if [[ -n $(ls -A "$work/tmp") ]]; then
    echo "FAIL $name: temporary files left behind:" "$work"/tmp/*
    rm -f "$work"/tmp/*
    fail=1
  fi
done

if [[ ! -e $work/forged ]]; then
  echo "FAIL: a query-string value was taken for an upload and removed"
  fail=1
fi
exit $fail
