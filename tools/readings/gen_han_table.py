#!/usr/bin/env python3
"""Writes the page's table of Chinese readings and variants, a JavaScript
file that the page's worker carries (web/worker/match.js decodes it).

    gen_han_table.py UNIHAN_DIR WORDS_DICT DATA_DIR OUT_JS

UNIHAN_DIR holds Unihan_Readings.txt.bz2, Unihan_Variants.txt.bz2 and
Unihan_DictionaryLikeData.txt.bz2 (kFrequency) as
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

A second table, HAN_WORDS, is how the song order (web/worker/sort.js)
reads a Chinese title's first word where the collation, which reads each
character by itself, reads it otherwise: 長城 chang cheng, where the
collation reads 長 zhǎng. From WORDS_DICT, the word list with pinyin of
Debian's rime-data-luna-pinyin (luna_pinyin.dict.yaml), and DATA_DIR's
title-words.tsv (words it lacks or gives two ways), the words of two to four
characters of U+4E00-U+9FFF whose first character is read otherwise than
its customary reading (kMandarin's first, without tones), or has readings
of more than one first letter (the collation may read it otherwise than
kMandarin), each written with
every character as its variant class's lowest (kSimplifiedVariant and
kTraditionalVariant joined, as the search folds them), taken only where its
reading is clear (every line of every word written the same once folded
reads the same; lines weighted 0% left out), and a longer word only where
it is read otherwise than its longest such start would make it. Each word
is written with its key after it: for each character read otherwise, a
stand-in of that reading with its tone (the character's first reading
with that spelling: kMandarin's, then the dictionary's), the most frequent
character (kFrequency) of kXHC1983 whose only reading that is; "." for each other. Then
the surnames of DATA_DIR's surnames.tsv that the word list has with that
reading, each with the stand-in of its reading.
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
    """The words (two characters or more) of a Rime dictionary with their
    readings (each a tuple of syllables), the characters with theirs, and
    its version line."""
    words = {}
    singles = {}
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
        word, reading = fields[0], tuple(fields[1].split())
        if not reading:
            continue
        if len(fields) > 2 and re.fullmatch(r"0(\.0*)?%?", fields[2].strip()):
            continue
        if len(word) == 1:
            # (A few of its characters' lines have the weight run into the
            # reading, "yong  0%": the first syllable is the reading.)
            if re.fullmatch("[a-z]+", reading[0]):
                singles.setdefault(word, set()).add(reading[0])
            continue
        if not all(re.fullmatch("[a-z]+", syllable) for syllable in reading):
            fail(f"{path}: a reading that is not pinyin: {line!r}")
        if len(reading) == len(word):
            words.setdefault(word, set()).add(reading)
    return words, singles, version


def data_rows(path, count):
    """The rows of one of the tables beside this script: count tab-separated fields a
    line, comments and blank lines left out."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != count:
                fail(f"{path}: not {count} fields: {line!r}")
            rows.append(fields)
    return rows


def stand_ins(toned, customary, frequency, modern):
    """For each toned reading, the character that stands for it in a key:
    one of U+4E00-U+9FFF whose only reading, in every field, it is, and that
    the modern dictionary (kXHC1983) has, the most frequent such (Unihan's
    kFrequency), then the lowest. (A rare character may be read otherwise
    by the collation: it files 癿, qié in Unihan, under B.)"""
    best = {}
    for c, readings in toned.items():
        if len(readings) != 1 or customary.get(c) != readings[0] or not "\u4e00" <= c <= "\u9fff":
            continue
        if ord(c) not in modern:
            continue
        rank = (frequency.get(c, 9), c)
        if readings[0] not in best or rank < best[readings[0]][0]:
            best[readings[0]] = (rank, c)
    return {reading: c for reading, (_, c) in best.items()}


def initials_of(c, toned):
    """The first letters of a character's readings."""
    return {toneless(r)[0] for r in toned.get(c, [])}


def key_of(forms, reading, toned, customary, stand_in, members, fold):
    """A word as the order reads it, the same for each of its forms (written
    alike once each character is its variant class's lowest): a character
    that any form reads otherwise than customarily there replaced by the
    stand-in of its reading in the word ("." where every form's reads so),
    and so the first character always where one of its readings, or of its
    variant class's members' (members, by fold's character), begins with
    another letter (the collation may read it so: it reads 乐 yuè, where
    kMandarin has lè first); None where a syllable is none of a character's
    readings or has no stand-in."""
    key = ""
    for i, syllable in enumerate(reading):
        chars = {form[i] for form in forms}
        read = [c for c in chars if toneless(customary.get(c, "")) != syllable]
        if i == 0 and any(len(initials_of(c, toned)) > 1 for c in chars | members.get(fold(min(chars)), set())):
            read = sorted(chars)
        if not read:
            key += "."
            continue
        matching = [r for c in sorted(read) for r in toned.get(c, []) if toneless(r) == syllable]
        if not matching or matching[0] not in stand_in:
            return None
        key += stand_in[matching[0]]
    return key


def word_table(words, extra, toned, customary, canonical, stand_in, surnames):
    """The words whose first character the order reads otherwise than
    customarily: {word: key}, each word written with its variant classes'
    lowest characters (as the worker folds a title), two to four of
    U+4E00-U+9FFF. A word is taken where its reading is clear (every line of
    every word written the same once folded reads the same) or given in
    extra (which holds over the list); a longer word only where it is read
    otherwise than its longest such start would make it; and the words of
    two characters that begin with one of surnames, as they read."""
    fold = lambda word: "".join(canonical.get(c, c) for c in word)
    members = {}
    for c, lowest in canonical.items():
        members.setdefault(lowest, {lowest}).add(c)
    readings, forms = {}, {}
    for word, found in words.items():
        readings.setdefault(fold(word), set()).update(found)
        forms.setdefault(fold(word), set()).add(word)
    for word, reading in extra.items():
        readings[fold(word)] = {reading}
        forms.setdefault(fold(word), set()).add(word)
    table = {}
    for folded in sorted(readings, key=lambda w: (len(w), w)):
        if len(readings[folded]) != 1 or not 2 <= len(folded) <= 4:
            continue
        if not all("\u4e00" <= c <= "\u9fff" for form in forms[folded] | {folded} for c in form):
            continue
        key = key_of(forms[folded], next(iter(readings[folded])), toned, customary, stand_in, members, fold)
        if key is None:
            continue
        before = "." * len(folded)
        for length in range(len(folded) - 1, 1, -1):
            if folded[:length] in table:
                before = table[folded[:length]] + "." * (len(folded) - length)
                break
        # (A two-character word that begins with a surname is kept as it
        # reads, so that a name is never taken for it: 朴树 pǔ shù.)
        kept = len(folded) == 2 and folded[0] in surnames
        if (key != before and (key[0] != "." or before[0] != ".")) or kept:
            table[folded] = key
    return table


def surname_table(rows, singles, toned, canonical, stand_in):
    """The surnames that the word list has with their reading as a surname:
    {character: stand-in}, by their variant class's lowest character."""
    table = {}
    for c, reading in rows:
        if reading not in toned.get(c, []):
            fail(f"surnames.tsv: {reading} is not a reading of {c} in Unihan")
        folded = canonical.get(c, c)
        forms = {form for form in singles if canonical.get(form, form) == folded}
        if reading in stand_in and any(toneless(reading) in singles[form] for form in forms):
            table[folded] = stand_in[reading]
    return table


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
    parser.add_argument("data", metavar="DATA_DIR", help="the folder of title-words.tsv and surnames.tsv, tools/readings")
    parser.add_argument("out", metavar="OUT_JS", help="the table to write")
    args = parser.parse_args()
    folder, out = args.folder, args.out
    try:
        readings_rows, date = lines_of(os.path.join(folder, "Unihan_Readings.txt.bz2"))
        variant_rows, variants_date = lines_of(os.path.join(folder, "Unihan_Variants.txt.bz2"))
        frequency_rows, _ = lines_of(os.path.join(folder, "Unihan_DictionaryLikeData.txt.bz2"))
        words, singles, words_version = dict_words(args.words)
        extra_rows = data_rows(os.path.join(args.data, "title-words.tsv"), 3)
        surname_rows = data_rows(os.path.join(args.data, "surnames.tsv"), 2)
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

    # Each character's readings with their tones, kMandarin's first (its
    # customary one, as the collation reads it), then the dictionary's.
    toned = {}
    for field in ("kMandarin", "kXHC1983", "kHanyuPinyin"):
        for code, f, value in readings_rows:
            if f != field or (field == "kHanyuPinyin" and code in modern):
                continue
            mine = toned.setdefault(chr(code), [])
            mine += [r for r in readings_of(field, value) if r not in mine]
    customary = {chr(code): value.split()[0] for code, field, value in readings_rows if field == "kMandarin"}
    frequency = {chr(code): int(value) for code, field, value in frequency_rows if field == "kFrequency"}
    # Each character's variant class's lowest member, as the worker folds
    # (web/worker/match.js).
    parent = {}

    def root(code):
        while parent.get(code, code) != code:
            code = parent[code]
        return code
    for a, b in sorted(pairs):
        x, y = root(a), root(b)
        if x != y:
            parent[max(x, y)] = min(x, y)
    canonical = {chr(code): chr(root(code)) for code in parent}
    stand_in = stand_ins(toned, customary, frequency, modern)
    extra = {}
    for word, reading, _ in extra_rows:
        syllables = tuple(reading.split())
        if len(syllables) != len(word) or any(
                s not in {toneless(r) for r in toned.get(c, [])} for c, s in zip(word, syllables)):
            fail(f"title-words.tsv: {reading} is not a reading of {word} in Unihan")
        extra[word] = syllables
    surnames = surname_table(surname_rows, singles, toned, canonical, stand_in)
    filed = word_table(words, extra, toned, customary, canonical, stand_in, surnames)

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
                    f": {os.path.basename(args.words)} (version {words_version}), readings against "
                    f"kMandarin's first, characters simplified by kSimplifiedVariant; "
                    f"title-words.tsv and surnames.tsv of tools/readings")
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
        f"  words: {' '.join(word + key for word, key in sorted(filed.items()))!r},",
        f"  surnames: {''.join(c + s for c, s in sorted(surnames.items()))!r},",
        "};",
        "",
    ])
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
