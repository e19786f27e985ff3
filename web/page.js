// The page: hands the database to the worker, shows what it answers, and
// saves the files it makes. Every export, search and sort runs in the worker.
"use strict";

const PAGE_SIZE = 100;
const BOOK_LIMIT = 20000;
const FORMS = { list: 0, csv: 1, excel: 2 };

const $ = (id) => document.getElementById(id);

const view = {
  name: "",
  lists: [],
  letter: null,
  query: "",
  column: -1,
  descending: false,
  page: 0,
  pages: 1,
  busy: false,
  size: 0,
};

// The worker runs from the page's own text: a page opened from disk may not
// load a worker script by its path.
const worker = new Worker(
  URL.createObjectURL(new Blob([$("worker-source").textContent], { type: "text/javascript" })),
);

let nextId = 1;
const pending = new Map();

// Sends a request to the worker; the promise settles with its reply.
function ask(request) {
  const id = nextId++;
  request.id = id;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    worker.postMessage(request);
  });
}

worker.onmessage = (event) => {
  const reply = event.data;
  if (reply.type === "progress") return view.busy && showProgress(reply);
  const waiting = pending.get(reply.id);
  if (!waiting) return;
  pending.delete(reply.id);
  if (reply.type === "failed") waiting.reject(new Error(reply.reason));
  else waiting.resolve(reply);
};
worker.onerror = (event) => setStatus("The page's worker failed: " + event.message);

function setStatus(text) {
  $("status").textContent = text;
}

function formatBytes(size) {
  if (size < 1024) return size + " bytes";
  if (size < 1024 * 1024) return (size / 1024).toFixed(1) + " KB";
  return (size / 1024 / 1024).toFixed(1) + " MB";
}

const count = (n, one, many) => n.toLocaleString("en") + " " + (n === 1 ? one : many);

function showProgress(reply) {
  const bar = $("progress");
  bar.hidden = false;
  if (reply.phase === "read") {
    bar.max = reply.total || 1;
    bar.value = reply.done;
    setStatus("Reading " + view.name + ": " + formatBytes(reply.done) + " of " + formatBytes(reply.total));
  } else {
    bar.max = reply.lists;
    bar.value = reply.list;
    setStatus("Reading list " + (reply.list + 1) + " of " + reply.lists + " at byte " +
      reply.offset.toLocaleString("en") + "…");
  }
}

// --- Opening -------------------------------------------------------------

let openCount = 0;

async function openFile(file) {
  if (!file) return;
  // A file opened while another is still opening replaces it.
  const opening = ++openCount;
  view.name = file.name;
  view.busy = true;
  setStatus("Opening " + file.name + "…");
  const started = performance.now();
  try {
    const reply = await ask({ type: "open", file });
    if (opening !== openCount) return;
    view.lists = reply.lists;
    view.size = reply.size;
    view.letter = null;
    showOverview(reply);
    const first = reply.lists.find((list) => list.songs > 0) || reply.lists[0];
    await showList(first.letter);
    if (opening !== openCount) return;
    const seconds = ((performance.now() - started) / 1000).toFixed(2);
    setStatus("Opened " + file.name + " (" + formatBytes(reply.size) + ") in " + seconds + " s.");
    document.body.dataset.openedMs = String(Math.round(performance.now() - started));
  } catch (error) {
    if (opening === openCount) {
      // The database shown before is no longer open in the worker.
      view.lists = [];
      view.letter = null;
      for (const id of ["overview-section", "list-section", "messages-section"]) $(id).hidden = true;
      setStatus("Could not open " + file.name + ": " + error.message);
    }
  } finally {
    if (opening === openCount) {
      view.busy = false;
      $("progress").hidden = true;
    }
  }
}

function problemOf(list) {
  const problems = [];
  if (list.end === "cut") {
    problems.push("cut short: the database ends inside song " + list.songs.toLocaleString("en") +
      ", whose record starts at byte " + list.cutOffset.toLocaleString("en"));
  }
  if (list.replaced > 0) problems.push(count(list.replaced, "character", "characters") + " replaced");
  return problems.join("; ");
}

function showOverview(reply) {
  $("database-name").textContent = reply.name + " (" + formatBytes(reply.size) + ")";
  $("language").replaceChildren(...reply.lists.map((list) => new Option(list.letter, list.letter)));
  const body = $("overview").tBodies[0];
  body.replaceChildren();
  for (const list of reply.lists) {
    const row = body.insertRow();
    row.dataset.letter = list.letter;
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = list.letter;
    button.setAttribute("aria-label", "Show list " + list.letter);
    button.addEventListener("click", () => showList(list.letter));
    row.insertCell().append(button);
    row.insertCell().textContent = list.songs === 0 ? "empty" : list.songs.toLocaleString("en");
    row.insertCell().textContent = list.help;
    const problem = problemOf(list);
    const cell = row.insertCell();
    cell.textContent = problem || "nothing";
    if (problem) cell.className = "problem";
  }
  $("overview-section").hidden = false;
  $("list-section").hidden = false;
  $("messages-section").hidden = false;
}

// --- A list ----------------------------------------------------------------

function columnNames(list) {
  return list.columns === 6 ? ["Title", "Artist", "Field C", "Field D", "Field E"] : ["Title", "Artist", "Field C"];
}

function currentList() {
  return view.lists.find((list) => list.letter === view.letter);
}

async function showList(letter) {
  const list = view.lists.find((l) => l.letter === letter);
  if (!list) return;
  view.letter = letter;
  view.column = -1;
  view.descending = false;
  view.page = 0;
  $("language").value = letter;
  $("list-letter").textContent = letter;
  $("song-count").textContent = String(list.songs);
  for (const row of $("overview").tBodies[0].rows) row.classList.toggle("chosen", row.dataset.letter === letter);
  showMessages(list);
  buildHead(list);
  await ask({ type: "show", letter });
  await refresh();
}

function buildHead(list) {
  const head = $("songs").tHead;
  head.replaceChildren();
  const row = head.insertRow();
  columnNames(list).forEach((name, column) => {
    const cell = document.createElement("th");
    cell.scope = "col";
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = name;
    button.addEventListener("click", () => sortBy(column));
    cell.append(button);
    row.append(cell);
  });
}

function sortBy(column) {
  if (view.column === column) view.descending = !view.descending;
  else {
    view.column = column;
    view.descending = false;
  }
  view.page = 0;
  const cells = $("songs").tHead.rows[0].cells;
  for (let i = 0; i < cells.length; i++) {
    if (i === view.column) cells[i].setAttribute("aria-sort", view.descending ? "descending" : "ascending");
    else cells[i].removeAttribute("aria-sort");
  }
  refresh();
}

// Puts rows (arrays of cell texts) in place of table's body.
function fillBody(table, rows) {
  const body = document.createElement("tbody");
  for (const cells of rows) {
    const row = body.insertRow();
    for (const text of cells) row.insertCell().textContent = text;
  }
  table.tBodies[0].replaceWith(body);
}

let shownRequest = 0;

// Asks the worker for the current page; an answer to an older request (the
// search changed meanwhile) is dropped.
async function refresh() {
  const letter = view.letter;
  const request = ++shownRequest;
  const reply = await ask({
    type: "view", query: view.query, column: view.column, descending: view.descending,
    page: view.page, pageSize: PAGE_SIZE,
  });
  if (request !== shownRequest || letter !== view.letter || reply.letter !== letter) return;
  view.page = reply.page;
  view.pages = reply.pages;
  fillBody($("songs"), reply.rows);
  $("matches").textContent = view.query.trim() === ""
    ? ""
    : count(reply.matches, "song matches", "songs match") + " “" + view.query.trim() + "”";
  $("page-label").textContent = reply.matches === 0
    ? "no songs"
    : "songs " + (reply.first + 1).toLocaleString("en") + "–" + (reply.first + reply.rows.length).toLocaleString("en") +
      " of " + reply.matches.toLocaleString("en") + " (page " + (reply.page + 1) + " of " + reply.pages + ")";
  $("first-page").disabled = $("previous-page").disabled = reply.page === 0;
  $("next-page").disabled = $("last-page").disabled = reply.page >= reply.pages - 1;
  document.body.dataset.shown = letter + ":" + view.query + ":" + view.column + ":" + view.descending + ":" + reply.page;
}

function goToPage(page) {
  view.page = Math.min(Math.max(0, page), view.pages - 1);
  refresh();
}

// --- Messages ----------------------------------------------------------------

function explain(list) {
  const notes = [];
  const anySongs = view.lists.some((l) => l.songs > 0);
  if (!anySongs) {
    notes.push("None of the " + view.lists.length + " lists holds a single song. " +
      "This file is probably not a song database, or it is a database whose lists are all empty. " +
      "Check that you opened the right file.");
  }
  if (list.end === "cut") {
    notes.push("This file ends in the middle of song " + list.songs.toLocaleString("en") + " of list " +
      list.letter + " (the song's record starts at byte " + list.cutOffset.toLocaleString("en") + "). " +
      "The file is probably incomplete, for example from a copy or download that stopped early. " +
      "The " + count(list.songs, "complete song", "complete songs") + " before it are shown and saved; " +
      "the song cut short is left out, as the command line does (it ends with status 1 here).");
  } else if (list.songs === 0 && anySongs) {
    notes.push(list.start > view.size
      ? "The file ends before byte " + list.start.toLocaleString("en") + ", where list " + list.letter +
        " begins, so this list is empty."
      : "List " + list.letter + " holds no song in this database.");
  }
  if (list.replaced > 0) {
    notes.push(count(list.replaced, "character", "characters") + " could not be converted and are shown as " +
      "� (each line “N Character replaced” names the song, counted from 0). The rest of each song is kept.");
  }
  if (list.omittedLines > 0) {
    notes.push("A further " + count(list.omittedLines, "“Character replaced” line is", "“Character replaced” lines are") +
      " not shown here; the command line writes them all.");
  }
  return notes;
}

function showMessages(list) {
  $("messages").textContent = list.messages;
  $("command-name").textContent = view.name + " OUT " + list.letter;
  const box = $("explanation");
  box.replaceChildren();
  for (const note of explain(list)) {
    const paragraph = document.createElement("p");
    paragraph.textContent = note;
    box.append(paragraph);
  }
}

// --- Saving --------------------------------------------------------------------

function baseName() {
  const dot = view.name.lastIndexOf(".");
  return dot > 0 ? view.name.slice(0, dot) : view.name;
}

function download(blob, fileName) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

// Saves one list's file; returns whether it was saved.
async function saveList(letter, form) {
  const extension = form === FORMS.list ? ".txt" : ".csv";
  const fileName = baseName() + "-" + letter + extension;
  setStatus("Saving " + fileName + "…");
  try {
    const reply = await ask({ type: "save", letter, form });
    download(reply.blob, fileName);
    setStatus("Saved " + fileName + " (" + formatBytes(reply.size) + ").");
    return true;
  } catch (error) {
    setStatus("Could not save " + fileName + ": " + error.message);
    return false;
  }
}

async function saveAll() {
  const lists = view.lists;
  const failed = [];
  for (const list of lists) if (!(await saveList(list.letter, FORMS.list))) failed.push(list.letter);
  if (failed.length === 0) setStatus("Saved all " + lists.length + " lists.");
  else {
    setStatus("Saved " + (lists.length - failed.length) + " of " + lists.length + " lists; could not save " +
      (failed.length === 1 ? "list " : "lists ") + failed.join(", ") + ".");
  }
}

// --- Printing ------------------------------------------------------------------

async function printBook() {
  const list = currentList();
  if (!list) return;
  const reply = await ask({ type: "book", query: view.query, limit: BOOK_LIMIT });
  const title = "List " + list.letter + " of " + view.name;
  $("book-title").textContent = title;
  $("book-note").textContent = count(reply.matches, "song", "songs") + " sorted by title" +
    (view.query.trim() ? ", those matching “" + view.query.trim() + "”" : "") +
    (reply.matches > reply.rows.length ? "; the first " + reply.rows.length.toLocaleString("en") + " are printed" : "") + ".";
  const table = $("book-table");
  table.tHead.replaceChildren();
  const head = table.tHead.insertRow();
  for (const name of columnNames(list)) {
    const cell = document.createElement("th");
    cell.textContent = name;
    head.append(cell);
  }
  fillBody(table, reply.rows);
  let style = $("print-header");
  if (!style) {
    style = document.createElement("style");
    style.id = "print-header";
    document.head.append(style);
  }
  style.textContent = "@page { @top-center { content: " + JSON.stringify(title) + "; font-size: 8pt; } }";
  document.body.dataset.book = list.letter;
  window.print();
}

// --- Wiring ----------------------------------------------------------------------

$("database").addEventListener("change", (event) => openFile(event.target.files[0]));
$("language").addEventListener("change", (event) => showList(event.target.value));
$("search").addEventListener("input", (event) => {
  view.query = event.target.value;
  view.page = 0;
  refresh();
});
$("first-page").addEventListener("click", () => goToPage(0));
$("previous-page").addEventListener("click", () => goToPage(view.page - 1));
$("next-page").addEventListener("click", () => goToPage(view.page + 1));
$("last-page").addEventListener("click", () => goToPage(view.pages - 1));
$("save").addEventListener("click", () => view.letter && saveList(view.letter, FORMS.list));
$("save-csv").addEventListener("click", () => view.letter && saveList(view.letter, FORMS.csv));
$("save-excel").addEventListener("click", () => view.letter && saveList(view.letter, FORMS.excel));
$("save-all").addEventListener("click", saveAll);
$("print").addEventListener("click", printBook);

// A file dropped anywhere on the page is opened; the browser must not open it
// itself instead.
let dragDepth = 0;
document.addEventListener("dragenter", (event) => {
  event.preventDefault();
  dragDepth++;
  document.body.classList.add("dragging");
});
document.addEventListener("dragleave", () => {
  if (--dragDepth <= 0) {
    dragDepth = 0;
    document.body.classList.remove("dragging");
  }
});
document.addEventListener("dragover", (event) => event.preventDefault());
document.addEventListener("drop", (event) => {
  event.preventDefault();
  dragDepth = 0;
  document.body.classList.remove("dragging");
  const file = event.dataTransfer && event.dataTransfer.files[0];
  if (file) openFile(file);
});
