# SPDX-License-Identifier: MIT
# usage: prints the comment block at the top of the running script, after its
# "#!" and licence lines, without the comment marks.  The script's own text
# is its manual, so the two cannot drift apart.
usage() {
  awk 'NR == 1 && /^#!/ { next }
       /SPDX-License-Identifier/ { next }
       !/^#/ { exit }
       { sub(/^# ?/, ""); print }' "$0"
}
