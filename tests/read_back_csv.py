"""Reads a CSV file that songconv wrote with Python's csv module in its
default dialect, as a user's script would, and checks every cell.

    read_back_csv.py [--bom] [--libreoffice] CSV EXPECTED

EXPECTED has one line per row; its cells are separated by spaces, each cell
written as the hex digits of its UTF-8 bytes ("-" for an empty cell). With
--bom the file must begin with the UTF-8 byte-order mark and is read as
utf-8-sig; without it, it must not begin with one and is read as utf-8.
With --libreoffice the file is imported by LibreOffice's headless CSV filter
instead (status 77 when LibreOffice is not installed).
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile

BOM = b"\xef\xbb\xbf"


def expected_rows(path):
    rows = []
    with open(path, encoding="ascii") as f:
        for line in f:
            cells = line.split()
            rows.append(["" if c == "-" else bytes.fromhex(c).decode("utf-8") for c in cells])
    return rows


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
    bom = "--bom" in argv
    libreoffice = "--libreoffice" in argv
    csv_path, expected_path = [a for a in argv if not a.startswith("--")]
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
    want = expected_rows(expected_path)
    if rows == want:
        print(f"{csv_path}: {len(rows)} rows read as expected")
        return 0
    for number in range(max(len(rows), len(want))):
        got = rows[number] if number < len(rows) else None
        exp = want[number] if number < len(want) else None
        if got != exp:
            print(f"row {number}:\n  read {got!r}\n  want {exp!r}")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
