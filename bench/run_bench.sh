#!/usr/bin/env bash
# Times songconv against glibc's iconv on the same texts and against cp of
# the database, in paired rounds, and prints the medians and a summary line.
#   BUILD=build ROUNDS=7 OUT_DIR=/dev/shm bench/run_bench.sh
set -euo pipefail

BUILD=${BUILD:-build}
ROUNDS=${ROUNDS:-7}
RECORDS=${RECORDS:-1000000}
data="$BUILD/bench"
# Outputs go to memory by default, so that the figures measure the programs
# and not the disk; set OUT_DIR to a disk directory to include it.
if [ -z "${OUT_DIR:-}" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then OUT_DIR=$(mktemp -d /dev/shm/songconv-bench.XXXXXX); else OUT_DIR=$(mktemp -d "$data/out.XXXXXX"); fi
  trap 'rm -rf "$OUT_DIR"' EXIT
fi
conv="$BUILD/songconv"
gen="$BUILD/gen_bench_db"
mkdir -p "$data"

# The databases are generated once; a changed size makes new ones.
make_db() {  # letter records name [texts]
  local stamp="$data/$3.records"
  if [ ! -f "$data/$3" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$2" ]; then
    "$gen" --list "$1" --records "$2" "$data/$3" ${4:+"$data/$4"}
    echo "$2" >"$stamp"
  fi
}
make_db C "$RECORDS" c.db c.txt
make_db C $((RECORDS / 10)) c-small.db
make_db V "$RECORDS" v.db
make_db E "$RECORDS" e.db
make_db J "$RECORDS" j.db

# Microseconds that a command takes, its output discarded.
usec() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

rss_kib() {  # peak resident memory of songconv exporting db letter
  "$BUILD/peak_rss" "$conv" "$1" "$OUT_DIR/rss.txt" "$2"
}

size() { stat -c %s "$1"; }

songconv_run() { "$conv" "$data/c.db" "$OUT_DIR/c.txt" C; }
iconv_run() { iconv -f GBK -t UTF-16LE "$data/c.txt" -o "$OUT_DIR/iconv.txt"; }
cp_run() { cp "$data/c.db" "$OUT_DIR/copy.db"; }

# Warm the page cache, then take the commands in turn, ROUNDS times.
songconv_run >/dev/null 2>&1; iconv_run; cp_run
: >"$OUT_DIR/s"; : >"$OUT_DIR/i"; : >"$OUT_DIR/c"; : >"$OUT_DIR/si"; : >"$OUT_DIR/sc"
for _ in $(seq "$ROUNDS"); do
  s=$(usec songconv_run); i=$(usec iconv_run); c=$(usec cp_run)
  echo "$s" >>"$OUT_DIR/s"; echo "$i" >>"$OUT_DIR/i"; echo "$c" >>"$OUT_DIR/c"
  awk -v a="$s" -v b="$i" 'BEGIN {print a / b}' >>"$OUT_DIR/si"
  awk -v a="$s" -v b="$c" 'BEGIN {print a / b}' >>"$OUT_DIR/sc"
done
s=$(median <"$OUT_DIR/s"); i=$(median <"$OUT_DIR/i"); c=$(median <"$OUT_DIR/c")
si=$(median <"$OUT_DIR/si"); sc=$(median <"$OUT_DIR/sc")
dbmb=$(awk -v b="$(size "$data/c.db")" 'BEGIN {printf "%.1f", b / 1e6}')
txmb=$(awk -v b="$(size "$data/c.txt")" 'BEGIN {printf "%.1f", b / 1e6}')

echo "machine: $(nproc) cores, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "output directory: $OUT_DIR ($(df -T "$OUT_DIR" | awk 'NR == 2 {print $2}'))"
echo "C list: $RECORDS records, database $dbmb MB, field texts $txmb MB; medians of $ROUNDS rounds"
printf '  songconv %-8s %7.1f ms  %7.1f MB/s of database\n' C "$(awk -v u="$s" 'BEGIN {print u / 1000}')" \
  "$(awk -v u="$s" -v b="$(size "$data/c.db")" 'BEGIN {print b / u}')"
printf '  iconv GBK->UTF-16LE %7.1f ms  %7.1f MB/s of text\n' "$(awk -v u="$i" 'BEGIN {print u / 1000}')" \
  "$(awk -v u="$i" -v b="$(size "$data/c.txt")" 'BEGIN {print b / u}')"
printf '  cp                  %7.1f ms  %7.1f MB/s\n' "$(awk -v u="$c" 'BEGIN {print u / 1000}')" \
  "$(awk -v u="$c" -v b="$(size "$data/c.db")" 'BEGIN {print b / u}')"
echo "  ratios (median of pairs): songconv/iconv=$si songconv/cp=$sc"

# Throughput of the other lists, per byte of database.
for l in V E J; do
  db="$data/$(echo "$l" | tr 'A-Z' 'a-z').db"
  "$conv" "$db" "$OUT_DIR/$l.txt" "$l" >/dev/null 2>&1
  : >"$OUT_DIR/l"
  for _ in $(seq "$ROUNDS"); do usec "$conv" "$db" "$OUT_DIR/$l.txt" "$l" >>"$OUT_DIR/l"; done
  u=$(median <"$OUT_DIR/l")
  printf '  songconv %-8s %7.1f ms  %7.1f MB/s of database\n' "$l" "$(awk -v u="$u" 'BEGIN {print u / 1000}')" \
    "$(awk -v u="$u" -v b="$(size "$db")" 'BEGIN {print b / u}')"
done

small=$(rss_kib "$data/c-small.db" C)
big=$(rss_kib "$data/c.db" C)
echo "  peak resident memory: ${small} KiB for $((RECORDS / 10)) records, ${big} KiB for $RECORDS"
echo "bench: songconv/iconv=$si songconv/cp=$sc rss_small=${small}KiB rss_big=${big}KiB"
