#!/usr/bin/env bash
# The Windows step of make windows-test, after both builds: the cross-built
# tests under Wine, then every run of a list of cases made twice, by this
# machine's songconv and by songconv.exe under Wine, and compared: the list
# written, standard output, the messages (CR LF lines from the .exe) and the
# exit status. The cases: the sample database with every letter, random
# databases of every list form (cut-short ones included), a pipe as standard
# input, the list on standard output, every form (the list's own, CSV and
# the workbook, whose cells are compared too), the usual failures, a shell's
# redirects (standard streams on the database or a file, /dev/stdout) and a
# full disk. Then, in a console: a message naming a Chinese path, and Ctrl-C
# in the middle of a run.
set -euo pipefail
USAGE="usage: [BUILD=build] [WINDOWS_BUILD=build/windows] [JOBS=2] [RANDOM_DATABASES=6] tests/windows/windows_test.sh"
HELP="The step of make windows-test after both builds: the cross-built tests under
Wine (JOBS at a time), then the runs of songconv here (BUILD) and of
songconv.exe under Wine (WINDOWS_BUILD) compared, on the sample and
RANDOM_DATABASES random databases of every list form."
# shellcheck source=tools/args/script_args.sh
. "$(dirname "$0")/../../tools/args/script_args.sh"
script_arguments 0 0 "$@"
script_number JOBS "${JOBS:-2}" 1 1024
script_number RANDOM_DATABASES "${RANDOM_DATABASES:-6}" 0 100000
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(cd "${BUILD:-build}" && pwd)
winbuild=$(cd "${WINDOWS_BUILD:-build/windows}" && pwd)
export WINEPREFIX=$winbuild/wineprefix
RANDOM_DATABASES=${RANDOM_DATABASES:-6}

work=$winbuild/compare
# One wineserver for every run, ended when this script ends.
# (One may already be running for this prefix: then that one serves.)
WINEDEBUG=-all wineserver -p 30 2>/dev/null || true
# Wine's own background processes start with the first program and keep its
# standard streams: start them here, away from the pipes ctest waits on.
"$root/cmake/wine-run" "$WINEPREFIX" "$winbuild/songconv.exe" --version </dev/null >/dev/null 2>&1
trap 'umount "$work"/lin/small "$work"/win/small 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT

(cd "$winbuild" && ctest --output-on-failure -j "${JOBS:-2}")

# The ZIP's read-me: what Notepad shows right (UTF-8 with a byte-order mark,
# CR LF lines), in the three languages, beside the whole README.
zip_docs=ok
/usr/bin/python3 - "$winbuild"/songconv-*-win64.zip "$root/README.md" <<'EOF' || zip_docs=failed
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
names = set(archive.namelist())
problems = []
for name in ("README.txt", "README.md", "LICENSE.txt", "songconv.exe", "songconv.html"):
    if name not in names:
        problems.append(name + " is missing")
if "README.txt" in names:
    text = archive.read("README.txt")
    if not text.startswith(b"\xef\xbb\xbf"):
        problems.append("README.txt has no byte-order mark")
    if text.count(b"\n") != text.count(b"\r\n") or not text.endswith(b"\r\n"):
        problems.append("README.txt has lines not ended by CR LF")
    shown = text.decode("utf-8-sig")
    for words in ("中文", "Tiếng Việt", "English", "songconv.html", "songconv.exe --help",
                  "README.md", "songs.xlsx"):
        if words not in shown:
            problems.append("README.txt does not say " + words)
    if len(shown.splitlines()) > 120:
        problems.append("README.txt is not short")
if "README.md" in names:
    whole = open(sys.argv[2], "rb").read().replace(b"\n", b"\r\n")
    if archive.read("README.md") != whole:
        problems.append("README.md is not the README with CR LF lines")
for problem in problems:
    print("windows_test: the ZIP: " + problem, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF

rm -rf "$work"
mkdir -p "$work/db" "$work/lin" "$work/win"
"$build/make_sample_db" "$root/examples/sample-songs.tsv" "$work/db/sample.db"
"$build/make_random_databases" "$work/db" "$RANDOM_DATABASES"
mkdir "$work/db/dir"

cases=0
identical=0
# True when every line of the file ends in CR LF.
crlf_lines() {
  python3 -c 'import sys; d = open(sys.argv[1], "rb").read()
sys.exit(0 if d.count(b"\n") == d.count(b"\r\n") and (not d or d.endswith(b"\r\n")) else 1)' "$1"
}

differ() {
  echo "windows_test: $1: $2" >&2
}

# Runs one build in its own directory: run_in DIR STDIN PROGRAM ARGS...
# STDIN is a file, or "pipe:FILE" for FILE's bytes through a pipe.
run_in() {
  local dir=$1 input=$2
  shift 2
  if [ "${input#pipe:}" != "$input" ]; then
    (cd "$work/$dir" && cat "${input#pipe:}" | "$@" >stdout 2>stderr; echo $? >status) || true
  else
    (cd "$work/$dir" && "$@" <"$input" >stdout 2>stderr; echo $? >status) || true
  fi
}

# compare NAME STDOUT_FORM STDIN ARGS...: STDOUT_FORM is "text" (message
# lines, CR LF from the .exe), "usage" (the same, with the program's own
# path, which differs, in the usage lines as "songconv") or "bytes" (a list,
# exactly).
compare() {
  local name=$1 form=$2 input=$3
  shift 3
  cases=$((cases + 1))
  run_in lin "$input" "$build/songconv" "$@"
  run_in win "$input" "$root/cmake/wine-run" "$WINEPREFIX" "$winbuild/songconv.exe" "$@"
  local ok=1 stream
  [ "$(cat "$work/lin/status")" = "$(cat "$work/win/status")" ] ||
    { differ "$name" "exit status $(cat "$work/lin/status") here, $(cat "$work/win/status") on Windows"; ok=0; }
  for stream in stderr stdout; do
    if [ "$stream" = stdout ] && [ "$form" = bytes ]; then
      cmp -s "$work/lin/stdout" "$work/win/stdout" || { differ "$name" "standard output differs"; ok=0; }
      continue
    fi
    if [ "$stream" = stdout ] && [ "$form" = usage ]; then
      for dir in lin win; do sed -i 's/^\(Usage:\|   or:\) [^ ]*/\1 songconv/' "$work/$dir/stdout"; done
    fi
    # Every line of the .exe's text ends in CR LF; without the CRs it is
    # the same text.
    crlf_lines "$work/win/$stream" || { differ "$name" "$stream lines do not all end in CR LF"; ok=0; }
    sed 's/\r$//' "$work/win/$stream" | cmp -s "$work/lin/$stream" - ||
      { differ "$name" "$stream differs"; diff <(cat -A "$work/lin/$stream") <(cat -A "$work/win/$stream") >&2 || true; ok=0; }
  done
  local out
  for out in out.txt small/out; do
    if [ -e "$work/lin/$out" ] || [ -e "$work/win/$out" ]; then
      cmp -s "$work/lin/$out" "$work/win/$out" || { differ "$name" "$out differs"; ok=0; }
    fi
  done
  # Nothing but the output is left behind by either.
  for dir in lin win; do
    stray=$(cd "$work/$dir" && find . -name '.out*' | head -1)
    [ -z "$stray" ] || { differ "$name" "left $stray in $dir"; ok=0; }
  done
  rm -f "$work"/lin/out.txt "$work"/win/out.txt
  [ $ok = 0 ] || identical=$((identical + 1))
}

# Every list of the table, as the program names them.
letters=$("$build/songconv" --lists)
compare "the lists' letters" text /dev/null --lists
compare "the kernels" text /dev/null --kernels
for letter in $letters; do
  compare "sample $letter" text /dev/null ../db/sample.db out.txt $letter
done
for db in "$work"/db/*-*.db; do
  name=$(basename "$db")
  compare "random $name" text /dev/null "../db/$name" out.txt "${name%%-*}"
done
for letter in $letters; do
  compare "sample $letter, CSV" text /dev/null --csv ../db/sample.db out.txt $letter
done
for db in "$work"/db/*-0.db "$work"/db/*-1.db; do
  name=$(basename "$db")
  compare "random $name, CSV with BOM" text /dev/null --csv --bom "../db/$name" out.txt "${name%%-*}"
done
# The workbook form: the same bytes from both (the workbook's date is fixed).
for letter in $letters; do
  compare "sample $letter, workbook" text /dev/null --xlsx ../db/sample.db out.txt $letter
done
for db in "$work"/db/*-0.db "$work"/db/*-1.db; do
  name=$(basename "$db")
  compare "random $name, workbook" text /dev/null --xlsx "../db/$name" out.txt "${name%%-*}"
  compare "random $name, workbook of every list" text /dev/null --xlsx --all "../db/$name" out.txt
done
compare "sample, workbook of every list" text /dev/null --xlsx --all ../db/sample.db out.txt
compare "workbook on standard output" bytes /dev/null --xlsx --all ../db/sample.db -
compare "CSV on standard output" bytes /dev/null --csv ../db/sample.db - V
compare "BOM without CSV" usage /dev/null --bom ../db/sample.db out.txt V
compare "pipe as standard input" text "pipe:$work/db/V-0.db" - out.txt V
compare "list on standard output" bytes /dev/null ../db/sample.db - C
compare "no arguments" usage /dev/null
compare "too many arguments" usage /dev/null ../db/sample.db out.txt C C
compare "help" usage /dev/null --help
compare "version" text /dev/null --version
compare "unknown letter" text /dev/null ../db/sample.db out.txt x
compare "missing database" text /dev/null ../db/nothing.db out.txt C
compare "directory as database" text /dev/null ../db/dir out.txt J
compare "missing output folder" text /dev/null ../db/sample.db none/out.txt C
compare "output is the database" text /dev/null ../db/sample.db ../db/sample.db C

# The cells of the workbook of every list, as openpyxl reads them, from both.
cells=ok
if /usr/bin/python3 -c 'import openpyxl' 2>/dev/null; then
  for dir in lin win; do rm -f "$work/$dir/every.xlsx"; done
  run_in lin /dev/null "$build/songconv" --xlsx --all ../db/sample.db every.xlsx
  run_in win /dev/null "$root/cmake/wine-run" "$WINEPREFIX" "$winbuild/songconv.exe" --xlsx --all ../db/sample.db every.xlsx
  /usr/bin/python3 "$root/tests/read_back/read_back_xlsx.py" --compare "$work/lin/every.xlsx" "$work/win/every.xlsx" >&2 ||
    { differ "workbook cells" "the .exe's workbook holds other cells"; cells=failed; }
  rm -f "$work/lin/every.xlsx" "$work/win/every.xlsx"
else
  echo "windows_test: workbook cells skipped: python3-openpyxl is not installed" >&2
fi

# Redirects made by a Unix shell: under Wine their handles answer fewer
# questions than the ones the program opens itself, and names such as
# /dev/stdout are opened by the Wine server. Each snippet runs in a fresh
# folder holding s.db (the sample) and o.txt (one line), once with this
# machine's songconv and once with the .exe as $songconv; the status, the
# messages and both files must come out the same.
redirect_case() {
  local name=$1 snippet=$2 dir
  cases=$((cases + 1))
  for dir in lin win; do
    rm -rf "$work/redirect-$dir"
    mkdir "$work/redirect-$dir"
    cp "$work/db/sample.db" "$work/redirect-$dir/s.db"
    echo "the old list" >"$work/redirect-$dir/o.txt"
  done
  (cd "$work/redirect-lin" && songconv="$build/songconv" bash -c "$snippet" 2>stderr; echo $? >status) || true
  (cd "$work/redirect-win" &&
    songconv="$root/cmake/wine-run $WINEPREFIX $winbuild/songconv.exe" bash -c "$snippet" 2>stderr
    echo $? >status) || true
  local ok=1 file
  for file in status s.db o.txt; do
    cmp -s "$work/redirect-lin/$file" "$work/redirect-win/$file" || { differ "$name" "$file differs"; ok=0; }
  done
  sed 's/\r$//' "$work/redirect-win/stderr" | cmp -s "$work/redirect-lin/stderr" - ||
    { differ "$name" "messages differ"; diff "$work/redirect-lin/stderr" "$work/redirect-win/stderr" >&2 || true; ok=0; }
  cmp -s "$work/db/sample.db" "$work/redirect-win/s.db" || { differ "$name" "the database was written"; ok=0; }
  [ $ok = 0 ] || identical=$((identical + 1))
}
redirect_case "standard output opened on the database" '$songconv s.db - J 1<>s.db'
redirect_case "standard output appending to the database" '$songconv s.db - J >>s.db'
redirect_case "/dev/stdout opened on the database" '$songconv s.db /dev/stdout J 1<>s.db'
redirect_case "the database as standard output, read from standard input" '$songconv - - J <s.db 1<>s.db'
redirect_case "standard input redirected from the database" '$songconv - o.txt J <s.db'
redirect_case "/dev/stdin redirected from the database" '$songconv /dev/stdin o.txt J <s.db'
redirect_case "/dev/stdout appending to a file" '$songconv s.db /dev/stdout J >>o.txt'
redirect_case "/dev/fd/1 appending to a file" '$songconv s.db /dev/fd/1 J >>o.txt'
redirect_case "standard output appending to a file" '$songconv --csv s.db - V >>o.txt'
# A descriptor other than the three is the Wine server's: refused, the list
# going nowhere.
cases=$((cases + 1))
status=0
(cd "$work/redirect-win" &&
  "$root/cmake/wine-run" "$WINEPREFIX" "$winbuild/songconv.exe" s.db /dev/fd/5 J 5>>o.txt 2>stderr) || status=$?
if [ $status = 1 ] && grep -q "songconv: /dev/fd/5: under Wine this names a file of the Wine server" "$work/redirect-win/stderr"; then
  identical=$((identical + 1))
else
  differ "/dev/fd/5" "status $status: $(cat "$work/redirect-win/stderr")"
fi

# A full disk: a small tmpfs for each run (needs root), holding last
# time's list, which must stay.
if [ "$(id -u)" = 0 ] && mkdir -p "$work/lin/small" "$work/win/small" &&
  mount -t tmpfs -o size=64k tmpfs "$work/lin/small" 2>/dev/null &&
  mount -t tmpfs -o size=64k tmpfs "$work/win/small" 2>/dev/null; then
  for dir in lin win; do echo "the list from last time" >"$work/$dir/small/out"; done
  before=$identical
  compare "full disk" text /dev/null ../db/large.db small/out J
  kept=1
  for dir in lin win; do
    [ "$(cat "$work/$dir/small/out")" = "the list from last time" ] &&
      [ "$(ls -A "$work/$dir/small")" = out ] || { differ "full disk" "$dir: old list not kept alone"; kept=0; }
  done
  grep -q "small/out: No space left on device" "$work/win/stderr" || { differ "full disk" "no disk-full message"; kept=0; }
  [ $kept = 1 ] || identical=$before
  umount "$work/lin/small" "$work/win/small"
else
  echo "windows_test: full disk skipped: mounting a tmpfs needs root" >&2
fi

# Messages in a console window: Wine gives a program started on a terminal
# a console, which the .exe writes in UTF-16; a path in Chinese must come out
# on the terminal as it was typed.
console=ok
if command -v script >/dev/null; then
  command=$(printf '%q ' "$root/cmake/wine-run" "$WINEPREFIX" "$winbuild/songconv.exe" 中文歌.db out.txt C)
  shown=$(cd "$work/win" && LANG=C.UTF-8 script -qec "$command" /dev/null </dev/null | tr -d '\r' || true)
  case "$shown" in
    *"songconv: 中文歌.db: No such file or directory"*) ;;
    *) differ "console" "the message came out as: $shown"; console=failed ;;
  esac
else
  echo "windows_test: console check skipped: no script(1)" >&2
fi

# Ctrl-C in the console while the run waits in the middle of its list (the
# database is a FIFO kept open): the old output stays, the temporary file goes.
ctrlc=ok
if command -v script >/dev/null; then
  mkdir "$work/ctrlc"
  echo "the old list" >"$work/ctrlc/out"
  mkfifo "$work/ctrlc/fifo"
  (cat "$work/db/large.db" && exec sleep 30) >"$work/ctrlc/fifo" &
  holder=$!
  command=$(printf '%q ' "$root/cmake/wine-run" "$WINEPREFIX" "$winbuild/songconv.exe" fifo out J)
  (
    for _ in $(seq 100); do
      ls -A "$work/ctrlc" | grep -q '^\.songconv-' && break
      sleep 0.1
    done
    sleep 0.5
    printf '\003'
    sleep 2
  ) | (cd "$work/ctrlc" && LANG=C.UTF-8 timeout 60 script -qec "$command" /dev/null >/dev/null) || true
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  left=$(ls -A "$work/ctrlc" | tr '\n' ' ')
  [ "$(cat "$work/ctrlc/out")" = "the old list" ] && [ "$left" = "fifo out " ] ||
    { differ "Ctrl-C" "left: $left"; ctrlc=failed; }
else
  echo "windows_test: Ctrl-C check skipped: no script(1)" >&2
fi

echo "windows_test: compared $cases cases: $identical identical; workbook cells: $cells; console messages: $console; Ctrl-C: $ctrlc; the ZIP's documents: $zip_docs"
[ "$cases" = "$identical" ] && [ "$cells" = ok ] && [ "$console" = ok ] && [ "$ctrlc" = ok ] && [ "$zip_docs" = ok ]
