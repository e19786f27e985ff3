// Sorting a column of the shown list, in the one order that the table, a
// sorted save and the song book share.
//
// Songs are sorted by the rules of the list's language (collation, a locale
// such as "zh-u-co-pinyin"), never by the browser's; numbers in the text
// are compared as numbers; songs that compare equal keep their stored order.
// Each text is first made the order's key (orderKey): full-width letters
// and digits as ASCII; for pinyin, a Chinese title's first word read as the
// word is (长城谣 as cháng, where the collation reads 长 zhǎng), a singer's
// surname as a surname; for Vietnamese, each syllable's tone written after
// its letters, so that syllables compare one by one, tone included. Songs
// are grouped by the heading the book files them under (fileKey: "#" first,
// then letters, then numbers of strokes), sorted within it by the collation
// of their keys, then of their texts.
// A column is sorted first by cheap keys (each distinct character's rank
// under the collator, a few characters packed in one number), which puts
// almost every song in place, and then by the collator itself, which on rows
// so nearly in order makes about one comparison per song; whatever the keys
// got wrong it puts right.
"use strict";

const collators = new Map();

function collatorOf(collation) {
  if (!collators.has(collation)) {
    collators.set(collation, new Intl.Collator(collation || "en", { numeric: true, sensitivity: "base" }));
  }
  return collators.get(collation);
}

// --- The order's keys -----------------------------------------------------------

// How a collation orders and files songs: "pinyin" and "stroke" (Chinese),
// "vietnamese", "plain" (any other).
function orderKind(collation) {
  if (collation === "zh-u-co-pinyin") return "pinyin";
  if (collation === "zh-u-co-stroke") return "stroke";
  return collation === "vi" ? "vietnamese" : "plain";
}

// HAN_WORDS (tools/gen_han_table.py): each word (its characters folded to
// their variant class's, as the search folds them) with the key the order
// reads it by: a stand-in character of the same reading for each one read
// otherwise in the word, "." for each other; the surnames with the stand-in
// of their reading as a surname. Made on first use.
let orderWords = null;

function wordsOfOrder() {
  if (orderWords === null) {
    const words = new Map();
    let longest = 0;
    for (const entry of HAN_WORDS.words.split(" ")) {
      if (entry === "") continue;
      const n = entry.length / 2;
      words.set(entry.substring(0, n), entry.substring(n));
      longest = Math.max(longest, n);
    }
    const surnames = new Map();
    for (let i = 0; i + 1 < HAN_WORDS.surnames.length; i += 2) surnames.set(HAN_WORDS.surnames[i], HAN_WORDS.surnames[i + 1]);
    // The units a word or a surname may begin with (by their class), so
    // that most titles are passed over at once.
    const starts = new Uint8Array(65536);
    for (const word of [...words.keys(), ...surnames.keys()]) starts[word.charCodeAt(0)] = 1;
    for (let u = 0; u < 65536; u++) if (CANON[u] && starts[CANON[u]]) starts[u] = 1;
    orderWords = { words, longest, surnames, starts };
  }
  return orderWords;
}

// The artist's column (the second, as the README's header names them),
// whose names read their surname as a surname.
const ARTIST_COLUMN = 1;
const WIDE_FORMS = /[\u3000\uFF01-\uFF5E]/;
const IS_LETTER = /\p{L}/u;

// text with full-width letters, digits and signs (and the ideographic
// space) as ASCII.
function narrowed(text) {
  if (!WIDE_FORMS.test(text)) return text;
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    out += unit === 0x3000 ? " " : unit >= 0xff01 && unit <= 0xff5e ? String.fromCharCode(unit - 0xfee0) : text[i];
  }
  return out;
}

// text with its first word read as the word is: the longest word of
// HAN_WORDS it begins with, its characters replaced as its key says; else,
// in the artist's column, a name of two or three Chinese characters that
// begins with a surname, that character replaced.
function readFirstWord(text, column) {
  let start = 0;
  while (start < text.length && text.charCodeAt(start) <= 32) start++;
  const { words, longest, surnames, starts } = wordsOfOrder();
  if (start >= text.length || !starts[text.charCodeAt(start)]) return text;
  let folded = "";
  let end = start;
  while (end < text.length && end - start < longest + 1 && HAN[text.charCodeAt(end)]) {
    const unit = text.charCodeAt(end);
    folded += String.fromCharCode(CANON[unit] || unit);
    end++;
  }
  for (let length = Math.min(longest, folded.length); length >= 2; length--) {
    const key = words.get(folded.substring(0, length));
    if (key === undefined) continue;
    let out = text.substring(0, start);
    for (let k = 0; k < length; k++) out += key[k] === "." ? text[start + k] : key[k];
    return out + text.substring(start + length);
  }
  const name = folded.length >= 2 && folded.length <= 3 && (end >= text.length || !IS_LETTER.test(text[end]));
  const surname = column === ARTIST_COLUMN && name ? surnames.get(folded[0]) : undefined;
  return surname === undefined ? text : text.substring(0, start) + surname + text.substring(start + 1);
}

// The tones of Vietnamese (as combining marks) in the dictionary's order:
// ngang (none), huyền, hỏi, ngã, sắc, nặng.
const VIETNAMESE_TONES = new Map([["\u0300", 1], ["\u0309", 2], ["\u0303", 3], ["\u0301", 4], ["\u0323", 5]]);
// What is written after a syllable for its tone: signs that the collation
// puts before every letter and in this order (chosen on first use).
let toneSigns = null;

function toneSignsOf(collator) {
  if (toneSigns === null) {
    const signs = ["_", "-", ",", ";", ":", "!", ".", "@", "*", "/", "&", "#"].sort((a, b) => collator.compare(a, b));
    toneSigns = signs.slice(0, 6);
    if (toneSigns.some((sign, i) => (i > 0 && collator.compare(toneSigns[i - 1], sign) >= 0) || collator.compare(sign, "a") >= 0)) {
      throw new Error("the collation has no signs for the tones");
    }
  }
  return toneSigns;
}

// Each precomposed letter's letters without its tone (TONELESS, 0 for an
// ASCII letter or none) and its tone (TONE_OF, -1 for no letter), made on
// first use from the letters' decompositions.
let TONELESS = null;
let TONE_OF = null;

function vietnameseLetters() {
  if (TONELESS === null) {
    TONELESS = new Uint16Array(65536);
    TONE_OF = new Int8Array(65536).fill(-1);
    for (let u = 65; u <= 122; u++) if (u <= 90 || u >= 97) TONE_OF[u] = 0;
    for (let u = 0xc0; u < 0x2000; u++) {
      const c = String.fromCharCode(u);
      if (!IS_LETTER.test(c)) continue;
      const parts = c.normalize("NFD");
      let tone = 0;
      let rest = "";
      for (const part of parts) {
        const t = VIETNAMESE_TONES.get(part);
        if (t === undefined) rest += part;
        else tone = t;
      }
      const base = rest.normalize("NFC");
      if (base.length !== 1) continue;
      TONELESS[u] = base.charCodeAt(0);
      TONE_OF[u] = tone;
    }
  }
}

// A Vietnamese text with each syllable's (each run of letters') tone mark
// taken off and its tone's sign written after its letters.
function vietnameseKey(text, collator) {
  const signs = toneSignsOf(collator);
  vietnameseLetters();
  let out = "";
  let tone = -1;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    const t = TONE_OF[unit];
    if (t < 0 && unit >= 0x300 && unit <= 0x36f) return vietnameseKeyOfMarks(text, signs);
    if (t >= 0) {
      if (tone < 0) tone = 0;
      if (t > tone) tone = t;
      out += TONELESS[unit] ? String.fromCharCode(TONELESS[unit]) : text[i];
    } else if (unit > 127 && IS_LETTER.test(text[i])) {
      if (tone < 0) tone = 0;
      out += text[i];
    } else {
      if (tone >= 0) out += signs[tone];
      tone = -1;
      out += text[i];
    }
  }
  return tone >= 0 ? out + signs[tone] : out;
}

// The same for a text written with combining marks.
function vietnameseKeyOfMarks(text, signs) {
  let out = "";
  let syllable = "";
  let tone = -1;
  const end = () => {
    if (tone >= 0) out += syllable.normalize("NFC") + signs[tone];
    syllable = "";
    tone = -1;
  };
  for (const c of text.normalize("NFD")) {
    const unit = c.charCodeAt(0);
    const mark = unit >= 0x300 && unit <= 0x36f;
    if (mark && tone >= 0) {
      const toneOf = VIETNAMESE_TONES.get(c);
      if (toneOf !== undefined) tone = Math.max(tone, toneOf);
      else syllable += c;
    } else if (!mark && IS_LETTER.test(c)) {
      if (tone < 0) tone = 0;
      syllable += c;
    } else {
      end();
      out += c;
    }
  }
  end();
  return out;
}

// The text as the order compares it.
function orderKey(text, kind, column, collator) {
  const key = narrowed(text);
  if (kind === "pinyin") return readFirstWord(key, column);
  if (kind === "vietnamese") return vietnameseKey(key, collator);
  return key;
}

// --- Headings ----------------------------------------------------------------------

// The boundaries of the Chinese collations' index: U+FDD0 and a letter
// (pinyin) or U+FDD0 and U+2800 plus a number of strokes sort just before
// the first character of their group.
const PINYIN_LETTERS = "ABCDEFGHJKLMNOPQRSTWXYZ";
const MAX_STROKES = 64;
const HAN_TEST = /\p{Script=Han}/u;
const VIETNAMESE_MARKS = /[\u0300\u0301\u0303\u0309\u0323]/g;

function boundariesOf(kind) {
  if (kind === "stroke") {
    return Array.from({ length: MAX_STROKES }, (_, i) => ({ key: "\uFDD0" + String.fromCharCode(0x2801 + i), value: i + 1 }));
  }
  return Array.from(PINYIN_LETTERS, (letter) => ({ key: "\uFDD0" + letter, value: letter }));
}

// The heading of a collation's own index that first falls under: the last
// boundary that sorts before it.
function boundaryOf(first, boundaries, collator) {
  let label = null;
  for (const entry of boundaries) {
    if (collator.compare(entry.key, first) <= 0) label = entry.value;
    else break;
  }
  return label;
}

// Whether unit, a key's first, is its first character (firstOf's quick
// test: no space and no half of a pair).
const plainFirst = (unit) => unit > 32 && unit < 0x1680 && unit !== 0x85 && unit !== 0xa0 && (unit < 0xd800 || unit > 0xdfff);

// The first character of a key (spaces before it left out).
function firstOf(key) {
  if (plainFirst(key.charCodeAt(0))) return key[0];
  const start = key.search(/\S/u);
  return start < 0 ? " " : String.fromCodePoint(key.codePointAt(start));
}

// What a key's first character files it under: a Chinese character under
// the collation's letter (pinyin) or number of strokes; a letter under
// itself without its accents (Vietnamese keeps Ă, Â, Đ, Ê, Ô, Ơ and Ư,
// letters of their own), in a Chinese list only A-Z; anything else "#".
function fileCharacter(first, kind, collator, boundaries) {
  if (kind === "pinyin" || kind === "stroke") {
    if (HAN_TEST.test(first)) return boundaryOf(first, boundaries, collator) ?? "#";
    const letter = first.normalize("NFD")[0].toUpperCase();
    return letter >= "A" && letter <= "Z" ? letter : "#";
  }
  if (!IS_LETTER.test(first)) return "#";
  if (kind === "vietnamese") return first.normalize("NFD").replace(VIETNAMESE_MARKS, "").normalize("NFC").toLocaleUpperCase("vi");
  return first.normalize("NFD").replace(/\p{M}/gu, "").normalize("NFC").toLocaleUpperCase("en");
}

// Each of n keys' heading as a group number, in the order the groups come:
// "#" first; then letters, alphabetically (pinyin, stroke) or in the
// collation's order; then numbers of strokes. firstUnit(i) is the unit of
// key i's first character (firstOf's) where firstOf's quick test takes it,
// else -1, and firstOfKey(i) that character. Returns {groups, headings}
// (headings[group] is the heading).
function fileKeys(n, firstUnit, firstOfKey, kind, collator) {
  const boundaries = kind === "pinyin" || kind === "stroke" ? boundariesOf(kind) : [];
  // Each distinct first character filed once: by its unit (a character of
  // the Basic Multilingual Plane) or by itself.
  const distinct = [];
  const numbered = new Map();
  const byUnit = new Int32Array(65536).fill(-1);
  const byCharacter = new Map();
  const named = new Int32Array(n);
  const number = (first) => {
    const heading = fileCharacter(first, kind, collator, boundaries);
    if (!numbered.has(heading)) {
      numbered.set(heading, distinct.length);
      distinct.push(heading);
    }
    return numbered.get(heading);
  };
  for (let i = 0; i < n; i++) {
    const quick = firstUnit(i);
    if (quick >= 0) {
      if (byUnit[quick] < 0) byUnit[quick] = number(String.fromCharCode(quick));
      named[i] = byUnit[quick];
      continue;
    }
    const first = firstOfKey(i);
    if (first.length === 1) {
      const unit = first.charCodeAt(0);
      if (byUnit[unit] < 0) byUnit[unit] = number(first);
      named[i] = byUnit[unit];
    } else {
      if (!byCharacter.has(first)) byCharacter.set(first, number(first));
      named[i] = byCharacter.get(first);
    }
  }
  const rank = (h) => (h === "#" ? 0 : typeof h === "number" ? 2 : 1);
  const headings = distinct.slice().sort((a, b) => {
    if (rank(a) !== rank(b)) return rank(a) - rank(b);
    if (typeof a === "number") return a - b;
    if (kind === "pinyin" || kind === "stroke") return a < b ? -1 : a > b ? 1 : 0;
    return collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
  });
  const groupOf = Int32Array.from(distinct, (heading) => headings.indexOf(heading));
  const groups = new Uint32Array(n);
  for (let i = 0; i < n; i++) groups[i] = groupOf[named[i]];
  return { groups, headings };
}


function columnTexts(shown, column) {
  const texts = new Array(shown.rows);
  const columns = shown.columns;
  for (const piece of shown.pieces) {
    const { text, ends, first } = piece;
    for (let r = 0, k = column; r < piece.rows; r++, k += columns) texts[first + r] = text.substring(ends[k], ends[k + 1]);
  }
  return texts;
}

// Each unit's rank among the distinct units of a column's texts under
// collator (equal ones share a rank; 0 is left for the end of a text), the
// texts given as eachText(see), which calls see(text, from, to) for each;
// returns the largest.
function unitRanks(eachText, collator, ranks) {
  const seen = new Uint8Array(65536);
  eachText((text, from, to) => {
    for (let i = from; i < to; i++) seen[text.charCodeAt(i)] = 1;
  });
  const units = [];
  for (let unit = 0; unit < 65536; unit++) if (seen[unit]) units.push(String.fromCharCode(unit));
  units.sort((a, b) => collator.compare(a, b) || a.charCodeAt(0) - b.charCodeAt(0));
  let rank = 0;
  units.forEach((unit, i) => {
    if (i === 0 || collator.compare(units[i - 1], unit) !== 0) rank++;
    ranks[unit.charCodeAt(0)] = rank;
  });
  return rank;
}

// A stable sort of 0..n-1 by keys given as 26-bit halves, most significant
// first, in passes of 13 bits, low digits first.
function radixOrder(...halves) {
  const n = halves[0].length;
  let order = new Uint32Array(n);
  for (let i = 0; i < n; i++) order[i] = i;
  let next = new Uint32Array(n);
  const counts = new Uint32Array(8193);
  for (let h = halves.length - 1; h >= 0; h--) {
    const keys = halves[h];
    for (const shift of [0, 13]) {
      counts.fill(0);
      for (let i = 0; i < n; i++) counts[((keys[i] >>> shift) & 8191) + 1]++;
      if (counts[((keys[0] >>> shift) & 8191) + 1] === n) continue;
      for (let d = 1; d <= 8192; d++) counts[d] += counts[d - 1];
      for (let i = 0; i < n; i++) {
        const row = order[i];
        next[counts[(keys[row] >>> shift) & 8191]++] = row;
      }
      [order, next] = [next, order];
    }
  }
  return order;
}

const isDigit = (unit) => unit >= 48 && unit <= 57;

// A cheap key of text[from, to): the ranks of its units from field skip on, per of
// them packed into a number below 2^52 as fields of bits each. A run of
// digits, which the collator compares as a number, is the rank of 0, then
// how many digits it has without leading zeros, then each digit (one more
// than its value).
function cheapKey(text, from, to, ranks, bits, per, skip) {
  const scale = 2 ** bits;
  const most = scale - 1;
  const stop = skip + per;
  let key = 0;
  let field = 0;
  const put = (value) => {
    if (field >= skip && field < stop) key = key * scale + Math.min(value, most);
    field++;
  };
  for (let i = from; i < to && field < stop; i++) {
    const unit = text.charCodeAt(i);
    if (!isDigit(unit)) {
      put(ranks[unit]);
      continue;
    }
    let end = i;
    while (end < to && isDigit(text.charCodeAt(end))) end++;
    let start = i;
    while (start < end - 1 && text.charCodeAt(start) === 48) start++;
    put(ranks[48]);
    put(end - start);
    for (let k = start; k < end; k++) put(text.charCodeAt(k) - 47);
    i = end - 1;
  }
  while (field < stop) put(0);
  return key * 2 ** (52 - bits * per);
}

// Splits keys below 2^52 into halves of 26 bits.
function splitKey(key, high, low, row) {
  high[row] = Math.floor(key / 67108864);
  low[row] = key - high[row] * 67108864;
}

// The n songs in the order of their groups and then cheap keys of their
// keys (eachKey, as in sortColumn), as an array for the collator's sort;
// the keys' arrays are let go on return.
function cheapOrder(n, groups, eachKey, collator) {
  const ranks = new Uint32Array(65536);
  // Room above the ranks for a digit run's length and digits.
  const largest = Math.max(unitRanks(eachKey, collator, ranks), 16);
  const bits = Math.max(1, Math.ceil(Math.log2(largest + 1)));
  const per = Math.max(1, Math.floor(52 / bits));
  // Two keys: the first per fields, then the next per, for the songs that
  // share the first ones.
  const cheap = [0, per].map((skip) => {
    const high = new Uint32Array(n);
    const low = new Uint32Array(n);
    let row = 0;
    eachKey((text, from, to) => splitKey(cheapKey(text, from, to, ranks, bits, per, skip), high, low, row++));
    return { high, low };
  });
  return Array.from(radixOrder(groups, cheap[0].high, cheap[0].low, cheap[1].high, cheap[1].low));
}

// Whether orderKey may make another text of text[from, to): a full-width
// form in it; for pinyin, a first character that a word or a surname of
// the order's may begin with (starts); any Vietnamese text.
function keyMayDiffer(text, from, to, kind, starts) {
  if (kind === "vietnamese") return true;
  for (let i = from; i < to; i++) {
    const unit = text.charCodeAt(i);
    if (unit === 0x3000 || (unit >= 0xff01 && unit <= 0xff5e)) return true;
  }
  if (kind !== "pinyin") return false;
  let start = from;
  while (start < to && text.charCodeAt(start) <= 32) start++;
  return start < to && starts[text.charCodeAt(start)] === 1;
}

// The rows in ascending order of column, and ties[i] = 1 where the song at
// i compares equal to the one before it; each song's group (its heading,
// headings[group]).
// No song's text is held as a string of its own: each is read from its
// piece where it is compared (a million small strings held at once took
// more of the tab than the list's texts), and only the keys that differ
// from their texts are kept, while the order is made.
function sortColumn(shown, column, collation) {
  const collator = collatorOf(collation);
  const kind = orderKind(collation);
  const n = shown.rows;
  const columns = shown.columns;
  const pieces = shown.pieces;
  const pieceAt = pieces.length <= 65536 ? new Uint16Array(n) : new Uint32Array(n);
  // keys[row], where the song's key is not its text.
  const keys = new Array(n);
  const starts = kind === "pinyin" ? wordsOfOrder().starts : null;
  pieces.forEach((piece, p) => {
    const { text, ends, first } = piece;
    for (let r = 0, k = column; r < piece.rows; r++, k += columns) {
      pieceAt[first + r] = p;
      if (!keyMayDiffer(text, ends[k], ends[k + 1], kind, starts)) continue;
      const own = text.substring(ends[k], ends[k + 1]);
      const key = orderKey(own, kind, column, collator);
      if (key !== own) keys[first + r] = key;
    }
  });
  // Each song's key as see(text, from, to), in stored order.
  const eachKey = (see) => {
    for (const piece of pieces) {
      const { text, ends, first } = piece;
      for (let r = 0, k = column; r < piece.rows; r++, k += columns) {
        const key = keys[first + r];
        if (key === undefined) see(text, ends[k], ends[k + 1]);
        else see(key, 0, key.length);
      }
    }
  };
  const textOf = (row) => {
    const piece = pieces[pieceAt[row]];
    const k = (row - piece.first) * columns + column;
    return piece.text.substring(piece.ends[k], piece.ends[k + 1]);
  };
  const keyOf = (row) => (keys[row] === undefined ? textOf(row) : keys[row]);
  const firstUnit = (row) => {
    const key = keys[row];
    if (key !== undefined) return plainFirst(key.charCodeAt(0)) ? key.charCodeAt(0) : -1;
    const piece = pieces[pieceAt[row]];
    const k = (row - piece.first) * columns + column;
    const unit = piece.text.charCodeAt(piece.ends[k]);
    return piece.ends[k] < piece.ends[k + 1] && plainFirst(unit) ? unit : -1;
  };
  const { groups, headings } = fileKeys(n, firstUnit, (row) => firstOf(keyOf(row)), kind, collator);
  const order = cheapOrder(n, groups, eachKey, collator);
  // The last two texts read, which the sort, on rows so nearly in order,
  // mostly compares again at once.
  let rowA = -1;
  let textA = "";
  let rowB = -1;
  let textB = "";
  const nearText = (row) => {
    if (row === rowA) return textA;
    if (row === rowB) return textB;
    rowB = rowA;
    textB = textA;
    rowA = row;
    textA = textOf(row);
    return textA;
  };
  // The pairs of songs the sort found equal. A correct sort compares every
  // two songs that end up side by side, so these pairs hold every tie.
  const equalA = [];
  const equalB = [];
  order.sort((a, b) => {
    if (groups[a] !== groups[b]) return groups[a] - groups[b];
    const ta = nearText(a);
    const tb = nearText(b);
    const x = keys[a] === undefined ? ta : keys[a];
    const y = keys[b] === undefined ? tb : keys[b];
    let c = x === y ? 0 : collator.compare(x, y);
    if (c === 0 && (x !== ta || y !== tb) && ta !== tb) c = collator.compare(ta, tb);
    if (c !== 0) return c;
    equalA.push(a);
    equalB.push(b);
    return a - b;
  });
  const sorted = Uint32Array.from(order);
  const position = new Uint32Array(n);
  for (let i = 0; i < n; i++) position[sorted[i]] = i;
  const ties = new Uint8Array(n);
  for (let k = 0; k < equalA.length; k++) {
    const p = position[equalA[k]];
    const q = position[equalB[k]];
    if (p === q + 1 || q === p + 1) ties[Math.max(p, q)] = 1;
  }
  return { order: sorted, ties, descending: null, position, groups, headings };
}

// The reverse of ascending, songs that compare equal still in stored order.
function reversed(sorted) {
  const { order, ties } = sorted;
  const out = new Uint32Array(order.length);
  let w = 0;
  for (let end = order.length - 1; end >= 0;) {
    let start = end;
    while (start > 0 && ties[start]) start--;
    for (let k = start; k <= end; k++) out[w++] = order[k];
    end = start - 1;
  }
  return out;
}

// The ascending sort of column, made once.
function sortedColumn(shown, column, collation) {
  const key = column + "\u0000" + collation;
  let sorted = shown.sorted.get(key);
  if (!sorted) {
    sorted = sortColumn(shown, column, collation);
    shown.sorted.set(key, sorted);
  }
  return sorted;
}

function sortedRows(shown, column, descending, collation) {
  const sorted = sortedColumn(shown, column, collation);
  if (!descending) return sorted.order;
  if (!sorted.descending) sorted.descending = reversed(sorted);
  return sorted.descending;
}
