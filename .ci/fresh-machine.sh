#!/usr/bin/env bash
# CI: the README's first command on a fresh machine. As root, removes the
# base group's packages that a fresh machine of this kind lacks, then runs
# `make demo` in a clean clone, which must install them itself and write the
# eight lists.
#   .ci/fresh-machine.sh
# The removal happens in a private mount namespace whose /usr, /etc and /var
# are overlays in a temporary folder, so that the machine itself (and every
# build sharing it) keeps its packages; where no such namespace can be made,
# the packages are removed from the machine, and put back at the end in any
# case.
set -euo pipefail
USAGE="usage: [JOBS=N] .ci/fresh-machine.sh"
HELP="As root, removes the base group's packages that a fresh machine lacks (in a
private mount namespace where one can be made) and runs make demo in a clean
clone, which must install them and write every list; JOBS is make's."
# shellcheck source=tools/args/script_args.sh
. "$(dirname "$0")/../tools/args/script_args.sh"
script_arguments 0 0 "$@"
[ -z "${JOBS:-}" ] || script_number JOBS "$JOBS" 1 1024
cd "$(dirname "$0")/.."

# What a fresh machine lacks of `tools/install-deps.sh base` (the others come
# with it: cmake, g++, make, python3, zlib1g-dev, libgtest-dev, groff-base).
LACKING="libacl1-dev libattr1-dev"

[ "$(id -u)" -eq 0 ] || { echo "fresh-machine: must run as root" >&2; exit 1; }

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

if [ -z "${FRESH_MACHINE_WORK:-}" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/fresh-machine.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  if unshare --mount --propagation private true 2>/dev/null; then
    status=0
    FRESH_MACHINE_WORK=$work unshare --mount --propagation private "$0" || status=$?
    exit "$status"
  fi
  echo "fresh-machine: no private mount namespace; removing the packages from the machine" >&2
  trap 'tools/install-deps.sh base; rm -rf "$work"' EXIT
else
  work=$FRESH_MACHINE_WORK
  for dir in usr etc var; do
    mkdir -p "$work/$dir.upper" "$work/$dir.work"
    mount -t overlay overlay \
      -o "lowerdir=/$dir,upperdir=$work/$dir.upper,workdir=$work/$dir.work" "/$dir"
  done
fi

git clone -q . "$work/clone"
# shellcheck disable=SC2086
apt-get -o DPkg::Lock::Timeout=600 remove -y -q $LACKING >/dev/null
for pkg in $LACKING; do
  if installed "$pkg"; then echo "fresh-machine: $pkg is still installed" >&2; exit 1; fi
done
echo "fresh-machine: removed $LACKING; make demo in a clean clone" >&2

(cd "$work/clone" && make demo ${JOBS:+JOBS=$JOBS})

failed=0
for pkg in $LACKING; do
  installed "$pkg" || { echo "fresh-machine: make demo did not install $pkg" >&2; failed=1; }
done
# Every list the program has (songconv --lists), each written by the demo.
LISTS=$("$work/clone/build/songconv" --lists | tr '\n' ' ') ||
  { echo "fresh-machine: the demo's songconv names no lists" >&2; exit 1; }
[ -n "$LISTS" ] || { echo "fresh-machine: the demo's songconv names no lists" >&2; exit 1; }
for letter in $LISTS; do
  list="$work/clone/build/demo/$letter.txt"
  [ -s "$list" ] || { echo "fresh-machine: make demo wrote no $letter list" >&2; failed=1; }
done
[ "$failed" -eq 0 ] || exit 1
echo "fresh-machine: make demo installed $LACKING and wrote the lists $LISTS"
