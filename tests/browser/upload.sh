#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The upload form in Chromium, behind the same lighttpd as the end-to-end
# tests: with JavaScript the page posts the form, shows the progress bar
# filling up and then the answer as stored; the same name a second time is
# shown as refused, and a file over the server's request-size limit (413) is
# told in a sentence of the page's own.  Without JavaScript the plain form
# posts and the browser shows the answer.  Every stored file is byte for byte
# what was chosen, with mode 0600, and no temporary file is left.  Beside the
# program the server runs the example that shows a request's variables, for a
# URL-encoded body as Chromium's fetch sends it.  upload.mjs drives the
# browser.
here=$(cd "$(dirname "$0")" && pwd)

# Skips before lib.sh is sourced: its exit handler turns any other status
# into a failure.
skip() {
  echo "skipped: $*"
  exit 77
}
[ -x /usr/bin/chromium ] || skip "no /usr/bin/chromium (Debian package chromium)"
command -v node >/dev/null || skip "no node"
[ -f "$here/node_modules/playwright-core/package.json" ] ||
  skip "no tests/browser/node_modules/playwright-core (npm ci in tests/browser)"

source "$here/../e2e/lib.sh"

: "${BROWSER_DUMP_CGI:?}"

reset_dirs
# In KiB: above the two uploads that are stored, below the one refused.
max_request_kib=512
# Without a type lighttpd serves the page as a download.
extra_config="mimetype.assign = ( \".html\" => \"text/html; charset=utf-8\" )
server.max-request-size = $max_request_kib
alias.url += ( \"/cgi-bin/dump.cgi\" => \"$BROWSER_DUMP_CGI\" )"
start_server
# start_server owns index.html.
cp "$here/../../web/index.html" "$work/docroot/upload.html"

make_file "$work/photo.png" 300000
photo_marker=$marker
make_file "$work/plain.png" 200000
plain_marker=$marker
make_file "$work/large.png" $((2 * max_request_kib * 1024))
large_marker=$marker

# A café, a line break in the description (sent as CR LF) and characters
# that mean something in HTML: the page must show them as sent.
form_name="Ada Lovelace"
form_email="ada@example.org"
form_description=$'A café <b>&amp;</b>\nat night'
# ASCII only: the answer names no charset, so a browser that shows it as a
# page guesses one, and Chromium's guess is not UTF-8.
plain_name="Bob"
plain_email="bob@example.org"
plain_description="no script at all"

out=$work/answers
mkdir -p "$out"
# An answer the browser never got fails its check below like a wrong one.
for name in script again plain; do
  : >"$out/$name"
  echo "no answer" >"$out/$name.status"
done
: >"$out/plain.shown"
screenshot=$E2E_WORK/upload-form.png
refused_screenshot=$E2E_WORK/upload-form-refused.png
rm -f "$screenshot" "$refused_screenshot"

# Chromium's profile and sockets go under TMPDIR, whose path must stay short
# (a socket's path has a little over 100 bytes), unlike the build tree's.
browser_tmp=$(mktemp -d /tmp/formwick-browser-XXXXXX)
check "the browser run" env TMPDIR="$browser_tmp" \
  BROWSER_PAGE="$url/upload.html" BROWSER_DUMP="$url/cgi-bin/dump.cgi" BROWSER_OUT="$out" \
  BROWSER_SCREENSHOT="$screenshot" BROWSER_REFUSED_SCREENSHOT="$refused_screenshot" \
  BROWSER_JS_FILE="$work/photo.png" BROWSER_PLAIN_FILE="$work/plain.png" \
  BROWSER_LARGE_FILE="$work/large.png" \
  FORM_NAME="$form_name" FORM_EMAIL="$form_email" FORM_DESCRIPTION="$form_description" \
  PLAIN_NAME="$plain_name" PLAIN_EMAIL="$plain_email" PLAIN_DESCRIPTION="$plain_description" \
  node "$here/upload.mjs" </dev/null
rm -rf "$browser_tmp"

# The browser sends a line break of a text area as CR LF.
stored_answer "$form_name" "$form_email" "${form_description//$'\n'/$'\r\n'}" photo.png
expect_answer "with script: answer on the page" "$out/script" "$answer"
expect_answer "with script, same name again: refusal on the page" "$out/again" "$refused_answer"
check "with script: stored bytes" cmp -s "$work/photo.png" "$images/photo.png"
check "with script: mode 0600" [ "$(mode_of "$images/photo.png")" = 600 ]
expect_no_temporary "with script" "$photo_marker"
# Refused by the server before the program ever ran.
expect_no_temporary "too large" "$large_marker"

stored_answer "$plain_name" "$plain_email" "$plain_description" plain.png
expect_answer "without script: answer" "$out/plain" "$answer"
# A plain-text page reaches the reader with its line ends as LF.
check "without script: the browser shows the answer" has_text "$out/plain.shown" "${answer//$'\r'/}"
check "without script: stored bytes" cmp -s "$work/plain.png" "$images/plain.png"
check "without script: mode 0600" [ "$(mode_of "$images/plain.png")" = 600 ]
expect_no_temporary "without script" "$plain_marker"

# lighttpd removes a body it spooled once the request is over, which may be
# a moment after the browser has its answer.
spool_empty() {
  [ -z "$(entries_of "$work/spool")" ]
}
check "nothing left in the server's spool" wait_for 200 spool_empty
check "only the expected files" [ "$(image_names | tr '\n' ' ')" = "photo.png plain.png " ]
check "screenshot saved" [ -s "$screenshot" ]
check "screenshot of the refusal saved" [ -s "$refused_screenshot" ]
exit 0
