#!/usr/bin/env bash
# Times songconv against glibc's iconv on the same texts and against the
# floor (one process reading the database in songconv's blocks and writing
# as many bytes as the list has, nothing else), in paired rounds, and prints
# the medians and their ratios. Every command writes a fresh output: the
# file it writes is removed before each run, outside the timer, so that no
# run pays for freeing an old file's pages.
#   BUILD=build ROUNDS=11 OUT_DIR=/dev/shm DISK_DIR=build/bench CPUS=13,14 bench/run_bench.sh
# The lists: C lists of homogeneous fields (GBK characters only or digits
# only), mixed ones (0 to 40 characters mixing GBK and ASCII), ASCII-heavy
# ones and short ones (most titles), V and E; each with every conversion
# kernel this CPU runs, on 1 CPU and on 2 (taskset -c; CPUS names the two),
# so that the writer thread shows. Then songconv on disk beside dd, each
# kernel in memory, and the peak memory of a 5 MB and a 500 MB database.
# The workbook's figures are bench/workbook_bench.sh's.
# SONGCONV names another songconv binary to time (an older build, say);
# BASELINE names one to time beside it, list by list, in the same rounds.
# Each part is a function, section_*; a new part is one more.
set -euo pipefail
USAGE="usage: [BUILD=build] [ROUNDS=11] [RECORDS=1000000] [CPUS=a,b] bench/run_bench.sh"
HELP="Times songconv beside iconv, the floor and dd on generated databases of
RECORDS songs, in ROUNDS paired rounds, with each kernel, on 1 and 2 CPUs;
OUT_DIR, DISK_DIR, CPUS, SONGCONV and BASELINE as the comment at the top of
the script says."
# shellcheck source=tools/args/script_args.sh
. "$(dirname "$0")/../tools/args/script_args.sh"
script_arguments 0 0 "$@"

BUILD=${BUILD:-build}
ROUNDS=${ROUNDS:-11}
RECORDS=${RECORDS:-1000000}
script_number ROUNDS "$ROUNDS" 1 1000
script_number RECORDS "$RECORDS" 10 100000000
# The two CPUs of the runs on 1 and 2 CPUs: by default the last two.
cores=$(nproc)
if [ -z "${CPUS:-}" ]; then
  if [ "$cores" -ge 2 ]; then CPUS="$((cores - 2)),$((cores - 1))"; else CPUS=0; fi
fi
case "$CPUS" in
  *[!0-9,]* | ,* | *, | *,*,*) script_refuse "CPUS: \"$CPUS\" is not one or two CPU numbers, a,b" ;;
esac
one_cpu=${CPUS%%,*}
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
  if [ ! -f "$data/$3" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$2 $4${5:+ $5}" ]; then
    "$gen" --list "$1" --records "$2" --text "$4" "$data/$3" ${5:+"$data/$5"}
    echo "$2 $4${5:+ $5}" >"$stamp"
  fi
}
mixed_records=$((RECORDS * 3 / 10))  # about as many bytes as the short list
make_db C "$RECORDS" c-short.db short c-short.txt
make_db C $((RECORDS / 10)) c-small.db short
make_db C $((RECORDS * 10)) c-large.db short
make_db C "$mixed_records" c-mixed.db mixed c-mixed.txt
make_db C "$RECORDS" c-homogeneous.db homogeneous c-homogeneous.txt
make_db C "$RECORDS" c-ascii.db ascii c-ascii.txt
make_db V "$RECORDS" v.db short
make_db E "$RECORDS" e.db short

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

# Each command writes "$out/fresh/NAME" (or a file of DISK_DIR); they are
# removed before every timed run.
fresh() { rm -rf "$out/fresh"; mkdir "$out/fresh"; rm -f "$DISK_DIR/c.txt" "$DISK_DIR/dd.txt"; }

# Paired, interleaved rounds of commands (each a function): every round
# runs each once, in turn. Prints the median of each command's times, then
# the median of the first one's ratios to each other one, round by round.
pairs() {  # name command...
  local name=$1 i t
  shift
  local count=$#
  for ((i = 1; i <= count; i++)); do : >"$out/$name.$i"; done
  for ((i = 1; i <= count; i++)); do fresh; "${!i}" >/dev/null 2>&1; done  # warm the page cache
  for _ in $(seq "$ROUNDS"); do
    local first=
    for ((i = 1; i <= count; i++)); do
      fresh
      t=$(usec "${!i}")
      echo "$t" >>"$out/$name.$i"
      if [ -z "$first" ]; then first=$t; else ratio "$first" "$t" >>"$out/$name.r$i"; echo >>"$out/$name.r$i"; fi
    done
  done
  local line=
  for ((i = 1; i <= count; i++)); do line+="$(median <"$out/$name.$i") "; done
  for ((i = 2; i <= count; i++)); do line+="$(median <"$out/$name.r$i") "; rm -f "$out/$name.r$i"; done
  echo "$line"
}

# The command line's run of the list being timed, pinned to the CPUs.
list_db=; list_letter=; list_text=; list_bytes=; list_cpus=; list_kernel=
songconv_list() {
  SONGCONV_KERNEL=$list_kernel taskset -c "$list_cpus" "$conv" "$data/$list_db" "$out/fresh/list.txt" "$list_letter" 2>/dev/null
}
baseline_list() { taskset -c "$list_cpus" "$baseline" "$data/$list_db" "$out/fresh/base.txt" "$list_letter" 2>/dev/null; }
iconv_list() { taskset -c "$list_cpus" iconv -f GBK -t UTF-16LE "$data/$list_text" -o "$out/fresh/iconv.txt"; }
floor_list() { taskset -c "$list_cpus" "$floor" "$data/$list_db" "$out/fresh/floor.txt" "$list_bytes"; }

# The kernels this CPU runs, the machine's own first.
kernel=$("$conv" --version | sed -n 's/^conversion kernel: //p')
kernels=$kernel
for k in $("$conv" --kernels); do
  [ "$k" = "$kernel" ] || ! SONGCONV_KERNEL=$k "$conv" --version >/dev/null 2>&1 || kernels+=" $k"
done

declare -A summary
# The lists timed: name, database, letter, and for C the field texts iconv
# converts.
lists="homogeneous:c-homogeneous.db:C:c-homogeneous.txt mixed:c-mixed.db:C:c-mixed.txt ascii:c-ascii.db:C:c-ascii.txt short:c-short.db:C:c-short.txt V:v.db:V: E:e.db:E:"

section_lists() {
  local cpu_sets=$one_cpu name a f ic r_floor r_iconv base_r line
  [ "$CPUS" = "$one_cpu" ] || cpu_sets+=" $CPUS"
  echo "Every list beside iconv (the same field texts) and the floor, medians of $ROUNDS paired rounds, outputs fresh:"
  printf '  %-12s %-9s %-5s %9s %9s %9s %15s %15s%s\n' list kernel CPUs songconv iconv floor songconv/iconv songconv/floor "${baseline:+  songconv/baseline}"
  for item in $lists; do
    IFS=: read -r name list_db list_letter list_text <<<"$item"
    # The floor writes as many bytes as the list has.
    "$conv" "$data/$list_db" "$out/$name.txt" "$list_letter" 2>/dev/null || { echo "bench: songconv failed on $list_db" >&2; exit 1; }
    list_bytes=$(size "$out/$name.txt")
    rm -f "$out/$name.txt"
    for list_kernel in $kernels; do
      for list_cpus in $cpu_sets; do
        local commands="songconv_list floor_list"
        [ -z "$list_text" ] || commands+=" iconv_list"
        [ -z "$baseline" ] || commands+=" baseline_list"
        # shellcheck disable=SC2086
        read -r -a line < <(pairs "$name-$list_kernel-$list_cpus" $commands)
        # songconv floor [iconv] [baseline] ratios...
        a=${line[0]} f=${line[1]} ic=- r_iconv=- base_r=
        if [ -n "$list_text" ]; then
          ic=$(ms "${line[2]}")
          if [ -n "$baseline" ]; then r_floor=${line[4]} r_iconv=${line[5]} base_r=${line[6]}; else r_floor=${line[3]} r_iconv=${line[4]}; fi
        else
          if [ -n "$baseline" ]; then r_floor=${line[3]} base_r=${line[4]}; else r_floor=${line[2]}; fi
        fi
        local cpus=1
        [ "$list_cpus" = "$one_cpu" ] || cpus=2
        printf '  %-12s %-9s %-5s %9s %9s %9s %15s %15s%s\n' "$name" "$list_kernel" "$cpus" "$(ms "$a")" "$ic" "$(ms "$f")" "$r_iconv" "$r_floor" "${base_r:+  $base_r}"
        summary[$name-$list_kernel-$cpus-iconv]=$r_iconv
        summary[$name-$list_kernel-$cpus-floor]=$r_floor
      done
    done
  done
}

# On disk, the short C list: songconv (temporary file, sync, rename) beside
# dd writing as many bytes with a sync.
section_disk() {
  local s d r
  "$conv" "$data/c-short.db" "$out/c.txt" C 2>/dev/null
  songconv_disk() { "$conv" "$data/c-short.db" "$DISK_DIR/c.txt" C 2>/dev/null; }
  dd_disk() { dd if="$out/c.txt" of="$DISK_DIR/dd.txt" bs=1M conv=fsync 2>/dev/null; }
  read -r s d r < <(pairs disk songconv_disk dd_disk)
  echo "On disk, short C list ($(mb "$(size "$out/c.txt")") MB written), $DISK_DIR ($(df -T "$DISK_DIR" | awk 'NR == 2 {print $2}')):"
  printf '  songconv C, synced  %7s ms\n' "$(ms "$s")"
  printf '  dd bs=1M conv=fsync %7s ms\n' "$(ms "$d")"
  echo "  ratio (median of pairs): songconv/dd=$r"
  rm -f "$out/c.txt"
  summary[disk]=$r
}

# Each kernel this CPU runs, the export alone in memory, beside the
# portable one.
section_kernels() {
  local name db letter
  echo "Conversion kernels, export in memory (median of $ROUNDS paired rounds):"
  for item in $lists; do
    IFS=: read -r name db letter _ <<<"$item"
    "$BUILD/kernel_bench" "$data/$db" "$letter" "$ROUNDS" | sed "s/^/  $name: /"
  done
}

# Peak resident memory, which must not grow with the database.
section_memory() {
  local small big
  small=$("$BUILD/peak_rss" "$conv" "$data/c-small.db" "$out/fresh/rss.txt" C)
  rm -f "$out/fresh/rss.txt"
  big=$("$BUILD/peak_rss" "$conv" "$data/c-large.db" "$out/fresh/rss.txt" C)
  rm -f "$out/fresh/rss.txt"
  echo "Peak resident memory: ${small} KiB for $(mb "$(size "$data/c-small.db")") MB, ${big} KiB for $(mb "$(size "$data/c-large.db")") MB"
  summary[rss_small]=$small
  summary[rss_big]=$big
}

echo "machine: $cores cores, $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "outputs: $OUT_DIR ($(df -T "$OUT_DIR" | awk 'NR == 2 {print $2}')); CPUs of the runs: $CPUS"
echo "songconv: $conv, conversion kernel ${kernel:-unknown}, kernels timed: $kernels${baseline:+; baseline: $baseline}"
section_lists
section_disk
section_kernels
section_memory

# The figures the speed targets are read from, on one line.
figures="bench: kernel=${kernel:-unknown}"
for name in homogeneous mixed ascii short V E; do
  for k in $kernels; do
    for cpus in 1 2; do
      [ -n "${summary[$name-$k-$cpus-floor]:-}" ] || continue
      figures+=" ${name}_${k}_${cpus}cpu:"
      [ "${summary[$name-$k-$cpus-iconv]}" = - ] || figures+="iconv=${summary[$name-$k-$cpus-iconv]},"
      figures+="floor=${summary[$name-$k-$cpus-floor]}"
    done
  done
done
echo "$figures disk_songconv/dd=${summary[disk]} rss_small=${summary[rss_small]}KiB rss_big=${summary[rss_big]}KiB"

