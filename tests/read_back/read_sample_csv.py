"""Reads songconv's output for the sample database with Python's csv module,
as a script of a user would, and checks every row against the sample source.

    read_sample_csv.py SONGCONV MAKE_SAMPLE_DB SAMPLE.tsv
"""
import argparse
import csv
import os
import subprocess
import sys
import tempfile


def unescape(field):
    out, i = [], 0
    while i < len(field):
        if field[i] == "\\" and i + 1 < len(field):
            c = field[i + 1]
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(c, c))
            i += 2
        else:
            out.append(field[i])
            i += 1
    return "".join(out)


def source_rows(tsv, letter):
    rows = []
    with open(tsv, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            columns = line.split("\t")
            if columns[0] == letter:
                rows.append([unescape(c) for c in columns[1:]])
    return rows


def main():
    parser = argparse.ArgumentParser(
        prog="read_sample_csv.py", description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("songconv", metavar="SONGCONV", help="the songconv binary")
    parser.add_argument("make_sample_db", metavar="MAKE_SAMPLE_DB", help="the sample database's maker")
    parser.add_argument("tsv", metavar="SAMPLE.tsv", help="the sample's source, examples/sample-songs.tsv")
    args = parser.parse_args()
    songconv, make_sample_db, tsv = args.songconv, args.make_sample_db, args.tsv
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        db = os.path.join(tmp, "sample.db")
        subprocess.run([make_sample_db, tsv, db], check=True)
        for letter, encoding, width in (("C", "utf-16", 6), ("V", "utf-16", 6), ("E", "utf-8", 3)):
            out = os.path.join(tmp, letter + ".txt")
            subprocess.run([songconv, db, out, letter], check=True, capture_output=True)
            with open(out, encoding=encoding, newline="") as f:
                rows = list(csv.reader(f))
            expected = []
            for fields in source_rows(tsv, letter):
                if width == 6:
                    # Line breaks become spaces; the third column is always empty.
                    fields = [f.replace("\n", " ").replace("\r", " ") for f in fields]
                    fields = fields[:2] + [""] + fields[2:]
                expected.append(fields)
            ok = bool(expected) and rows == expected
            for number, row in enumerate(rows):
                if len(row) != width:
                    print(f"{letter} row {number}: {len(row)} columns, want {width}: {row}")
                    ok = False
            if ok:
                print(f"{letter}: {len(rows)} rows of {width} columns as expected")
            else:
                print(f"{letter}: rows differ\n  got  {rows}\n  want {expected}")
            results[letter] = ok
    passed = sum(results.values())
    print(f"{passed} passed, {len(results) - passed} failed")
    return 0 if passed == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
