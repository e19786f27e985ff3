// The WebAssembly module: every call into it is in this file. It follows
// the module's code (createSongconv) and the module's bytes (SONGCONV_WASM,
// in base64) in the worker's source. The module's numbers for forms, export
// ends and encodings are turned into protocol.js's names here.
"use strict";

// A module whose memory grew past this after an export is dropped (the next
// request loads a fresh one), so that one large save does not keep it.
const MODULE_KEPT_BYTES = 64 * 1024 * 1024;

// What the module reports while it walks: progress(list, offset, lists),
// set by the worker's handlers.
const moduleEvents = { progress: () => {} };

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
let current = null; // the module in use
let warming = true; // the first module's walks run once before any request
let pieceTaker = null; // takes the shown list's texts while the module hands them over

// The module's reads of the file: up to capacity bytes from offset into its
// memory at dst; how many (0 at the end of the file), or -1 when the file
// cannot be read.
function readBlock(offset, dst, capacity) {
  const bytes = fileBytes(offset, capacity);
  if (!bytes) return -1;
  current.HEAPU8.set(bytes, dst);
  return bytes.length;
}

async function loadModule() {
  if (current) return current;
  if (!compiled) compiled = await WebAssembly.compile(decodeBase64(SONGCONV_WASM));
  const module = await createSongconv({
    instantiateWasm: (imports, done) => {
      WebAssembly.instantiate(compiled, imports).then((instance) => done(instance, compiled));
      return {};
    },
    onProgress: (list, offset) => !warming && moduleEvents.progress(list, offset, current._songconv_list_count()),
    readBlock,
    onColumnPiece: (units, unitCount, ends, cellCount) => pieceTaker(units, unitCount, ends, cellCount),
    print: () => {},
    printErr: () => {},
  });
  current = module;
  return module;
}

// The module is made as soon as the worker starts, before the page asks for
// anything, and its walks are run once over small lists, so that the engine
// compiles them fully before a real database is read.
function warmUp() {
  return loadModule()
    .then((module) => module._songconv_warm_up(), () => {})
    .finally(() => {
      warming = false;
    });
}

// Gives a module back once an export made its memory large.
function releaseLargeModule() {
  if (current && current.HEAPU8.length > MODULE_KEPT_BYTES) current = null;
}

// Drops a module that died (it ran out of memory): the next request loads
// it anew.
function dropModule() {
  current = null;
}

// The module's memory in bytes, -1 when none is loaded.
function moduleMemoryBytes() {
  return current ? current.HEAPU8.buffer.byteLength : -1;
}

// --- Codes and lists ------------------------------------------------------------

function endName(code) {
  const name = MODULE_CODES.ends[code];
  if (name === undefined) throw new Error("the module ended an export in no known way: " + code);
  return name;
}

// The module's number of form, -1 (which it refuses) for none.
const formCode = (form) => MODULE_CODES.forms.indexOf(form);

const isCsv = (form) => form === FORM.csv || form === FORM.csvWithMark;

// Every list of the module's table: its letter, what it holds, where it
// begins, how its fields are encoded, the columns of the page's table and
// the empty column of its file (the six-column form's third; -1 for none).
function moduleLists() {
  const m = current;
  const lists = [];
  for (let i = 0; i < m._songconv_list_count(); i++) {
    const encoding = MODULE_CODES.encodings[m._songconv_list_text(i)];
    if (encoding === undefined) throw new Error("the module's list " + i + " has an encoding the page does not know");
    const six = m._songconv_list_columns(i) === 6;
    lists.push({
      letter: String.fromCharCode(m._songconv_list_letter(i)),
      help: m.UTF8ToString(m._songconv_list_help(i)),
      start: m._songconv_list_start(i),
      encoding,
      tableColumns: six ? 5 : 3,
      emptyColumn: six ? 2 : -1,
    });
  }
  return lists;
}

// The songs of list index that have no text; throws when the file cannot
// be read.
function blankSongs(index) {
  const blank = current._songconv_blank_songs(index);
  if (blank < 0) throw readFailure();
  return blank;
}

// --- Exports --------------------------------------------------------------------

// Calls use with a copy of text (or null for null) in the module's memory,
// freed after it.
function withText(text, use) {
  const m = current;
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

// Reads what the page needs from a finished export (and, when keep is set,
// a copy of the file's bytes), then frees it.
function takeResult(run, keep) {
  const m = current;
  if (run === 0) throw new Error("this form of output is not available");
  const end = endName(m._songconv_end(run));
  if (end === END.readFailed) {
    m._songconv_free(run);
    throw readFailure();
  }
  // A workbook that could not be written: its last message says why.
  if (end === END.writeFailed) {
    const lines = m.UTF8ToString(m._songconv_messages(run)).trimEnd().split("\n");
    m._songconv_free(run);
    const reason = lines[lines.length - 1];
    throw failure(/more songs than a sheet holds/.test(reason) ? "tooManyRows" : "notWritten", reason);
  }
  const result = {
    end,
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

// The row of column names at the top of a CSV file: each name quoted, a
// quotation mark in it doubled, CR LF after the line, as the module writes
// the songs' lines. It goes after the byte-order mark, when there is one.
function withHeader(bytes, form, header) {
  const line = header.map((name) => '"' + name.replace(/"/g, '""') + '"').join(",") + "\r\n";
  const text = new TextEncoder().encode(line);
  const mark = form === FORM.csvWithMark ? 3 : 0;
  const joined = new Uint8Array(bytes.length + text.length);
  joined.set(bytes.subarray(0, mark));
  joined.set(text, mark);
  joined.set(bytes.subarray(mark), mark + text.length);
  return joined;
}

// Exports list index of the open database in form (a FORM name); the bytes
// are kept only when keep is set. header, when given, is the first row of a
// workbook or of a CSV file (the list's own form takes none).
function exportList(index, form, keep, header = null) {
  const m = current;
  const first = form === FORM.workbook ? header : null;
  const run = withText(database.name, (name) =>
    withText(headerText(first), (cells) => m._songconv_export(index, formCode(form), keep ? 1 : 0, name, cells)),
  );
  const result = takeResult(run, keep);
  if (header && isCsv(form) && keep) result.bytes = withHeader(result.bytes, form, header);
  return result;
}

// The bytes of only the songs given (indexes counted from 0, ascending) of
// list index; form and header as for exportList.
function exportSongs(index, form, songs, header) {
  const m = current;
  const first = form === FORM.workbook ? header : null;
  const pointer = m._malloc(Math.max(songs.length, 1) * 4);
  m.HEAP32.set(songs, pointer / 4);
  try {
    const run = withText(database.name, (name) =>
      withText(headerText(first), (cells) =>
        m._songconv_export_songs(index, formCode(form), name, cells, pointer, songs.length)),
    );
    if (run === 0) throw database.readError ? readFailure() : new Error("the songs to save are not songs of the list");
    const bytes = takeResult(run, true).bytes;
    return header && isCsv(form) ? withHeader(bytes, form, header) : bytes;
  } finally {
    m._free(pointer);
  }
}

// A workbook of several lists, one sheet each: lists has a bit per list (-1
// for every list, the bytes of `songconv --xlsx --all DB OUT`); headers,
// when given, is each chosen list's first row (null for none), in the
// table's order.
function exportWorkbook(lists, headers) {
  const m = current;
  const rows = headers ? headers.map((header) => (header ? headerText(header) : "")).join("\u001e") : null;
  const run = withText(database.name, (name) =>
    withText(rows, (text) => m._songconv_export_workbook(name, lists, text)));
  return takeResult(run, true);
}

// Hands the texts of list index to take(text, ends, cells) a piece of whole
// songs at a time: a piece's text is its cells' texts one after another,
// ends[k] where its cell k ends (ends[0] is 0). With a limit, the walk ends
// after that many songs. Returns whether it ended early (partial) and, when
// not, the songs the walk read.
function exportColumns(index, limit, take) {
  const m = current;
  const decoder = new TextDecoder("utf-16le");
  pieceTaker = (units, unitCount, ends, cellCount) => {
    const text = decoder.decode(m.HEAPU16.subarray(units / 2, units / 2 + unitCount));
    const cellEnds = new Uint32Array(cellCount + 1);
    cellEnds.set(m.HEAPU32.subarray(ends / 4, ends / 4 + cellCount), 1);
    take(text, cellEnds, cellCount);
  };
  let run;
  try {
    run = m._songconv_export_columns(index, limit === Infinity ? 1e18 : limit);
  } finally {
    pieceTaker = null;
  }
  // A walk ended after the songs asked for ends as a failed write.
  if (limit !== Infinity && endName(m._songconv_end(run)) === END.writeFailed) {
    m._songconv_free(run);
    return { partial: true, songs: null };
  }
  return { partial: false, songs: takeResult(run, false).songs };
}
