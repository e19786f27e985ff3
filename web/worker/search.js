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
  const { folded, rowStarts, hasHan } = foldCells(piece.text, piece.ends, piece.rows, shown.columns, letters, pairs);
  shown.hasHan = Boolean(shown.hasHan || hasHan);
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

// The near forms are looked for only where the search itself finds fewer
// songs than this (two pages): past them, nobody looks for the near ones,
// and on a large list they would take as long again.
const NEAR_BELOW = 200;

// The songs that match the search wanted (compileSearch's, in match.js),
// the best first (songRank), then those it finds only in a near form
// (compileNear) likewise; ranked false (a column's order is asked for)
// leaves both in stored order. Returns {wanted, ranked, rows, exact (how
// many of rows match the search itself), marks (1 for each song of the
// list that matches, 2 for a near one), near (whether the readings' near
// forms were looked for), id}.
async function searchRows(shown, wanted, request, ranked = true) {
  const before = shown.search;
  if (before && before.wanted.key === wanted.key && (before.ranked || !ranked)) return before;
  await foldAll(shown, request);
  // The songs found, each song's rank and mark, in typed arrays as large as
  // the list, kept with it (no garbage at each key; a growing array of
  // numbers would take more). The last search's songs are in them: from
  // here on they are gone, and so is the order made from them.
  const rows = shown.rows;
  if (!shown.found || shown.found.length < rows) {
    shown.found = new Uint32Array(rows);
    shown.ranks = new Uint8Array(rows);
    shown.marks = new Uint8Array(rows);
  }
  // A longer search (each word the one before's, or longer) finds only
  // songs the shorter one found, and its near forms only songs the shorter
  // one or its near forms found: where those are few, only they are looked
  // at (in stored order, from the marks).
  const narrowing = before && narrows(wanted, before.wanted);
  const earlier = narrowing && before.exact * 4 < rows ? marked(shown.marks, rows, 1, before.exact) : null;
  const earlierNear = narrowing && before.near && before.rows.length * 4 < rows
    ? marked(shown.marks, rows, 0, before.rows.length) : null;
  shown.search = null;
  shown.orderKey = "";
  shown.order = null;
  const found = { rows: shown.found, count: 0 };
  if (earlier) {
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
  const exact = found.count;
  const marks = shown.marks;
  marks.fill(0);
  for (let k = 0; k < exact; k++) marks[found.rows[k]] = 1;
  // The near ones, after the songs found (each once: marked).
  const near = exact < NEAR_BELOW ? compileNear(wanted, shown.hasHan) : [];
  for (const term of near) {
    if (earlierNear && !term.slips) {
      let p = 0;
      for (const row of earlierNear) {
        while (shown.pieces[p].first + shown.pieces[p].rows <= row) p++;
        const piece = shown.pieces[p];
        if (marks[row] === 0 && matchSongs(term, piece, row - piece.first, row - piece.first + 1, null)) {
          marks[row] = 2;
          found.rows[found.count++] = row;
        }
      }
      continue;
    }
    for (let p = 0; p < shown.pieces.length; p++) {
      const piece = shown.pieces[p];
      if (term.slips) findSlips(term, piece, piece.first, found, marks);
      else findNear(term, piece, piece.first, found, marks);
      if ((p & 7) === 7) await checkpoint(request);
    }
  }
  found.rows.subarray(exact, found.count).sort();
  await checkpoint(request);
  if (ranked) {
    // Each song's rank, then the songs by rank, in stored order within
    // one (a counting sort); the near ones after them likewise.
    // (At most 31 columns count, so that every rank fits in a byte.)
    const columns = Math.min(shown.columns, 31);
    const ranks = shown.ranks;
    let p = 0;
    for (let k = 0; k < found.count; k++) {
      const row = found.rows[k];
      if (k === exact) p = 0;
      while (shown.pieces[p].first + shown.pieces[p].rows <= row) p++;
      const piece = shown.pieces[p];
      if (k < exact) ranks[row] = songRank(wanted, piece, row - piece.first, columns);
      else {
        let best = 4 * columns - 1;
        for (const term of near) {
          const place = placeOf(term, piece, row - piece.first, columns);
          if (place >= 0 && place < best) best = place;
        }
        ranks[row] = best;
      }
    }
    // Sorted into the same array: from a copy of few songs, else from the
    // marks (every song of the list in stored order, no copy).
    const few = found.count * 16 < rows ? found.rows.slice(0, found.count) : null;
    countingSort(few, marks, 1, ranks, 0, exact, found.rows, 8 * columns);
    countingSort(few, marks, 2, ranks, exact, found.count, found.rows, 4 * columns);
  }
  shown.search = {
    wanted, ranked, rows: found.rows.subarray(0, found.count), exact, marks,
    near: near.some((term) => !term.slips), id: ++searches.count,
  };
  // A key typed meanwhile wants its own answer, not this one sorted.
  await checkpoint(request);
  return shown.search;
}

const searches = { count: 0 };

// Puts the songs of out[from, to) (in stored order) into out[from, to) by
// their ranks (ranks[song], below limit), the smaller first, in stored order
// within one: the songs taken from few[from, to), or else those whose mark
// is mark.
function countingSort(few, marks, mark, ranks, from, to, out, limit) {
  if (to === from) return;
  const counts = new Uint32Array(limit + 1);
  for (let k = from; k < to; k++) counts[ranks[out[k]] + 1]++;
  counts[0] = from;
  for (let key = 1; key <= limit; key++) counts[key] += counts[key - 1];
  if (few) {
    for (let k = from; k < to; k++) out[counts[ranks[few[k]]]++] = few[k];
  } else {
    for (let song = 0; song < marks.length; song++) if (marks[song] === mark) out[counts[ranks[song]]++] = song;
  }
}

// The songs whose mark is mark (any but 0, for mark 0), in stored order:
// count of them.
function marked(marks, rows, mark, count) {
  const songs = new Uint32Array(count);
  let w = 0;
  for (let song = 0; song < rows && w < count; song++) {
    if (mark === 0 ? marks[song] !== 0 : marks[song] === mark) songs[w++] = song;
  }
  return songs;
}
