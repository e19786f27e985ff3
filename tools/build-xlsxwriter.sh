#!/bin/sh
# Builds libxlsxwriter, the workbook form's library, for the Windows or the
# browser build from Debian's source package, as a static library under
# PREFIX, once; for the browser, zlib from its Debian source package too
# (the Windows build takes zlib from libz-mingw-w64-dev):
#   tools/build-xlsxwriter.sh windows|web SOURCES BUILD_DIR PREFIX
# The source packages are fetched into SOURCES through a private deb-src
# list, which leaves the system's apt state alone: apt checks each file
# against the signed archive index, and dpkg-source -x checks them against
# the .dsc again while it unpacks them with Debian's patches.
set -eu
USAGE="usage: tools/build-xlsxwriter.sh windows|web SOURCES BUILD_DIR PREFIX"
HELP="Builds libxlsxwriter (and, for web, zlib) from Debian's source packages,
fetched into SOURCES, in BUILD_DIR, as static libraries under PREFIX, once.
JOBS (default 2) sets the build's parallel jobs."
# shellcheck source=tools/script_args.sh
. "$(dirname "$0")/script_args.sh"
script_arguments 4 4 "$@"
case "$1" in
  windows | web) ;;
  *) script_refuse "unknown target '$1'" ;;
esac
script_number JOBS "${JOBS:-2}" 1 1024
target=$1
sources=$2
build=$3
prefix=$4
[ -f "$prefix/lib/libxlsxwriter.a" ] && exit 0
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$sources/lists/partial" "$build"
sources=$(cd "$sources" && pwd)
build=$(cd "$build" && pwd)
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
log=$build/build.log
: >"$log"
run() {
  "$@" >>"$log" 2>&1 || { echo "build-xlsxwriter.sh: failed: $*" >&2; tail -30 "$log" >&2; exit 1; }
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
    { echo "build-xlsxwriter.sh: cannot fetch the source package $1" >&2; tail -5 "$log" >&2; exit 1; }
  dsc=$(ls "$sources/$1"_*.dsc | tail -1)
  run dpkg-source -x "$dsc" "$sources/$1.unpacking"
  mv "$sources/$1.unpacking" "$sources/$1"
}

fetch libxlsxwriter
options="-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
  -DCMAKE_INSTALL_PREFIX=$prefix -DCMAKE_INSTALL_LIBDIR=lib"
case "$target" in
  windows)
    run cmake -S "$sources/libxlsxwriter" -B "$build/libxlsxwriter" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" $options
    ;;
  web)
    fetch zlib zlib/bookworm
    # zlib's own library files, compiled as they are (its build scripts make
    # shared libraries, which the browser has none of).
    mkdir -p "$build/zlib" "$prefix/lib" "$prefix/include"
    for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
      inftrees trees uncompr zutil; do
      run emcc -O2 -DHAVE_UNISTD_H -DHAVE_STDARG_H -c "$sources/zlib/$c.c" -o "$build/zlib/$c.o"
    done
    run emar rcs "$prefix/lib/libz.a" "$build"/zlib/*.o
    cp "$sources/zlib/zlib.h" "$sources/zlib/zconf.h" "$prefix/include/"
    run emcmake cmake -S "$sources/libxlsxwriter" -B "$build/libxlsxwriter" $options \
      -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
    ;;
  *) echo "build-xlsxwriter.sh: unknown target '$target'" >&2; exit 2 ;;
esac
run cmake --build "$build/libxlsxwriter" -j "${JOBS:-2}"
run cmake --install "$build/libxlsxwriter"
