// The page's worker: reads the database from the chosen file block by block
// for every export, and keeps the shown list's texts (as the module hands
// them over, piece by piece) with what searching and sorting them needs, so
// that the page itself never waits on a large list. It follows the module's
// code (createSongconv) and the module's bytes (SONGCONV_WASM, in base64) in
// the worker's source.
"use strict";

// The export forms of the module's songconv_export: the list's own form,
// CSV, CSV with the byte-order mark, the workbook (.xlsx).
const FORMS = { list: 0, csv: 1, excel: 2, xlsx: 3 };

// The largest database the page opens. The shown list's texts, their
// search index and a sorted column are held at once: about 5 bytes for each
// byte of a Chinese list, which must stay within what a tab may take.
const MAX_DATABASE_BYTES = 1024 * 1024 * 1024;

// How much of the file one read takes; the module asks for its own smaller
// blocks out of it.
const FILE_BLOCK_BYTES = 4 * 1024 * 1024;

// A file up to this size is read whole while it is opened: every list's
// walk and the first list shown then read memory, not the file, and the
// copy is dropped once that list is shown. A larger one is read in blocks.
const WHOLE_FILE_BYTES = 256 * 1024 * 1024;

// A module whose memory grew past this after an export is dropped (the next
// request loads a fresh one), so that one large save does not keep it.
const MODULE_KEPT_BYTES = 64 * 1024 * 1024;

const state = {
  module: null,
  file: null,
  size: 0,
  name: "",
  lists: [],
  shown: null,
  readError: null, // why the last read of the file failed
  whole: null, // the whole file, while it is opened and its first list shown
  piece: null, // takes the shown list's texts while the module hands them over
};

// An error the page words for its user: code names the text it shows.
function failure(code, reason) {
  const error = new Error(reason);
  error.code = code;
  return error;
}

// --- The module ----------------------------------------------------------------

// The module's bytes are handed over directly: the loader then fetches
// nothing, not even a data: address. They are compiled once; each module
// made from them has memory of its own.
function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

let compiled = null;

async function loadModule() {
  if (state.module) return state.module;
  if (!compiled) compiled = await WebAssembly.compile(decodeBase64(SONGCONV_WASM));
  const module = await createSongconv({
    instantiateWasm: (imports, done) => {
      WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
      return {};
    },
    onProgress: (list, offset) =>
      !warming &&
      post({ type: "progress", phase: "list", list, offset, lists: state.module._songconv_list_count() }),
    readBlock,
    onColumnPiece: (units, unitCount, ends, cellCount) => state.piece(units, unitCount, ends, cellCount),
    print: () => {},
    printErr: () => {},
  });
  state.module = module;
  return module;
}

// Gives a module back once an export made its memory large.
function releaseLargeModule() {
  if (state.module && state.module.HEAPU8.length > MODULE_KEPT_BYTES) state.module = null;
}

// --- Reading the file --------------------------------------------------------------

const fileBlock = { start: 0, bytes: new Uint8Array(0) };
let fileReader = null;

// The module's reads: up to capacity bytes from offset into its memory at
// dst; how many (0 at the end of the file), or -1 when the file cannot be
// read (it changed or went away since it was chosen).
function readBlock(offset, dst, capacity) {
  try {
    if (offset >= state.size) return 0;
    if (state.whole) {
      const count = Math.min(capacity, state.size - offset);
      state.module.HEAPU8.set(state.whole.subarray(offset, offset + count), dst);
      return count;
    }
    let from = offset - fileBlock.start;
    if (from < 0 || from >= fileBlock.bytes.length) {
      const end = Math.min(state.size, offset + FILE_BLOCK_BYTES);
      fileReader = fileReader || new FileReaderSync();
      const bytes = new Uint8Array(fileReader.readAsArrayBuffer(state.file.slice(offset, end)));
      if (bytes.length !== end - offset) throw failure("changed", "the file changed while it was read");
      fileBlock.start = offset;
      fileBlock.bytes = bytes;
      from = 0;
    }
    const count = Math.min(capacity, fileBlock.bytes.length - from);
    state.module.HEAPU8.set(fileBlock.bytes.subarray(from, from + count), dst);
    return count;
  } catch (error) {
    state.readError = error;
    return -1;
  }
}

function readFailure() {
  const error = state.readError;
  state.readError = null;
  return error && error.code ? error : failure("changed", "the file cannot be read: " + String(error && error.message));
}

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

function listIndex(letter) {
  return state.lists.findIndex((list) => list.letter === letter);
}

// Calls use with a copy of text (or null for null) in the module's memory,
// freed after it.
function withText(text, use) {
  const m = state.module;
  if (text === null) return use(0);
  const bytes = m.lengthBytesUTF8(text) + 1;
  const pointer = m._malloc(bytes);
  m.stringToUTF8(text, pointer, bytes);
  try {
    return use(pointer);
  } finally {
    m._free(pointer);
  }
}

// A workbook's first row as the module takes it: the cells parted by U+001F,
// each without control characters (which the module leaves out too), so
// that none is taken for a separator or the text's end.
function headerText(header) {
  return header ? header.map((name) => String(name).replace(/[\u0000-\u001f\u007f-\u009f]/g, "")).join("\u001f") : null;
}

// The database's modification time in seconds, for the workbook's
// properties.
function modifiedTime() {
  return state.file && state.file.lastModified ? Math.floor(state.file.lastModified / 1000) : -1;
}

// The module's export ends: 1 cut short, 2 the file unreadable, 3 a
// workbook not written.
const END_CUT = 1;
const END_READ_FAILED = 2;
const END_WRITE_FAILED = 3;

// Reads what the page needs from a finished export (and, when keep is set,
// a copy of the file's bytes), then frees it.
function takeResult(run, keep) {
  const m = state.module;
  if (run === 0) throw new Error("this form of output is not available");
  const end = m._songconv_end(run);
  if (end === END_READ_FAILED) {
    m._songconv_free(run);
    throw readFailure();
  }
  // A workbook that could not be written: its last message says why.
  if (end === END_WRITE_FAILED) {
    const lines = m.UTF8ToString(m._songconv_messages(run)).trimEnd().split("\n");
    m._songconv_free(run);
    throw new Error(lines[lines.length - 1]);
  }
  const result = {
    end: end === END_CUT ? "cut" : "complete",
    songs: m._songconv_songs(run),
    replaced: m._songconv_replaced(run),
    cutOffset: m._songconv_cut_offset(run),
    messages: m.UTF8ToString(m._songconv_messages(run)),
    omittedLines: m._songconv_omitted_lines(run),
    bytes: null,
  };
  if (keep) {
    const pointer = m._songconv_output(run);
    // The heap may have grown during the export: take the view now.
    result.bytes = m.HEAPU8.slice(pointer, pointer + m._songconv_output_size(run));
  }
  m._songconv_free(run);
  return result;
}

// Runs one export of the database (index is a list's, or, for a workbook of
// several lists, {lists, headers}: a bit per list and the first row of each
// sheet). header is a workbook's first row, or null.
function runExport(index, form, keep, header = null, sheet = null) {
  const m = state.module;
  const run = withText(state.name, (name) =>
    typeof index === "object"
      ? withText(index.headers, (headers) =>
          withText(index.sheets, (sheets) => m._songconv_export_workbook(name, index.lists, headers, sheets, modifiedTime())))
      : withText(headerText(header), (first) =>
          withText(sheet, (named) => m._songconv_export(index, form, keep ? 1 : 0, name, first, named, modifiedTime()))),
  );
  return takeResult(run, keep);
}

// --- Opening -----------------------------------------------------------------------

async function open(file) {
  // The database before is gone from here on, even if this one fails. (Each
  // file gets a worker of its own from the page; one opened in the same
  // worker keeps the module only while its memory is small.)
  await warmedUp;
  state.shown = null;
  state.lists = [];
  releaseLargeModule();
  state.name = file.name;
  state.file = file;
  state.size = file.size;
  fileBlock.start = 0;
  fileBlock.bytes = new Uint8Array(0);
  state.whole = null;
  if (file.size > MAX_DATABASE_BYTES) throw failure("tooLarge", "the file is larger than this page can open");
  const m = await loadModule();
  if (file.size <= WHOLE_FILE_BYTES) {
    try {
      state.whole = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      throw failure("changed", "the file cannot be read: " + String(error && error.message));
    }
    if (state.whole.length !== state.size) throw failure("changed", "the file changed while it was read");
  }
  const count = m._songconv_list_count();
  const lists = [];
  for (let i = 0; i < count; i++) {
    const letter = String.fromCharCode(m._songconv_list_letter(i));
    const start = m._songconv_list_start(i);
    post({ type: "progress", phase: "list", list: i, offset: start, lists: count });
    const result = runExport(i, FORMS.list, false);
    const blank = m._songconv_blank_songs(i);
    if (blank < 0) throw readFailure();
    lists.push({
      letter,
      help: m.UTF8ToString(m._songconv_list_help(i)),
      start,
      columns: m._songconv_list_columns(i),
      text: m._songconv_list_text(i),
      blank,
      songs: result.songs,
      end: result.end,
      cutOffset: result.cutOffset,
      replaced: result.replaced,
      messages: result.messages,
      omittedLines: result.omittedLines,
    });
  }
  state.lists = lists;
  return { type: "opened", name: state.name, size: state.size, lists };
}

// --- The shown list -----------------------------------------------------------------
//
// The list's texts are kept in pieces of whole songs, as the module hands
// them over: a piece's text is one string of its cells' texts one after
// another, and ends[k] is where its cell k ends (ends[0] is 0). The search
// index (the texts folded) and each sorted column are made from them.

// The songs read first, for the first page, while the rest waits.
const FIRST_SONGS = 200;

function loadColumns(index, limit = Infinity) {
  const m = state.module;
  const list = state.lists[index];
  const columns = list.columns === 6 ? 5 : 3;
  const decoder = new TextDecoder("utf-16le");
  const pieces = [];
  let rows = 0;
  state.piece = (units, unitCount, ends, cellCount) => {
    const text = decoder.decode(m.HEAPU16.subarray(units / 2, units / 2 + unitCount));
    const cellEnds = new Uint32Array(cellCount + 1);
    cellEnds.set(m.HEAPU32.subarray(ends / 4, ends / 4 + cellCount), 1);
    pieces.push({ first: rows, rows: cellCount / columns, text, ends: cellEnds, folded: null, rowStarts: null });
    rows += cellCount / columns;
  };
  let run;
  try {
    run = m._songconv_export_columns(index, limit === Infinity ? 1e18 : limit);
  } finally {
    state.piece = null;
  }
  // A walk ended after the songs asked for ends as a failed write.
  const cut = limit !== Infinity && m._songconv_end(run) === END_WRITE_FAILED;
  if (cut) m._songconv_free(run);
  const result = cut ? { songs: rows } : takeResult(run, false);
  if (result.songs !== rows) throw new Error("the list's texts do not match its songs");
  return {
    index,
    partial: cut,
    letter: list.letter,
    columns,
    rows,
    pieces,
    firsts: Uint32Array.from(pieces, (piece) => piece.first),
    folded: 0, // pieces folded so far, in order
    search: null, // the last search: {wanted, rows, flags}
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

async function show(letter) {
  const index = listIndex(letter);
  if (index < 0) throw new Error("no list " + letter);
  if (!state.shown || state.shown.letter !== letter) {
    state.shown = null;
    await loadModule();
    try {
      // The first page at once; the rest of the list when the worker is idle.
      state.shown = loadColumns(index, FIRST_SONGS);
      if (!state.shown.partial) state.whole = null;
    } catch (error) {
      state.whole = null;
      throw error;
    }
    whenIdle(state.shown);
  }
  return { type: "shown", letter, songs: state.lists[index].songs };
}

// Reads the rest of a list shown from its first songs only.
function readWhole(shown) {
  if (!shown.partial) return;
  try {
    const whole = loadColumns(shown.index);
    Object.assign(shown, whole);
  } finally {
    state.whole = null;
  }
}

// --- Taking turns --------------------------------------------------------------------
//
// Requests run one at a time, in the order they came. Long work stops now and
// then to let newer requests arrive: a view asked for while an older one is
// still running makes the older one stale, and it ends at its next stop.

class Stale extends Error {}

const turns = new MessageChannel();
const waiting = [];
turns.port1.onmessage = () => waiting.shift()();

function pause() {
  return new Promise((resolve) => {
    waiting.push(resolve);
    turns.port2.postMessage(0);
  });
}

let latestView = 0;
let queued = 0;

async function checkpoint(request) {
  await pause();
  if (request && request.type === "view" && request.id < latestView) throw new Stale();
}

// --- Searching -------------------------------------------------------------------------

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

// Once a list is shown, the rest of it is read and its search index made
// while the worker has nothing else to do (the index a piece at a time), so
// that the first search finds them ready.
async function whenIdle(shown) {
  while (state.shown === shown && (shown.partial || shown.folded < shown.pieces.length)) {
    await new Promise((resolve) => setTimeout(resolve, queued > 0 ? 20 : 0));
    if (queued > 0 || state.shown !== shown) continue;
    if (shown.partial) {
      readWhole(shown);
      continue;
    }
    foldPiece(shown, shown.pieces[shown.folded]);
    shown.folded++;
    await pause();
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

// --- Sorting ------------------------------------------------------------------------------
//
// Songs are sorted by the rules of the list's language (collation, a locale
// such as "zh-u-co-pinyin"), never by the browser's; numbers in the text
// are compared as numbers; songs that compare equal keep their stored order.
// A column is sorted first by cheap keys (each distinct character's rank
// under the collator, a few characters packed in one number), which puts
// almost every song in place, and then by the collator itself, which on rows
// so nearly in order makes about one comparison per song; whatever the keys
// got wrong it puts right.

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

// The songs that match query, in the asked order, as indexes into the rows
// (null for every song in stored order).
async function ordered(request, query, column, descending, collation) {
  const shown = state.shown;
  const key = JSON.stringify([query, column, descending, collation]);
  if (shown.orderKey === key) return shown.order;
  // New work: requests sent since this one was come first.
  await checkpoint(request);
  const wanted = fold(query.trim());
  const found = wanted === "" ? null : await searchRows(shown, wanted, request);
  let order = null;
  if (column >= 0) {
    order = sortedRows(shown, column, descending, collation);
    if (found) {
      const chosen = new Uint32Array(found.rows.length);
      let w = 0;
      for (let i = 0; i < order.length; i++) if (found.flags[order[i]]) chosen[w++] = order[i];
      order = chosen;
    }
  } else if (found) {
    order = found.rows;
  }
  shown.orderKey = key;
  shown.order = order;
  return order;
}

function rowsOf(shown, order, first, count) {
  const length = order ? order.length : shown.rows;
  const rows = [];
  for (let i = first; i < Math.min(length, first + count); i++) rows.push(cellsOf(shown, order ? order[i] : i));
  return rows;
}

async function view(request) {
  const shown = state.shown;
  if (!shown) return { type: "page", letter: null, matches: 0, page: 0, pages: 1, first: 0, rows: [] };
  const firstPage = request.query.trim() === "" && request.column < 0 && request.page === 0;
  if (shown.partial && !(firstPage && request.pageSize <= shown.rows)) readWhole(shown);
  if (shown.partial) {
    const matches = state.lists[shown.index].songs;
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
    type: "page", letter: shown.letter, matches, page, pages, first,
    column: request.column, descending: request.descending,
    rows: rowsOf(shown, order, first, request.pageSize),
  };
}

// Every song that matches the search, sorted by the asked column, up to
// limit of them.
async function book(request) {
  const shown = state.shown;
  if (!shown) throw new Error("no list is shown");
  readWhole(shown);
  const order = await ordered(request, request.query, request.column, false, request.collation);
  return { type: "book", letter: shown.letter, matches: order ? order.length : shown.rows, rows: rowsOf(shown, order, 0, request.limit) };
}

// --- Saving ---------------------------------------------------------------------------------

// Exports only the songs given (indexes counted from 0, ascending); header
// as for runExport.
function runSongsExport(index, form, songs, header, sheet) {
  const m = state.module;
  const pointer = m._malloc(Math.max(songs.length, 1) * 4);
  m.HEAP32.set(songs, pointer / 4);
  try {
    const run = withText(state.name, (name) =>
      withText(headerText(header), (first) =>
        withText(sheet, (named) => m._songconv_export_songs(index, form, name, first, named, modifiedTime(), pointer, songs.length))),
    );
    if (run === 0) throw readFailure();
    return takeResult(run, true).bytes;
  } finally {
    m._free(pointer);
  }
}

// The row of column names at the top of a CSV file: each name quoted, a
// quotation mark in it doubled, CR LF after the line, as the module writes
// the songs' lines. It goes after the byte-order mark, when there is one.
function withHeader(bytes, form, header) {
  const line = header.map((name) => '"' + name.replace(/"/g, '""') + '"').join(",") + "\r\n";
  const text = new TextEncoder().encode(line);
  const mark = form === FORMS.excel ? 3 : 0;
  const joined = new Uint8Array(bytes.length + text.length);
  joined.set(bytes.subarray(0, mark));
  joined.set(text, mark);
  joined.set(bytes.subarray(mark), mark + text.length);
  return joined;
}

const WORKBOOK_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Saves a list in the given form: all of it, or, when query is given, the
// songs of the shown list that match it, in the database's order.
async function save(request) {
  const index = listIndex(request.letter);
  if (index < 0) throw new Error("no database is open");
  const csv = request.form === FORMS.csv || request.form === FORMS.excel;
  // The workbook takes the column names as its first row itself.
  const first = request.form === FORMS.xlsx && request.header ? request.header : null;
  let songs = null;
  if (request.query && request.query.trim() !== "") {
    if (!state.shown || state.shown.letter !== request.letter) throw new Error("the list is not shown");
    readWhole(state.shown);
    const found = await ordered(request, request.query, -1, false, "");
    songs = Int32Array.from(found);
  }
  await loadModule();
  let bytes;
  try {
    const sheet = request.form === FORMS.xlsx && request.sheet ? request.sheet : null;
    bytes = songs ? runSongsExport(index, request.form, songs, first, sheet) : runExport(index, request.form, true, first, sheet).bytes;
  } finally {
    releaseLargeModule();
  }
  if (request.header && csv) bytes = withHeader(bytes, request.form, request.header);
  const type = request.form === FORMS.xlsx ? WORKBOOK_TYPE : "application/octet-stream";
  const blob = new Blob([bytes], { type });
  return { type: "saved", letter: request.letter, form: request.form, blob, size: bytes.length };
}

// A workbook of several lists, one sheet each: by default every list, the
// bytes of `songconv --xlsx --all DB OUT`; request.letters, when given, names
// the lists to take, and request.headers (by letter) their first rows.
async function saveWorkbook(request) {
  if (!state.lists.length) throw new Error("no database is open");
  let lists = -1;
  let headers = null;
  let sheets = null;
  if (request.letters) {
    lists = 0;
    const rows = [];
    const names = [];
    state.lists.forEach((list, i) => {
      if (!request.letters.includes(list.letter)) return;
      lists |= 1 << i;
      const header = request.headers && request.headers[list.letter];
      rows.push(header ? headerText(header) : "");
      names.push(String((request.sheets && request.sheets[list.letter]) || "").replace(/[\u0000-\u001f]/g, ""));
    });
    headers = rows.join("\u001e");
    sheets = names.join("\u001e");
  }
  await loadModule();
  let result;
  try {
    result = runExport({ lists, headers, sheets }, FORMS.xlsx, true);
  } finally {
    releaseLargeModule();
  }
  const blob = new Blob([result.bytes], { type: WORKBOOK_TYPE });
  return { type: "saved", letter: null, form: FORMS.xlsx, blob, size: result.bytes.length, end: result.end, messages: result.messages };
}

// The module is made as soon as the worker starts, before the page asks for
// anything, and its walks are run once over small lists, so that the engine
// compiles them fully before a real database is read.
let warming = true;
const warmedUp = loadModule()
  .then((module) => module._songconv_warm_up(), () => {})
  .finally(() => {
    warming = false;
  });

const handlers = { open: (r) => open(r.file), show: (r) => show(r.letter), view, book, save, saveWorkbook };

// One request at a time, in the order they came: an open that waits for the
// file must not let another request see half its state.
let queue = Promise.resolve();
self.onmessage = (event) => {
  const request = event.data;
  if (request.type === "view") latestView = Math.max(latestView, request.id);
  queued++;
  queue = queue.then(() => handle(request)).finally(() => queued--);
};

async function handle(request) {
  try {
    if (request.type === "view" && request.id < latestView) throw new Stale();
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
    if (dead) state.module = null;
    if (request.type === "open" || request.type === "show") {
      state.shown = null;
      if (request.type === "open") state.lists = [];
    }
    const code = error && error.code ? error.code : dead || error instanceof RangeError ? "noMemory" : undefined;
    post({ type: "failed", id: request.id, request: request.type, code, reason: String(error && error.message ? error.message : error) });
  }
}
