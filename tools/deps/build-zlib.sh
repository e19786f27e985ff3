#!/bin/sh
# Builds zlib, which deflates the workbook's parts, for the page's build
# (emscripten) from Debian's source package, as a static library under
# PREFIX, once (the Windows build takes zlib from libz-mingw-w64-dev):
#   tools/deps/build-zlib.sh SOURCES BUILD_DIR PREFIX
# The source package is fetched into SOURCES through a private deb-src
# list, which leaves the system's apt state alone: apt checks each file
# against the signed archive index, and dpkg-source -x checks them against
# the .dsc again while it unpacks them with Debian's patches.
set -eu
USAGE="usage: tools/deps/build-zlib.sh SOURCES BUILD_DIR PREFIX"
HELP="Builds zlib for the page (emscripten) from Debian's source package,
fetched into SOURCES, in BUILD_DIR, as a static library under PREFIX, once."
# shellcheck source=tools/args/script_args.sh
. "$(dirname "$0")/../args/script_args.sh"
script_arguments 3 3 "$@"
sources=$1
build=$2
prefix=$3
[ -f "$prefix/lib/libz.a" ] && exit 0
mkdir -p "$sources/lists/partial" "$build"
sources=$(cd "$sources" && pwd)
build=$(cd "$build" && pwd)
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
log=$build/build.log
: >"$log"
run() {
  "$@" >>"$log" 2>&1 || { echo "build-zlib.sh: failed: $*" >&2; tail -30 "$log" >&2; exit 1; }
}

# fetch PACKAGE [FALLBACK]: unpacks the source package into SOURCES/PACKAGE.
# FALLBACK (such as zlib/bookworm) is asked for when the newest version is
# not served.
fetch() {
  [ -d "$sources/$1" ] && return 0
  if [ ! -f "$sources/src.sources" ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$sources/src.sources"
  fi
  apt="-o Dir::Etc::SourceList=$sources/src.sources -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists=$sources/lists"
  [ -f "$sources/lists.done" ] || { run apt-get $apt update -q && touch "$sources/lists.done"; }
  (cd "$sources" && apt-get $apt source --download-only "$1" >>"$log" 2>&1) ||
    (cd "$sources" && [ -n "${2:-}" ] && apt-get $apt source --download-only "$2" >>"$log" 2>&1) ||
    { echo "build-zlib.sh: cannot fetch the source package $1" >&2; tail -5 "$log" >&2; exit 1; }
  dsc=$(ls "$sources/$1"_*.dsc | tail -1)
  run dpkg-source -x "$dsc" "$sources/$1.unpacking"
  mv "$sources/$1.unpacking" "$sources/$1"
}

fetch zlib zlib/bookworm
# zlib's own library files, compiled as they are (its build scripts make
# shared libraries, which the browser has none of).
mkdir -p "$build/zlib" "$prefix/lib" "$prefix/include"
for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
  inftrees trees uncompr zutil; do
  run emcc -O2 -DHAVE_UNISTD_H -DHAVE_STDARG_H -c "$sources/zlib/$c.c" -o "$build/zlib/$c.o"
done
run emar rcs "$build/libz.a" "$build"/zlib/*.o
# The header as zlib's configure leaves it for the flags above, so that a
# program sees the library's own types (z_off_t as off_t).
cp "$sources/zlib/zlib.h" "$prefix/include/"
sed -e 's|^#ifdef HAVE_UNISTD_H .*|#if 1|' -e 's|^#ifdef HAVE_STDARG_H .*|#if 1|' \
  "$sources/zlib/zconf.h" >"$prefix/include/zconf.h"
mv "$build/libz.a" "$prefix/lib/libz.a"
