// The song book's order: the songs in the one order of the column
// (sort.js, the table's and the sorted save's), filed under its headings,
// which agree with it: pinyin, a letter (Latin titles beside the Chinese
// ones that read so); strokes, "#", then Latin titles by their letter,
// then each number of strokes; characters, by the number of characters
// (a Latin word counted as one; spaces and punctuation not), then as
// pinyin; any other list, its letters.
"use strict";

const NOT_COUNTED = /[\s\p{P}\p{S}]/u;
const WORD_LETTER = /[\p{Script=Latin}\p{Script=Greek}\p{Script=Cyrillic}]/u;
const MARK = /\p{M}/u;

// The characters a title has, as a song book counts them: each word of
// letters (Latin, Greek, Cyrillic) as one, an apostrophe between letters
// within it ("Don't"); each other character but spaces, punctuation and
// signs (a Chinese character, a digit) as one.
function countedCharacters(text) {
  const chars = Array.from(narrowed(text));
  let n = 0;
  for (let i = 0; i < chars.length; i++) {
    if (NOT_COUNTED.test(chars[i]) || MARK.test(chars[i])) continue;
    n++;
    if (!WORD_LETTER.test(chars[i])) continue;
    while (i + 1 < chars.length) {
      const next = chars[i + 1];
      if ((next === "'" || next === "\u2019") && i + 2 < chars.length && WORD_LETTER.test(chars[i + 2])) i += 2;
      else if (WORD_LETTER.test(next) || MARK.test(next)) i++;
      else break;
    }
  }
  return n;
}

// The rows of found (indexes into the shown list, in any order) in the
// book's order of column, and where each heading begins:
// {order, headings: [{at, kind: "letter" | "strokes" | "characters", value}]}.
// kind of order: "pinyin", "stroke", "characters" or "plain".
function bookOrder(shown, found, column, order, collation) {
  const sorted = sortedColumn(shown, column, collation);
  const { position, groups, headings: named } = sorted;
  const rows = Array.from(found);
  let inOrder = true;
  for (let i = 1; i < rows.length && inOrder; i++) inOrder = position[rows[i - 1]] < position[rows[i]];
  if (!inOrder) rows.sort((a, b) => position[a] - position[b]);
  let counts = null;
  if (order === "characters") {
    const texts = columnTexts(shown, column);
    counts = new Map(rows.map((row) => [row, countedCharacters(texts[row])]));
    // Stable: the one order within each count.
    rows.sort((a, b) => counts.get(a) - counts.get(b));
  }
  const result = Uint32Array.from(rows);
  const headings = [];
  let last = null;
  for (let k = 0; k < result.length; k++) {
    const row = result[k];
    const mark = counts ? counts.get(row) : groups[row];
    if (mark === last) continue;
    last = mark;
    if (counts) headings.push({ at: k, kind: "characters", value: mark });
    else {
      const value = named[mark];
      headings.push({ at: k, kind: typeof value === "number" ? "strokes" : "letter", value });
    }
  }
  return { order: result, headings };
}
