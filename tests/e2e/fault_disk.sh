#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A full disk under the temporary directory or under the image directory:
# nothing is stored as complete, no partial file stays in either directory,
# the answer is one of the program's error answers, one line on standard
# error names what failed, and the exit status is 0.
#
# Both directories are small tmpfs mounts in a mount namespace of this
# test's own, /tmp included, so this needs root; elsewhere it is skipped.
# The program runs directly under the CGI contract, which shows its exit
# status; E2E.DiskFull posts a full image directory through lighttpd.
if [ -z "${E2E_PRIVATE_MOUNTS:-}" ]; then
  mkdir -p "${E2E_WORK:?}"
  case "$E2E_WORK/ ${E2E_CGI:?}" in
    /tmp/* | *" /tmp/"*)
      echo "skipped: the build tree is under /tmp, which this test mounts over"
      exit 77
      ;;
  esac
  if [ "$(id -u)" -ne 0 ] ||
    ! unshare -m --propagation private sh -c 'mount -t tmpfs -o size=64k probe "$1"' sh \
      "$E2E_WORK" 2>/dev/null; then
    echo "skipped: needs root, mount namespaces and tmpfs"
    exit 77
  fi
  E2E_PRIVATE_MOUNTS=1 exec unshare -m --propagation private bash "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"

reset_dirs
# Nothing of the shell's own may need the tiny /tmp.
export TMPDIR=$work

# disk_case <label> <options of /tmp> <options of the image directory>
#           <file size>
#           <expected: stored|temporary-failed|write-failed|cannot-create>
# Posts one upload of that size to the program with a fresh /tmp and a fresh
# image directory mounted with those options.
disk_case() {
  local label=$1 tmp_options=$2 image_options=$3 size=$4 expected=$5
  local out=$work/$label.out body=$work/$label.body file=$work/$label.upload
  make_file "$file" "$size"
  {
    multipart_file_part uploadfield "$label.jpg"
    cat "$file"
    printf -- '\r\n--B--\r\n'
  } >"$body"

  mount -t tmpfs -o "$tmp_options,mode=1777" formwick-e2e-tmp /tmp
  mount -t tmpfs -o "$image_options,mode=0755" formwick-e2e-images "$images"
  cgi_run "$out" "CONTENT_TYPE=$multipart_type" "CONTENT_LENGTH=$(stat -c %s "$body")" \
    -- "$E2E_CGI" <"$body"

  check "$label: exit status 0 (got $cgi_status)" [ "$cgi_status" -eq 0 ]
  local text log full=": No space left on device"$'\n'
  case $expected in
    stored)
      stored_answer "" "" "" "$label.jpg"
      text=$answer
      log=
      ;;
    temporary-failed)
      text="Error writing temporary file, nothing was stored$crlf"
      log="upload.cgi: cannot write a temporary file$full"
      ;;
    write-failed)
      text=$write_failed_answer
      log="upload.cgi: cannot write $images/$label.jpg$full"
      ;;
    cannot-create)
      text=$cannot_create_answer
      log="upload.cgi: cannot create $images/$label.jpg$full"
      ;;
  esac
  if has_text "$out.stderr" "$log"; then
    pass
  else
    fail "$label: standard error differs, expected '$log'"
    cat "$out.stderr" >&2
  fi
  if has_text "$out" "Content-type: text/plain$crlf$crlf$text"; then
    pass
  else
    fail "$label: answer differs, expected the $expected answer"
    od -c "$out" | tail -8 >&2
  fi
  if [ "$expected" = stored ]; then
    check "$label: stored whole" cmp -s "$file" "$images/$label.jpg"
    check "$label: only the stored file" [ "$(image_names)" = "$label.jpg" ]
  else
    check "$label: nothing in the image directory: $(image_names | tr '\n' ' ')" \
      [ -z "$(image_names)" ]
  fi
  check "$label: nothing left in /tmp: $(entries_of /tmp | tr '\n' ' ')" [ -z "$(entries_of /tmp)" ]

  umount "$images"
  umount /tmp
}

# Each row: the request, the mounts, what must happen.  "size=64k" holds the
# small file and not the large ones; "nr_inodes=1" leaves no room for any new
# file at all.
roomy=size=16m
#         label                 /tmp                 images               bytes   expected
disk_case temp-room             size=64k             $roomy               1000    stored
disk_case temp-full-in-copy     size=64k             $roomy               400000  temporary-failed
# Smaller than the reader's write buffer: the failure shows when the
# temporary file is closed.
disk_case temp-full-at-close    size=64k             $roomy               100000  temporary-failed
disk_case temp-no-inode         size=64k,nr_inodes=1 $roomy               1000    temporary-failed
disk_case image-room            $roomy               size=64k             1000    stored
disk_case image-full-in-write   $roomy               size=64k             400000  write-failed
disk_case image-full-small      $roomy               size=64k             100000  write-failed
disk_case image-no-inode        $roomy               size=64k,nr_inodes=1 1000    cannot-create
exit 0
