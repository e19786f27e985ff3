# How the tools' and benchmarks' shell scripts read their arguments, as
# tools/args/tool_args.h does for the programs. A script sets USAGE (one line)
# and HELP (what it does, its arguments and settings), sources this file,
# and before it does anything else calls
#   script_arguments MIN MAX "$@"
# which answers --help (or -h) with the usage and the help (exit 0), and
# refuses an argument that begins with '-' (the scripts have no options) or
# a count of arguments outside MIN..MAX (MAX "-" for any) with the usage line
# on standard error (exit 2). A number from the environment is checked by
#   script_number NAME VALUE LOW HIGH
# with the same message and exit status when it is not a whole number from
# LOW to HIGH.
# POSIX sh: sourced by sh and bash scripts alike.

script_refuse() {
  echo "${0##*/}: $1" >&2
  echo "$USAGE" >&2
  exit 2
}

script_arguments() {
  script_min=$1
  script_max=$2
  shift 2
  case "${1:-}" in
    --help | -h)
      printf '%s\n%s\n' "$USAGE" "$HELP"
      exit 0
      ;;
  esac
  for script_arg in "$@"; do
    case "$script_arg" in
      -?*) script_refuse "$script_arg: unknown option" ;;
    esac
  done
  [ $# -ge "$script_min" ] || script_refuse "too few arguments"
  [ "$script_max" = - ] || [ $# -le "$script_max" ] || script_refuse "too many arguments"
}

script_number() {
  case "$2" in
    '' | *[!0-9]*) script_refuse "$1: \"$2\" is not a whole number from $3 to $4" ;;
  esac
  # Past nine digits the shell's arithmetic may not hold it.
  if [ ${#2} -gt 9 ] || [ "$2" -lt "$3" ] || [ "$2" -gt "$4" ]; then
    script_refuse "$1: \"$2\" is not a whole number from $3 to $4"
  fi
}
