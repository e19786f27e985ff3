// Searching: each song's texts folded (match.js says how), a piece of the
// shown list at a time, and the songs that match every word of the search.
// The search index is made while the worker is idle (handlers.js) or when a
// search first needs it.
"use strict";

// Makes one piece's search index: its folded texts, where each song begins
// in them and each song's letters and pairs (foldCells, in match.js). The
// masks of the whole list are one array, made with its first piece: many
// arrays of a piece's size took more of the tab than they hold.
function foldPiece(shown, piece) {
  const rows = shown.rows;
  if (!shown.masks || shown.masks.length !== 2 * rows) shown.masks = new Int32Array(2 * rows);
  const letters = shown.masks.subarray(piece.first, piece.first + piece.rows);
  const pairs = shown.masks.subarray(rows + piece.first, rows + piece.first + piece.rows);
  const { folded, rowStarts } = foldCells(piece.text, piece.ends, piece.rows, shown.columns, letters, pairs);
  piece.folded = folded;
  piece.rowStarts = rowStarts;
  piece.letters = letters;
  piece.pairs = pairs;
  // The folding's room is given back once the list's last piece is folded.
  if (piece === shown.pieces[shown.pieces.length - 1]) releaseFoldRoom();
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
  // The songs found, in a typed array as large as the list, kept with it
  // (no garbage at each key; a growing array of numbers would take more).
  // The last search's songs are in it: from here on they are gone, and so is
  // the order made from them.
  if (!shown.found || shown.found.length < shown.rows) shown.found = new Uint32Array(shown.rows);
  const before = shown.search;
  const narrowing = before && narrows(wanted, before.wanted) && before.rows.length * 4 < shown.rows;
  const earlier = narrowing ? before.rows.slice() : null;
  shown.search = null;
  shown.orderKey = "";
  shown.order = null;
  const found = { rows: shown.found, count: 0 };
  if (narrowing) {
    // A longer search finds only songs the shorter one found (in stored
    // order, so the pieces are taken in turn).
    let p = 0;
    for (const row of earlier) {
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
  shown.search = { wanted, rows: shown.found.subarray(0, found.count), id: ++flagged.searches };
  // A key typed meanwhile wants its own answer, not this one sorted.
  await checkpoint(request);
  return shown.search;
}

// A search's songs as a flag for each song of the list (a sorted search
// needs them), in one array kept for the next search: flags for the search
// numbered id (searches counts them).
const flagged = { flags: new Uint8Array(0), id: 0, searches: 0 };

function searchFlags(search, songs) {
  if (flagged.id !== search.id) {
    if (flagged.flags.length < songs) flagged.flags = new Uint8Array(songs);
    else flagged.flags.fill(0);
    flagged.id = search.id;
    for (const row of search.rows) flagged.flags[row] = 1;
  }
  return flagged.flags;
}
