#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Memory exhaustion while a request is gathered, under a lowered
# address-space limit (RLIMIT_AS).  Gathered with the library alone and no
# limits (the gathering driver), a body too large for memory ends the
# process with the library's out-of-memory message and exit status 1, after
# the temporary files of the gathering were removed.  The program reads the
# same bodies with limits of its own, so it refuses them long before memory
# runs out.  An upload larger than the address-space limit is still gathered
# (to disk); the program then cannot have a block that would hold it and
# answers "Memoru Error".
#
# Both run directly under the CGI contract.  A sanitized build reserves
# terabytes of address space at start, so there this is skipped.
if [ "${E2E_SANITIZED:-0}" = 1 ]; then
  echo "skipped: a sanitized build cannot run under a lowered address-space limit"
  exit 77
fi
if ! command -v prlimit >/dev/null; then
  echo "skipped: prlimit (util-linux) is missing"
  exit 77
fi
source "$(dirname "$0")/lib.sh"

: "${E2E_GATHER:?}"
reset_dirs
limit_mib=64
# Larger than the limit: a block or a line of this size cannot be had.
over=$((128 * 1024 * 1024))
out_of_memory_message="Formwick Library out of memory"$'\n'
spool=$work/spool

# memory_case <label> <expected> <body file> [NAME=value...]: runs the
# program, or for "out-of-memory" and "nothing-gathered" the gathering
# driver with its uploads in the spool directory, under the limit with the
# body on standard input and those variables.  Expected: out-of-memory,
# nothing-gathered, no-memory, or the description of the limit that refuses
# the request.
memory_case() {
  local label=$1 expected=$2 body=$3 out=$work/$1.out
  shift 3
  local command=("$E2E_CGI")
  case $expected in
    out-of-memory | nothing-gathered) command=("$E2E_GATHER" "$spool/uploaded-XXXXXX") ;;
  esac
  cgi_run "$out" "$@" -- prlimit --as=$((limit_mib * 1024 * 1024)) "${command[@]}" <"$body"
  case $expected in
    nothing-gathered)
      check "$label: exit status 0 (got $cgi_status)" [ "$cgi_status" -eq 0 ]
      check "$label: nothing gathered" [ -z "$(grep -v '^peak-rss-kib ' "$out")" ]
      check "$label: nothing on standard error" [ ! -s "$out.stderr" ]
      ;;
    out-of-memory)
      check "$label: exit status 1 (got $cgi_status)" [ "$cgi_status" -eq 1 ]
      check "$label: nothing gathered" [ ! -s "$out" ]
      check "$label: the out-of-memory message" has_text "$out.stderr" "$out_of_memory_message"
      check "$label: no temporary file left: $(entries_of "$spool" | tr '\n' ' ')" \
        [ -z "$(entries_of "$spool")" ]
      ;;
    no-memory)
      check "$label: exit status 0 (got $cgi_status)" [ "$cgi_status" -eq 0 ]
      check "$label: the no-memory answer" has_text "$out" "Content-type: text/plain${crlf}${crlf}Memoru Error$crlf"
      check "$label: the no-memory line on standard error" has_text "$out.stderr" \
        "upload.cgi: no memory for an upload: Cannot allocate memory"$'\n'
      ;;
    *)
      check "$label: exit status 0 (got $cgi_status)" [ "$cgi_status" -eq 0 ]
      check "$label: refused ($expected)" has_text "$out" \
        "Content-type: text/plain${crlf}${crlf}Request refused ($expected), nothing was stored$crlf"
      check "$label: nothing on standard error" [ ! -s "$out.stderr" ]
      ;;
  esac
  check "$label: nothing stored" [ -z "$(image_names)" ]
}

# both_cases <label> <library: out-of-memory|nothing-gathered>
#            <limit description> <body file> [NAME=value...]: the body
# gathered by the driver, and refused by the program.
both_cases() {
  local label=$1 library=$2 limit=$3
  shift 3
  memory_case "$label-library" "$library" "$@"
  memory_case "$label-program" "$limit" "$@"
}

mkdir -p "$spool"
# The program starts and answers under the limit.
cgi_run "$work/baseline.out" -- prlimit --as=$((limit_mib * 1024 * 1024)) "$E2E_CGI" </dev/null
check "baseline: runs under the limit (exit status $cgi_status)" [ "$cgi_status" -eq 0 ]
check "baseline: the no-upload answer" has_text "$work/baseline.out" \
  "Content-type: text/plain$crlf$crlf$no_upload_answer"

# URL-encoded bodies are held whole.  The library's block grows with what
# arrives, not with what CONTENT_LENGTH announces (2147483647 bytes, and a
# length beyond 32 bits counts as that): a short body under a huge length
# is merely cut off and adds nothing.  A body that really is larger than
# memory runs the library out of it.  The program refuses all of these
# from the announced length.
urlencoded=CONTENT_TYPE=application/x-www-form-urlencoded
printf 'uploadfield=x.jpg' >"$work/short.body"
both_cases length-2147483647 nothing-gathered "URL-encoded body too large" "$work/short.body" \
  "$urlencoded" CONTENT_LENGTH=2147483647
both_cases length-99999999999 nothing-gathered "URL-encoded body too large" "$work/short.body" \
  "$urlencoded" CONTENT_LENGTH=99999999999
{
  printf 'description='
  head -c "$over" /dev/zero | tr '\0' d
} >"$work/form.body"
both_cases large-url-encoded-body out-of-memory "URL-encoded body too large" "$work/form.body" \
  "$urlencoded" "CONTENT_LENGTH=$(stat -c %s "$work/form.body")"

# A text field and a header line larger than the limit.
{
  printf -- '--B\r\nContent-Disposition: form-data; name="description"\r\n\r\n'
  head -c "$over" /dev/zero | tr '\0' d
  printf -- '\r\n--B--\r\n'
} >"$work/field.body"
both_cases large-text-field out-of-memory "text value too large" "$work/field.body" \
  "CONTENT_TYPE=$multipart_type"
{
  printf -- '--B\r\nContent-Disposition: form-data; name="name"\r\nX-Filler: '
  head -c "$over" /dev/zero | tr '\0' h
  printf '\r\n\r\nAda\r\n--B--\r\n'
} >"$work/header.body"
both_cases large-header-line out-of-memory "header line too long" "$work/header.body" \
  "CONTENT_TYPE=$multipart_type"

# A whole upload, then a field too large: its temporary file, complete by
# then, is removed before the process ends, or with the refused request.
make_file "$work/before.upload" 1000
{
  multipart_file_part uploadfield before.jpg
  cat "$work/before.upload"
  printf -- '\r\n--B\r\nContent-Disposition: form-data; name="description"\r\n\r\n'
  head -c "$over" /dev/zero | tr '\0' d
  printf -- '\r\n--B--\r\n'
} >"$work/upload-then-field.body"
both_cases upload-then-large-field out-of-memory "text value too large" "$work/upload-then-field.body" \
  "CONTENT_TYPE=$multipart_type"
expect_no_temporary upload-then-large-field-program "$marker"

# An upload larger than the limit is streamed to its temporary file, so the
# gathering succeeds; the block that would hold it cannot be had.
make_file "$work/large.upload" "$over"
{
  multipart_file_part uploadfield large.jpg
  cat "$work/large.upload"
  printf -- '\r\n--B--\r\n'
} >"$work/large-upload.body"
rm -f "$work/large.upload"
memory_case upload-over-the-limit no-memory "$work/large-upload.body" "CONTENT_TYPE=$multipart_type"
expect_no_temporary upload-over-the-limit "$marker"
rm -f "$work"/*.body
exit 0
