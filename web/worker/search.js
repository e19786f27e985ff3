// Searching: each song's texts folded (accents and other marks removed, d
// for đ, lower case), a piece of the shown list at a time, and the songs
// whose folded texts hold the folded search. The search index is made while
// the worker is idle (handlers.js) or when a search first needs it.
"use strict";

function fold(text) {
  return text.normalize("NFD").replace(/\p{M}/gu, "").replace(/[đĐ]/g, "d").toLowerCase();
}

// Each UTF-16 unit folded once: FOLD_KIND 0 not yet, 1 folds to the one unit
// in FOLD_UNIT, 2 folds away (a mark), 3 folds to more than one unit or is
// half of a pair, which fold() takes as a whole.
const FOLD_KIND = new Uint8Array(65536);
const FOLD_UNIT = new Uint16Array(65536);

function foldKind(unit) {
  if (FOLD_KIND[unit] === 0) {
    const folded = unit >= 0xd800 && unit <= 0xdfff ? null : fold(String.fromCharCode(unit));
    if (folded === null || folded.length > 1) FOLD_KIND[unit] = 3;
    else if (folded.length === 0) FOLD_KIND[unit] = 2;
    else {
      FOLD_KIND[unit] = 1;
      FOLD_UNIT[unit] = folded.charCodeAt(0);
    }
  }
  return FOLD_KIND[unit];
}

// Separators in the folded texts: after each cell, and after each song in
// place of its last cell's, so that no search runs from one song into the
// next.
const CELL_END = 1;
const SONG_END = 2;

// Folds one piece's texts: its songs one after another, each cell followed
// by its separator; rowStarts[r] is where the piece's song r begins.
function foldPiece(shown, piece) {
  const text = piece.text;
  const cells = piece.rows * shown.columns;
  let out = new Uint16Array(text.length + cells + 16);
  const rowStarts = new Uint32Array(piece.rows + 1);
  let w = 0;
  let from = 0;
  // Room for count more units (a fold may give more units than it takes).
  const ensure = (count) => {
    if (w + count <= out.length) return;
    const larger = new Uint16Array(Math.max(out.length * 2, w + count));
    larger.set(out.subarray(0, w));
    out = larger;
  };
  for (let cell = 0; cell < cells; cell++) {
    if (cell % shown.columns === 0) rowStarts[cell / shown.columns] = w;
    const end = piece.ends[cell + 1];
    ensure(end - from + 1);
    for (let i = from; i < end; i++) {
      const unit = text.charCodeAt(i);
      const kind = unit < 128 ? 0 : foldKind(unit);
      if (kind === 0) out[w++] = unit >= 65 && unit <= 90 ? unit + 32 : unit;
      else if (kind === 1) out[w++] = FOLD_UNIT[unit];
      else if (kind === 3) {
        const whole = unit >= 0xd800 && unit <= 0xdbff && i + 1 < end ? text.substring(i, i + 2) : text[i];
        if (whole.length === 2) i++;
        const folded = fold(whole);
        ensure(folded.length + (end - i) + 1);
        for (let k = 0; k < folded.length; k++) out[w++] = folded.charCodeAt(k);
      }
    }
    out[w++] = (cell + 1) % shown.columns === 0 ? SONG_END : CELL_END;
    from = end;
  }
  rowStarts[piece.rows] = w;
  piece.folded = new TextDecoder("utf-16le").decode(out.subarray(0, w));
  piece.rowStarts = rowStarts;
}

// Folds the list's pieces not folded yet; stops between pieces for newer
// requests.
async function foldAll(shown, request) {
  while (shown.folded < shown.pieces.length) {
    foldPiece(shown, shown.pieces[shown.folded]);
    shown.folded++;
    if (shown.folded < shown.pieces.length) await checkpoint(request);
  }
}

// The songs whose texts hold wanted (folded), in stored order.
async function searchRows(shown, wanted, request) {
  if (shown.search && shown.search.wanted === wanted) return shown.search;
  await foldAll(shown, request);
  const flags = new Uint8Array(shown.rows);
  let found = [];
  const before = shown.search;
  if (wanted === "") {
    found = Array.from({ length: shown.rows }, (_, row) => row);
  } else if (before && wanted.includes(before.wanted) && before.rows.length * 16 < shown.rows) {
    // A longer search finds only songs the shorter one found.
    for (const row of before.rows) {
      const piece = pieceOf(shown, row);
      const r = row - piece.first;
      if (piece.folded.substring(piece.rowStarts[r], piece.rowStarts[r + 1]).includes(wanted)) found.push(row);
    }
  } else {
    for (let p = 0; p < shown.pieces.length; p++) {
      const piece = shown.pieces[p];
      const folded = piece.folded;
      const starts = piece.rowStarts;
      let r = 0;
      for (let at = folded.indexOf(wanted); at >= 0; at = folded.indexOf(wanted, starts[r + 1])) {
        while (starts[r + 1] <= at) r++;
        found.push(piece.first + r);
      }
      if ((p & 7) === 7) await checkpoint(request);
    }
  }
  found = Uint32Array.from(found);
  for (const row of found) flags[row] = 1;
  shown.search = { wanted, rows: found, flags };
  return shown.search;
}
