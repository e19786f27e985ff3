// The page's worker: holds the database in the module's memory, runs every
// export, and keeps the shown list's rows for searching, sorting and paging,
// so that the page itself never waits on a large list. It follows the
// module's code (createSongconv) and the module's bytes (SONGCONV_WASM, in
// base64) in the worker's source.
"use strict";

// The export forms of the module's songconv_export: the list's own form,
// CSV, CSV with the byte-order mark, the workbook (.xlsx).
const FORMS = { list: 0, csv: 1, excel: 2, xlsx: 3 };

const MAX_DATABASE_BYTES = 1024 * 1024 * 1024;

const state = {
  module: null,
  dbPointer: 0,
  dbSize: 0,
  name: "",
  lists: [],
  shown: null, // {letter, rows, folded, order, orderKey}
};

// The module's bytes are handed over directly: the loader then fetches
// nothing, not even a data: address.
function decodeBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function loadModule() {
  if (state.module) return state.module;
  state.module = await createSongconv({
    wasmBinary: decodeBase64(SONGCONV_WASM),
    onProgress: (list, offset) =>
      post({ type: "progress", phase: "list", list, offset, lists: state.module._songconv_list_count() }),
    print: () => {},
    printErr: () => {},
  });
  return state.module;
}

function post(message, transfer) {
  self.postMessage(message, transfer || []);
}

// An error the page words for its user: code names the text it shows.
function failure(code, reason) {
  const error = new Error(reason);
  error.code = code;
  return error;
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

// A workbook's first row as the module takes it: the cells parted by U+001F.
function headerText(header) {
  return header ? header.join("\u001f") : null;
}

// Runs one export of the database in memory (index is a list's, or, for a
// workbook of several lists, {lists, headers}: a bit per list and the first
// row of each sheet); returns what the page needs and, when keep is set, a
// copy of the file's bytes. header is a workbook's first row, or null.
function runExport(index, form, keep, header = null) {
  const m = state.module;
  const run = withText(state.name, (name) =>
    typeof index === "object"
      ? withText(index.headers, (headers) =>
          m._songconv_export_workbook(state.dbPointer, state.dbSize, name, index.lists, headers))
      : withText(headerText(header), (first) =>
          m._songconv_export(state.dbPointer, state.dbSize, index, form, keep ? 1 : 0, name, first)),
  );
  if (run === 0) throw new Error("this form of output is not available");
  // A workbook that could not be written: its last message says why.
  if (m._songconv_end(run) === 3) {
    const lines = m.UTF8ToString(m._songconv_messages(run)).trimEnd().split("\n");
    m._songconv_free(run);
    throw new Error(lines[lines.length - 1]);
  }
  const result = {
    end: m._songconv_end(run) === 1 ? "cut" : "complete",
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

// Copies the file into the module's memory block by block, telling the page
// how far it got.
async function readIntoMemory(file) {
  const m = state.module;
  if (state.dbPointer) m._free(state.dbPointer);
  state.dbPointer = 0;
  state.dbSize = 0;
  // The module's memory ends at 2 GB, and the lists' files need room too.
  if (file.size > MAX_DATABASE_BYTES) throw failure("tooLarge", "the file is larger than this page can hold (1 GB)");
  const pointer = m._malloc(Math.max(file.size, 1));
  if (!pointer) throw failure("noMemory", "there is not enough memory for a file of this size");
  const reader = file.stream().getReader();
  let done = 0;
  try {
    for (;;) {
      const chunk = await reader.read();
      if (chunk.done) break;
      if (done + chunk.value.length > file.size) throw failure("changed", "the file changed while it was read");
      m.HEAPU8.set(chunk.value, pointer + done);
      done += chunk.value.length;
      post({ type: "progress", phase: "read", done, total: file.size });
    }
  } catch (error) {
    m._free(pointer);
    throw error;
  }
  state.dbPointer = pointer;
  state.dbSize = done;
}

async function open(file) {
  const m = await loadModule();
  // The database before is gone from here on, even if this one fails.
  state.shown = null;
  state.lists = [];
  state.name = file.name;
  await readIntoMemory(file);
  const count = m._songconv_list_count();
  for (let i = 0; i < count; i++) {
    const letter = String.fromCharCode(m._songconv_list_letter(i));
    const start = m._songconv_list_start(i);
    post({ type: "progress", phase: "list", list: i, offset: start, lists: count });
    const result = runExport(i, FORMS.list, false);
    state.lists.push({
      letter,
      help: m.UTF8ToString(m._songconv_list_help(i)),
      start,
      columns: m._songconv_list_columns(i),
      text: m._songconv_list_text(i),
      blank: m._songconv_blank_songs(state.dbPointer, state.dbSize, i),
      songs: result.songs,
      end: result.end,
      cutOffset: result.cutOffset,
      replaced: result.replaced,
      messages: result.messages,
      omittedLines: result.omittedLines,
    });
  }
  return { type: "opened", name: state.name, size: state.dbSize, lists: state.lists };
}

// Reads CSV (RFC 4180: fields in quotation marks, a doubled quotation mark
// inside one, CR LF after each line) into rows of cells.
function readCsv(text) {
  const rows = [];
  let cells = [];
  let i = 0;
  while (i < text.length) {
    if (text[i] === '"') {
      let cell = "";
      let from = ++i;
      for (;;) {
        const quote = text.indexOf('"', i);
        if (quote < 0) throw new Error("a quoted field does not end");
        if (text[quote + 1] === '"') {
          cell += text.slice(from, quote + 1);
          i = from = quote + 2;
          continue;
        }
        cell += text.slice(from, quote);
        i = quote + 1;
        break;
      }
      cells.push(cell);
    } else {
      let stop = i;
      while (stop < text.length && text[stop] !== "," && text[stop] !== "\r" && text[stop] !== "\n") stop++;
      cells.push(text.slice(i, stop));
      i = stop;
    }
    if (text[i] === ",") {
      i++;
    } else {
      if (text[i] === "\r") i++;
      if (text[i] === "\n") i++;
      rows.push(cells);
      cells = [];
    }
  }
  return rows;
}

// The rows of a list for the table: its songs as the CSV form writes them,
// the always-empty third column of the six-column form left out.
function tableRows(index) {
  const result = runExport(index, FORMS.csv, true);
  const rows = readCsv(new TextDecoder("utf-8").decode(result.bytes));
  if (state.lists[index].columns === 6) for (const cells of rows) cells.splice(2, 1);
  return rows;
}

function fold(text) {
  return text.normalize("NFD").replace(/\p{M}/gu, "").replace(/[đĐ]/g, "d").toLowerCase();
}

function show(letter) {
  const index = listIndex(letter);
  if (index < 0) throw new Error("no list " + letter);
  if (!state.shown || state.shown.letter !== letter) {
    state.shown = { letter, rows: tableRows(index), folded: null, orderKey: "", order: null };
  }
  return { type: "shown", letter, songs: state.shown.rows.length };
}

// Songs are sorted by the rules of the list's language (collation, a locale
// such as "zh-u-co-pinyin"), never by the browser's; numbers in the text
// are compared as numbers.
const collators = new Map();

function collatorOf(collation) {
  if (!collators.has(collation)) {
    collators.set(collation, new Intl.Collator(collation || "en", { numeric: true, sensitivity: "base" }));
  }
  return collators.get(collation);
}

// The songs that match query, in the asked order, as indexes into the rows.
function ordered(query, column, descending, collation) {
  const shown = state.shown;
  const key = JSON.stringify([query, column, descending, collation]);
  if (shown.orderKey === key) return shown.order;
  const rows = shown.rows;
  let order = [];
  const wanted = fold(query.trim());
  if (wanted === "") {
    order = Array.from(rows.keys());
  } else {
    if (!shown.folded) shown.folded = rows.map((cells) => fold(cells.join("\u0001")));
    shown.folded.forEach((text, i) => {
      if (text.includes(wanted)) order.push(i);
    });
  }
  if (column >= 0) {
    const sign = descending ? -1 : 1;
    const collator = collatorOf(collation);
    order.sort((a, b) => sign * collator.compare(rows[a][column] || "", rows[b][column] || "") || a - b);
  }
  shown.orderKey = key;
  shown.order = order;
  return order;
}

function view(request) {
  if (!state.shown) return { type: "page", letter: null, matches: 0, page: 0, pages: 1, first: 0, rows: [] };
  const order = ordered(request.query, request.column, request.descending, request.collation);
  const pages = Math.max(1, Math.ceil(order.length / request.pageSize));
  const page = Math.min(Math.max(0, request.page), pages - 1);
  const first = page * request.pageSize;
  const rows = order.slice(first, first + request.pageSize).map((i) => state.shown.rows[i]);
  return { type: "page", letter: state.shown.letter, matches: order.length, page, pages, first, rows };
}

// Every song that matches the search, sorted by the asked column, up to
// limit of them.
function book(request) {
  if (!state.shown) throw new Error("no list is shown");
  const order = ordered(request.query, request.column, false, request.collation);
  const rows = order.slice(0, request.limit).map((i) => state.shown.rows[i]);
  return { type: "book", letter: state.shown.letter, matches: order.length, rows };
}

// Exports only the songs given (indexes counted from 0, ascending); header
// as for runExport.
function runSongsExport(index, form, songs, header) {
  const m = state.module;
  const pointer = m._malloc(Math.max(songs.length, 1) * 4);
  m.HEAP32.set(songs, pointer / 4);
  const run = withText(state.name, (name) =>
    withText(headerText(header), (first) =>
      m._songconv_export_songs(state.dbPointer, state.dbSize, index, form, name, first, pointer, songs.length)),
  );
  m._free(pointer);
  if (run === 0) throw new Error("this form of output is not available");
  const output = m._songconv_output(run);
  const bytes = m.HEAPU8.slice(output, output + m._songconv_output_size(run));
  m._songconv_free(run);
  return bytes;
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

// Saves a list in the given form: all of it, or, when query is given, the
// songs of the shown list that match it, in the database's order.
function save(request) {
  const index = listIndex(request.letter);
  if (index < 0) throw new Error("no database is open");
  const csv = request.form === FORMS.csv || request.form === FORMS.excel;
  // The workbook takes the column names as its first row itself.
  const first = request.form === FORMS.xlsx && request.header ? request.header : null;
  let bytes;
  if (request.query && request.query.trim() !== "") {
    if (!state.shown || state.shown.letter !== request.letter) throw new Error("the list is not shown");
    const songs = Int32Array.from(ordered(request.query, -1, false, "")).sort();
    bytes = runSongsExport(index, request.form, songs, first);
  } else {
    bytes = runExport(index, request.form, true, first).bytes;
  }
  if (request.header && csv) bytes = withHeader(bytes, request.form, request.header);
  const type = request.form === FORMS.xlsx ? WORKBOOK_TYPE : "application/octet-stream";
  const blob = new Blob([bytes], { type });
  return { type: "saved", letter: request.letter, form: request.form, blob, size: bytes.length };
}

const WORKBOOK_TYPE = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// A workbook of several lists, one sheet each: by default every list, the
// bytes of `songconv --xlsx --all DB OUT`; request.letters, when given, names
// the lists to take, and request.headers (by letter) their first rows.
function saveWorkbook(request) {
  if (!state.lists.length) throw new Error("no database is open");
  let lists = -1;
  let headers = null;
  if (request.letters) {
    lists = 0;
    const rows = [];
    state.lists.forEach((list, i) => {
      if (!request.letters.includes(list.letter)) return;
      lists |= 1 << i;
      const header = request.headers && request.headers[list.letter];
      rows.push(header ? headerText(header) : "");
    });
    headers = rows.join("\u001e");
  }
  const result = runExport({ lists, headers }, FORMS.xlsx, true);
  const blob = new Blob([result.bytes], { type: WORKBOOK_TYPE });
  return { type: "saved", letter: null, form: FORMS.xlsx, blob, size: result.bytes.length, end: result.end, messages: result.messages };
}

const handlers = { open: (r) => open(r.file), show: (r) => show(r.letter), view, book, save, saveWorkbook };

// One request at a time, in the order they came: an open that waits for the
// file's bytes must not let another request see half its state.
let queue = Promise.resolve();
self.onmessage = (event) => {
  queue = queue.then(() => handle(event.data));
};

async function handle(request) {
  try {
    const reply = await handlers[request.type](request);
    reply.id = request.id;
    post(reply);
  } catch (error) {
    // A module that ran out of memory is dead: the next request loads it anew.
    if (error instanceof WebAssembly.RuntimeError) {
      state.module = null;
      state.dbPointer = 0;
      state.shown = null;
      state.lists = [];
    }
    post({ type: "failed", id: request.id, request: request.type, code: error && error.code, reason: String(error && error.message ? error.message : error) });
  }
}
