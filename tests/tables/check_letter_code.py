#!/usr/bin/env python3
"""Checks the Vietnamese letter code's mapping file with Python's unicodedata.

Every row's name must be the Unicode name of its code point, and every code
point must be a Latin letter (a name that starts LATIN CAPITAL LETTER or LATIN
SMALL LETTER). A byte without a code point has no name either.

    check_letter_code.py tests/tables/letter-code.tsv
"""
import argparse
import re
import sys
import unicodedata

LETTER_PREFIXES = ("LATIN CAPITAL LETTER ", "LATIN SMALL LETTER ")


def problems(lines):
    rows = 0
    for number, line in enumerate(lines, 1):
        if not line or line.startswith("#"):
            continue
        rows += 1
        fields = line.split("\t")
        if len(fields) != 3:
            yield number, "not three tab-separated fields"
            continue
        byte, code_point, name = fields
        if not re.fullmatch(r"[0-9A-F]{2}", byte):
            yield number, f"byte {byte!r} is not two hex digits"
        if code_point == "none":
            if name != "none":
                yield number, f"byte {byte} has no code point but the name {name!r}"
            continue
        if not re.fullmatch(r"U\+[0-9A-F]{4}", code_point):
            yield number, f"code point {code_point!r} is not U+ and four hex digits"
            continue
        actual = unicodedata.name(chr(int(code_point[2:], 16)), None)
        if actual != name:
            yield number, f"{code_point} is named {actual!r}, not {name!r}"
        elif not name.startswith(LETTER_PREFIXES):
            yield number, f"{code_point} {name} is not a Latin letter"
    if rows == 0:
        yield 0, "no rows"


def main():
    parser = argparse.ArgumentParser(
        prog="check_letter_code.py", description=__doc__.split("\n\n", 2)[0],
        epilog=__doc__.split("\n\n", 2)[1], formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("path", metavar="LETTER-CODE.tsv", help="the mapping file, tests/tables/letter-code.tsv")
    path = parser.parse_args().path
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        print(f"check_letter_code.py: {path}: {e.strerror}", file=sys.stderr)
        return 1
    found = list(problems(lines))
    for number, reason in found:
        print(f"{path}:{number}: {reason}")
    if found:
        return 1
    print(f"{path}: every name matches its code point; all are Latin letters")
    return 0


if __name__ == "__main__":
    sys.exit(main())
