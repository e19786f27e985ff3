#!/usr/bin/env bash
# The workbook form's figures: --xlsx beside --csv of the short C list of
# RECORDS songs on 1 CPU, on 2 and on all the CPUs this run may use (taskset
# to the first of them), in paired rounds; and the peak resident memory of
# --xlsx --all of a database of ALL_MB megabytes, which must not grow with
# the database. Each line gives the figure and its bar.
#   BUILD=build XLSX_ROUNDS=3 RECORDS=1000000 ALL_MB=500 bench/workbook_bench.sh
set -euo pipefail
USAGE="usage: [BUILD=build] [XLSX_ROUNDS=3] [RECORDS=1000000] [ALL_MB=500] bench/workbook_bench.sh"
HELP="Times songconv --xlsx beside --csv on 1, 2 and all usable CPUs, in XLSX_ROUNDS
paired rounds, on a generated C list of RECORDS songs, and measures the peak
memory of --xlsx --all of a generated database of ALL_MB megabytes; OUT_DIR
(default /dev/shm) takes the outputs."
# shellcheck source=tools/args/script_args.sh
. "$(dirname "$0")/../tools/args/script_args.sh"
script_arguments 0 0 "$@"

BUILD=${BUILD:-build}
ROUNDS=${XLSX_ROUNDS:-3}
RECORDS=${RECORDS:-1000000}
ALL_MB=${ALL_MB:-500}
script_number XLSX_ROUNDS "$ROUNDS" 1 1000
script_number RECORDS "$RECORDS" 10 100000000
script_number ALL_MB "$ALL_MB" 1 100000
command -v taskset >/dev/null || { echo "workbook_bench.sh: taskset (util-linux) is needed" >&2; exit 1; }

data="$BUILD/bench"
mkdir -p "$data"
if [ -z "${OUT_DIR:-}" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then OUT_DIR=/dev/shm; else OUT_DIR="$data"; fi
fi
out=$(mktemp -d "$OUT_DIR/songconv-workbook-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT
conv="${SONGCONV:-$BUILD/songconv}"

# The databases are generated once; a changed size makes new ones.
make_db() {  # records name
  if [ ! -f "$data/$2" ] || [ "$(cat "$data/$2.records" 2>/dev/null)" != "$1 short" ]; then
    "$BUILD/gen_bench_db" --list C --records "$1" --text short "$data/$2"
    echo "$1 short" >"$data/$2.records"
  fi
}
make_db "$RECORDS" c.db
# About 50.6 bytes a song in the short C list.
all_records=$((ALL_MB * 1000000 / 50))
make_db "$all_records" c-all.db

# The CPUs this run may use, and the first one, two and all of them.
read -r -a usable < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
cpu_sets=("${usable[0]}")
[ ${#usable[@]} -ge 2 ] && cpu_sets+=("${usable[0]},${usable[1]}")
[ ${#usable[@]} -gt 2 ] && cpu_sets+=("$(IFS=,; echo "${usable[*]}")")
# The bar of xlsx/csv on 1, 2 and more CPUs.
bar_of() { case $1 in 1) echo 8 ;; 2) echo 4 ;; *) echo 2 ;; esac; }

usec() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "workbook_bench.sh: failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ms() { awk -v u="$1" 'BEGIN {printf "%.1f", u / 1000}'; }
mb() { awk -v b="$1" 'BEGIN {printf "%.1f", b / 1e6}'; }
within() { awk -v r="$1" -v bar="$2" 'BEGIN {print (r <= bar) ? "within" : "OVER"}'; }

echo "Workbook, short C list of $RECORDS songs, medians of $ROUNDS paired rounds (each run a fresh output):"
summary=
for cpus in "${cpu_sets[@]}"; do
  count=$(awk -F, '{print NF}' <<<"$cpus")
  : >"$out/x"; : >"$out/c"; : >"$out/r"
  xlsx() { taskset -c "$cpus" "$conv" --xlsx "$data/c.db" "$out/c.xlsx" C; }
  csv() { taskset -c "$cpus" "$conv" --csv "$data/c.db" "$out/c.csv" C; }
  xlsx >/dev/null 2>&1; csv >/dev/null 2>&1  # the page cache warmed
  for _ in $(seq "$ROUNDS"); do
    rm -f "$out/c.xlsx" "$out/c.csv"
    x=$(usec xlsx); c=$(usec csv)
    echo "$x" >>"$out/x"; echo "$c" >>"$out/c"
    awk -v a="$x" -v b="$c" 'BEGIN {printf "%.3f\n", a / b}' >>"$out/r"
  done
  r=$(median <"$out/r")
  bar=$(bar_of "$count")
  label=$([ "$count" -eq 1 ] && echo "1 CPU" || echo "$count CPUs")
  printf '  %-8s --xlsx %8s ms  --csv %7s ms  xlsx/csv=%s (bar %s: %s)\n' "$label" \
    "$(ms "$(median <"$out/x")")" "$(ms "$(median <"$out/c")")" "$r" "$bar" "$(within "$r" "$bar")"
  summary+=" xlsx/csv@${count}cpu=$r"
done

# --xlsx --all of the large database, its sheets written to the null device.
rss=$("$BUILD/peak_rss" "$conv" --xlsx --all "$data/c-all.db" /dev/null)
rss_mb=$(awk -v k="$rss" 'BEGIN {printf "%.1f", k / 1024}')
echo "--xlsx --all of a $(mb "$(stat -c %s "$data/c-all.db")") MB database: peak resident memory $rss_mb MiB (bar 64: $(within "$rss_mb" 64))"
echo "bench:$summary xlsx_all_rss=${rss}KiB"
