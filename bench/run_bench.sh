#!/usr/bin/env bash
# Times songconv against glibc's iconv on the same texts, against cp of the
# database and against the floor (reading the database and writing as many
# bytes as the list has, nothing else), in paired rounds, and prints the
# medians and a summary line.
#   BUILD=build ROUNDS=7 OUT_DIR=/dev/shm DISK_DIR=build/bench bench/run_bench.sh
# SONGCONV names another songconv binary to time (an older build, say);
# BASELINE names one to time beside it, list by list, in the same rounds.
# Three C lists: short fields (most titles), a less kind one of 0 to 40
# characters mixing GBK and ASCII, and a homogeneous one (fields of GBK
# characters only or digits only). On disk, songconv (temporary file, sync,
# rename) is timed beside dd writing the same number of bytes with a sync.
# Last, each conversion kernel this CPU runs, in memory, beside the portable
# one.
set -euo pipefail
USAGE="usage: [BUILD=build] [ROUNDS=7] [RECORDS=1000000] [XLSX_ROUNDS=3] bench/run_bench.sh"
HELP="Times songconv beside iconv, cp, dd and the floor on generated databases of
RECORDS songs, in ROUNDS paired rounds; OUT_DIR, DISK_DIR, SONGCONV and
BASELINE as the comment at the top of the script says."
# shellcheck source=tools/args/script_args.sh
. "$(dirname "$0")/../tools/args/script_args.sh"
script_arguments 0 0 "$@"

BUILD=${BUILD:-build}
ROUNDS=${ROUNDS:-7}
RECORDS=${RECORDS:-1000000}
script_number ROUNDS "$ROUNDS" 1 1000
script_number RECORDS "$RECORDS" 10 100000000
script_number XLSX_ROUNDS "${XLSX_ROUNDS:-3}" 1 1000
data="$BUILD/bench"
mkdir -p "$data"
# Outputs go to memory by default, so that the figures measure the programs
# and not the disk; set OUT_DIR to a disk directory to include it.
if [ -z "${OUT_DIR:-}" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then OUT_DIR=$(mktemp -d /dev/shm/songconv-bench.XXXXXX); else OUT_DIR=$(mktemp -d "$data/out.XXXXXX"); fi
  own_out=1
fi
# The disk runs write beside the databases unless DISK_DIR says otherwise.
DISK_DIR=$(mktemp -d "${DISK_DIR:-$data}/disk.XXXXXX")
# A directory of the user's own stays; one made here goes.
trap 'rm -rf "$OUT_DIR/songconv-bench-out" "$DISK_DIR"; if [ -n "${own_out:-}" ]; then rmdir "$OUT_DIR" 2>/dev/null || true; fi' EXIT
out="$OUT_DIR/songconv-bench-out"
mkdir -p "$out"
conv="${SONGCONV:-$BUILD/songconv}"
baseline="${BASELINE:-}"
gen="$BUILD/gen_bench_db"
floor="$BUILD/bench_floor"

# The databases are generated once; a changed size makes new ones.
make_db() {  # letter records name text [texts]
  local stamp="$data/$3.records"
  if [ ! -f "$data/$3" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$2 $4" ]; then
    "$gen" --list "$1" --records "$2" --text "$4" "$data/$3" ${5:+"$data/$5"}
    echo "$2 $4" >"$stamp"
  fi
}
mixed_records=$((RECORDS * 3 / 10))  # about as many bytes as the short list
make_db C "$RECORDS" c.db short c.txt
make_db C $((RECORDS / 10)) c-small.db short
make_db C "$mixed_records" c-mixed.db mixed c-mixed.txt
make_db C "$RECORDS" c-homogeneous.db homogeneous
make_db V "$RECORDS" v.db short
make_db E "$RECORDS" e.db short
make_db J "$RECORDS" j.db short

# Microseconds that a command takes, its output discarded; a failed command
# stops the benchmark.
usec() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "bench: failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ms() { awk -v u="$1" 'BEGIN {printf "%.1f", u / 1000}'; }
rate() { awk -v u="$1" -v b="$2" 'BEGIN {printf "%.1f", b / u}'; }  # MB/s
mb() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1e6}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
size() { stat -c %s "$1"; }

rss_kib() {  # peak resident memory of songconv exporting db letter
  "$BUILD/peak_rss" "$conv" "$1" "$out/rss.txt" "$2"
}

# Paired rounds of two commands: prints "medianA medianB median(A/B)".
pairs() {  # name commandA commandB (each a function)
  local a b
  : >"$out/$1.a"; : >"$out/$1.b"; : >"$out/$1.r"
  "$2"; "$3"  # warm the page cache
  for _ in $(seq "$ROUNDS"); do
    a=$(usec "$2"); b=$(usec "$3")
    echo "$a" >>"$out/$1.a"; echo "$b" >>"$out/$1.b"; ratio "$a" "$b" >>"$out/$1.r"; echo >>"$out/$1.r"
  done
  echo "$(median <"$out/$1.a") $(median <"$out/$1.b") $(median <"$out/$1.r")"
}

songconv_c() { "$conv" "$data/c.db" "$out/c.txt" C 2>/dev/null; }
iconv_c() { iconv -f GBK -t UTF-16LE "$data/c.txt" -o "$out/iconv.txt"; }
cp_c() { cp "$data/c.db" "$out/copy.db"; }
songconv_mixed() { "$conv" "$data/c-mixed.db" "$out/mixed.txt" C 2>/dev/null; }
iconv_mixed() { iconv -f GBK -t UTF-16LE "$data/c-mixed.txt" -o "$out/iconv-mixed.txt"; }
songconv_disk() { "$conv" "$data/c.db" "$DISK_DIR/c.txt" C 2>/dev/null; }
dd_disk() { dd if="$out/c.txt" of="$DISK_DIR/dd.txt" bs=1M conv=fsync 2>/dev/null; }

# The lists timed beside the floor (and the baseline): name, database, letter.
lists="c:c.db:C mixed:c-mixed.db:C homogeneous:c-homogeneous.db:C V:v.db:V E:e.db:E J:j.db:J"
# Each list once, for the size of its output, which the floor writes.
for item in $lists; do
  IFS=: read -r name db letter <<<"$item"
  "$conv" "$data/$db" "$out/$name.txt" "$letter" 2>/dev/null || { echo "bench: songconv failed on $db" >&2; exit 1; }
done
list_db=; list_letter=; list_name=; list_bytes=
songconv_list() { "$conv" "$data/$list_db" "$out/$list_name.txt" "$list_letter" 2>/dev/null; }
baseline_list() { "$baseline" "$data/$list_db" "$out/$list_name.base.txt" "$list_letter" 2>/dev/null; }
floor_list() { "$floor" "$data/$list_db" "$out/floor.txt" "$list_bytes"; }

read -r s i si < <(pairs ci songconv_c iconv_c)
read -r _ c sc < <(pairs cc songconv_c cp_c)
read -r sm im smi < <(pairs mi songconv_mixed iconv_mixed)
read -r sd dd sdd < <(pairs disk songconv_disk dd_disk)
declare -A floor_ratio floor_ms list_ms base_ratio
for item in $lists; do
  IFS=: read -r list_name list_db list_letter <<<"$item"
  list_bytes=$(size "$out/$list_name.txt")
  read -r a f r < <(pairs "floor-$list_name" songconv_list floor_list)
  list_ms[$list_name]=$(ms "$a"); floor_ms[$list_name]=$(ms "$f"); floor_ratio[$list_name]=$r
  if [ -n "$baseline" ]; then
    read -r _ _ r < <(pairs "base-$list_name" songconv_list baseline_list)
    base_ratio[$list_name]=$r
  fi
done

kernel=$("$conv" --version | sed -n 's/^conversion kernel: //p')
echo "machine: $(nproc) cores, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "outputs: $OUT_DIR ($(df -T "$OUT_DIR" | awk 'NR == 2 {print $2}')), disk runs: $DISK_DIR ($(df -T "$DISK_DIR" | awk 'NR == 2 {print $2}'))"
echo "songconv: $conv, conversion kernel ${kernel:-unknown}${baseline:+; baseline: $baseline}"
echo "medians of $ROUNDS paired rounds"
echo "C list, short fields: $RECORDS records, database $(mb "$(size "$data/c.db")") MB, field texts $(mb "$(size "$data/c.txt")") MB"
printf '  songconv C          %7s ms  %7s MB/s of database\n' "$(ms "$s")" "$(rate "$s" "$(size "$data/c.db")")"
printf '  iconv GBK->UTF-16LE %7s ms  %7s MB/s of text\n' "$(ms "$i")" "$(rate "$i" "$(size "$data/c.txt")")"
printf '  cp                  %7s ms  %7s MB/s\n' "$(ms "$c")" "$(rate "$c" "$(size "$data/c.db")")"
echo "  ratios (median of pairs): songconv/iconv=$si songconv/cp=$sc"
echo "C list, mixed fields: $mixed_records records, database $(mb "$(size "$data/c-mixed.db")") MB, field texts $(mb "$(size "$data/c-mixed.txt")") MB"
printf '  songconv C          %7s ms  %7s MB/s of database\n' "$(ms "$sm")" "$(rate "$sm" "$(size "$data/c-mixed.db")")"
printf '  iconv GBK->UTF-16LE %7s ms  %7s MB/s of text\n' "$(ms "$im")" "$(rate "$im" "$(size "$data/c-mixed.txt")")"
echo "  ratio (median of pairs): songconv/iconv=$smi"
echo "On disk, short C list ($(mb "$(size "$out/c.txt")") MB written):"
printf '  songconv C, synced  %7s ms\n' "$(ms "$sd")"
printf '  dd bs=1M conv=fsync %7s ms\n' "$(ms "$dd")"
echo "  ratio (median of pairs): songconv/dd=$sdd"

# Every list beside the floor of the same bytes read and written, and
# beside the baseline binary.
echo "Every list beside the floor (reading the database, writing as many bytes)${baseline:+ and the baseline}:"
for item in $lists; do
  IFS=: read -r name db _ <<<"$item"
  printf '  %-12s %7s ms  floor %7s ms  songconv/floor=%s%s\n' "$name" "${list_ms[$name]}" \
    "${floor_ms[$name]}" "${floor_ratio[$name]}" "${baseline:+  songconv/baseline=${base_ratio[$name]}}"
done

# Each kernel this CPU runs, the export alone in memory, beside the
# portable one.
echo "Conversion kernels, export in memory (median of $ROUNDS paired rounds):"
for item in $lists; do
  IFS=: read -r name db letter <<<"$item"
  "$BUILD/kernel_bench" "$data/$db" "$letter" "$ROUNDS" | sed "s/^/  $name: /"
done

# The workbook form: the short C list of 1,000,000 songs written with --xlsx
# beside --csv of the same list, in paired rounds (XLSX_ROUNDS, default 3),
# and the peak resident memory of both, which must not grow with the list.
bench_workbook() {
  local rounds=${XLSX_ROUNDS:-3} x c r small big csv_big
  songconv_xlsx() { "$conv" --xlsx "$data/c.db" "$out/c.xlsx" C 2>/dev/null; }
  songconv_csv() { "$conv" --csv "$data/c.db" "$out/c.csv" C 2>/dev/null; }
  read -r x c r < <(ROUNDS=$rounds pairs xlsx songconv_xlsx songconv_csv)
  small=$("$BUILD/peak_rss" "$conv" --xlsx "$data/c-small.db" "$out/rss.xlsx" C)
  big=$("$BUILD/peak_rss" "$conv" --xlsx "$data/c.db" "$out/rss.xlsx" C)
  csv_big=$("$BUILD/peak_rss" "$conv" --csv "$data/c.db" "$out/rss.csv" C)
  echo "Workbook, short C list of $RECORDS songs ($(mb "$(size "$out/c.xlsx")") MB written), medians of $rounds paired rounds:"
  printf '  songconv --xlsx     %7s ms\n' "$(ms "$x")"
  printf '  songconv --csv      %7s ms\n' "$(ms "$c")"
  echo "  ratio (median of pairs): xlsx/csv=$r"
  echo "  peak resident memory: --xlsx ${small} KiB for $(mb "$(size "$data/c-small.db")") MB, ${big} KiB for $(mb "$(size "$data/c.db")") MB; --csv ${csv_big} KiB"
  echo "bench: xlsx/csv=$r xlsx_rss_small=${small}KiB xlsx_rss_big=${big}KiB"
}

small=$(rss_kib "$data/c-small.db" C)
big=$(rss_kib "$data/c.db" C)
echo "Peak resident memory: ${small} KiB for $(mb "$(size "$data/c-small.db")") MB, ${big} KiB for $(mb "$(size "$data/c.db")") MB"
base_summary=
if [ -n "$baseline" ]; then
  for name in V E homogeneous; do base_summary+=" ${name}_songconv/baseline=${base_ratio[$name]}"; done
fi
echo "bench: kernel=${kernel:-unknown} songconv/iconv=$si songconv/floor=${floor_ratio[c]} songconv/cp=$sc mixed_songconv/iconv=$smi disk_songconv/dd=$sdd${base_summary} rss_small=${small}KiB rss_big=${big}KiB"

bench_workbook
