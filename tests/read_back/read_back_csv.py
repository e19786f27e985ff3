"""Reads a CSV file that songconv wrote with Python's csv module in its
default dialect, as a user's script would, and checks every cell.

    read_back_csv.py [--bom] [--libreoffice] CSV EXPECTED

EXPECTED has one line per row; its cells are separated by spaces, each cell
written as the hex digits of its UTF-8 bytes ("-" for an empty cell), after a
"~" for a text that a spreadsheet cannot hold as it is (a line break other
than a line feed, a zero byte): LibreOffice's reading of such a cell is not
compared, every other cell is, exactly. With
--bom the file must begin with the UTF-8 byte-order mark and is read as
utf-8-sig; without it, it must not begin with one and is read as utf-8.
With --libreoffice the file is imported by LibreOffice's headless CSV filter
instead (status 77 when LibreOffice is not installed).
"""
import argparse
import csv
import os
import shutil
import subprocess
import sys
import tempfile

BOM = b"\xef\xbb\xbf"


# A cell that LibreOffice's reading is not compared with.
NOT_HELD = object()


def expected_rows(path, spreadsheet):
    rows = []
    with open(path, encoding="ascii") as f:
        for line in f:
            row = []
            for cell in line.split():
                held = not cell.startswith("~")
                cell = cell.lstrip("~")
                text = "" if cell == "-" else bytes.fromhex(cell).decode("utf-8")
                row.append(NOT_HELD if spreadsheet and not held else text)
            rows.append(row)
    return rows


def same_row(got, want):
    return (got is not None and want is not None and len(got) == len(want) and
            all(w is NOT_HELD or g == w for g, w in zip(got, want)))


def read_python(path, bom):
    with open(path, "rb") as f:
        head = f.read(3)
    if (head == BOM) != bom:
        print(f"{path}: byte-order mark {'missing' if bom else 'present'}")
        return None
    with open(path, encoding="utf-8-sig" if bom else "utf-8", newline="") as f:
        return list(csv.reader(f))


def read_libreoffice(path, soffice):
    with tempfile.TemporaryDirectory() as tmp:
        profile = "file://" + os.path.join(tmp, "profile")
        # Comma, quotation mark, UTF-8 (76), from line 1, every column text (2).
        columns = "/".join(f"{i}/2" for i in range(1, 7))
        infilter = f"CSV:44,34,76,1,{columns}"
        # Back out as CSV: comma, quotation mark, UTF-8, every text cell quoted.
        outfilter = 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,false,false'
        src = os.path.join(tmp, "in.csv")
        shutil.copyfile(path, src)
        out_dir = os.path.join(tmp, "out")
        subprocess.run([soffice, f"-env:UserInstallation={profile}", "--headless",
                        f"--infilter={infilter}", "--convert-to", outfilter,
                        "--outdir", out_dir, src], check=True, capture_output=True)
        with open(os.path.join(out_dir, "in.csv"), encoding="utf-8-sig", newline="") as f:
            return list(csv.reader(f))


def main(argv):
    parser = argparse.ArgumentParser(
        prog="read_back_csv.py", description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 2)[2], formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bom", action="store_true", help="the file must begin with the byte-order mark")
    parser.add_argument("--libreoffice", action="store_true", help="read by LibreOffice's CSV filter")
    parser.add_argument("csv_path", metavar="CSV", help="the file songconv wrote")
    parser.add_argument("expected_path", metavar="EXPECTED", help="the cells it must hold")
    args = parser.parse_args(argv)
    bom, libreoffice, csv_path, expected_path = args.bom, args.libreoffice, args.csv_path, args.expected_path
    if libreoffice:
        soffice = shutil.which("soffice") or shutil.which("libreoffice")
        if soffice is None:
            print("skipped: LibreOffice is not installed")
            return 77
        rows = read_libreoffice(csv_path, soffice)
    else:
        rows = read_python(csv_path, bom)
    if rows is None:
        return 1
    want = expected_rows(expected_path, libreoffice)
    left_out = sum(cell is NOT_HELD for row in want for cell in row)
    failed = False
    for number in range(max(len(rows), len(want))):
        got = rows[number] if number < len(rows) else None
        exp = want[number] if number < len(want) else None
        if not same_row(got, exp):
            shown = None if exp is None else ["(not compared)" if c is NOT_HELD else c for c in exp]
            print(f"row {number}:\n  read {got!r}\n  want {shown!r}")
            failed = True
    if failed:
        return 1
    print(f"{csv_path}: {len(rows)} rows read as expected"
          f" ({left_out} cells that a spreadsheet cannot hold not compared)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
