// The page's worker: reads the database from the chosen file block by block
// for every export, and keeps the shown list's texts (as the module hands
// them over, piece by piece) with what searching and sorting them needs, so
// that the page itself never waits on a large list. This file answers the
// page's requests, one at a time in the order they came, and starts the
// worker.
"use strict";

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}


// --- Opening -----------------------------------------------------------------------

async function open(file) {
  // The database before is gone from here on, even if this one fails. (Each
  // file gets a worker of its own from the page; one opened in the same
  // worker keeps the module only while its memory is small.)
  await warmedUp;
  closeLists();
  releaseLargeModule();
  useFile(file);
  if (file.size > MAX_DATABASE_BYTES) throw failure("tooLarge", "the file is larger than this page can open");
  await loadModule();
  await readWholeFile();
  const tables = moduleLists();
  const lists = tables.map((table, i) => {
    post({ type: "progress", list: i, offset: table.start, lists: tables.length });
    const result = exportList(i, FORM.list, false);
    return {
      ...table,
      blank: result.blank,
      songs: result.songs,
      end: result.end,
      cutOffset: result.cutOffset,
      replaced: result.replaced,
      messages: result.messages,
      omittedLines: result.omittedLines,
    };
  });
  // A list of no known language is shown with a title of its own, which
  // tells its user what it holds better than its letter.
  lists.forEach((list, i) => {
    if (list.encoding === ENCODING.raw || list.encoding === ENCODING.eightBit) list.sample = sampleTitle(i, list.tableColumns);
  });
  setLists(lists);
  return { type: "opened", name: database.name, size: database.size, fingerprint: database.fingerprint, lists, forms: moduleForms() };
}

// The first title among the first songs of list index, "" for none.
const SAMPLE_SONGS = 50;

function sampleTitle(index, columns) {
  let sample = "";
  exportColumns(index, SAMPLE_SONGS, (text, ends, cellCount) => {
    for (let cell = 0; sample === "" && cell < cellCount; cell += columns) {
      sample = text.substring(ends[cell], ends[cell + 1]).trim();
    }
  });
  return sample;
}

// Takes the file for saving only (a worker of its own saves, so that the
// shown list's searches never wait on a save): its lists without their
// walks. A file whose bytes are not those of request.fingerprint (what the
// page opened) is refused: it changed since.
async function attach(request) {
  await warmedUp;
  closeLists();
  useFile(request.file);
  if (request.file.size > MAX_DATABASE_BYTES) throw failure("tooLarge", "the file is larger than this page can open");
  await loadModule();
  await readWholeFile();
  if (request.fingerprint && database.fingerprint !== request.fingerprint) {
    throw failure("changed", "the file is not the one that was opened");
  }
  setLists(moduleLists());
  return { type: "attached", fingerprint: database.fingerprint };
}

// --- The shown list -----------------------------------------------------------------

async function show(letter) {
  const index = listIndex(letter);
  if (index < 0) throw new Error("no list " + letter);
  if (!opened.shown || opened.shown.letter !== letter) {
    closeShown();
    await loadModule();
    // The first page at once; the rest of the list when the worker is idle.
    whenIdle(showFirstSongs(index));
  }
  return { type: "shown", letter, songs: opened.lists[index].songs };
}

// Once a list is shown, the rest of it is read and its search index made
// while the worker has nothing else to do (the index a piece at a time), so
// that the first search finds them ready.
async function whenIdle(shown) {
  while (opened.shown === shown && (shown.partial || shown.folded < shown.pieces.length)) {
    await new Promise((resolve) => setTimeout(resolve, requestsWaiting() ? 20 : 0));
    if (requestsWaiting() || opened.shown !== shown) continue;
    if (shown.partial) {
      readWhole(shown);
      continue;
    }
    foldPiece(shown, shown.pieces[shown.folded]);
    shown.folded++;
    await pause();
  }
}

// The songs that match query, in the asked order, as indexes into the rows
// (null for every song in stored order).
async function ordered(request, query, column, descending, collation) {
  const shown = opened.shown;
  const key = JSON.stringify([query, column, descending, collation]);
  if (shown.orderKey === key) return shown.order;
  // New work: requests sent since this one was come first.
  await checkpoint(request);
  const wanted = compileSearch(query);
  // A column's order needs the songs found, not their ranks.
  const found = wanted === null ? null : await searchRows(shown, wanted, request, column < 0);
  let order = null;
  if (column >= 0) {
    order = sortedRows(shown, column, descending, collation);
    if (found) {
      // The songs found in the column's order, then the near ones so.
      const chosen = new Uint32Array(found.rows.length);
      let w = 0;
      const marks = found.marks;
      for (let i = 0; i < order.length; i++) if (marks[order[i]] === 1) chosen[w++] = order[i];
      for (let i = 0; i < order.length && w < chosen.length; i++) if (marks[order[i]] === 2) chosen[w++] = order[i];
      order = chosen;
    }
  } else if (found) {
    order = found.rows;
  }
  shown.orderKey = key;
  shown.order = order;
  // How many of them match the search itself (the rest are near ones).
  shown.orderExact = found ? found.exact : order ? order.length : shown.rows;
  return order;
}

async function view(request) {
  const shown = opened.shown;
  if (!shown) return { type: "page", letter: null, matches: 0, page: 0, pages: 1, first: 0, rows: [] };
  const firstPage = request.query.trim() === "" && request.column < 0 && request.page === 0;
  if (shown.partial && !(firstPage && request.pageSize <= shown.rows)) readWhole(shown);
  if (shown.partial) {
    const matches = opened.lists[shown.index].songs;
    const pages = Math.max(1, Math.ceil(matches / request.pageSize));
    return {
      type: "page", letter: shown.letter, matches, page: 0, pages, first: 0,
      column: request.column, descending: request.descending, rows: rowsOf(shown, null, 0, request.pageSize),
    };
  }
  const order = await ordered(request, request.query, request.column, request.descending, request.collation);
  const matches = order ? order.length : shown.rows;
  const pages = Math.max(1, Math.ceil(matches / request.pageSize));
  const page = Math.min(Math.max(0, request.page), pages - 1);
  const first = page * request.pageSize;
  return {
    type: "page", letter: shown.letter, matches, exact: shown.orderExact, page, pages, first,
    column: request.column, descending: request.descending,
    rows: rowsOf(shown, order, first, request.pageSize),
  };
}

// Every song that matches the search, in the book's order of the asked
// column (book.js), up to limit of them, and where each heading begins.
async function book(request) {
  const shown = opened.shown;
  if (!shown) throw new Error("no list is shown");
  readWhole(shown);
  const sorted = await ordered(request, request.query, request.column, false, request.collation);
  const filed = bookOrder(shown, sorted, request.column, request.order, request.collation);
  const rows = rowsOf(shown, filed.order, 0, request.limit);
  const headings = filed.headings.filter((heading) => heading.at < rows.length);
  return { type: "book", letter: shown.letter, matches: filed.order.length, rows, headings };
}

// --- Saving ---------------------------------------------------------------------------------

// The songs of the shown list in the order asked (request.query,
// .column, .descending, .collation), as indexes into the list (null for
// every song in stored order).
async function shownOrder(request) {
  const searched = Boolean(request.query && request.query.trim() !== "");
  const column = typeof request.column === "number" ? request.column : -1;
  if (!searched && column < 0) return null;
  if (!opened.shown || opened.shown.letter !== request.letter) throw new Error("the list is not shown");
  readWhole(opened.shown);
  const order = await ordered(request, request.query || "", column, Boolean(request.descending), request.collation || "");
  return order ? Int32Array.from(order) : null;
}

// The order of the shown songs, for a save made elsewhere (request as for
// shownOrder).
async function order(request) {
  const songs = await shownOrder(request);
  return { type: "order", letter: request.letter, songs };
}

// Saves a list in the given form: all of it, or only the songs in the order
// shown: request.songs (indexes into the list, in the order they are
// saved), else the songs of the shown list that match request.query in the
// order of request.column (-1: the database's); with request.header, the
// column names, as the first row; request.sheet, a workbook's sheet's
// name; request.letterPaper, a workbook printed on Letter paper;
// request.mark, the byte-order mark first where the form takes one.
async function save(request) {
  const index = listIndex(request.letter);
  if (index < 0) throw new Error("no database is open");
  const songs = request.songs ? Int32Array.from(request.songs) : await shownOrder(request);
  await loadModule();
  const header = request.header || null;
  const sheet = request.sheet || null;
  let bytes;
  try {
    const letter = Boolean(request.letterPaper);
    const mark = Boolean(request.mark);
    bytes = songs
      ? exportSongs(index, request.form, songs, header, sheet, letter, mark)
      : exportList(index, request.form, true, header, sheet, letter, mark).bytes;
  } finally {
    releaseLargeModule();
  }
  const blob = new Blob([bytes], { type: formNamed(request.form).mediaType });
  return { type: "saved", letter: request.letter, form: request.form, blob, size: bytes.length };
}

// A workbook of several lists, one sheet each: by default every list, the
// bytes of `songconv --xlsx --all DB OUT`; request.letters, when given, names
// the lists to take, request.headers (by letter) their first rows and
// request.sheets (by letter) their sheets' names.
async function saveWorkbook(request) {
  if (!opened.lists.length) throw new Error("no database is open");
  let lists = -1;
  let headers = null;
  let sheets = null;
  if (request.letters) {
    lists = 0;
    headers = [];
    sheets = [];
    opened.lists.forEach((list, i) => {
      if (!request.letters.includes(list.letter)) return;
      lists |= 1 << i;
      headers.push((request.headers && request.headers[list.letter]) || null);
      sheets.push((request.sheets && request.sheets[list.letter]) || "");
    });
  }
  await loadModule();
  let result;
  try {
    result = exportWorkbook(lists, headers, sheets, Boolean(request.letterPaper));
  } finally {
    releaseLargeModule();
  }
  const blob = new Blob([result.bytes], { type: formNamed(FORM.workbook).mediaType });
  return { type: "saved", letter: null, form: FORM.workbook, blob, size: result.bytes.length, end: result.end, messages: result.messages };
}

// --- Taking requests ----------------------------------------------------------------

// Names cleaned as a saved header row holds them.
async function cleanColumnNames(request) {
  await loadModule();
  return { type: "cleaned", names: cleanNames(request.names) };
}

const handlers = {
  open: (r) => open(r.file), attach, show: (r) => show(r.letter), view, book, order, save, saveWorkbook,
  cleanNames: cleanColumnNames,
};

async function handle(request) {
  try {
    if (isStale(request)) throw new Stale();
    const handler = handlers[request.type];
    if (!handler) throw new Error("no such request: " + request.type);
    const reply = await handler(request);
    reply.id = request.id;
    post(reply);
  } catch (error) {
    if (error instanceof Stale) return post({ type: "stale", id: request.id });
    // A module that died (it ran out of memory) is dropped: the next request
    // loads it anew. Running out of memory here is said as such too.
    const dead = error instanceof WebAssembly.RuntimeError;
    if (dead) dropModule();
    if (request.type === "open") closeLists();
    if (request.type === "show") closeShown();
    const code = error && error.code ? error.code : dead || error instanceof RangeError ? "noMemory" : undefined;
    post({ type: "failed", id: request.id, request: request.type, code, reason: String(error && error.message ? error.message : error) });
  }
}

// The test hook: the one way the browser tests and the benchmark reach into
// the worker (web/tests/harness.py): its sort and search, what the search
// folds and the readings it knows, the order's keys and the book's order,
// and the module's memory.
const orderKeyOf = (text, collation, column = 0) => orderKey(text, orderKind(collation), column, collatorOf(collation));
self.songconvTest = Object.freeze({
  compileSearch, searchRows, foldCharacter, foldTyped, isHan, hanReadings, sortColumn, reversed, moduleMemoryBytes,
  orderKey: orderKeyOf, bookOrder, countedCharacters,
});

moduleEvents.progress = (list, offset, lists) => post({ type: "progress", list, offset, lists });
const warmedUp = warmUp();

// One request at a time, in the order they came: an open that waits for the
// file must not let another request see half its state.
let queue = Promise.resolve();
self.onmessage = (event) => {
  const request = event.data;
  arrived(request);
  queue = queue.then(() => handle(request)).finally(answered);
};
