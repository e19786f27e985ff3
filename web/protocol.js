// What the page and its worker say to each other about the module's codes,
// by name: the output forms, how an export ended and how a list's fields are
// encoded. Page and worker use only these names; the module gives its numbers
// for them by the same names (songconv_describe), which the worker's
// worker/module.js reads and checks against these.
"use strict";

// The forms a list is saved in, as the module's table names them: the
// list's own form (the bytes of `songconv DB OUT L`), CSV (`--csv`, with
// `--bom` where asked) and the workbook (`--xlsx`). The page's save buttons
// come from the module's rows (songconv_describe); these are the names the
// page's own code asks for by name.
const FORM = Object.freeze({ list: "list", csv: "csv", workbook: "workbook" });

// How an export ended: every song written, the database cut short inside a
// song, the file unreadable, the output not written.
const END = Object.freeze({ complete: "complete", cut: "cut", readFailed: "readFailed", writeFailed: "writeFailed" });

// How a list's fields are read as text: GBK, the Vietnamese letter code,
// UTF-16LE as stored, 8-bit text of no declared encoding. The page tells a
// list's language and order from it.
const ENCODING = Object.freeze({ gbk: "gbk", letters: "letters", raw: "raw", eightBit: "eightBit" });
