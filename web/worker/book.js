// The song book's order: the songs sorted by a column and filed under
// headings, the headings and the order agreeing. A song is filed by the
// first character of its text in that column:
// - pinyin (a Chinese list): a Chinese title under the initial its first
//   word gives where that word reads its first character otherwise than
//   the character's customary reading (the longest such word of HAN_WORDS:
//   长城谣 under C, for 长城 chángchéng), else under the initial the
//   collation files its first character under (长大 stays under Z, 长
//   zhǎng); a Latin letter under itself, anything else under "#", which
//   comes first; within a letter by the collation;
// - strokes: under the number of strokes the collation files it under;
// - characters: by the number of characters of the text (spaces and
//   punctuation not counted), then as pinyin;
// - any other list: under the first letter without its accents (for
//   Vietnamese, Ă, Â, Đ, Ê, Ô, Ơ and Ư are letters of their own), "#" for
//   anything else, in the collation's order.
"use strict";

// The boundaries of the Chinese collations' index: U+FDD0 and a letter
// (pinyin) or U+FDD0 and U+2800 plus a number of strokes sort just before
// the first character of their group.
const PINYIN_LETTERS = "ABCDEFGHJKLMNOPQRSTWXYZ";
const MAX_STROKES = 64;

const HAN_TEST = /\p{Script=Han}/u;
const LETTER_TEST = /\p{L}/u;
const VIETNAMESE_MARKS = /[\u0300\u0301\u0303\u0309\u0323]/g;
const NOT_COUNTED = /[\s\p{P}\p{S}]/u;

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

function boundariesOf(order) {
  if (order === "stroke") {
    return Array.from({ length: MAX_STROKES }, (_, i) => ({ key: "\uFDD0" + String.fromCharCode(0x2801 + i), value: i + 1 }));
  }
  return Array.from(PINYIN_LETTERS, (letter) => ({ key: "\uFDD0" + letter, value: letter }));
}

// What a first character is filed under: a letter, "#" or a number of
// strokes.
function fileCharacter(first, order, collation, collator, boundaries) {
  const chinese = order === "pinyin" || order === "stroke" || order === "characters";
  if (chinese && HAN_TEST.test(first)) return boundaryOf(first, boundaries, collator) ?? "#";
  if (!LETTER_TEST.test(first)) return "#";
  if (collation === "vi") return first.normalize("NFD").replace(VIETNAMESE_MARKS, "").normalize("NFC").toLocaleUpperCase("vi");
  return first.normalize("NFD").replace(/\p{M}/gu, "").normalize("NFC").toLocaleUpperCase("en");
}

// HAN_WORDS as a map of word to heading, and the longest word's length;
// made on first use.
let filedWords = null;

function wordsFiled() {
  if (filedWords === null) {
    const words = new Map();
    let longest = 0;
    for (const [letter, list] of Object.entries(HAN_WORDS)) {
      if (letter.length !== 1) continue;
      for (const word of list.split(" ")) {
        words.set(word, letter.toUpperCase());
        longest = Math.max(longest, word.length);
      }
    }
    filedWords = { words, longest };
  }
  return filedWords;
}

// The heading the text's first word files it under, or undefined.
function fileWord(text) {
  const { words, longest } = wordsFiled();
  const start = text.search(/\S/u);
  if (start < 0) return undefined;
  for (let length = Math.min(longest, text.length - start); length >= 2; length--) {
    const letter = words.get(text.substr(start, length));
    if (letter !== undefined) return letter;
  }
  return undefined;
}

function firstCharacter(text) {
  const start = text.search(/\S/u);
  return start < 0 ? " " : String.fromCodePoint(text.codePointAt(start));
}

function rankOf(heading, order, seen) {
  if (heading === "#") return 0;
  if (typeof heading === "number") return 2 ** 21 + heading;
  return order === "plain" ? seen + 1 : 1 + heading.codePointAt(0);
}

function countedCharacters(text) {
  let n = 0;
  for (const char of text) if (!NOT_COUNTED.test(char)) n++;
  return n;
}

// The rows of found (indexes into the shown list, in the collation's order
// of column) in the book's order, and where each heading begins:
// {order, headings: [{at, kind: "letter" | "strokes" | "characters", value}]}.
// kind of order: "pinyin", "stroke", "characters" or "plain".
function bookOrder(shown, found, column, order, collation) {
  const collator = collatorOf(collation);
  const texts = columnTexts(shown, column);
  const boundaries = order === "plain" ? [] : boundariesOf(order === "stroke" ? "stroke" : "pinyin");
  const byWord = order === "pinyin" || order === "characters";
  // Filed once per distinct first character.
  const filed = new Map();
  const headingRank = new Map();
  const n = found.length;
  const heading = new Array(n);
  const group = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const text = texts[found[i]];
    const first = firstCharacter(text);
    let entry = byWord && HAN_TEST.test(first) ? fileWord(text) : undefined;
    if (entry === undefined) entry = filed.get(first);
    if (entry === undefined) {
      entry = fileCharacter(first, order, collation, collator, boundaries);
      filed.set(first, entry);
    }
    heading[i] = entry;
    // "#" first; then letters alphabetically and numbers of strokes by
    // number, or (a list of another language) headings in the order they
    // first come in the collation's order.
    if (!headingRank.has(entry)) headingRank.set(entry, rankOf(entry, order, headingRank.size));
    let key = headingRank.get(entry);
    if (order === "characters") key += Math.min(countedCharacters(text), 4095) * 2 ** 32;
    group[i] = key;
  }
  // A stable sort by group keeps the collation's order within each.
  const positions = Array.from({ length: n }, (_, i) => i);
  positions.sort((a, b) => group[a] - group[b] || a - b);
  const result = new Uint32Array(n);
  const headings = [];
  let last = null;
  for (let k = 0; k < n; k++) {
    const i = positions[k];
    result[k] = found[i];
    const count = order === "characters" ? Math.floor(group[i] / 2 ** 32) : 0;
    const mark = order === "characters" ? "n" + count : "h" + heading[i];
    if (mark !== last) {
      last = mark;
      if (order === "characters") headings.push({ at: k, kind: "characters", value: count });
      else headings.push({ at: k, kind: order === "stroke" && heading[i] !== "#" ? "strokes" : "letter", value: heading[i] });
    }
  }
  return { order: result, headings };
}
