#!/usr/bin/python3
"""The search's table of Chinese readings and variants against Unihan: the
table as the page's worker decodes it (web/worker/match.js, run by node) is
dumped and compared line by line with an independent reading of Debian's
Unihan files; and the built page carries that table.

    test_han_table.py HAN_TABLE_JS PAGE_HTML [UNIHAN_DIR]
"""
import argparse
import bz2
import os
import subprocess
import sys
import unicodedata
import unittest

TABLE = ""
PAGE = ""
UNIHAN = "/usr/share/unicode"
MATCH_JS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "worker", "match.js")

# The worker's decoding of the table, its facts one a line: "U+XXXX r r..."
# (the character's own toneless readings, sorted) and "U+XXXX U+YYYY" (a
# variant pair, lower code point first).
DUMP = r"""
const fs = require("fs");
const vm = require("vm");
vm.runInThisContext(fs.readFileSync(process.argv[1], "utf8") + fs.readFileSync(process.argv[2], "utf8"));
const { syllables, own, pairs } = hanFacts();
const hex = (u) => "U+" + u.toString(16).toUpperCase().padStart(4, "0");
const lines = [];
for (const [code, ids] of own) lines.push(hex(code) + " " + ids.map((i) => syllables[i]).sort().join(" "));
for (const [a, b] of pairs) lines.push(hex(a) + " " + hex(b));
process.stdout.write(lines.sort().join("\n") + "\n");
"""


def plain_syllable(reading):
    """A pinyin reading without its tone mark, ü as v."""
    letters = []
    for c in reading.lower():
        name = unicodedata.name(c)
        if "WITH DIAERESIS" in name and name.startswith("LATIN SMALL LETTER U"):
            letters.append("v")
        elif c.isascii():
            letters.append(c)
        else:
            # The first character of its decomposition, down to a letter
            # that has none.
            while unicodedata.decomposition(c):
                c = chr(int(unicodedata.decomposition(c).split()[0], 16))
            letters.append(c)
    return "".join(c for c in letters if not unicodedata.combining(c))


def expected_lines(folder):
    # Each character's readings: kMandarin's and kXHC1983's, or kMandarin's
    # and kHanyuPinyin's for a character that kXHC1983 does not have.
    fields_of = {}
    pairs = set()
    with bz2.open(os.path.join(folder, "Unihan_Readings.txt.bz2"), "rt", encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 3 and fields[0].startswith("U+") and int(fields[0][2:], 16) <= 0xFFFF:
                fields_of.setdefault(int(fields[0][2:], 16), {})[fields[1]] = fields[2]
    readings = {}
    for code, fields in fields_of.items():
        found = fields.get("kMandarin", "").split()
        dictionary = fields.get("kXHC1983", fields.get("kHanyuPinyin", ""))
        found += [r for entry in dictionary.split() for r in entry.partition(":")[2].split(",")]
        if found:
            readings[code] = {plain_syllable(r) for r in found}
    with bz2.open(os.path.join(folder, "Unihan_Variants.txt.bz2"), "rt", encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 3 or fields[1] not in ("kSimplifiedVariant", "kTraditionalVariant"):
                continue
            code = int(fields[0][2:], 16)
            for other in fields[2].split(" "):
                target = int(other[2:], 16)
                if code <= 0xFFFF and target <= 0xFFFF and target != code:
                    pairs.add((min(code, target), max(code, target)))
    lines = [f"U+{code:04X} " + " ".join(sorted(syllables)) for code, syllables in readings.items()]
    lines += [f"U+{a:04X} U+{b:04X}" for a, b in pairs]
    return sorted(lines)


class HanTableTest(unittest.TestCase):
    def test_the_decoded_table_is_unihan(self):
        dump = subprocess.run(["node", "-e", DUMP, TABLE, MATCH_JS], check=True, capture_output=True,
                              text=True).stdout.splitlines()
        expected = expected_lines(UNIHAN)
        self.assertGreater(len(expected), 20000)
        missing = sorted(set(expected) - set(dump))
        extra = sorted(set(dump) - set(expected))
        self.assertEqual((missing[:10], extra[:10]), ([], []), f"{len(missing)} missing, {len(extra)} extra")
        self.assertEqual(dump, expected)

    def test_the_page_carries_the_table(self):
        with open(TABLE, encoding="utf-8") as f:
            table = f.read()
        with open(PAGE, encoding="utf-8") as f:
            page = f.read()
        self.assertIn("Unihan", table.splitlines()[1])
        self.assertTrue(table in page, "the page does not carry the table as built")


def main():
    global TABLE, PAGE, UNIHAN
    parser = argparse.ArgumentParser(
        prog="test_han_table.py", description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("table", metavar="HAN_TABLE_JS", help="the built table, build/web/han_table.js")
    parser.add_argument("page", metavar="PAGE_HTML", help="the built page, build/web/songconv.html")
    parser.add_argument("unihan", metavar="UNIHAN_DIR", nargs="?", default=UNIHAN,
                        help=f"the folder of the Unihan files (default {UNIHAN})")
    args = parser.parse_args()
    TABLE, PAGE, UNIHAN = args.table, args.page, args.unihan
    result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
