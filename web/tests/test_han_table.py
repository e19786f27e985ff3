#!/usr/bin/python3
"""The search's table of Chinese readings and variants against Unihan: the
table as the page's worker decodes it (web/worker/match.js, run by node) is
dumped and compared line by line with an independent reading of Debian's
Unihan files; the song book's table of words filed by their own reading
(web/worker/book.js) likewise against the Rime word list; and the built
page carries those tables.

    test_han_table.py HAN_TABLE_JS PAGE_HTML [UNIHAN_DIR [WORDS_DICT]]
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
WORDS = "/usr/share/rime-data/luna_pinyin.dict.yaml"
MATCH_JS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "worker", "match.js")
BOOK_JS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "worker", "book.js")

# The book's reading of its words: "WORD LETTER" a line.
WORDS_DUMP = r"""
const fs = require("fs");
const vm = require("vm");
vm.runInThisContext(fs.readFileSync(process.argv[1], "utf8") + fs.readFileSync(process.argv[2], "utf8"));
const lines = [];
for (const [word, letter] of wordsFiled().words) lines.push(word + " " + letter);
process.stdout.write(lines.sort().join("\n") + "\n");
"""

# The worker's decoding of the table, its facts one a line: "U+XXXX r r..."
# (the character's own toneless readings, sorted) and "U+XXXX U+YYYY" (a
# variant pair, lower code point first), read from what the worker keeps
# once it has loaded the table: SYLLABLES, OWN_START and OWN_IDS (each
# character's own syllable numbers), PAIRS.
DUMP = r"""
const fs = require("fs");
const vm = require("vm");
vm.runInThisContext(fs.readFileSync(process.argv[1], "utf8") + fs.readFileSync(process.argv[2], "utf8") +
  "\n;globalThis.decoded = { syllables: SYLLABLES, ownStart: OWN_START, ownIds: OWN_IDS, pairs: PAIRS };");
const { syllables, ownStart, ownIds, pairs } = globalThis.decoded;
const hex = (u) => "U+" + u.toString(16).toUpperCase().padStart(4, "0");
const lines = [];
for (let u = 0; u < 65536; u++) {
  const ids = Array.from(ownIds.subarray(ownStart[u], ownStart[u + 1]));
  if (ids.length) lines.push(hex(u) + " " + ids.map((i) => syllables[i]).sort().join(" "));
}
for (let i = 0; i < pairs.length; i += 2) lines.push(hex(pairs[i]) + " " + hex(pairs[i + 1]));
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


def expected_words(folder, path):
    """The words whose first letter in the word differs from their first
    character's customary one (kMandarin's first reading), clear in every
    spelling, simplified by each character's first kSimplifiedVariant, of
    U+4E00-U+9FFF only; two characters, or more where the first two are a
    clear word filing them otherwise."""
    first_reading, simple = {}, {}
    for name, field, into in (("Unihan_Readings.txt.bz2", "kMandarin", first_reading),
                              ("Unihan_Variants.txt.bz2", "kSimplifiedVariant", simple)):
        with bz2.open(os.path.join(folder, name), "rt", encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) == 3 and parts[1] == field:
                    into[chr(int(parts[0][2:], 16))] = parts[2].split(" ")[0]
    letter_of = {c: plain_syllable(r)[0] for c, r in first_reading.items()}
    to_simple = {c: chr(int(v[2:], 16)) for c, v in simple.items()}
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    seen = {}
    for line in lines[lines.index("...") + 1:]:
        parts = line.split("\t")
        if line.startswith("#") or len(parts) < 2 or len(parts[0]) < 2:
            continue
        if len(parts) == 3 and parts[2].rstrip("%") in ("0", "0.0", "0.00"):
            continue
        for spelling in (parts[0], "".join(to_simple.get(c, c) for c in parts[0])):
            seen.setdefault(spelling, set()).add(parts[1][0])
    clear = {w: min(s) for w, s in seen.items() if len(s) == 1}
    out = {}
    for word, letter in clear.items():
        if word[0] not in letter_of or any(not 0x4E00 <= ord(c) <= 0x9FFF for c in word):
            continue
        if len(word) == 2:
            if letter != letter_of[word[0]]:
                out[word] = letter
        elif word[:2] in clear and all(0x4E00 <= ord(c) <= 0x9FFF for c in word[:2]):
            if letter != clear[word[:2]]:
                out[word] = letter
    return sorted(f"{w} {l.upper()}" for w, l in out.items())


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

    def test_the_words_are_the_word_list(self):
        dump = subprocess.run(["node", "-e", WORDS_DUMP, TABLE, BOOK_JS], check=True, capture_output=True,
                              text=True).stdout.splitlines()
        expected = expected_words(UNIHAN, WORDS)
        for line in ("长城 C", "長城 C", "重逢 C", "长江 C"):
            self.assertIn(line, expected)
        for word in ("长大", "重要", "长城谣"):
            self.assertFalse(any(line.startswith(word + " ") for line in expected), word)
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
        self.assertIn("// Words from Debian's rime-data-luna-pinyin", table)
        self.assertTrue(table in page, "the page does not carry the table as built")


def main():
    global TABLE, PAGE, UNIHAN, WORDS
    parser = argparse.ArgumentParser(
        prog="test_han_table.py", description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("table", metavar="HAN_TABLE_JS", help="the built table, build/web/han_table.js")
    parser.add_argument("page", metavar="PAGE_HTML", help="the built page, build/web/songconv.html")
    parser.add_argument("unihan", metavar="UNIHAN_DIR", nargs="?", default=UNIHAN,
                        help=f"the folder of the Unihan files (default {UNIHAN})")
    parser.add_argument("words", metavar="WORDS_DICT", nargs="?", default=WORDS,
                        help=f"the words with their pinyin (default {WORDS})")
    args = parser.parse_args()
    TABLE, PAGE, UNIHAN, WORDS = args.table, args.page, args.unihan, args.words
    result = unittest.main(argv=[sys.argv[0]], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
