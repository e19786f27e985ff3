// The open database's lists, and the shown list's texts as the module hands
// them over, piece by piece: a piece's text is one string of its cells'
// texts one after another, and ends[k] is where its cell k ends (ends[0] is
// 0). The search index (the texts folded, search.js) and each sorted column
// (sort.js) are made from them.
"use strict";

// The largest database the page opens. The shown list's texts, their
// search index and a sorted column are held at once: about 5 bytes for each
// byte of a Chinese list, which must stay within what a tab may take.
const MAX_DATABASE_BYTES = 1024 * 1024 * 1024;

// The songs read first, for the first page, while the rest waits.
const FIRST_SONGS = 200;

const opened = {
  lists: [], // every list of the open database, as the page is told of them
  shown: null, // the shown list's texts
};

// The lists of a database just opened.
function setLists(lists) {
  opened.lists = lists;
}

// Nothing is open any more: neither the lists nor the shown one.
function closeLists() {
  opened.lists = [];
  opened.shown = null;
}

// No list is shown any more.
function closeShown() {
  opened.shown = null;
}

function listIndex(letter) {
  return opened.lists.findIndex((list) => list.letter === letter);
}

// The texts of list index, its first limit songs only when a limit is given.
function loadColumns(index, limit = Infinity) {
  const list = opened.lists[index];
  const columns = list.tableColumns;
  const pieces = [];
  let rows = 0;
  const read = exportColumns(index, limit, (text, ends, cellCount) => {
    pieces.push({ first: rows, rows: cellCount / columns, text, ends, folded: null, rowStarts: null });
    rows += cellCount / columns;
  });
  if (!read.partial && read.songs !== rows) throw new Error("the list's texts do not match its songs");
  return {
    index,
    partial: read.partial,
    letter: list.letter,
    columns,
    rows,
    pieces,
    firsts: Uint32Array.from(pieces, (piece) => piece.first),
    folded: 0, // pieces folded so far, in order
    search: null, // the last search: {wanted, rows}
    found: null, // room for the songs a search finds (search.js)
    masks: null, // each song's letters and pairs (search.js)
    sorted: new Map(), // column and collation: {order, ties, descending}
    orderKey: "",
    order: null,
  };
}

function pieceOf(shown, row) {
  let low = 0;
  let high = shown.pieces.length - 1;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (shown.firsts[middle] <= row) low = middle;
    else high = middle - 1;
  }
  return shown.pieces[low];
}

function cellsOf(shown, row) {
  const piece = pieceOf(shown, row);
  const first = (row - piece.first) * shown.columns;
  const cells = new Array(shown.columns);
  for (let c = 0; c < shown.columns; c++) cells[c] = piece.text.substring(piece.ends[first + c], piece.ends[first + c + 1]);
  return cells;
}

// The cells of the songs at first.. (count of them) of order (indexes into
// the rows; null for the stored order).
function rowsOf(shown, order, first, count) {
  const length = order ? order.length : shown.rows;
  const rows = [];
  for (let i = first; i < Math.min(length, first + count); i++) rows.push(cellsOf(shown, order ? order[i] : i));
  return rows;
}

// Shows list index: its first songs at once (the rest is read by
// readWhole).
function showFirstSongs(index) {
  opened.shown = null;
  try {
    opened.shown = loadColumns(index, FIRST_SONGS);
    if (!opened.shown.partial) dropWholeFile();
  } catch (error) {
    dropWholeFile();
    throw error;
  }
  return opened.shown;
}

// Reads the rest of a list shown from its first songs only.
function readWhole(shown) {
  if (!shown.partial) return;
  try {
    const whole = loadColumns(shown.index);
    Object.assign(shown, whole);
  } finally {
    dropWholeFile();
  }
}
