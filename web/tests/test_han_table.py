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

sys.dont_write_bytecode = True  # the modules it imports from the tree leave no cache in it
from page_support import variants

TABLE = ""
PAGE = ""
UNIHAN = "/usr/share/unicode"
WORDS = "/usr/share/rime-data/luna_pinyin.dict.yaml"
MATCH_JS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "worker", "match.js")
SORT_JS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "worker", "sort.js")
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "readings")

# The order's reading of its words (web/worker/sort.js): "WORD KEY" a line,
# then "SURNAME STAND-IN".
WORDS_DUMP = r"""
const fs = require("fs");
const vm = require("vm");
vm.runInThisContext(fs.readFileSync(process.argv[1], "utf8") + fs.readFileSync(process.argv[2], "utf8") +
  fs.readFileSync(process.argv[3], "utf8"));
const { words, surnames } = wordsOfOrder();
const lines = [];
for (const [word, key] of words) lines.push(word + " " + key);
for (const [surname, standIn] of surnames) lines.push(surname + " " + standIn);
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


def variant_of(character):
    """The lowest member of character's variant class (kSimplifiedVariant
    and kTraditionalVariant joined), as the search folds it."""
    return variants(UNIHAN).get(character, character)


def unihan_facts(folder):
    """Each character's toned readings (kMandarin's, kXHC1983's, else
    kHanyuPinyin's), its customary one (kMandarin's first), and the
    characters of the modern dictionary (kXHC1983)."""
    fields_of = {}
    with bz2.open(os.path.join(folder, "Unihan_Readings.txt.bz2"), "rt", encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 3 and fields[0].startswith("U+"):
                fields_of.setdefault(chr(int(fields[0][2:], 16)), {})[fields[1]] = fields[2]
    toned, customary = {}, {}
    modern = {c for c, fields in fields_of.items() if "kXHC1983" in fields}
    for c, fields in fields_of.items():
        found = fields.get("kMandarin", "").split()
        dictionary = fields.get("kXHC1983", fields.get("kHanyuPinyin", ""))
        found += [r for entry in dictionary.split() for r in entry.partition(":")[2].split(",")]
        toned[c] = set(found)
        if "kMandarin" in fields:
            customary[c] = fields["kMandarin"].split()[0]
    return toned, customary, modern


def word_list(path):
    """The word list's readings: {word: set of syllable tuples}, lines
    weighted 0% left out."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    out = {}
    for line in lines[lines.index("...") + 1:]:
        parts = line.split("\t")
        if line.startswith("#") or len(parts) < 2:
            continue
        if len(parts) == 3 and parts[2].rstrip("%") in ("0", "0.0", "0.00"):
            continue
        out.setdefault(parts[0], set()).add(tuple(parts[1].split()))
    return out


def data_table(name):
    with open(os.path.join(DATA, name), encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]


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
        """Each word as the order reads it: folded as the search folds,
        every stand-in a character of that one reading in Unihan, the
        syllable the word list (or title-words.tsv) gives; every clear word
        of two characters whose first reads otherwise there; the surnames as
        surnames.tsv has them, where the word list has the reading."""
        dump = subprocess.run(["node", "-e", WORDS_DUMP, TABLE, MATCH_JS, SORT_JS], check=True,
                              capture_output=True, text=True).stdout.splitlines()
        toned, customary, modern = unihan_facts(UNIHAN)
        listed = word_list(WORDS)
        extra = {word: {tuple(reading.split())} for word, reading, _ in data_table("title-words.tsv")}
        folded = {}
        for word, readings in list(listed.items()) + list(extra.items()):
            spelled = "".join(variant_of(c) for c in word)
            if word in extra:
                folded[spelled] = set(readings)
            elif spelled not in {"".join(variant_of(c) for c in w) for w in extra}:
                folded.setdefault(spelled, set()).update(readings)
        surname_rows = dict(data_table("surnames.tsv"))
        surnames = {variant_of(c): reading for c, reading in surname_rows.items()}
        words = {}
        dumped_surnames = {}
        for line in dump:
            word, key = line.split(" ")
            if len(word) == 1:
                dumped_surnames[word] = key
            else:
                words[word] = key
        self.assertGreater(len(words), 2000)
        for word, key in words.items():
            self.assertEqual(len(key), len(word), word)
            self.assertEqual(word, "".join(variant_of(c) for c in word), word)
            self.assertTrue(all("\u4e00" <= c <= "\u9fff" for c in word), word)
            self.assertEqual(len(folded.get(word, ())), 1, word)
            reading = next(iter(folded[word]))
            for c, k, syllable in zip(word, key, reading):
                if k != ".":
                    self.assertEqual(len(toned[k]), 1, (word, k))
                    self.assertIn(k, modern, (word, k))
                    self.assertEqual(plain_syllable(next(iter(toned[k]))), syllable, (word, k))
            self.assertTrue(key[0] != "." or any(word[:n] in words for n in range(2, len(word))) or
                            word[0] in surnames, word)
            if len({plain_syllable(r)[0] for r in toned.get(word[0], ())}) > 1:
                self.assertNotEqual(key[0], ".", word)
        # Every clear word of two characters whose first character reads
        # otherwise in it, where that reading has a stand-in (a character of
        # the modern dictionary whose one reading it is).
        single = {next(iter(r)) for c, r in toned.items() if len(r) == 1 and "\u4e00" <= c <= "\u9fff" and c in modern}
        for word, readings in listed.items():
            spelled = "".join(variant_of(c) for c in word)
            if len(word) != 2 or len(folded.get(spelled, ())) != 1 or word[0] not in customary:
                continue
            if not all("\u4e00" <= c <= "\u9fff" for c in word + spelled):
                continue
            reading = next(iter(folded[spelled]))
            if len(reading) != 2 or plain_syllable(customary[word[0]]) == reading[0]:
                continue
            tones = [[r for r in toned.get(c, ()) if plain_syllable(r) == syllable] for c, syllable in zip(word, reading)]
            if all(t and set(t) <= single for t in tones):
                self.assertIn(spelled, words, word)
        for word, key in (("長城", "C"), ("重逢", "C"), ("乐队", "Y"), ("会計", "K"), ("朝思暮想", "Z"),
                          ("長恨歌", "C"), ("重头再來", "C"), ("朝花夕拾", "Z"), ("便宜", "P"), ("将进酒", "Q")):
            self.assertIn(word, words)
            self.assertEqual(plain_syllable(next(iter(toned[words[word][0]])))[0].upper(), key, word)
        # A word whose first character reads as customarily, but has a
        # reading of another letter, is still spelled out (the collation
        # may read it so: 乐 yuè); one that has no such reading is not.
        for word, key in (("乐园", "L"), ("重要", "Z")):
            self.assertEqual(plain_syllable(next(iter(toned[words[word][0]])))[0].upper(), key, word)
        for word in ("天空", "我们"):
            self.assertNotIn(word, words)
        self.assertEqual(words["朴树"], "..")
        # The surnames: each where the word list has that reading.
        for c, stand_in in dumped_surnames.items():
            self.assertEqual(toned[stand_in], {surnames[c]}, c)
        for c, reading in surnames.items():
            forms = [w for w in listed if len(w) == 1 and variant_of(w) == c]
            has = any(plain_syllable(reading) == r[0] for w in forms for r in listed[w])
            self.assertEqual(c in dumped_surnames, has, c)
        self.assertEqual(toned[dumped_surnames["区"]], {"ōu"})

    def test_the_page_carries_the_table(self):
        with open(TABLE, encoding="utf-8") as f:
            table = f.read()
        with open(PAGE, encoding="utf-8") as f:
            page = f.read()
        self.assertIn("Unihan", table.splitlines()[1])
        self.assertIn("// Words from Debian's rime-data-luna-pinyin", table)
        self.assertIn("title-words.tsv and surnames.tsv", table)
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
