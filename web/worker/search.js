// Searching: each song's texts folded (match.js says how), a piece of the
// shown list at a time, and the songs that match every word of the search.
// The search index is made while the worker is idle (handlers.js) or when a
// search first needs it.
"use strict";

// Makes one piece's search index: its folded texts and where each song
// begins in them (foldCells, in match.js).
function foldPiece(shown, piece) {
  const { folded, rowStarts } = foldCells(piece.text, piece.ends, piece.rows, shown.columns);
  piece.folded = folded;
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

// The songs that match the search wanted (compileSearch's, in match.js), in
// stored order.
async function searchRows(shown, wanted, request) {
  if (shown.search && shown.search.wanted.key === wanted.key) return shown.search;
  await foldAll(shown, request);
  // The songs found, in a typed array as large as the list (kept with it
  // for the next search) rather than a growing array of numbers: less
  // memory on a large list.
  if (!shown.found || shown.found.length < shown.rows) shown.found = new Uint32Array(shown.rows);
  const found = { rows: shown.found, count: 0 };
  const before = shown.search;
  if (before && narrows(wanted, before.wanted) && before.rows.length * 4 < shown.rows) {
    // A longer search finds only songs the shorter one found (in stored
    // order, so the pieces are taken in turn).
    let p = 0;
    for (const row of before.rows) {
      while (shown.pieces[p].first + shown.pieces[p].rows <= row) p++;
      const piece = shown.pieces[p];
      if (songMatches(wanted, piece, row - piece.first)) found.rows[found.count++] = row;
    }
  } else {
    for (let p = 0; p < shown.pieces.length; p++) {
      const piece = shown.pieces[p];
      findInPiece(wanted, piece, piece.first, found);
      if ((p & 7) === 7) await checkpoint(request);
    }
  }
  shown.search = { wanted, rows: found.rows.slice(0, found.count), flags: null };
  return shown.search;
}

// A search's songs as a flag for each song of the list, made when first
// asked for (a sorted search needs it).
function searchFlags(search, songs) {
  if (!search.flags) {
    search.flags = new Uint8Array(songs);
    for (const row of search.rows) search.flags[row] = 1;
  }
  return search.flags;
}
