#!/usr/bin/env bash
# The demo: builds a sample database from examples/sample-songs.tsv, exports
# every list from it and shows the first lines of three of them.
set -euo pipefail
USAGE="usage: tools/demo/demo.sh"
HELP="Writes BUILD/demo/sample.db (BUILD: default build) from examples/sample-songs.tsv,
exports every list from it with BUILD/songconv and shows the first lines of three."
# shellcheck source=tools/args/script_args.sh
. "$(dirname "$0")/../args/script_args.sh"
script_arguments 0 0 "$@"

BUILD=${BUILD:-build}
demo="$BUILD/demo"
mkdir -p "$demo"
"$BUILD/make_sample_db" examples/sample-songs.tsv "$demo/sample.db"
echo "Sample database: $demo/sample.db ($(stat -c %s "$demo/sample.db") bytes)"

# Every list, as the program names them.
letters=$("$BUILD/songconv" --lists)
for letter in $letters; do
  echo
  echo "\$ songconv $demo/sample.db $demo/$letter.txt $letter"
  status=0
  "$BUILD/songconv" "$demo/sample.db" "$demo/$letter.txt" "$letter" || status=$?
  echo "(exit status $status, $(stat -c %s "$demo/$letter.txt") bytes written)"
done

# The UTF-16LE lists end each line with a carriage return alone.
show_utf16() {
  echo
  echo "First lines of $demo/$1.txt, in UTF-8:"
  iconv -f UTF-16 -t UTF-8 "$demo/$1.txt" | tr '\r' '\n' | head -n 4
}
show_utf16 C
show_utf16 V
echo
echo "First lines of $demo/E.txt (8-bit, here UTF-8):"
head -n 4 "$demo/E.txt"
