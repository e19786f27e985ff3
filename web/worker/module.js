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
// What the module says of itself (songconv_describe): its numbers for the
// forms and export ends by name, its encodings' names and its lists. Every
// module made from the same bytes says the same.
let described = null;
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
    onProgress: (list, offset) => !warming && moduleEvents.progress(list, offset, described.lists.length),
    readBlock,
    onColumnPiece: (units, unitCount, ends, cellCount) => pieceTaker(units, unitCount, ends, cellCount),
    print: () => {},
    printErr: () => {},
  });
  current = module;
  if (!described) described = describeModule(module);
  return module;
}

// The module's description, checked against protocol.js's names: a form,
// end or encoding that one side has and the other lacks is a fault of the
// build, said at once rather than shown as something else.
function describeModule(module) {
  const description = JSON.parse(module.UTF8ToString(module._songconv_describe()));
  const check = (kind, names, known) => {
    const missing = names.filter((name) => !known.includes(name));
    if (missing.length) throw new Error("the module and the page disagree on the " + kind + ": " + missing.join(", "));
  };
  const formNames = description.forms.map((form) => form.name);
  check("forms", Object.values(FORM), formNames);
  check("forms", formNames, Object.values(FORM));
  check("export ends", Object.values(END), Object.keys(description.ends));
  check("encodings", description.encodings, Object.values(ENCODING));
  return description;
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
  const name = Object.keys(described.ends).find((end) => described.ends[end] === code);
  if (name === undefined) throw new Error("the module ended an export in no known way: " + code);
  return name;
}

// The module's number of form (its place in the module's table), -1 (which
// it refuses) for none.
const formCode = (form) => described.forms.findIndex((entry) => entry.name === form);

// The module's forms, in its table's order: each one's name, the command
// line's option, the file's extension and media type, and whether it takes
// a header row and a byte-order mark.
function moduleForms() {
  return described.forms.map((form) => ({ ...form }));
}

function formNamed(name) {
  return described.forms.find((form) => form.name === name);
}

// Every list of the module's table: its letter, what it holds, where it
// begins, how its fields are encoded and the columns of the page's table
// (the module puts a header row's cells in the file's columns itself).
function moduleLists() {
  return described.lists.map((list) => ({
    letter: list.letter,
    help: list.help,
    start: list.start,
    encoding: list.encoding,
    tableColumns: list.columns,
  }));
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

// A first row as the module takes it: the cells parted by U+001F.
function headerText(header) {
  return header ? header.map((name) => framed(name)).join("\u001f") : null;
}

// A text as one part of the texts handed over in one piece: without the
// characters that part them (U+001E, U+001F) or end them (U+0000), which
// the module's cleaning of names leaves out anyway; a lone surrogate as
// U+FFFD, as a UTF-8 text holds it.
function framed(text) {
  return String(text || "")
    .replace(/[\u0000\u001e\u001f]/g, "")
    .replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "\ufffd");
}

// names as the module cleans them for a header row (songconv_clean_name).
function cleanNames(names) {
  const m = current;
  return names.map((name) => withText(framed(name), (text) => m.UTF8ToString(m._songconv_clean_name(text))));
}

// The database's modification time in seconds, for the workbook's
// properties; -1 when not known.
function modifiedTime() {
  return database.file && database.file.lastModified ? Math.floor(database.file.lastModified / 1000) : -1;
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
    throw failure("notWritten", reason);
  }
  const result = {
    end,
    songs: m._songconv_songs(run),
    blank: m._songconv_blank(run), // the songs of them that have no text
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

// Exports list index of the open database in form (a FORM name); the bytes
// are kept only when keep is set. header, when given, is the first row of a
// workbook or of a CSV file, a cell per column of the page's table (the
// list's own form takes none); sheet, the workbook's sheet's name (null:
// the letter); letterPaper, a workbook printed on Letter paper, not A4.
function exportList(index, form, keep, header = null, sheet = null, letterPaper = false, mark = false) {
  const m = current;
  const first = (formNamed(form) || {}).header ? header : null;
  const named = form === FORM.workbook && sheet ? framed(sheet) : null;
  const run = withText(database.name, (name) =>
    withText(headerText(first), (cells) =>
      withText(named, (title) => m._songconv_export(index, formCode(form), mark ? 1 : 0, keep ? 1 : 0, name, cells, title, modifiedTime(), letterPaper ? 1 : 0))),
  );
  return takeResult(run, keep);
}

// The bytes of only the songs given (indexes counted from 0, ascending) of
// list index; form, header, sheet and letterPaper as for exportList.
function exportSongs(index, form, songs, header, sheet = null, letterPaper = false, mark = false) {
  const m = current;
  const first = (formNamed(form) || {}).header ? header : null;
  const named = form === FORM.workbook && sheet ? framed(sheet) : null;
  const pointer = m._malloc(Math.max(songs.length, 1) * 4);
  m.HEAP32.set(songs, pointer / 4);
  try {
    const run = withText(database.name, (name) =>
      withText(headerText(first), (cells) =>
        withText(named, (title) =>
          m._songconv_export_songs(index, formCode(form), mark ? 1 : 0, name, cells, title, modifiedTime(), letterPaper ? 1 : 0, pointer, songs.length))),
    );
    if (run === 0) throw database.readError ? readFailure() : new Error("the songs to save are not songs of the list");
    return takeResult(run, true).bytes;
  } finally {
    m._free(pointer);
  }
}

// A workbook of several lists, one sheet each: lists has a bit per list (-1
// for every list, the bytes of `songconv --xlsx --all DB OUT`); headers,
// when given, is each chosen list's first row (null for none), in the
// table's order; sheets likewise their sheets' names (null: the letter);
// letterPaper as for exportList.
function exportWorkbook(lists, headers, sheets = null, letterPaper = false) {
  const m = current;
  const rows = headers ? headers.map((header) => (header ? headerText(header) : "")).join("\u001e") : null;
  const names = sheets ? sheets.map((sheet) => framed(sheet)).join("\u001e") : null;
  const run = withText(database.name, (name) =>
    withText(rows, (text) =>
      withText(names, (titles) => m._songconv_export_workbook(name, lists, text, titles, modifiedTime(), letterPaper ? 1 : 0))));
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
