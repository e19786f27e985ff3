"""Reads the workbooks that songconv writes back with openpyxl, as a script
would, and with LibreOffice, as a spreadsheet user would, and checks every
cell against the CSV form of the same list, which is the reference:

    read_back_xlsx.py [--libreoffice] SONGCONV DB...

For each database and each list: `--xlsx` must give one sheet named after
the letter with the rows and columns of `--csv`, every cell a string (an
empty text is a blank cell, read back as empty), each the CSV form's text
once the format's escapes (_xHHHH_) are decoded, with the same messages and
exit status. `--xlsx --all` must give the eight sheets in table order, each
with the cells of the list's own workbook, the eight runs' messages in turn
and the worst status. With --libreoffice, LibreOffice converts each
workbook of every list to CSV, one file per sheet, and its cells must be the
reference's too (status 77 when LibreOffice or openpyxl is missing).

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
but the first's, must be the rows of REF.csv.
"""
import argparse
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile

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


def check_database(songconv, db, tmp, problems):
    name = os.path.basename(db)
    statuses, messages, single = [], b"", {}
    for letter in TABLE:
        where = f"{name} {letter}"
        ref = os.path.join(tmp, "ref.csv")
        out = os.path.join(tmp, f"{letter}.xlsx")
        csv_status, csv_err = run([songconv, "--csv", db, ref, letter])
        status, err = run([songconv, "--xlsx", db, out, letter])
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
    status, err = run([songconv, "--xlsx", "--all", db, every])
    if status != max(statuses) or err != messages:
        problems.append(f"{name} --all: status {status}, want {max(statuses)}; messages "
                        f"{'differ' if err != messages else 'agree'}")
    sheets = workbook_sheets(every, problems, f"{name} --all")
    if [title for title, _ in sheets] != TABLE:
        problems.append(f"{name} --all: sheets {[t for t, _ in sheets]}, want {TABLE}")
    for title, cells in sheets:
        differ(problems, f"{name} --all {title}", cells, single.get(title, []))
    return single


def libreoffice_sheets(soffice, paths, tmp):
    """Each workbook converted by LibreOffice to CSV, one file per sheet:
    {path: {sheet: rows}}."""
    profile = "file://" + os.path.join(tmp, "profile")
    out_dir = os.path.join(tmp, "lo")
    # Comma, quotation mark, UTF-8, every text cell quoted, each sheet to a
    # file of its own (-1).
    outfilter = 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true,false,false,false,-1'
    subprocess.run([soffice, f"-env:UserInstallation={profile}", "--headless", "--convert-to",
                    outfilter, "--outdir", out_dir] + paths, check=True, capture_output=True)
    found = {}
    for path in paths:
        base = os.path.splitext(os.path.basename(path))[0]
        sheets = {}
        for letter in TABLE:
            sheet_csv = os.path.join(out_dir, f"{base}-{letter}.csv")
            if os.path.exists(sheet_csv):
                with open(sheet_csv, encoding="utf-8-sig", newline="") as f:
                    sheets[letter] = list(csv.reader(f))
        found[path] = sheets
    return found


def as_spreadsheet_shows(rows):
    """The reference as LibreOffice gives it back: it keeps a cell's line
    breaks as line feeds only, so a carriage return (CR LF, or alone) comes
    back as a line feed."""
    return [[cell.replace("\r\n", "\n").replace("\r", "\n") for cell in row] for row in rows]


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


def print_sheets(path, ref, header):
    book = openpyxl.load_workbook(path, read_only=True)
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
    parser.add_argument("--libreoffice", action="store_true", help="read back by LibreOffice too")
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
    if args.libreoffice and args.mode is not None:
        parser.error(f"--libreoffice does not go with --{args.mode}")
    return args


def main(argv):
    args = arguments(argv)
    files = args.files
    if args.mode == "parts":
        return print_parts(files[0], files[1:])
    if openpyxl is None:
        print("skipped: python3-openpyxl is not installed")
        return SKIPPED
    if args.mode == "sheets":
        return print_sheets(files[0], files[1] if len(files) > 1 else None, args.header)
    if args.mode == "compare":
        problems = compare(files[0], files[1])
        print("\n".join(problems) or f"{files[0]} and {files[1]} hold the same cells")
        return 1 if problems else 0
    libreoffice = args.libreoffice
    songconv, dbs = files[0], files[1:]
    global TABLE
    TABLE = subprocess.run([songconv, "--lists"], check=True, capture_output=True, text=True).stdout.split()
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if libreoffice and soffice is None:
        print("skipped: LibreOffice is not installed")
        return SKIPPED
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        references, everies = {}, []
        for number, db in enumerate(dbs):
            references[db] = check_database(songconv, db, tmp, problems)
            if libreoffice:
                every = os.path.join(tmp, f"every-{number}.xlsx")
                shutil.copyfile(os.path.join(tmp, "all.xlsx"), every)
                everies.append((db, every))
        if libreoffice and everies:
            shown = libreoffice_sheets(soffice, [e for _, e in everies], tmp)
            for db, every in everies:
                for letter in TABLE:
                    want = trimmed(as_spreadsheet_shows(references[db][letter]))
                    got = trimmed(shown[every].get(letter, []))
                    differ(problems, f"{os.path.basename(db)} {letter} by LibreOffice", got, want)
    if problems:
        print("\n".join(problems))
        return 1
    print(f"{len(dbs)} databases: every list's workbook read back as its CSV form"
          + (", by openpyxl and LibreOffice" if libreoffice else ", by openpyxl"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
