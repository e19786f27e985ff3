// Sorting a column of the shown list.
//
// Songs are sorted by the rules of the list's language (collation, a locale
// such as "zh-u-co-pinyin"), never by the browser's; numbers in the text
// are compared as numbers; songs that compare equal keep their stored order.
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

function columnTexts(shown, column) {
  const texts = new Array(shown.rows);
  const columns = shown.columns;
  for (const piece of shown.pieces) {
    const { text, ends, first } = piece;
    for (let r = 0, k = column; r < piece.rows; r++, k += columns) texts[first + r] = text.substring(ends[k], ends[k + 1]);
  }
  return texts;
}

// Each unit's rank among the distinct units of texts under collator (equal
// ones share a rank; 0 is left for the end of a text); returns the largest.
function unitRanks(texts, collator, ranks) {
  const seen = new Uint8Array(65536);
  for (const text of texts) for (let i = 0; i < text.length; i++) seen[text.charCodeAt(i)] = 1;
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

// A cheap key of text: the ranks of its units from field skip on, per of
// them packed into a number below 2^52 as fields of bits each. A run of
// digits, which the collator compares as a number, is the rank of 0, then
// how many digits it has without leading zeros, then each digit (one more
// than its value).
function cheapKey(text, ranks, bits, per, skip) {
  const scale = 2 ** bits;
  const most = scale - 1;
  const stop = skip + per;
  let key = 0;
  let field = 0;
  const put = (value) => {
    if (field >= skip && field < stop) key = key * scale + Math.min(value, most);
    field++;
  };
  for (let i = 0; i < text.length && field < stop; i++) {
    const unit = text.charCodeAt(i);
    if (!isDigit(unit)) {
      put(ranks[unit]);
      continue;
    }
    let end = i;
    while (end < text.length && isDigit(text.charCodeAt(end))) end++;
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

// The rows in ascending order of column, and ties[i] = 1 where the song at
// i compares equal to the one before it.
function sortColumn(shown, column, collation) {
  const collator = collatorOf(collation);
  const texts = columnTexts(shown, column);
  const n = shown.rows;
  const ranks = new Uint32Array(65536);
  // Room above the ranks for a digit run's length and digits.
  const largest = Math.max(unitRanks(texts, collator, ranks), 16);
  const bits = Math.max(1, Math.ceil(Math.log2(largest + 1)));
  const per = Math.max(1, Math.floor(52 / bits));
  // Two keys: the first per fields, then the next per, for the songs that
  // share the first ones.
  const keys = [0, per].map((skip) => {
    const high = new Uint32Array(n);
    const low = new Uint32Array(n);
    for (let row = 0; row < n; row++) splitKey(cheapKey(texts[row], ranks, bits, per, skip), high, low, row);
    return { high, low };
  });
  const order = Array.from(radixOrder(keys[0].high, keys[0].low, keys[1].high, keys[1].low));
  // The pairs of songs the sort found equal. A correct sort compares every
  // two songs that end up side by side, so these pairs hold every tie.
  const equalA = [];
  const equalB = [];
  order.sort((a, b) => {
    const x = texts[a];
    const y = texts[b];
    const c = x === y ? 0 : collator.compare(x, y);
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
  return { order: sorted, ties, descending: null };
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

function sortedRows(shown, column, descending, collation) {
  const key = column + "\u0000" + collation;
  let sorted = shown.sorted.get(key);
  if (!sorted) {
    sorted = sortColumn(shown, column, collation);
    shown.sorted.set(key, sorted);
  }
  if (!descending) return sorted.order;
  if (!sorted.descending) sorted.descending = reversed(sorted);
  return sorted.descending;
}
