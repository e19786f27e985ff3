#!/usr/bin/env bash
# CI: nothing stray in the tree. Fails on a tracked file (in the index) of
# more than 1 MiB, which would be a generated one, on a compiled cache or
# build output (__pycache__/, *.pyc, *.o, a build/ folder; .gitignore keeps
# them out), or with a path part that begins with '-', which a command would
# take for an option.
#   .ci/check-tree.sh
set -euo pipefail
USAGE="usage: .ci/check-tree.sh"
HELP="Fails on a tracked file of more than 1 MiB, on a tracked compiled cache or
build output, or with a path part that begins with '-'; otherwise says how
many files it checked."
# shellcheck source=tools/args/script_args.sh
. "$(dirname "$0")/../tools/args/script_args.sh"
script_arguments 0 0 "$@"
cd "$(dirname "$0")/.."

limit=$((1024 * 1024))
bad=0
while IFS= read -r -d '' entry; do
  meta=${entry%%$'\t'*}
  path=${entry#*$'\t'}
  read -r mode blob _ <<<"$meta"
  [ "$mode" = 160000 ] && continue  # a submodule: no blob here
  case "/$path" in
    */-*) echo "check-tree: '$path': a name that begins with '-'" >&2; bad=1 ;;
  esac
  case "/$path" in
    */__pycache__/* | *.pyc | *.pyo | *.o | *.obj | /build/*)
      echo "check-tree: '$path': a compiled cache or build output" >&2; bad=1 ;;
  esac
  size=$(git cat-file -s "$blob")
  if [ "$size" -gt "$limit" ]; then
    echo "check-tree: '$path': $size bytes, over 1 MiB" >&2
    bad=1
  fi
done < <(git ls-files -z --stage)
[ "$bad" -eq 0 ] || exit 1
echo "check-tree: $(git ls-files | wc -l) tracked files, none over 1 MiB, compiled or named with a leading '-'"
