// How a typed search matches a song's texts, as people type them: without
// tones or capitals, Chinese by pinyin or its initials (every reading of a
// character counts), simplified and traditional characters alike, full-width
// letters and digits as ASCII, Vietnamese by the first letters of its
// words, spaces left out anywhere, the words of a search in any order.
//
// The texts are folded once into a search index: lowercase, without marks,
// spaces and punctuation, every Chinese character replaced by one chosen
// member of its variant class, and the first letter of each word (a-z) in
// capitals, so that the matcher knows where a word begins. A typed word
// without Latin letters (Chinese characters, digits) is found with indexOf
// in it; one with letters by a matcher that runs over it, one bit per
// position in the word (a shift-and matcher), and takes at each character
// what may stand for it:
// - a Latin or other letter: itself, and a match may begin at any letter;
// - the first letter of a word: a match that took it may go on at the next
//   word, the rest of this one left out (initials: "dhe", or "dunghe");
// - a Chinese character: itself, or any of its readings (the readings of
//   its whole variant class) whole or by its initial, so "yueliang", "yl"
//   and "yueliangdb" all find 月亮代表;
// and the typed word's last part may be any start of a word or a reading.
// A match stays within one cell. Each song also keeps two masks, made with
// the index: the letters a match may begin with in it, and a hash of the
// pairs of letters it may take one after the other; a typed word looks only
// at the songs that have what it needs (a single letter: just the mask). It
// needs the table HAN_TABLE (made at build time from Unihan by
// tools/readings/gen_han_table.py) in the worker before it.
"use strict";

// --- The table -------------------------------------------------------------------

const HAN_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The numbers of one of the table's texts, as gen_han_table.py writes them.
function hanNumbers(text) {
  const digit = new Int8Array(128).fill(-1);
  for (let i = 0; i < HAN_ALPHABET.length; i++) digit[HAN_ALPHABET.charCodeAt(i)] = i;
  let count = 0;
  for (let i = 0; i < text.length; i++) {
    const d = digit[text.charCodeAt(i) & 127];
    if (d < 0 || text.charCodeAt(i) > 127) throw new Error("the readings table is damaged");
    if (d < 32) count++;
  }
  const numbers = new Uint32Array(count);
  let n = 0;
  let value = 0;
  let shift = 0;
  for (let i = 0; i < text.length; i++) {
    const d = digit[text.charCodeAt(i)];
    value += (d & 31) * 2 ** shift;
    shift += 5;
    if (d < 32) {
      numbers[n++] = value;
      value = 0;
      shift = 0;
    }
  }
  if (shift !== 0) throw new Error("the readings table is damaged");
  return numbers;
}

// The table's facts as they stand in it, kept as read: OWN_START/OWN_IDS
// each character's own readings (syllable numbers, ascending), PAIRS the
// variant pairs (two code points each, the lower first).
const OWN_START = new Int32Array(65537);
let OWN_IDS = new Uint16Array(0);
let PAIRS = new Uint16Array(0);
let SYLLABLES = [];

// What the matcher uses: CANON[u] the unit that stands for u's variant class
// (0: u itself), READ_START/READ_IDS the readings of that class (by its
// standing unit), SYLLABLE_CODES each syllable's letters as codes, HAN[u] 1
// for a Chinese character.
const CANON = new Uint16Array(65536);
const READ_START = new Int32Array(65537);
let READ_IDS = new Uint16Array(0);
let SYLLABLE_CODES = [];
const HAN = new Uint8Array(65536);
// READ_CODES[k] the letters of reading READ_IDS[k]; FUZZY_START/FUZZY_CODES
// the same with each reading's near forms too (fuzzyForms), FUZZY_FIRSTS
// their first letters, as FIRSTS below.
let READ_CODES = [];
const FUZZY_START = new Int32Array(65537);
let FUZZY_CODES = [];
const FUZZY_FIRSTS = new Uint32Array(65536);
// The first letters that a near form may change (n, l, r, f, h), and each
// with those it may stand for (by its bit's number).
const NEAR_INITIALS = (1 << 13) | (1 << 11) | (1 << 17) | (1 << 5) | (1 << 7);
const NEAR_LETTERS_OF = new Int32Array(26);
NEAR_LETTERS_OF[13] = (1 << 13) | (1 << 11);
NEAR_LETTERS_OF[11] = (1 << 11) | (1 << 13) | (1 << 17);
NEAR_LETTERS_OF[17] = (1 << 17) | (1 << 11);
NEAR_LETTERS_OF[5] = NEAR_LETTERS_OF[7] = (1 << 5) | (1 << 7);

// The letters (bit 0 for a, 25 for z) a match may begin with at each unit of
// the index: a letter itself (in capitals too), a Chinese character the first
// letters of its readings (v also as u, as typed). A song's letters are those
// of its units together: a typed letter that begins a match, or one that
// readings have only first (INITIAL_ONLY), must be among them.
const FIRSTS = new Uint32Array(65536);
let INITIAL_ONLY = 0;
// And a bit past the letters' for a Latin letter itself: a song's letters
// have it where it has one.
const LATIN_LETTER = 1 << 26;

// A song's pairs: for two such letters typed one after the other, the
// second begins a reading or is a letter of the song, the first is a
// reading's first letter or a letter just before it (or a word's first
// letter, the rest of its word left out). Each pair (a, b) is one bit of 32,
// PAIR_BIT[a * 32 + b]; a song's pairs are those of its units together.
const PAIR_BIT = new Int32Array(1024);
// The same by the numbers of the pair's single letters plus one (0: none),
// PAIR_BY_COUNT[(a + 1) * 33 + b + 1], so that most units take no branch.
const PAIR_BY_COUNT = new Int32Array(33 * 33);
for (let a = 0; a < 26; a++) {
  for (let b = 0; b < 26; b++) {
    PAIR_BIT[a * 32 + b] = 1 << ((((a * 26 + b) * 2654435761) >>> 0) % 32);
    PAIR_BY_COUNT[(a + 1) * 33 + b + 1] = PAIR_BIT[a * 32 + b];
  }
}

// Reads the table into typed arrays (the worker keeps them for good, and
// makes them anew for each file: no garbage of small objects).
function hanLoad(table) {
  SYLLABLES = table.syllables.split(" ");
  SYLLABLE_CODES = SYLLABLES.map((s) => Uint8Array.from(s, (c) => c.charCodeAt(0)));
  // Each syllable's code points, as distances, a 0 after each syllable.
  const numbers = hanNumbers(table.readings);
  const walk = (take) => {
    let s = 0;
    let code = 0;
    for (let i = 0; i < numbers.length; i++) {
      if (numbers[i] === 0) {
        s++;
        code = 0;
        continue;
      }
      code += numbers[i];
      if (code > 0xffff) throw new Error("the readings table is damaged");
      take(code, s);
    }
    if (s !== SYLLABLES.length) throw new Error("the readings table is damaged");
  };
  const counts = new Int32Array(65536);
  walk((code) => counts[code]++);
  for (let u = 0; u < 65536; u++) OWN_START[u + 1] = OWN_START[u] + counts[u];
  OWN_IDS = new Uint16Array(OWN_START[65536]);
  counts.fill(0);
  walk((code, s) => {
    OWN_IDS[OWN_START[code] + counts[code]++] = s;
  });
  const coded = hanNumbers(table.variants);
  PAIRS = new Uint16Array(coded.length & ~1);
  for (let i = 0, a = 0; i + 1 < coded.length; i += 2) {
    a += coded[i];
    if (a + coded[i + 1] > 0xffff) throw new Error("the readings table is damaged");
    PAIRS[i] = a;
    PAIRS[i + 1] = a + coded[i + 1];
  }
  // The variant classes: each pair joins two classes; the lowest code point
  // of a class stands for it.
  const parent = new Uint16Array(65536);
  for (let u = 0; u < 65536; u++) parent[u] = u;
  const root = (u) => {
    while (parent[u] !== u) u = parent[u] = parent[parent[u]];
    return u;
  };
  for (let i = 0; i < PAIRS.length; i += 2) {
    const x = root(PAIRS[i]);
    const y = root(PAIRS[i + 1]);
    if (x !== y) parent[Math.max(x, y)] = Math.min(x, y);
  }
  for (let u = 0; u < 65536; u++) parent[u] = root(u);
  // A class's readings: its members' together, each once, ascending.
  counts.fill(0);
  for (let u = 0; u < 65536; u++) counts[parent[u]] += OWN_START[u + 1] - OWN_START[u];
  const room = new Int32Array(65537);
  for (let u = 0; u < 65536; u++) room[u + 1] = room[u] + counts[u];
  const gathered = new Uint16Array(room[65536]);
  counts.fill(0);
  for (let u = 0; u < 65536; u++) {
    const r = parent[u];
    for (let k = OWN_START[u]; k < OWN_START[u + 1]; k++) gathered[room[r] + counts[r]++] = OWN_IDS[k];
  }
  const ids = new Uint16Array(gathered.length);
  let w = 0;
  for (let u = 0; u < 65536; u++) {
    READ_START[u] = w;
    const mine = gathered.subarray(room[u], room[u] + counts[u]).sort();
    for (let k = 0; k < mine.length; k++) if (k === 0 || mine[k] !== mine[k - 1]) ids[w++] = mine[k];
    if (parent[u] !== u) CANON[u] = parent[u];
    if (OWN_START[u + 1] > OWN_START[u] || (u >= 0x3400 && u <= 0x9fff) || (u >= 0xf900 && u <= 0xfaff)) HAN[u] = 1;
  }
  READ_START[65536] = w;
  READ_IDS = ids.slice(0, w);
  FIRSTS.fill(0);
  for (let k = 0; k < 26; k++) FIRSTS[97 + k] = FIRSTS[65 + k] = (1 << k) | LATIN_LETTER;
  // A reading's letter as the letters typed for it: v also as u.
  const letter = (code) => (code === 118 ? (1 << 21) | (1 << 20) : code >= 97 && code <= 122 ? 1 << (code - 97) : 0);
  for (let u = 0; u < 65536; u++) {
    for (let k = READ_START[u]; k < READ_START[u + 1]; k++) FIRSTS[u] |= letter(SYLLABLE_CODES[READ_IDS[k]][0]);
  }
  let later = 0;
  for (const codes of SYLLABLE_CODES) for (let j = 1; j < codes.length; j++) later |= letter(codes[j]);
  INITIAL_ONLY = ~later & ((1 << 26) - 1);
  READ_CODES = Array.from(READ_IDS, (id) => SYLLABLE_CODES[id]);
  const codesOf = (form) => Uint8Array.from(form, (c) => c.charCodeAt(0));
  const forms = SYLLABLES.map((syllable) => fuzzyForms(syllable).map(codesOf));
  FUZZY_CODES = [];
  FUZZY_FIRSTS.fill(0);
  for (let u = 0; u < 65536; u++) {
    FUZZY_START[u] = FUZZY_CODES.length;
    for (let k = READ_START[u]; k < READ_START[u + 1]; k++) {
      for (const codes of forms[READ_IDS[k]]) {
        FUZZY_CODES.push(codes);
        FUZZY_FIRSTS[u] |= letter(codes[0]);
      }
    }
  }
  FUZZY_START[65536] = FUZZY_CODES.length;
}

// The forms of a syllable that people who do not tell these sounds apart
// type for it, as Chinese input methods take them: z/zh, c/ch, s/sh, n/l,
// r/l, f/h at its start, an/ang (ian/iang, uan/uang), en/eng, in/ing at its
// end; the syllable itself first.
function fuzzyForms(syllable) {
  const starts = [syllable];
  const initial = /^[zcs]h/.test(syllable) ? syllable.slice(0, 2) : syllable[0];
  const rest = syllable.slice(initial.length);
  const others = {
    z: ["zh"], zh: ["z"], c: ["ch"], ch: ["c"], s: ["sh"], sh: ["s"], n: ["l"], l: ["n", "r"], r: ["l"], f: ["h"], h: ["f"],
  };
  for (const other of others[initial] || []) starts.push(other + rest);
  const out = [];
  for (const form of starts) {
    out.push(form);
    const final = /[aei]ng$/.test(form) ? form.slice(0, -1) : /[aei]n$/.test(form) ? form + "g" : null;
    if (final) out.push(final);
  }
  return out.filter((form, i) => out.indexOf(form) === i);
}

// Whether unit is a Chinese character to the search, and the readings it
// knows for it (by its variant class, as strings), for the tests.
const isHan = (unit) => HAN[unit] === 1;

function hanReadings(unit) {
  const r = CANON[unit] || unit;
  const out = [];
  for (let k = READ_START[r]; k < READ_START[r + 1]; k++) out.push(SYLLABLES[READ_IDS[k]]);
  return out;
}

hanLoad(HAN_TABLE);

// --- Folding -------------------------------------------------------------------------

const D_LIKE = /[đĐðÐƉɖ]/g; // Đ and the letters that look like it
const MARKS = /\p{M}/gu;
const SEPARATOR = /^[\p{P}\p{Z}\p{C}\s]$/u;
const WORDY = /^[\p{L}\p{N}]$/u;

// One character's folded text (no capitals, marks or separators).
function foldCharacter(character) {
  const text = character.normalize("NFKD").replace(MARKS, "").replace(D_LIKE, "d").toLowerCase().normalize("NFKD").replace(MARKS, "");
  let out = "";
  for (const c of text) {
    if (SEPARATOR.test(c)) continue;
    const unit = c.length === 1 ? c.charCodeAt(0) : 0;
    out += unit && CANON[unit] ? String.fromCharCode(CANON[unit]) : c;
  }
  return out;
}

// A typed text folded as the index is, without the capitals.
function foldTyped(text) {
  let out = "";
  for (const c of text) out += foldCharacter(c);
  return out;
}

// Each UTF-16 unit's fold, made once: FOLD_KIND 0 not yet, 1 one unit
// (FOLD_UNIT) of a word, 2 nothing, within a word (a mark), 3 more than one
// unit or half of a pair (folded whole), 4 nothing, between words, 5 one
// Chinese character, 6 one unit between words (a symbol).
const FOLD_KIND = new Uint8Array(65536);
const FOLD_UNIT = new Uint16Array(65536);

function kindOfFolded(unit) {
  if (HAN[unit]) return 5;
  return WORDY.test(String.fromCharCode(unit)) ? 1 : 6;
}

function foldKind(unit) {
  if (FOLD_KIND[unit] !== 0) return FOLD_KIND[unit];
  let kind;
  if (unit >= 0xd800 && unit <= 0xdfff) kind = 3;
  else {
    const c = String.fromCharCode(unit);
    const folded = foldCharacter(c);
    if (folded.length === 0) kind = /^\p{M}$/u.test(c) ? 2 : 4;
    else if (folded.length > 1) kind = 3;
    else {
      kind = kindOfFolded(folded.charCodeAt(0));
      FOLD_UNIT[unit] = folded.charCodeAt(0);
    }
  }
  FOLD_KIND[unit] = kind;
  return kind;
}

for (let unit = 0; unit < 128; unit++) foldKind(unit);

// Separators in the index: after each cell (one that folds to nothing too,
// so that the cells of a song can be counted), and after each song in place
// of its last cell's.
const CELL_END = 1;
const SONG_END = 2;

// The search index of a piece of songs: text holds its cells one after
// another, ends[k] where cell k ends (ends[0] is 0); returns the folded text
// (each cell followed by its separator), rowStarts[r], where song r
// begins in it, and whether it has a Chinese character, and fills in letters[r], the letters song r's units may
// begin a match with (FIRSTS), and pairs[r], its pairs of those letters that
// readings have only first (PAIR_BIT).
const foldRoom = { units: new Uint16Array(0) }; // kept from piece to piece

function releaseFoldRoom() {
  foldRoom.units = new Uint16Array(0);
}

function foldCells(text, ends, rows, columns, letters, pairs) {
  const cells = rows * columns;
  if (foldRoom.units.length < text.length + cells + 16) foldRoom.units = new Uint16Array(text.length + cells + 16);
  let out = foldRoom.units;
  const rowStarts = new Uint32Array(rows + 1);
  let w = 0;
  let from = 0;
  let inWord = false;
  const ensure = (count) => {
    if (w + count <= out.length) return;
    const larger = new Uint16Array(Math.max(out.length * 2, w + count));
    larger.set(out.subarray(0, w));
    out = foldRoom.units = larger;
  };
  // One folded unit of kind 1, 5 or 6; the first letter of a word in capitals.
  let hasHan = false;
  const put = (unit, kind) => {
    if (kind === 1) {
      out[w++] = !inWord && unit >= 97 && unit <= 122 ? unit - 32 : unit;
      inWord = true;
    } else {
      out[w++] = unit;
      inWord = false;
      if (kind === 5) hasHan = true;
    }
  };
  for (let cell = 0; cell < cells; cell++) {
    if (cell % columns === 0) rowStarts[cell / columns] = w;
    const end = ends[cell + 1];
    ensure(end - from + 1);
    inWord = false;
    for (let i = from; i < end; i++) {
      const unit = text.charCodeAt(i);
      const kind = FOLD_KIND[unit] || foldKind(unit);
      if (kind === 1 || kind === 5 || kind === 6) put(FOLD_UNIT[unit], kind);
      else if (kind === 4) inWord = false;
      else if (kind === 3) {
        const whole = unit >= 0xd800 && unit <= 0xdbff && i + 1 < end ? text.substring(i, i + 2) : text[i];
        if (whole.length === 2) i++;
        const folded = foldCharacter(whole);
        ensure(folded.length + (end - i) + 1);
        if (folded.length === 0) inWord = false;
        for (let k = 0; k < folded.length; k++) put(folded.charCodeAt(k), kindOfFolded(folded.charCodeAt(k)));
      }
    }
    out[w++] = CELL_END;
    if ((cell + 1) % columns === 0) {
      const row = (cell + 1) / columns - 1;
      out[w - 1] = SONG_END;
      songLetters(out, rowStarts[row], w, letters, pairs, row);
    }
    from = end;
  }
  rowStarts[rows] = w;
  return { folded: new TextDecoder("utf-16le").decode(out.subarray(0, w)), rowStarts, hasHan };
}

// What each unit of the index is to a song's pairs: bit 0, a match may go
// on to it from a word's first letter (a Chinese character, a word's first
// letter); bit 1, a word's first letter; bit 2, such a match goes on past it
// (a letter or digit within a word, a symbol); 0, a separator.
const PAIR_CLASS = new Int8Array(65536);
for (let u = SONG_END + 1; u < 65536; u++) PAIR_CLASS[u] = HAN[u] ? 1 : u >= 65 && u <= 90 ? 3 : 4;

// A song's letters and pairs, from its folded units out[from, to).
function songLetters(out, from, to, letters, pairs, row) {
  const initialOnly = INITIAL_ONLY;
  let mask = 0;
  let pairMask = 0;
  let before = 0; // the unit before's letters that readings have only first
  let capital = 0; // those of the last word's first letter, while a match may go on from it
  for (let i = from; i < to; i++) {
    const u = out[i];
    const firsts = FIRSTS[u];
    mask |= firsts;
    const next = firsts & initialOnly;
    const kind = PAIR_CLASS[u];
    const last = before | (capital & -(kind & 1));
    pairMask |= PAIR_BY_COUNT[(32 - Math.clz32(last)) * 33 + 32 - Math.clz32(next)];
    if (((last & (last - 1)) | (next & (next - 1))) !== 0) {
      // Several letters: every pair of them.
      for (let a = last; a !== 0; a &= a - 1) {
        const x = (31 - Math.clz32(a & -a)) * 32;
        for (let b = next; b !== 0; b &= b - 1) pairMask |= PAIR_BIT[x + 31 - Math.clz32(b & -b)];
      }
    }
    before = next;
    capital = (capital & -((kind >> 2) & 1)) | (next & -((kind >> 1) & 1));
  }
  letters[row] = mask;
  pairs[row] = pairMask;
}

// --- Searches ----------------------------------------------------------------------------

// The longest typed word the matcher takes whole (one bit per position);
// a longer one is matched by its first this many characters.
const MATCHER_BITS = 32;

// A typed search, made ready: its words (each must match the song) as
// {text, literal} or with the matcher's tables, and key, the search as the
// index reads it; null when nothing is typed.
function compileSearch(query) {
  const words = [];
  for (const part of query.split(/\s+/u)) {
    const text = foldTyped(part);
    if (text !== "") words.push(text);
  }
  if (!words.length) return null;
  const compiled = words.map((text, slot) => compileWord(text, slot));
  // The words joined, as one word: where they stand together, in the typed
  // order, a song ranks by that (the matcher's slot after the words').
  const joined = words.length === 1 ? compiled[0] : compileWord(words.join(""), words.length);
  return { key: words.join(" "), words: compiled, joined };
}

// The matcher's tables of each word of the search compiled last, kept for
// the next one (a search is matched before the next is compiled: requests
// take turns): no large garbage at each key typed.
const wordTables = [];

// With fuzzy, a Chinese character also takes the near forms of its readings
// (fuzzyForms), and the songs need only the letters that no near form
// changes.
function compileWord(text, slot, fuzzy = false) {
  if (!/[a-z]/.test(text)) return { text, literal: true, seen: { piece: null, from: 0, at: -1 } };
  const units = text.slice(0, MATCHER_BITS);
  const length = units.length;
  if (!wordTables[slot]) {
    wordTables[slot] = {
      bits: new Int32Array(65536),
      start: new Int32Array(65536),
      after: [null, 1, 2, 3].map((before) => before && new Int32Array(65536)),
      units: "",
    };
  }
  const tables = wordTables[slot];
  const bits = tables.bits;
  for (let k = 0; k < tables.units.length; k++) bits[tables.units.charCodeAt(k)] = 0;
  tables.units = units;
  for (let k = 0; k < length; k++) bits[units.charCodeAt(k)] |= 1 << k;
  // What a reading's letter matches: ü (written v) also as u.
  const letters = new Int32Array(128);
  for (let c = 97; c <= 122; c++) letters[c] = bits[c];
  letters[118] |= bits[117];
  // The letters a song must have (its letters, FIRSTS) to match: the first
  // one typed, and those that readings have only first.
  const firstUnit = units.charCodeAt(0);
  const letterBit = (unit) => (unit >= 97 && unit <= 122 ? 1 << (unit - 97) : 0);
  const sure = fuzzy ? INITIAL_ONLY & ~NEAR_INITIALS : INITIAL_ONLY;
  let needs = letterBit(firstUnit) & (fuzzy ? ~NEAR_INITIALS : -1);
  let pairNeeds = 0;
  for (let k = 1; k < length; k++) {
    const second = letterBit(units.charCodeAt(k)) & sure;
    needs |= second;
    const first = letterBit(units.charCodeAt(k - 1)) & sure;
    if (first !== 0 && second !== 0) pairNeeds |= PAIR_BIT[(units.charCodeAt(k - 1) - 97) * 32 + units.charCodeAt(k) - 97];
  }
  // With fuzzy, each such letter left out of needs: the song must have it
  // or one of its near letters (l: n or r), one mask each.
  const nearNeeds = [];
  for (let k = 0; fuzzy && k < length; k++) {
    const bit = letterBit(units.charCodeAt(k)) & (k === 0 ? -1 : INITIAL_ONLY) & NEAR_INITIALS;
    const group = NEAR_LETTERS_OF[31 - Math.clz32(bit)];
    if (bit !== 0 && !nearNeeds.includes(group)) nearNeeds.push(group);
  }
  const word = {
    text, literal: false, bits, letters, goal: 1 << (length - 1), start: null, after: null, needs, pairNeeds,
    readStart: fuzzy ? FUZZY_START : READ_START, readCodes: fuzzy ? FUZZY_CODES : READ_CODES,
    nearNeeds: nearNeeds.length ? Int32Array.from(nearNeeds) : null,
  };
  // A single letter matches exactly the songs that have it.
  word.single = length === 1 && needs !== 0 && !fuzzy;
  // Each unit's state with no match under way: for a Chinese character, what
  // a match that begins there takes (nothing unless it is the first character
  // typed or reads with the first letter); else whether it is the word's
  // first character (a letter also as a word's capital).
  const start = tables.start.fill(0);
  const firsts = fuzzy ? FUZZY_FIRSTS : FIRSTS;
  const firstNeeds = fuzzy ? letterBit(firstUnit) : needs;
  for (let u = 0x2e80; u < 65536; u++) {
    if (HAN[u] && (firsts[u] & firstNeeds || u === firstUnit)) start[u] = hanStep(word, 0, u, 1);
  }
  // And each Chinese character's state from the states a match is most
  // often in (the word's first one or two characters taken), made as they
  // are met; -1 for not yet (no state from these has every bit).
  word.after = tables.after.map((table) => table && table.fill(-1));
  if (!HAN[firstUnit]) start[firstUnit] = 1;
  if (firstUnit >= 97 && firstUnit <= 122) start[firstUnit - 32] = 1;
  word.start = start;
  return word;
}

// The matcher's state after the Chinese character u, from state before it:
// the character itself, or one of its readings, whole or by its initial (a
// letter, or zh, ch, sh); a match that ends here may end on any start of a
// reading.
// fresh is 1 where a match may also begin at u, 0 where it may not.
function hanStep(word, before, u, fresh) {
  const entering = (before << 1) | fresh;
  const goal = word.goal;
  let after = entering & word.bits[u];
  const letters = word.letters;
  const readStart = word.readStart;
  const readCodes = word.readCodes;
  for (let k = readStart[u]; k < readStart[u + 1]; k++) {
    const codes = readCodes[k];
    let run = entering & letters[codes[0]];
    after |= run;
    const initial = codes[1] === 104 && (codes[0] === 99 || codes[0] === 115 || codes[0] === 122) ? 2 : 1;
    for (let j = 1; run !== 0 && j < codes.length; j++) {
      run = (run << 1) & letters[codes[j]];
      after |= j + 1 === codes.length || j + 1 === initial ? run : run & goal;
    }
  }
  return after;
}

// Runs the matcher for word over the songs first..last-1 of an indexed
// piece ({folded, rowStarts, letters}), each song alone and only those that
// have the letters the word needs. With found null, says whether one
// matches; otherwise adds to found ({rows, count}) the number of every song
// that matches (its place in the piece) and says nothing.
function matchSongs(word, piece, first, last, found) {
  const folded = piece.folded;
  const starts = piece.rowStarts;
  const letters = piece.letters;
  const pairs = piece.pairs;
  const needs = word.needs;
  const pairNeeds = word.pairNeeds;
  const bits = word.bits;
  const start = word.start;
  const after = word.after;
  const goal = word.goal;
  const nearNeeds = word.nearNeeds;
  for (let song = first; song < last; song++) {
    if ((letters[song] & needs) !== needs || (pairs[song] & pairNeeds) !== pairNeeds) continue;
    if (nearNeeds !== null && !hasNearLetters(nearNeeds, letters[song])) continue;
    if (word.single) {
      if (!found) return true;
      found.rows[found.count++] = song;
      continue;
    }
    let i = starts[song];
    const to = starts[song + 1];
    scan: while (i < to) {
      // Quickly past the characters where no match begins (with nothing
      // under way, a character's state is start[u]).
      let u = folded.charCodeAt(i);
      while (start[u] === 0) {
        if (++i >= to) break scan;
        u = folded.charCodeAt(i);
      }
      let inside = start[u]; // states of matches that took every character up to here
      let skip = u >= 65 && u <= 90 ? inside : 0; // of matches that took this word's first letter
      // Then a character at a time while a match is under way.
      for (;;) {
        if (inside & goal) {
          if (!found) return true;
          found.rows[found.count++] = song;
          break scan;
        }
        if ((inside | skip) === 0 || ++i >= to) {
          i++;
          break;
        }
        u = folded.charCodeAt(i);
        if (u >= 0x2e80 && HAN[u]) {
          const before = inside | skip;
          if (before > 0 && before <= 3) {
            const known = after[before];
            inside = known[u];
            if (inside === -1) inside = known[u] = hanStep(word, before, u, 1);
          } else {
            inside = hanStep(word, before, u, 1);
          }
          skip = 0;
        } else if (u > 90 || (u > SONG_END && u < 65)) {
          inside = ((inside << 1) | 1) & bits[u];
        } else if (u >= 65) {
          inside = (((inside | skip) << 1) | 1) & bits[u + 32];
          skip = inside;
        } else {
          inside = skip = 0;
        }
      }
    }
  }
  return false;
}

// Whether a song's letters have one of each of the masks of nearNeeds.
function hasNearLetters(nearNeeds, letters) {
  for (let k = 0; k < nearNeeds.length; k++) if ((letters & nearNeeds[k]) === 0) return false;
  return true;
}

// Whether song r of an indexed piece ({folded, rowStarts}) matches word.
function wordMatches(word, piece, r) {
  const from = piece.rowStarts[r];
  const to = piece.rowStarts[r + 1];
  if (word.literal) {
    // Songs are asked for in order: the word's next place in the piece is
    // kept, so that a rare word is not looked for again to the piece's end
    // for each song.
    const seen = word.seen;
    if (seen.piece !== piece || from < seen.from || (seen.at >= 0 && seen.at < from)) {
      seen.piece = piece;
      seen.from = from;
      seen.at = piece.folded.indexOf(word.text, from);
    }
    return seen.at >= 0 && seen.at + word.text.length < to;
  }
  return matchSongs(word, piece, r, r + 1, null);
}

// Whether song r of an indexed piece matches every word of search.
function songMatches(search, piece, r) {
  for (const word of search.words) if (!wordMatches(word, piece, r)) return false;
  return true;
}

// The songs of a piece that the lead word finds, kept from piece to piece.
const candidates = { rows: new Uint32Array(0), count: 0 };

// Adds to found ({rows, count}: found.rows[found.count++] = song) the songs
// of an indexed piece whose first song is number first that match search,
// in order.
function findInPiece(search, piece, first, found) {
  // One word is looked for through the whole piece, the others in the songs
  // it finds: a literal one if there is one (indexOf is quickest), else the
  // longest.
  const words = search.words;
  let lead = words[0];
  for (const word of words) {
    if (word.literal !== lead.literal ? word.literal : word.text.length > lead.text.length) lead = word;
  }
  const folded = piece.folded;
  const starts = piece.rowStarts;
  if (candidates.rows.length < starts.length) candidates.rows = new Uint32Array(starts.length * 2);
  candidates.count = 0;
  if (lead.literal) {
    let r = 0;
    for (let at = folded.indexOf(lead.text); at >= 0; at = folded.indexOf(lead.text, starts[r + 1])) {
      while (starts[r + 1] <= at) r++;
      candidates.rows[candidates.count++] = r;
    }
  } else {
    matchSongs(lead, piece, 0, starts.length - 1, candidates);
  }
  for (let k = 0; k < candidates.count; k++) {
    const r = candidates.rows[k];
    let all = true;
    for (const word of words) {
      if (word !== lead && !wordMatches(word, piece, r)) {
        all = false;
        break;
      }
    }
    if (all) found.rows[found.count++] = first + r;
  }
}

// Whether every song that search finds is among those that before found:
// each word of before begins a word of search at its place.
function narrows(search, before) {
  if (before.words.length > search.words.length) return false;
  return before.words.every((word, k) => search.words[k].text.startsWith(word.text));
}

// --- Near matches ------------------------------------------------------------------------

// A typed word of Latin letters and digits found with one slip: a letter
// left out, one too many or two next to each other swapped, each only where
// the song's text is a word of at least NEAR_LETTERS letters; matched over
// the index's letters and digits (a bit-parallel matcher with one error),
// never over a Chinese character's readings. Null for a word it does not
// take.
const NEAR_LETTERS = 4;

function compileSlips(text) {
  if (!/^[a-z0-9]+$/.test(text) || !/[a-z]/.test(text)) return null;
  const length = Math.min(text.length, MATCHER_BITS - 1);
  if (length + 1 < NEAR_LETTERS) return null;
  const bits = new Int32Array(128);
  let needs = 0;
  for (let k = 0; k < length; k++) {
    const unit = text.charCodeAt(k);
    bits[unit] |= 1 << k;
    if (unit >= 97) {
      bits[unit - 32] |= 1 << k;
      needs |= 1 << (unit - 97);
    }
  }
  return {
    slips: true, text, bits, goal: 1 << (length - 1), needs,
    leftOut: length + 1 >= NEAR_LETTERS, swapped: length >= NEAR_LETTERS, added: length - 1 >= NEAR_LETTERS,
  };
}

// Whether word (compileSlips) is found with one slip in folded[from, to).
function slipsIn(word, folded, from, to) {
  const bits = word.bits;
  const goal = word.goal;
  const leftOut = word.leftOut ? -1 : 0;
  const swapped = word.swapped ? -1 : 0;
  const added = word.added ? -1 : 0;
  // exact: the states of matches without a slip, after the unit before;
  // slipped: with one; earlier: exact one unit before; last: bits of the unit before.
  let exact = 0;
  let slipped = 0;
  let earlier = 0;
  let last = 0;
  for (let i = from; i < to; i++) {
    const u = folded.charCodeAt(i);
    const b = u < 128 ? bits[u] : 0;
    const nextExact = ((exact << 1) | 1) & b;
    const nextSlipped = ((slipped << 1) & b) | (exact & leftOut) | (((nextExact << 1) | (2 & b)) & added) |
      (((((earlier << 1) | 1) & b & (last >> 1)) << 1) & swapped);
    if ((nextExact | nextSlipped) & goal) return true;
    earlier = exact;
    exact = nextExact;
    slipped = nextSlipped;
    last = b;
  }
  return false;
}

// Adds to found ({rows, count}) the songs of an indexed piece, numbered
// from first, that word (compileSlips) finds with one slip and that marks
// does not have yet (marks[song] 0), marking them (2).
function findSlips(word, piece, first, found, marks) {
  const folded = piece.folded;
  const starts = piece.rowStarts;
  const letters = piece.letters;
  const needs = word.needs;
  for (let r = 0; r < starts.length - 1; r++) {
    // One letter typed may be one the song lacks.
    const missing = needs & ~letters[r];
    if ((missing & (missing - 1)) !== 0 || (letters[r] & LATIN_LETTER) === 0 || marks[first + r] !== 0) continue;
    if (slipsIn(word, folded, starts[r], starts[r + 1])) {
      marks[first + r] = 2;
      found.rows[found.count++] = first + r;
    }
  }
}

// Adds to found the songs of an indexed piece, numbered from first, that
// word (compileWord's with fuzzy) finds and marks does not have yet,
// marking them (2).
function findNear(word, piece, first, found, marks) {
  const starts = piece.rowStarts;
  if (candidates.rows.length < starts.length) candidates.rows = new Uint32Array(starts.length * 2);
  candidates.count = 0;
  matchSongs(word, piece, 0, starts.length - 1, candidates);
  for (let k = 0; k < candidates.count; k++) {
    const row = first + candidates.rows[k];
    if (marks[row] === 0) {
      marks[row] = 2;
      found.rows[found.count++] = row;
    }
  }
}

// The near forms of a typed search, each a term found on its own, made of
// its words joined (search.joined; the word itself for one): its readings'
// near forms (compileWord with fuzzy) where the list has Chinese and the
// word spells syllables (it has a vowel), and its slips (compileSlips).
function compileNear(search, hasHan) {
  const text = search.joined.text;
  const terms = [];
  if (hasHan && /[a-z]/.test(text) && /[aeiouv]/.test(text) && /[zcsnlrfh]|[aei]n/.test(text)) {
    // The matcher's slot after the words' and the joined one's.
    terms.push(compileWord(text, search.words.length + 1, true));
  }
  const slips = compileSlips(text);
  if (slips) terms.push(slips);
  return terms;
}

// --- Ranking ---------------------------------------------------------------------------------

// Whether a match may begin at folded[i] as at a word's or a character's
// start (i past a cell's start): a word's first letter, a Chinese
// character or one after it, digits after other text, and other letters
// after what is not one of them.
function atBoundary(folded, i) {
  const u = folded.charCodeAt(i);
  if (u >= 97 && u <= 122) return false;
  const before = folded.charCodeAt(i - 1);
  if ((u >= 65 && u <= 90) || HAN[u] || HAN[before]) return true;
  const digit = u >= 48 && u <= 57;
  const digitBefore = before >= 48 && before <= 57;
  if (digit || digitBefore) return digit !== digitBefore;
  return (FOLD_KIND[before] || foldKind(before)) !== 1;
}

// How a match of word (compileWord's) that begins at folded[i] goes, within
// the cell that ends at to: 0 none, 1 one that ends before the cell's last
// word, 2 one that takes the cell to its end (its last unit, or the first
// letter of its last word).
function matchFrom(word, folded, i, to) {
  const bits = word.bits;
  const goal = word.goal;
  let u = folded.charCodeAt(i);
  let inside = word.start[u];
  let skip = u >= 65 && u <= 90 ? inside : 0;
  let found = 0;
  for (;;) {
    if (inside & goal) {
      if (i + 1 === to) return 2;
      if (u >= 65 && u <= 90) {
        let k = i + 1;
        while (k < to && folded.charCodeAt(k) >= 97 && folded.charCodeAt(k) <= 122) k++;
        if (k === to) return 2;
      }
      found = 1;
    }
    if ((inside | skip) === 0 || ++i >= to) return found;
    u = folded.charCodeAt(i);
    if (u >= 0x2e80 && HAN[u]) {
      inside = hanStep(word, inside | skip, u, 0);
      skip = 0;
    } else if (u > 90 || (u > SONG_END && u < 65)) {
      inside = (inside << 1) & bits[u];
    } else if (u >= 65) {
      inside = ((inside | skip) << 1) & bits[u + 32];
      skip = inside;
    } else {
      inside = skip = 0;
    }
  }
}

// Where each cell of the song being ranked begins, and one more (past its
// separator); a song of more cells than this room ranks by its first ones.
const cellRoom = new Int32Array(257);

// Whether word (a search's word, a joined one or a near form) matches from
// folded[i] within the cell that ends at to: 0 no, 1 yes, 2 to the cell's end.
function matchesAt(word, folded, i, to) {
  if (word.literal) {
    if (!folded.startsWith(word.text, i) || i + word.text.length > to) return 0;
    return i + word.text.length === to ? 2 : 1;
  }
  return word.start[folded.charCodeAt(i)] === 0 ? 0 : matchFrom(word, folded, i, to);
}

// The best place where word matches song r of an indexed piece, the smaller
// the better: (quality - 1) * columns + column, where quality is 1 for the
// whole cell, 2 its start, 3 a word's or a character's start inside it
// (atBoundary), 4 elsewhere; -1 where it matches in no cell. The cells'
// starts are looked at first, then the boundaries column by column, then
// anywhere, each step only where the one before found nothing.
function placeOf(word, piece, r, columns) {
  const folded = piece.folded;
  const from = piece.rowStarts[r];
  const to = piece.rowStarts[r + 1];
  let cells = 0;
  cellRoom[cells++] = from;
  for (let k = from; k < to - 1 && cells < cellRoom.length - 1; k++) {
    if (folded.charCodeAt(k) <= SONG_END) cellRoom[cells++] = k + 1;
  }
  cellRoom[cells] = to;
  const last = columns - 1;
  if (word.slips) {
    for (let c = 0; c < cells; c++) {
      if (slipsIn(word, folded, cellRoom[c], cellRoom[c + 1] - 1)) return 3 * columns + Math.min(c, last);
    }
    return -1;
  }
  // The cells' starts: the whole cell, else its start.
  let begins = -1;
  for (let c = 0; c < cells; c++) {
    const start = cellRoom[c];
    const end = cellRoom[c + 1] - 1;
    if (start === end) continue;
    const run = matchesAt(word, folded, start, end);
    if (run === 2) return Math.min(c, last);
    if (run === 1 && begins < 0) begins = columns + Math.min(c, last);
  }
  if (begins >= 0) return begins;
  // A boundary inside a cell, else anywhere.
  let anywhere = -1;
  if (word.literal) {
    let c = 0;
    for (let at = folded.indexOf(word.text, from); at >= 0 && at < to; at = folded.indexOf(word.text, at + 1)) {
      while (cellRoom[c + 1] <= at) c++;
      if (at + word.text.length > cellRoom[c + 1] - 1) continue;
      if (atBoundary(folded, at)) return 2 * columns + Math.min(c, last);
      if (anywhere < 0) anywhere = 3 * columns + Math.min(c, last);
    }
    return anywhere;
  }
  const start = word.start;
  // One letter matches wherever a unit may begin it (no run needed).
  const single = word.goal === 1;
  for (let c = 0; c < cells; c++) {
    const end = cellRoom[c + 1] - 1;
    for (let i = cellRoom[c] + 1; i < end; i++) {
      const state = start[folded.charCodeAt(i)];
      if (state === 0 || (single && (state & 1) === 0) || !atBoundary(folded, i)) continue;
      if (single || matchFrom(word, folded, i, end) !== 0) return 2 * columns + Math.min(c, last);
    }
  }
  for (let c = 0; c < cells; c++) {
    const end = cellRoom[c + 1] - 1;
    for (let i = cellRoom[c] + 1; i < end; i++) {
      const state = start[folded.charCodeAt(i)];
      if (state === 0) continue;
      if (single ? (state & 1) !== 0 : matchFrom(word, folded, i, end) !== 0) return 3 * columns + Math.min(c, last);
    }
  }
  return -1;
}

// Song r's rank for search (the smaller the sooner): where the whole search
// matches as one word (the words joined, search.joined), else, after every
// such song, where its best word matches.
function songRank(search, piece, r, columns) {
  const joined = placeOf(search.joined, piece, r, columns);
  if (joined >= 0) return joined;
  if (search.words.length === 1) return 4 * columns - 1;
  let best = 4 * columns;
  for (const word of search.words) {
    const place = placeOf(word, piece, r, columns);
    if (place >= 0 && place < best) best = place;
  }
  return 4 * columns + best;
}
