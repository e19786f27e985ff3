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

// Reads a small file whole, for the walks of its opening.
async function readWholeFile() {
  if (database.size > WHOLE_FILE_BYTES) return;
  try {
    database.whole = new Uint8Array(await database.file.arrayBuffer());
  } catch (error) {
    throw failure("changed", "the file cannot be read: " + String(error && error.message));
  }
  if (database.whole.length !== database.size) throw failure("changed", "the file changed while it was read");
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
