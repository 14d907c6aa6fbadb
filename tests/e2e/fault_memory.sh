#!/usr/bin/env bash
# Memory exhaustion while the request is gathered: under a lowered
# address-space limit (RLIMIT_AS) the library ends the process with its
# out-of-memory message and exit status 1, after the program's header and
# nothing else, with nothing stored.  An upload larger than the limit is
# still gathered (to disk); the program then cannot have a block that would
# hold it and answers "Memoru Error".
#
# The program runs directly under the CGI contract.  A sanitized build
# reserves terabytes of address space at start, so there it is skipped.
if [ "${E2E_SANITIZED:-0}" = 1 ]; then
  echo "skipped: a sanitized build cannot run under a lowered address-space limit"
  exit 77
fi
if ! command -v prlimit >/dev/null; then
  echo "skipped: prlimit (util-linux) is missing"
  exit 77
fi
source "$(dirname "$0")/lib.sh"

reset_dirs
limit_mib=64
# Larger than the limit: a block or a line of this size cannot be had.
over=$((128 * 1024 * 1024))
out_of_memory_message="Formwick Library out of memory"$'\n'

# memory_case <label> <expected: out-of-memory|no-memory> <body file>
#             [NAME=value...]: runs the program under the limit with the
# body on standard input and those variables.
memory_case() {
  local label=$1 expected=$2 body=$3 out=$work/$1.out
  shift 3
  cgi_run "$out" "$@" -- prlimit --as=$((limit_mib * 1024 * 1024)) "$E2E_CGI" <"$body"
  if [ "$expected" = out-of-memory ]; then
    check "$label: exit status 1 (got $cgi_status)" [ "$cgi_status" -eq 1 ]
    check "$label: the header alone" has_text "$out" "Content-type: text/plain$crlf$crlf"
    check "$label: the out-of-memory message" has_text "$out.stderr" "$out_of_memory_message"
  else
    check "$label: exit status 0 (got $cgi_status)" [ "$cgi_status" -eq 0 ]
    check "$label: the no-memory answer" has_text "$out" "Content-type: text/plain${crlf}${crlf}Memoru Error$crlf"
    check "$label: nothing on standard error" [ ! -s "$out.stderr" ]
  fi
  check "$label: nothing stored" [ -z "$(image_names)" ]
}

# The program starts and answers under the limit.
cgi_run "$work/baseline.out" -- prlimit --as=$((limit_mib * 1024 * 1024)) "$E2E_CGI" </dev/null
check "baseline: runs under the limit (exit status $cgi_status)" [ "$cgi_status" -eq 0 ]
check "baseline: the no-upload answer" has_text "$work/baseline.out" \
  "Content-type: text/plain$crlf$crlf$no_upload_answer"

# URL-encoded bodies are held whole as announced: 2147483647 bytes, and a
# length beyond 32 bits counts as that.  The block cannot be had.
printf 'uploadfield=x.jpg' >"$work/short.body"
memory_case length-2147483647 out-of-memory "$work/short.body" \
  CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=2147483647
memory_case length-99999999999 out-of-memory "$work/short.body" \
  CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=99999999999

# A text field and a header line larger than the limit.
{
  printf -- '--B\r\nContent-Disposition: form-data; name="description"\r\n\r\n'
  head -c "$over" /dev/zero | tr '\0' d
  printf -- '\r\n--B--\r\n'
} >"$work/field.body"
memory_case large-text-field out-of-memory "$work/field.body" "CONTENT_TYPE=$multipart_type"
{
  printf -- '--B\r\nContent-Disposition: form-data; name="name"\r\nX-Filler: '
  head -c "$over" /dev/zero | tr '\0' h
  printf '\r\n\r\nAda\r\n--B--\r\n'
} >"$work/header.body"
memory_case large-header-line out-of-memory "$work/header.body" "CONTENT_TYPE=$multipart_type"

# A whole upload, then a field too large: the library ends the process with
# nothing stored.  The upload's temporary file, complete by then, stays: the
# process ends inside the library, which keeps no record of the files it
# handed out.
make_file "$work/before.upload" 1000
before_marker=$marker
{
  multipart_file_part uploadfield before.jpg
  cat "$work/before.upload"
  printf -- '\r\n--B\r\nContent-Disposition: form-data; name="description"\r\n\r\n'
  head -c "$over" /dev/zero | tr '\0' d
  printf -- '\r\n--B--\r\n'
} >"$work/upload-then-field.body"
memory_case upload-then-large-field out-of-memory "$work/upload-then-field.body" \
  "CONTENT_TYPE=$multipart_type"
expect_temporary_left "upload-then-large-field" "$before_marker"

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
rm -f "$work"/*.body
exit 0
