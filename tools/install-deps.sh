#!/usr/bin/env bash
# Installs the Debian packages a group of make targets needs, when missing.
#   tools/install-deps.sh GROUP...
# Groups: base (build and test), fuzz (libFuzzer), windows (the cross
# compiler and Wine), web (the page and its browser tests), office (the
# spreadsheet programs that read the CSV and workbook forms back in the tests,
# and pdftotext, which reads the PDF LibreOffice prints a workbook to).
# The web group also holds what tools/deps/build-zlib.sh needs to build zlib from
# Debian's source package.
# As root it runs apt-get; otherwise it prints the one line to run and fails.
set -euo pipefail

USAGE="usage: tools/install-deps.sh GROUP..."
HELP="Installs the Debian packages of each GROUP that are missing (as root), or
prints the apt-get line to run (as another user, exit 1). Groups:
  base     build and test: every build needs it
  fuzz     libFuzzer (make fuzz)
  windows  the cross compiler and Wine (make windows, make windows-test)
  web      the page and its browser tests (make web, make web-test)
  office   the spreadsheet programs that read the lists back in the tests"
# shellcheck source=tools/args/script_args.sh
. "$(dirname "$0")/args/script_args.sh"
script_arguments 1 - "$@"

packages_of() {
  case "$1" in
    base) echo cmake g++ make libgtest-dev python3 groff-base libacl1-dev libattr1-dev zlib1g-dev ;;
    fuzz) echo clang libclang-rt-dev ;;
    windows) echo g++-mingw-w64-x86-64-posix wine wine64 libz-mingw-w64-dev ;;
    web) echo emscripten nodejs python3 unicode-data rime-data-luna-pinyin chromium chromium-driver python3-selenium fonts-wqy-microhei poppler-utils dpkg-dev ;;
    office) echo libreoffice-calc-nogui python3-openpyxl python3-pandas gnumeric xlsx2csv r-cran-readxl r-cran-openxlsx poppler-utils ;;
    *) return 1 ;;
  esac
}

# Every group known before anything is looked up.
for group in "$@"; do
  packages_of "$group" >/dev/null || script_refuse "unknown group '$group'"
done

if ! command -v dpkg-query >/dev/null; then
  echo "install-deps.sh: not a Debian system; install the packages of '$*' by hand" >&2
  exit 0
fi

missing=()
for group in "$@"; do
  for pkg in $(packages_of "$group"); do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0

line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: missing packages; run as root:" >&2
  echo "  $line" >&2
  exit 1
fi
echo "install-deps.sh: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=600 update -q >&2
apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}" >&2
