#!/bin/sh
# Cross-builds GoogleTest from Debian's sources (/usr/src/googletest) with the
# mingw-w64 toolchain file and installs it under PREFIX, once:
#   tools/deps/build-gtest-mingw.sh BUILD_DIR PREFIX
set -eu
USAGE="usage: tools/deps/build-gtest-mingw.sh BUILD_DIR PREFIX"
HELP="Cross-builds GoogleTest from /usr/src/googletest with mingw-w64 in BUILD_DIR
and installs it under PREFIX, once. JOBS (default 2) sets the parallel jobs."
# shellcheck source=tools/args/script_args.sh
. "$(dirname "$0")/../args/script_args.sh"
script_arguments 2 2 "$@"
script_number JOBS "${JOBS:-2}" 1 1024
build=$1
prefix=$2
[ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ] && exit 0
mkdir -p "$(dirname "$build")"
toolchain=$(cd "$(dirname "$0")/../../cmake" && pwd)/mingw-w64.cmake
cmake -S /usr/src/googletest -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
  -DCMAKE_INSTALL_PREFIX="$prefix" >"$build.log" 2>&1 || { cat "$build.log" >&2; exit 1; }
cmake --build "$build" -j "${JOBS:-2}" >>"$build.log" 2>&1 || { cat "$build.log" >&2; exit 1; }
cmake --install "$build" >>"$build.log" 2>&1 || { cat "$build.log" >&2; exit 1; }
