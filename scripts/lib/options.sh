# SPDX-License-Identifier: MIT
# The command line of the benchmark scripts, read in one place so that their
# options and their mistakes behave alike.  Needs usage (scripts/lib/usage.sh).
#
#   read_options LEAST PARTS OPTION=VARIABLE... -- "$@"
#
# Each OPTION takes a whole number, which goes into VARIABLE; LEAST is the
# least number accepted, or "" for any (the script then checks its own
# bounds).  With PARTS, alternatives separated by "|", "--only LIST" takes a
# comma-separated list of them, which goes into $only; with PARTS "", --only
# is an unknown argument like any other.  -h and --help print the usage and
# exit 0.  A missing or bad value prints the usage on standard error, an
# unknown argument says so first; both exit 2.
read_options() {
  local least=$1 parts=$2
  shift 2
  local numeric=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    numeric+=("$1")
    shift
  done
  shift
  local option variable
  while [ $# -gt 0 ]; do
    variable=
    for option in "${numeric[@]}"; do
      if [ "$1" = "${option%%=*}" ]; then variable=${option#*=}; fi
    done
    if [ -n "$variable" ]; then
      [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+$ ]] && { [ -z "$least" ] || [ "$2" -ge "$least" ]; } ||
        { usage >&2; exit 2; }
      printf -v "$variable" '%s' "$2"
    elif [ "$1" = --only ] && [ -n "$parts" ]; then
      [ $# -ge 2 ] && [[ $2 =~ ^($parts)(,($parts))*$ ]] || { usage >&2; exit 2; }
      only=$2
    elif [ "$1" = -h ] || [ "$1" = --help ]; then
      usage
      exit 0
    else
      echo "unknown argument: $1" >&2
      usage >&2
      exit 2
    fi
    shift 2
  done
}

# Whether the part named is among those of --only (or of the default $only).
wanted() {
  [[ ,$only, == *,$1,* ]]
}
