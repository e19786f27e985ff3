"""Reads the workbooks that songconv writes back with openpyxl, as a script
would, and with the other readers a Debian machine has, and checks every
cell against the CSV form of the same list, which is the reference:

    read_back_xlsx.py [--readers NAMES] [--column-names NAMES] SONGCONV DB...

For each database and each list: `--xlsx` must give one sheet named after
the letter with the rows and columns of `--csv`, every cell a string (an
empty text is a blank cell, read back as empty), each the CSV form's text
once the format's escapes (_xHHHH_) are decoded, with the same messages and
exit status. `--xlsx --all` must give the eight sheets in table order, each
with the cells of the list's own workbook, the eight runs' messages in turn
and the worst status (with --column-names, every run with --header NAMES).
With --readers (comma-separated: pandas, gnumeric, xlsx2csv, readxl,
openxlsx, libreoffice), each reader reads each workbook of every list too,
and its cells must be the reference's, but for what the reader's documented
limits make of them (status 77 when a reader or openpyxl is missing).

    read_back_xlsx.py --compare A.xlsx B.xlsx

compares the cells of two workbooks (the command line's and another
build's).

    read_back_xlsx.py --parts A.xlsx PART...

prints the XML of the named parts of a workbook, each after a line
"== PART".

    read_back_xlsx.py --sheets A.xlsx [REF.csv]

reads a workbook as openpyxl reads a large one (read-only, row by row) and
prints, for each sheet, "sheet TITLE rows=N columns=M" and "first A|B|..."
(its first row); with REF.csv, the rows of all its sheets, one after
another, each sheet's header row (when it has one, "--header") left out
but the first's, must be the rows of REF.csv, and so must those of each of
--readers NAMES, but for their limits.
"""
import argparse
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
from xml.sax.saxutils import unescape

# Every list's letter in the table's order, which is the sheets' order: the
# program's own (songconv --lists), asked in main.
TABLE = []
SKIPPED = 77

try:
    import openpyxl
except ImportError:
    openpyxl = None

ESCAPE = re.compile(r"_x([0-9A-Fa-f]{4})_")


def decode(text):
    """A cell's stored text as a spreadsheet shows it (ECMA-376 ST_Xstring)."""
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text)


def run(args):
    done = subprocess.run(args, capture_output=True)
    return done.returncode, done.stderr


def read_csv(path):
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.reader(f))


def sheet_cells(sheet, columns, problems, where):
    """The sheet's cells as rows of texts; every cell must be a string or
    blank, and the sheet exactly rows x columns."""
    rows = []
    for row in sheet.iter_rows():
        cells = []
        for cell in row:
            if cell.value is None:
                cells.append("")
            elif cell.data_type != "s" or not isinstance(cell.value, str):
                problems.append(f"{where} {cell.coordinate}: not a string: {cell.value!r} ({cell.data_type})")
                cells.append(str(cell.value))
            else:
                cells.append(decode(cell.value))
        rows.append(cells)
    # An empty sheet reads as one empty cell.
    if rows == [[""]]:
        return []
    if rows and sheet.max_column != columns:
        problems.append(f"{where}: {sheet.max_column} columns, want {columns}")
    return rows


def workbook_sheets(path, problems, where):
    book = openpyxl.load_workbook(path)
    return [(s.title, sheet_cells(s, 6 if s.title != "E" else 3, problems, f"{where} {s.title}"))
            for s in book.worksheets]


def differ(problems, where, got, want):
    if got == want:
        return
    for number in range(max(len(got), len(want))):
        g = got[number] if number < len(got) else None
        w = want[number] if number < len(want) else None
        if g != w:
            problems.append(f"{where} row {number}:\n  read {g!r}\n  want {w!r}")
            return


def check_database(songconv, db, tmp, problems, names):
    name = os.path.basename(db)
    statuses, messages, single = [], b"", {}
    for letter in TABLE:
        where = f"{name} {letter}"
        ref = os.path.join(tmp, "ref.csv")
        out = os.path.join(tmp, f"{letter}.xlsx")
        csv_status, csv_err = run([songconv, "--csv"] + names + [db, ref, letter])
        status, err = run([songconv, "--xlsx"] + names + [db, out, letter])
        if (status, err) != (csv_status, csv_err):
            problems.append(f"{where}: status {status} and messages {err!r}, "
                            f"want those of --csv: {csv_status} {csv_err!r}")
        statuses.append(status)
        messages += err
        want = read_csv(ref)
        sheets = workbook_sheets(out, problems, where)
        if [title for title, _ in sheets] != [letter]:
            problems.append(f"{where}: sheets {[t for t, _ in sheets]}, want [{letter!r}]")
            continue
        differ(problems, where, sheets[0][1], want)
        single[letter] = want
    every = os.path.join(tmp, "all.xlsx")
    status, err = run([songconv, "--xlsx", "--all"] + names + [db, every])
    if status != max(statuses) or err != messages:
        problems.append(f"{name} --all: status {status}, want {max(statuses)}; messages "
                        f"{'differ' if err != messages else 'agree'}")
    sheets = workbook_sheets(every, problems, f"{name} --all")
    if [title for title, _ in sheets] != TABLE:
        problems.append(f"{name} --all: sheets {[t for t, _ in sheets]}, want {TABLE}")
    for title, cells in sheets:
        differ(problems, f"{name} --all {title}", cells, single.get(title, []))
    return single


def sheet_files(paths, out_dir, name_of, names):
    """{path: {sheet: rows}} of each workbook's sheets of the given names,
    which a reader wrote as CSV files named name_of(base, name) in out_dir,
    one per sheet."""
    found = {}
    for path in paths:
        base = os.path.splitext(os.path.basename(path))[0]
        sheets = {}
        for letter in names:
            sheet_csv = os.path.join(out_dir, name_of(base, letter))
            if os.path.exists(sheet_csv):
                with open(sheet_csv, encoding="utf-8-sig", newline="") as f:
                    sheets[letter] = list(csv.reader(f))
        found[path] = sheets
    return found


def read_by_libreoffice(paths, tmp, names):
    """Each workbook converted by LibreOffice to CSV, one file per sheet."""
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    profile = "file://" + os.path.join(tmp, "profile")
    out_dir = os.path.join(tmp, "libreoffice")
    # Comma, quotation mark, UTF-8, every text cell quoted, each sheet to a
    # file of its own (-1).
    outfilter = 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true,false,false,false,-1'
    subprocess.run([soffice, f"-env:UserInstallation={profile}", "--headless", "--convert-to",
                    outfilter, "--outdir", out_dir] + paths, check=True, capture_output=True)
    return sheet_files(paths, out_dir, lambda base, letter: f"{base}-{letter}.csv", names)


def read_by_gnumeric(paths, tmp, names):
    """Each workbook converted by Gnumeric's ssconvert to CSV, one file per
    sheet (named by the sheet)."""
    out_dir = os.path.join(tmp, "gnumeric")
    os.makedirs(out_dir, exist_ok=True)
    for path in paths:
        base = os.path.splitext(os.path.basename(path))[0]
        subprocess.run(["ssconvert", "--export-file-per-sheet", "-T", "Gnumeric_stf:stf_assistant",
                        "-O", "separator=, quoting-mode=always eol=unix charset=UTF-8",
                        path, os.path.join(out_dir, base + "-%s.csv")],
                       check=True, capture_output=True)
    return sheet_files(paths, out_dir, lambda base, letter: f"{base}-{letter}.csv", names)


def read_by_xlsx2csv(paths, tmp, names):
    """Each workbook converted by xlsx2csv, every sheet (-a) to a file of its
    own, every cell quoted."""
    out_dir = os.path.join(tmp, "xlsx2csv")
    for path in paths:
        base = os.path.splitext(os.path.basename(path))[0]
        subprocess.run(["xlsx2csv", "-a", "-q", "all", "-i", path, os.path.join(out_dir, base)],
                       check=True, capture_output=True)
    return sheet_files(paths, out_dir, lambda base, letter: os.path.join(base, f"{letter}.csv"), names)


# Each sheet of each workbook (commandArgs after --args) read by an R
# package as text, written back as CSV to OUT/BASE-SHEET.csv, a blank cell
# as an empty field.
R_READ = {
    "readxl": """library(readxl)
read_sheet <- function(path, sheet) as.data.frame(read_excel(path, sheet = sheet,
  col_names = FALSE, col_types = "text", trim_ws = FALSE, na = character(0),
  .name_repair = "minimal"))
sheets_of <- excel_sheets""",
    "openxlsx": """library(openxlsx)
read_sheet <- function(path, sheet) read.xlsx(path, sheet = sheet, colNames = FALSE,
  skipEmptyRows = FALSE, skipEmptyCols = FALSE, na.strings = character(0))
sheets_of <- getSheetNames""",
}
R_WRITE = """
args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
for (path in args[-1]) {
  base <- sub("[.]xlsx$", "", basename(path))
  for (sheet in sheets_of(path)) {
    cells <- read_sheet(path, sheet)
    file <- file.path(out, paste0(base, "-", sheet, ".csv"))
    con <- file(file, open = "w", encoding = "UTF-8")
    if (!is.null(cells) && nrow(cells) > 0 && ncol(cells) > 0) {
      write.table(cells, con, sep = ",", quote = TRUE, qmethod = "double", row.names = FALSE,
                  col.names = FALSE, na = "", eol = "\n", fileEncoding = "UTF-8")
    }
    close(con)
  }
}
"""


def read_by_r(package):
    def read(paths, tmp, names):
        out_dir = os.path.join(tmp, package)
        os.makedirs(out_dir, exist_ok=True)
        script = os.path.join(tmp, package + ".R")
        with open(script, "w", encoding="utf-8") as f:
            f.write(R_READ[package] + R_WRITE)
        subprocess.run(["Rscript", "--vanilla", script, out_dir] + paths, check=True,
                       capture_output=True)
        return sheet_files(paths, out_dir, lambda base, letter: f"{base}-{letter}.csv", names)
    return read


def read_by_pandas(paths, tmp, names):
    """Each sheet read by pandas.read_excel as text, no cell taken as
    missing."""
    import pandas
    found = {}
    for path in paths:
        frames = pandas.read_excel(path, sheet_name=None, header=None, dtype=str,
                                   keep_default_na=False, na_filter=False)
        found[path] = {name: [["" if v is None else str(v) for v in row]
                              for row in frame.itertuples(index=False)]
                       for name, frame in frames.items()}
    return found


def line_feeds(rows):
    """A carriage return (CR LF, or alone) as a line feed: a reader that keeps
    a cell's line breaks as line feeds only."""
    return [[cell.replace("\r\n", "\n").replace("\r", "\n") for cell in row] for row in rows]


def blank_whitespace(rows):
    """A cell of nothing but spaces, tabs and line breaks as blank."""
    return [["" if cell.strip(" \t\r\n") == "" else cell for cell in row] for row in rows]


def no_nul(rows):
    """U+0000 left out, which an R string cannot hold."""
    return [[cell.replace("\0", "") for cell in row] for row in rows]


def decoded(rows):
    """The escapes (_xHHHH_) that a reader gives as they are stored decoded,
    as openpyxl's are here."""
    return [[decode(cell) for cell in row] for row in rows]


PRESERVE_MARKUP = 'xml:space="preserve">'


def from_markup(cell):
    """A cell's text from its markup as openxlsx gives an inline text: with
    the start tag's attribute before a text that begins or ends with a space,
    a tab or a line feed, the entities (&amp; &lt; &gt;) and escapes as they
    are stored."""
    if cell.startswith(PRESERVE_MARKUP):
        cell = cell[len(PRESERVE_MARKUP):]
    return decode(unescape(cell))


def markup_decoded(rows):
    return [[from_markup(cell) for cell in row] for row in rows]


def same(rows):
    return rows


def both(*steps):
    def apply(rows):
        for step in steps:
            rows = step(rows)
        return rows
    return apply


# Each reader: the program it needs, how it reads every sheet, what its
# documented limits make of the reference's cells, and what is undone of its
# own cells before they are compared (the README's reading notes).
READERS = {
    "pandas": (None, read_by_pandas, same, decoded),
    "gnumeric": ("ssconvert", read_by_gnumeric, same, decoded),
    "xlsx2csv": ("xlsx2csv", read_by_xlsx2csv, same, decoded),
    "readxl": ("Rscript", read_by_r("readxl"), both(no_nul, blank_whitespace), same),
    "openxlsx": ("Rscript", read_by_r("openxlsx"), same, markup_decoded),
    "libreoffice": ("soffice", read_by_libreoffice, line_feeds, same),
}


def trimmed(rows):
    """Rows without the empty cells at their ends and the empty rows at the
    end, which a spreadsheet's CSV leaves out."""
    out = [list(row) for row in rows]
    for row in out:
        while row and row[-1] == "":
            row.pop()
    while out and not out[-1]:
        out.pop()
    return out


def compare(a, b):
    problems = []
    sa = workbook_sheets(a, problems, a)
    sb = workbook_sheets(b, problems, b)
    if sa != sb:
        problems.append(f"{a} and {b} hold different sheets or cells")
    return problems


def print_parts(path, parts):
    import zipfile
    with zipfile.ZipFile(path) as z:
        for part in parts:
            print("== " + part)
            print(z.read(part).decode("utf-8"))
    return 0


def print_sheets(path, ref, header, readers):
    book = openpyxl.load_workbook(path, read_only=True)
    titles = [sheet.title for sheet in book.worksheets]
    want = iter(read_csv(ref)) if ref else None
    problems = []
    number = 0
    for index, sheet in enumerate(book.worksheets):
        sheet.reset_dimensions()
        rows = 0
        columns = 0
        for row in sheet.iter_rows(values_only=True):
            cells = ["" if value is None else decode(value) for value in row]
            if rows == 0:
                print("first " + "|".join(cells))
            rows += 1
            columns = max(columns, len(cells))
            if want is None or (header and rows == 1 and index > 0):
                continue
            expected = next(want, None)
            if cells != expected and len(problems) < 5:
                problems.append(f"{sheet.title} row {rows}: read {cells!r}, want {expected!r}")
            number += 1
        print(f"sheet {sheet.title} rows={rows} columns={columns}")
    if want is not None and next(want, None) is not None:
        problems.append(f"the reference has more than the {number} rows read")
    # Each reader's sheets one after another, as openpyxl's above.
    for name in readers:
        _, read, shows, undo = READERS[name]
        with tempfile.TemporaryDirectory() as tmp:
            shown = read([path], tmp, titles)[path]
        rows = []
        for index, title in enumerate(titles):
            cells = undo(shown.get(title, []))
            rows += cells[1:] if header and index > 0 else cells
        differ(problems, f"by {name}", trimmed(rows), trimmed(shows(read_csv(ref))))
        print(f"{name}: {len(rows)} rows")
    print("\n".join(problems))
    return 1 if problems else 0


def arguments(argv):
    """The mode (None for the read-back, or "compare", "parts", "sheets"),
    its flags and its files, as many as the mode takes."""
    parser = argparse.ArgumentParser(
        prog="read_back_xlsx.py", description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 2)[2], formatter_class=argparse.RawDescriptionHelpFormatter)
    modes = parser.add_mutually_exclusive_group()
    modes.add_argument("--compare", dest="mode", action="store_const", const="compare",
                       help="compare the cells of two workbooks: A.xlsx B.xlsx")
    modes.add_argument("--parts", dest="mode", action="store_const", const="parts",
                       help="print the named parts of a workbook: A.xlsx PART...")
    modes.add_argument("--sheets", dest="mode", action="store_const", const="sheets",
                       help="read a workbook row by row: A.xlsx [REF.csv]")
    parser.add_argument("--readers", metavar="NAMES",
                        help="read back by these readers too, comma-separated: " + ", ".join(READERS))
    parser.add_argument("--column-names", metavar="NAMES",
                        help="songconv's --header NAMES for every run of the read-back")
    parser.add_argument("--header", action="store_true", help="with --sheets: each sheet has a header row")
    parser.add_argument("files", nargs="+", metavar="FILE", help="SONGCONV DB..., or the mode's files")
    args = parser.parse_args(argv)
    # Each mode's files: how few, how many (None: any more) and what.
    files = {None: (2, None, "SONGCONV DB..."), "compare": (2, 2, "A.xlsx B.xlsx"),
             "parts": (2, None, "A.xlsx PART..."), "sheets": (1, 2, "A.xlsx [REF.csv]")}
    low, high, what = files[args.mode]
    if len(args.files) < low or (high is not None and len(args.files) > high):
        parser.error(f"{'--' + args.mode if args.mode else 'the read-back'} takes {what}")
    if args.header and args.mode != "sheets":
        parser.error("--header goes with --sheets")
    if args.readers is not None and args.mode not in (None, "sheets"):
        parser.error(f"--readers does not go with --{args.mode}")
    if args.column_names is not None and args.mode is not None:
        parser.error(f"--column-names does not go with --{args.mode}")
    if args.readers is not None and args.mode == "sheets" and len(args.files) < 2:
        parser.error("--sheets --readers takes A.xlsx REF.csv")
    unknown = [name for name in (args.readers or "").split(",") if name and name not in READERS]
    if unknown:
        parser.error(f"unknown reader {unknown[0]!r}; the readers: {', '.join(READERS)}")
    return args


def main(argv):
    args = arguments(argv)
    files = args.files
    if args.mode == "parts":
        return print_parts(files[0], files[1:])
    if openpyxl is None:
        print("skipped: python3-openpyxl is not installed")
        return SKIPPED
    readers = [name for name in args.readers.split(",") if name] if args.readers else []
    for name in readers:
        program = READERS[name][0]
        if program is not None and shutil.which(program) is None:
            print(f"skipped: {program} is not installed")
            return SKIPPED
    if args.mode == "sheets":
        return print_sheets(files[0], files[1] if len(files) > 1 else None, args.header, readers)
    if args.mode == "compare":
        problems = compare(files[0], files[1])
        print("\n".join(problems) or f"{files[0]} and {files[1]} hold the same cells")
        return 1 if problems else 0
    songconv, dbs = files[0], files[1:]
    global TABLE
    TABLE = subprocess.run([songconv, "--lists"], check=True, capture_output=True, text=True).stdout.split()
    names = ["--header", args.column_names] if args.column_names is not None else []
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        references, everies = {}, []
        for number, db in enumerate(dbs):
            references[db] = check_database(songconv, db, tmp, problems, names)
            every = os.path.join(tmp, f"every-{number}.xlsx")
            shutil.copyfile(os.path.join(tmp, "all.xlsx"), every)
            everies.append((db, every))
        for name in readers:
            _, read, shows, undo = READERS[name]
            try:
                shown = read([e for _, e in everies], tmp, TABLE)
            except subprocess.CalledProcessError as failed:
                problems.append(f"{name} failed: {failed.stderr.decode(errors='replace')[-2000:]}")
                continue
            for db, every in everies:
                for letter in TABLE:
                    want = trimmed(shows(references[db][letter]))
                    got = trimmed(undo(shown[every].get(letter, [])))
                    differ(problems, f"{os.path.basename(db)} {letter} by {name}", got, want)
    if problems:
        print("\n".join(problems))
        return 1
    print(f"{len(dbs)} databases: every list's workbook read back as its CSV form by "
          + ", ".join(["openpyxl"] + readers))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
