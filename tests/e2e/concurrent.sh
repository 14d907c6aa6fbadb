#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Twenty uploads of one name at once: exactly one is stored, whole, and every
# other is refused with its temporary file deleted.
source "$(dirname "$0")/lib.sh"

reset_dirs
start_server

clients=20
client_markers=()
for i in $(seq 1 $clients); do
  make_file "$work/client$i.upload" 200000
  client_markers+=("$marker")
done

pids=()
for i in $(seq 1 $clients); do
  upload_args "$work/client$i.upload" same.jpg
  request "$work/client$i.out" "" "${args[@]}" --form-string "name=client$i" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

winners=()
for i in $(seq 1 $clients); do
  out=$work/client$i.out
  stored_answer "client$i" "" "" same.jpg
  if has_text "$out" "$answer"; then
    expect_answer "client$i" "$out" "$answer"
    winners+=("$i")
  elif has_text "$out" "$refused_answer"; then
    expect_answer "client$i" "$out" "$refused_answer"
  else
    # Created between this request's test and its own creation.
    expect_answer "client$i" "$out" "$cannot_create_answer"
  fi
  expect_no_temporary "client$i" "${client_markers[$((i - 1))]}"
done

check "exactly one stored (got: ${winners[*]-none})" [ ${#winners[@]} -eq 1 ]
if [ ${#winners[@]} -eq 1 ]; then
  check "the stored file is the winner's, whole" cmp -s "$work/client${winners[0]}.upload" "$images/same.jpg"
fi
check "mode 0600" [ "$(mode_of "$images/same.jpg")" = 600 ]
check "one file" [ "$(image_names)" = same.jpg ]
exit 0
