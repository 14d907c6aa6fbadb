#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Large and unfinished bodies: a file part of 1 GiB without a single CR, the
# same without its closing delimiter, and a header line of 100 MiB.  A file
# part goes to disk as it arrives, so gathering it takes little memory
# whatever its size; nothing crashes; a file whose part did not end is never
# kept; the program refuses the header line by its own limit.
#
# The memory is that of the gathering driver (the library alone, as the
# program uses it before it copies the file into memory), which reports its
# own peak resident set size.  The bodies are streamed from generators.
source "$(dirname "$0")/lib.sh"

: "${E2E_GATHER:?}"
reset_dirs
spool=$work/spool
mib=$((1024 * 1024))
large=$((1024 * mib))
line=$((100 * mib))
# A file part's memory does not grow with its size.
file_bound_kib=$((64 * 1024))
# A header line is held whole: at most three times its size (the sanitizer's
# allocator keeps the old block beside the new one while a buffer grows).
line_bound_kib=$((3 * line / 1024 + 32 * 1024))

# The body of one file part of uploadfield holding <count> bytes of <byte>:
# ends after the closing delimiter ("closed"), inside the file's bytes
# ("cut"), or inside the delimiter ("cut-in-delimiter").
file_body() {
  local count=$1 ending=$2
  multipart_file_part uploadfield big.bin
  head -c "$count" /dev/zero
  case $ending in
    closed) printf -- '\r\n--B--\r\n' ;;
    cut-in-delimiter) printf -- '\r\n--' ;;
  esac
}

# A part with a header line of <count> bytes, then "Ada" as the value of
# name and an upload of "DATA"; "cut" ends the input inside that line.
long_header_body() {
  local count=$1 ending=$2
  printf -- '--B\r\nContent-Disposition: form-data; name="uploadfield"; filename="long.jpg"\r\n'
  printf 'X-Filler: '
  head -c "$count" /dev/zero | tr '\0' a
  [ "$ending" = cut ] && return 0
  printf '\r\n\r\nDATA\r\n--B\r\nContent-Disposition: form-data; name="name"\r\n\r\nAda\r\n--B--\r\n'
}

# gather_case <label> <memory bound in KiB> <generator...>: gathers the
# generator's output with the driver; leaves its report in $work/<label>.out.
gather_case() {
  local label=$1 bound=$2 out=$work/$1.out rss
  shift 2
  rm -rf "$spool"
  mkdir -p "$spool"
  cgi_run "$out" "CONTENT_TYPE=$multipart_type" -- "$E2E_GATHER" "$spool/uploaded-XXXXXX" < <("$@")
  check "$label: exit status 0 (got $cgi_status)" [ "$cgi_status" -eq 0 ]
  check "$label: nothing on standard error" [ ! -s "$out.stderr" ]
  rss=$(sed -n 's/^peak-rss-kib //p' "$out")
  echo "$label: peak RSS ${rss:-?} KiB (bound $bound KiB)"
  check "$label: peak RSS ${rss:-?} KiB within $bound KiB" [ "${rss:-999999999}" -le "$bound" ]
}

# The values the driver reported, without the memory line.
values_of() {
  grep '^value ' "$work/$1.out" || true
}

# The temporary file of the label's upload must hold exactly <count> NULs.
expect_spooled_zeros() {
  local label=$1 count=$2 path
  path=$(sed -n 's/^value uploadfield 1 [0-9]* //p' "$work/$label.out")
  if [ -z "$path" ] || [ ! -f "$path" ]; then
    fail "$label: no temporary file"
    return
  fi
  cleanup_files+=("$path")
  check "$label: spooled size" [ "$(stat -c %s "$path")" -eq "$count" ]
  check "$label: spooled bytes" cmp -s -n "$count" "$path" /dev/zero
  rm -f "$path"
}

# ---- Through the library alone --------------------------------------------

# Each row: the body, what is gathered, the memory bound.
gather_case gib-without-cr "$file_bound_kib" file_body "$large" closed
spooled_path=$spool/$(cd "$spool" && ls)
check "gib-without-cr: the upload's two values" \
  [ "$(values_of gib-without-cr)" = "value uploadfield 1 ${#spooled_path} $spooled_path
value uploadfield 0 7 big.bin" ]
expect_spooled_zeros gib-without-cr "$large"

gather_case gib-without-delimiter "$file_bound_kib" file_body "$large" cut
check "gib-without-delimiter: nothing gathered" [ -z "$(values_of gib-without-delimiter)" ]
check "gib-without-delimiter: its temporary file removed" [ -z "$(entries_of "$spool")" ]

gather_case cut-in-delimiter "$file_bound_kib" file_body 5000 cut-in-delimiter
check "cut-in-delimiter: nothing gathered" [ -z "$(values_of cut-in-delimiter)" ]
check "cut-in-delimiter: its temporary file removed" [ -z "$(entries_of "$spool")" ]

gather_case header-line-100mib "$line_bound_kib" long_header_body "$line" closed
spooled_path=$spool/$(cd "$spool" && ls)
check "header-line-100mib: the upload and the field after it" \
  [ "$(values_of header-line-100mib)" = "value uploadfield 1 ${#spooled_path} $spooled_path
value uploadfield 0 8 long.jpg
value name 0 3 Ada" ]
check "header-line-100mib: spooled bytes" has_text "$spooled_path" DATA

gather_case header-line-100mib-cut "$line_bound_kib" long_header_body "$line" cut
check "header-line-100mib-cut: nothing gathered" [ -z "$(values_of header-line-100mib-cut)" ]
check "header-line-100mib-cut: no temporary file" [ -z "$(entries_of "$spool")" ]
rm -rf "$spool"

# ---- The program ----------------------------------------------------------

# program_case <label> <expected answer> <generator...>
program_case() {
  local label=$1 expected=$2 out=$work/$1.out
  shift 2
  cgi_run "$out" "CONTENT_TYPE=$multipart_type" -- "$E2E_CGI" < <("$@")
  check "$label: exit status 0 (got $cgi_status)" [ "$cgi_status" -eq 0 ]
  check "$label: nothing on standard error" [ ! -s "$out.stderr" ]
  check "$label: answer" has_text "$out" "Content-type: text/plain$crlf$crlf$expected"
}

# A large upload whose body ends before its delimiter; its marker finds its
# temporary file.
cut_upload_body() {
  multipart_file_part uploadfield cut.jpg
  cat "$work/cut.upload"
  head -c $((64 * mib)) /dev/zero
}
make_file "$work/cut.upload" 1000
program_case program-without-delimiter "$no_upload_answer" cut_upload_body
expect_no_temporary program-without-delimiter "$marker"
check "program-without-delimiter: nothing stored" [ -z "$(image_names)" ]

# The program takes header lines of 8190 bytes at most.
program_case program-header-line-100mib \
  "Request refused (header line too long), nothing was stored$crlf" long_header_body "$line" closed
check "program-header-line-100mib: nothing stored" [ -z "$(image_names)" ]
exit 0
