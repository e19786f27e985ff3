#!/usr/bin/env python3
"""Writes the page's table of Chinese readings and variants, a JavaScript
file that the page's worker carries (web/worker/match.js decodes it).

    gen_han_table.py UNIHAN_DIR WORDS_DICT OUT_JS

UNIHAN_DIR holds Unihan_Readings.txt.bz2 and Unihan_Variants.txt.bz2 as
Debian's unicode-data package installs them (/usr/share/unicode). For every
character of the Basic Multilingual Plane it takes the Mandarin readings of
kMandarin, and of kXHC1983 where it has the character, else of kHanyuPinyin,
without their tones (ü written v), and the pairs of characters that
kSimplifiedVariant and kTraditionalVariant join (a character named as its
own variant left out).

The file holds three texts: the syllables, space-separated; for each
syllable in that order, the code points that read so, each as its distance
from the one before (the first from 0) and a 0 after the last; and the
variant pairs, lowest code point first and in ascending order, each as the
distance of its first code point from the previous pair's first, then of its
second from its first. Every number is written low bits first, 5 bits to a
character of ALPHABET, a character of the upper half followed by more.

A second table, HAN_WORDS, files a Chinese title by its first word (the
song book's headings): from WORDS_DICT, the word list with pinyin of
Debian's rime-data-luna-pinyin (luna_pinyin.dict.yaml), the words whose
first character is read, in that word, with another first letter than the
character's customary reading (kMandarin's first): 長城 chang cheng, where
長 is zhǎng. A word is taken only where its reading is clear (every line of
it, and of every word written the same once simplified, begins with the
same letter; lines weighted 0% left out), in its own form and with each
character as its first kSimplifiedVariant, of the characters U+4E00-U+9FFF
only: the words of two characters, and a longer one only where its first
two are such a word and it is filed otherwise than they would file it. The words
are written under their letter, space-separated.
"""
import argparse
import bz2
import os
import re
import sys
import unicodedata

ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
READING_FIELDS = ("kMandarin", "kHanyuPinyin", "kXHC1983")
VARIANT_FIELDS = ("kSimplifiedVariant", "kTraditionalVariant")


def fail(message):
    sys.exit("gen_han_table.py: " + message)


def lines_of(path):
    """The data lines of a Unihan file: (code point, field, value); and its
    header's Date line, for the provenance."""
    date = ""
    rows = []
    with bz2.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("# Date:"):
                date = line[len("# Date:"):].strip()
            if not line or line.startswith("#"):
                continue
            code, field, value = line.split("\t", 2)
            if not code.startswith("U+"):
                fail(f"{path}: unexpected line {line!r}")
            rows.append((int(code[2:], 16), field, value))
    return rows, date


def toneless(reading):
    """A pinyin reading without its tone, ü as v, in lowercase letters."""
    text = unicodedata.normalize("NFD", reading.lower()).replace("u\u0308", "v")
    text = "".join(c for c in text if not unicodedata.combining(c))
    if not re.fullmatch("[a-z]+", text):
        fail(f"a reading that is not pinyin: {reading!r}")
    return text


def readings_of(field, value):
    """The readings one field's value gives."""
    if field == "kMandarin":
        return value.split()
    # kHanyuPinyin and kXHC1983: "LOCATION:reading,reading LOCATION:reading"
    # (kXHC1983's locations may carry a "*").
    found = []
    for entry in value.split():
        if ":" not in entry:
            fail(f"{field}: an entry without readings: {entry!r}")
        found += entry.split(":", 1)[1].split(",")
    return found


def initial(reading):
    """The first letter of a pinyin reading, without its marks."""
    return unicodedata.normalize("NFD", reading.lower())[0]


def dict_words(path):
    """The words (two characters or more) of a Rime dictionary with the
    first letters of their first syllables, and its version line."""
    version = ""
    words = {}
    with open(path, encoding="utf-8") as f:
        text = f.read()
    head, sep, body = text.partition("\n...\n")
    if not sep:
        fail(f"{path}: no end of the header ('...')")
    found = re.search(r'^version: *"?([^"\n]*)"?$', head, re.M)
    version = found.group(1) if found else ""
    for line in body.splitlines():
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) < 2:
            fail(f"{path}: a line without a reading: {line!r}")
        word, reading = fields[0], fields[1].split()
        if len(word) < 2 or not reading:
            continue
        if len(fields) > 2 and re.fullmatch(r"0(\.0*)?%?", fields[2].strip()):
            continue
        if not re.fullmatch("[a-z]+", reading[0]):
            fail(f"{path}: a reading that is not pinyin: {line!r}")
        words.setdefault(word, set()).add(reading[0][0])
    return words, version


def word_table(words, customary, simplified):
    """The words filed otherwise than their first character: {letter:
    [word...]}."""
    letters = {}  # each form: the letters its sources begin with
    for word, first in words.items():
        forms = {word, "".join(simplified.get(c, c) for c in word)}
        for form in forms:
            letters.setdefault(form, set()).update(first)
    clear = {form: next(iter(s)) for form, s in letters.items() if len(s) == 1}
    table = {}
    for form in sorted(clear, key=lambda w: (len(w), w)):
        if form[0] not in customary or not all("\u4e00" <= c <= "\u9fff" for c in form):
            continue
        start = form[:2]
        if len(form) > 2 and start not in clear:
            continue
        filed = table.get(start, customary[form[0]]) if len(form) > 2 else customary[form[0]]
        if clear[form] != filed:
            table[form] = clear[form]
    by_letter = {}
    for form, letter in table.items():
        by_letter.setdefault(letter, []).append(form)
    return {letter: sorted(forms) for letter, forms in sorted(by_letter.items())}


def number(value):
    out = []
    while True:
        low = value & 31
        value >>= 5
        out.append(ALPHABET[low + (32 if value else 0)])
        if not value:
            return "".join(out)


def main():
    parser = argparse.ArgumentParser(
        prog="gen_han_table.py", description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 2)[2], formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", metavar="UNIHAN_DIR", help="the folder of the Unihan files, /usr/share/unicode")
    parser.add_argument("words", metavar="WORDS_DICT", help="the words with their pinyin, luna_pinyin.dict.yaml")
    parser.add_argument("out", metavar="OUT_JS", help="the table to write")
    args = parser.parse_args()
    folder, out = args.folder, args.out
    try:
        readings_rows, date = lines_of(os.path.join(folder, "Unihan_Readings.txt.bz2"))
        variant_rows, variants_date = lines_of(os.path.join(folder, "Unihan_Variants.txt.bz2"))
        words, words_version = dict_words(args.words)
    except OSError as error:
        fail(f"{error.filename}: {error.strerror or error}")

    # A character's readings: kMandarin's, and the modern dictionary's
    # (kXHC1983) where it has the character, else the historical one's
    # (kHanyuPinyin), whose old readings (月 rù, 捐 yuán) would make typed
    # initials find songs no one reads so.
    modern = {code for code, field, _ in readings_rows if field == "kXHC1983"}
    readings = {}  # syllable: set of code points
    for code, field, value in readings_rows:
        if field == "kHanyuPinyin" and code in modern:
            continue
        if field in READING_FIELDS and code <= 0xFFFF:
            for reading in readings_of(field, value):
                readings.setdefault(toneless(reading), set()).add(code)
    pairs = set()
    for code, field, value in variant_rows:
        if field in VARIANT_FIELDS and code <= 0xFFFF:
            for other in value.split():
                if not other.startswith("U+"):
                    fail(f"{field}: not a code point: {other!r}")
                target = int(other[2:], 16)
                if target != code and target <= 0xFFFF:
                    pairs.add((min(code, target), max(code, target)))

    customary = {}  # character: the first letter of kMandarin's first reading
    for code, field, value in readings_rows:
        if field == "kMandarin":
            customary[chr(code)] = initial(value.split()[0])
    simplified = {}
    for code, field, value in variant_rows:
        if field == "kSimplifiedVariant":
            simplified[chr(code)] = chr(int(value.split()[0][2:], 16))
    filed = word_table(words, customary, simplified)

    syllables = sorted(readings)
    coded = []
    for syllable in syllables:
        before = 0
        for code in sorted(readings[syllable]):
            coded.append(number(code - before))
            before = code
        coded.append(number(0))
    variants = []
    before = 0
    for a, b in sorted(pairs):
        variants.append(number(a - before) + number(b - a))
        before = a

    version = os.environ.get("UNICODE_DATA_VERSION", "")
    source = (f"Unihan (Debian's unicode-data {version}".rstrip() + "): "
              f"Unihan_Readings.txt of {date} (kMandarin, kXHC1983, else kHanyuPinyin), "
              f"Unihan_Variants.txt of {variants_date} ({', '.join(VARIANT_FIELDS)})")
    words_version_pkg = os.environ.get("RIME_DATA_VERSION", "")
    words_source = (f"Debian's rime-data-luna-pinyin {words_version_pkg}".rstrip() +
                    f": {os.path.basename(args.words)} (version {words_version}), first letters against "
                    f"kMandarin's first reading, characters simplified by kSimplifiedVariant")
    text = "\n".join([
        "// Generated by tools/readings/gen_han_table.py at build time; not to be edited.",
        f"// Made from {source}.",
        "const HAN_TABLE = {",
        f"  source: {source!r},",
        f"  syllables: {' '.join(syllables)!r},",
        f"  readings: {''.join(coded)!r},",
        f"  variants: {''.join(variants)!r},",
        "};",
        f"// Words from {words_source}.",
        "const HAN_WORDS = {",
        f"  source: {words_source!r},",
        *[f"  {letter}: {' '.join(forms)!r}," for letter, forms in filed.items()],
        "};",
        "",
    ])
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
