// The chosen file: read block by block for every walk over it, or, while a
// small one is opened, from a copy of it whole.
"use strict";

// How much of the file one read takes; the module asks for its own smaller
// blocks out of it.
const FILE_BLOCK_BYTES = 4 * 1024 * 1024;

// A file up to this size is read whole while it is opened: every list's
// walk and the first list shown then read memory, not the file, and the
// copy is dropped once that list is shown. A larger one is read in blocks.
const WHOLE_FILE_BYTES = 256 * 1024 * 1024;

// An error the page words for its user: code names the text it shows.
function failure(code, reason) {
  const error = new Error(reason);
  error.code = code;
  return error;
}

const database = {
  file: null,
  size: 0,
  name: "",
  whole: null, // the whole file, while it is opened and its first list shown
  readError: null, // why the last read of the file failed
  fingerprint: "", // of the bytes read when it was opened
};

const fileBlock = { start: 0, bytes: new Uint8Array(0) };
let fileReader = null;

// Reads from file from here on; nothing of the one before is kept.
function useFile(file) {
  database.name = file.name;
  database.file = file;
  database.size = file.size;
  fileBlock.start = 0;
  fileBlock.bytes = new Uint8Array(0);
  database.whole = null;
}

// Why a file chosen cannot be read at all: a folder (the browser hands one
// over as a file it cannot read), else one that changed or went away.
function unreadable(error) {
  const name = error && error.name;
  const folder = name === "NotFoundError" || name === "NotReadableError" || name === "EncodingError";
  return failure(folder ? "notAFile" : "changed", "the file cannot be read: " + String(error && error.message));
}

// Reads a small file whole, for the walks of its opening, and takes the
// fingerprint of what was read (of a large one, read a block at a time).
async function readWholeFile() {
  if (database.size > WHOLE_FILE_BYTES) {
    database.fingerprint = fingerprintOfFile();
    return;
  }
  try {
    database.whole = new Uint8Array(await database.file.arrayBuffer());
  } catch (error) {
    throw unreadable(error);
  }
  if (database.whole.length !== database.size) throw failure("changed", "the file changed while it was read");
  database.fingerprint = fingerprint(database.whole);
}

// A fingerprint of bytes: two 32-bit hashes of their 32-bit words (and the
// bytes after the last whole word) and their length, so that a file
// rewritten with the same size and time is still told apart.
function fingerprint(bytes, state = { a: 0x811c9dc5, b: 0x2545f491, length: 0 }, last = true) {
  const words = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.length >> 2);
  let a = state.a;
  let b = state.b;
  for (let i = 0; i < words.length; i++) {
    const w = words[i];
    a = Math.imul(a ^ w, 0x01000193);
    b = Math.imul((b << 5) | (b >>> 27), 0x9e3779b1) ^ w;
  }
  for (let i = words.length * 4; i < bytes.length; i++) {
    a = Math.imul(a ^ bytes[i], 0x01000193);
    b = Math.imul(b ^ bytes[i], 0x85ebca6b);
  }
  state.a = a;
  state.b = b;
  state.length += bytes.length;
  return last ? (a >>> 0).toString(16) + "-" + (b >>> 0).toString(16) + "-" + state.length : state;
}

// The fingerprint of a file too large to be read whole, read in blocks of
// a multiple of 4 bytes.
function fingerprintOfFile() {
  const state = { a: 0x811c9dc5, b: 0x2545f491, length: 0 };
  fileReader = fileReader || new FileReaderSync();
  for (let offset = 0; offset < database.size; offset += FILE_BLOCK_BYTES) {
    const end = Math.min(database.size, offset + FILE_BLOCK_BYTES);
    let bytes;
    try {
      bytes = new Uint8Array(fileReader.readAsArrayBuffer(database.file.slice(offset, end)));
    } catch (error) {
      throw unreadable(error);
    }
    if (bytes.length !== end - offset) throw failure("changed", "the file changed while it was read");
    fingerprint(bytes, state, false);
  }
  return fingerprint(new Uint8Array(0), state, true);
}

function dropWholeFile() {
  database.whole = null;
}

// Up to capacity bytes of the file from offset (none at its end), or null
// when the file cannot be read (it changed or went away since it was
// chosen; readFailure() says why).
function fileBytes(offset, capacity) {
  try {
    if (offset >= database.size) return new Uint8Array(0);
    if (database.whole) return database.whole.subarray(offset, offset + Math.min(capacity, database.size - offset));
    let from = offset - fileBlock.start;
    if (from < 0 || from >= fileBlock.bytes.length) {
      const end = Math.min(database.size, offset + FILE_BLOCK_BYTES);
      fileReader = fileReader || new FileReaderSync();
      const bytes = new Uint8Array(fileReader.readAsArrayBuffer(database.file.slice(offset, end)));
      if (bytes.length !== end - offset) throw failure("changed", "the file changed while it was read");
      fileBlock.start = offset;
      fileBlock.bytes = bytes;
      from = 0;
    }
    return fileBlock.bytes.subarray(from, from + Math.min(capacity, fileBlock.bytes.length - from));
  } catch (error) {
    database.readError = error;
    return null;
  }
}

// Why the last read failed, as an error for the page.
function readFailure() {
  const error = database.readError;
  database.readError = null;
  return error && error.code ? error : failure("changed", "the file cannot be read: " + String(error && error.message));
}
