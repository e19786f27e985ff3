// The page: hands the database to the worker, shows what it answers in the
// user's language, and saves and prints what the user asks for. Every
// export, search and sort runs in the worker.
"use strict";

const PAGE_SIZE = 100;
const BOOK_LIMIT = 20000;
const FORMS = { list: 0, csv: 1, excel: 2, xlsx: 3 };

// The save buttons, in the order shown: the spreadsheet form first, the
// database program's own form last. header: the form can take a row of
// column names.
const SAVE_FORMS = [
  { id: "save-excel", form: FORMS.xlsx, extension: ".xlsx", text: "save.excel", header: true },
  { id: "save-csv", form: FORMS.csv, extension: ".csv", text: "save.csv", header: true },
  { id: "save", form: FORMS.list, extension: ".txt", text: "save.list", header: false },
];

// What a list holds, by the module's text encoding of its fields (the
// module's TextEncoding): its name and description keys, the language of its
// text (for lang and for sorting) and how its songs are sorted.
const LIST_KINDS = [
  { key: "gbk", lang: "zh", orders: { pinyin: "zh-u-co-pinyin", stroke: "zh-u-co-stroke" } },
  { key: "letters", lang: "vi", orders: { default: "vi" } },
  { key: "raw", lang: "", orders: { default: "en" } },
  { key: "eightbit", lang: "", orders: { default: "en" } },
];
// "en" sorts as the root order: English has no rules of its own, and an
// explicit locale keeps the browser's language out of it.

const STORAGE_LANGUAGE = "songconv.language";
const STORAGE_COLUMNS = "songconv.columns.";

const $ = (id) => document.getElementById(id);

const view = {
  name: "",
  lists: [],
  letter: null,
  query: "",
  column: -1,
  descending: false,
  order: "pinyin",
  page: 0,
  pages: 1,
  matches: 0,
  first: 0,
  shownRows: 0,
  busy: false,
  size: 0,
  status: { key: "status.none", values: {} },
  alert: null,
  bookColumns: [],
  sortedBy: { column: -1, descending: false }, // the order of the rows shown
};

// --- The interface language ----------------------------------------------------

const TEXTS = JSON.parse($("texts").textContent);

const ui = { code: "en", texts: TEXTS.en, plural: null, number: null };

function remembered(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function remember(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A browser that keeps nothing for this page: the choice lasts until it closes.
  }
}

// The remembered choice, else the first of the browser's languages that has
// a table (by its main part: zh-TW finds zh-CN), else English.
function preferredLanguage() {
  const stored = remembered(STORAGE_LANGUAGE);
  if (stored && TEXTS[stored]) return stored;
  const codes = Object.keys(TEXTS);
  for (const wanted of navigator.languages || [navigator.language]) {
    const exact = codes.find((code) => code.toLowerCase() === wanted.toLowerCase());
    const main = codes.find((code) => code.split("-")[0] === wanted.toLowerCase().split("-")[0]);
    if (exact || main) return exact || main;
  }
  return "en";
}

// The text of key with its {names} filled in; a number is written the way
// the language writes numbers, and a text with plural forms takes the form
// of values.n.
function t(key, values = {}) {
  let text = ui.texts[key] ?? TEXTS.en[key] ?? key;
  if (typeof text === "object") text = text[ui.plural.select(values.n)] ?? text.other;
  return text.replace(/\{(\w+)\}/g, (whole, name) => {
    const value = values[name];
    if (value === undefined) return whole;
    return typeof value === "number" ? ui.number.format(value) : String(value);
  });
}

const songs = (n) => t("count.songs", { n });

function formatBytes(size) {
  const units = ["byte", "kilobyte", "megabyte", "gigabyte"];
  let unit = 0;
  while (size >= 1024 && unit < units.length - 1) {
    size /= 1024;
    unit++;
  }
  return new Intl.NumberFormat(ui.code, {
    style: "unit", unit: units[unit], unitDisplay: unit === 0 ? "long" : "short",
    maximumFractionDigits: unit === 0 ? 0 : 1,
  }).format(size);
}

// Fills element with the text of key, where each of nodes (by name) stands
// in place of its {name}: the user's own data in an element of its own.
function place(element, key, values, nodes) {
  const marks = {};
  for (const name of Object.keys(nodes)) marks[name] = "\u0000" + name + "\u0000";
  const parts = t(key, { ...values, ...marks }).split("\u0000");
  element.replaceChildren(...parts.map((part, i) => (i % 2 === 1 ? nodes[part] : part)));
}

function dataNode(tag, text, id) {
  const node = document.createElement(tag);
  if (id) node.id = id;
  node.dataset.content = "";
  node.textContent = text;
  return node;
}

function setLanguage(code) {
  ui.code = code;
  ui.texts = TEXTS[code];
  ui.plural = new Intl.PluralRules(code);
  ui.number = new Intl.NumberFormat(code);
  document.documentElement.lang = code;
  document.title = t("app");
  for (const element of document.querySelectorAll("[data-t]")) element.textContent = t(element.dataset.t);
  for (const element of document.querySelectorAll("[data-t-label]")) {
    element.setAttribute("aria-label", t(element.dataset.tLabel));
  }
  $("ui-language").value = code;
  renderAll();
}

function buildLanguageSwitch() {
  const select = $("ui-language");
  for (const code of Object.keys(TEXTS)) {
    const option = new Option(TEXTS[code]["language.name"], code);
    option.lang = code;
    select.append(option);
  }
  select.addEventListener("change", () => {
    remember(STORAGE_LANGUAGE, select.value);
    setLanguage(select.value);
  });
}

// Everything that shows data in words, written again in the current language.
function renderAll() {
  renderStatus();
  renderAlert();
  if (view.lists.length === 0) return;
  renderOverview();
  const list = currentList();
  if (!list) return;
  renderListHead(list);
  renderHead(list);
  renderSaveButtons();
  renderBookOptions(list);
  renderDetails(list);
  renderPager();
}

// --- Talking to the worker ---------------------------------------------------------

// The worker runs from the page's own text: a page opened from disk may not
// load a worker script by its path. Each file opened gets a worker of its
// own, so that all the memory the one before held is given back at once; the
// next one is started ahead, while the page waits for its user.
const WORKER_SOURCE = URL.createObjectURL(new Blob([$("worker-source").textContent], { type: "text/javascript" }));

let worker = null;
let spareWorker = null;
let nextId = 1;
const pending = new Map();

function makeWorker() {
  const made = new Worker(WORKER_SOURCE);
  made.onmessage = (event) => made === worker && takeReply(event.data);
  made.onerror = () => made === worker && setStatus("status.workerFailed");
  return made;
}

// Ends the worker in use (its requests fail) and takes the spare one.
function freshWorker() {
  if (worker) worker.terminate();
  for (const waiting of pending.values()) waiting.reject(new Error("the worker was replaced"));
  pending.clear();
  worker = spareWorker || makeWorker();
  spareWorker = null;
  setTimeout(() => {
    if (!spareWorker) spareWorker = makeWorker();
  }, 1000);
}

// Sends a request to the worker; the promise settles with its reply.
function ask(request) {
  const id = nextId++;
  request.id = id;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    worker.postMessage(request);
  });
}

function takeReply(reply) {
  if (reply.type === "progress") return view.busy && showProgress(reply);
  const waiting = pending.get(reply.id);
  if (!waiting) return;
  pending.delete(reply.id);
  if (reply.type === "failed") {
    const error = new Error(reply.reason);
    error.code = reply.code;
    waiting.reject(error);
  } else waiting.resolve(reply);
}

freshWorker();

function setStatus(key, values = {}) {
  view.status = { key, values };
  renderStatus();
}

// A file's name in a text is the user's data, in an element of its own.
function fileNodes(values) {
  const nodes = {};
  for (const name of ["name", "file"]) if (name in values) nodes[name] = dataNode("span", values[name]);
  return nodes;
}

function renderStatus() {
  place($("status"), view.status.key, view.status.values, fileNodes(view.status.values));
}

function showProgress(reply) {
  const bar = $("progress");
  bar.hidden = false;
  if (reply.phase === "read") {
    bar.max = reply.total || 1;
    bar.value = reply.done;
    setStatus("status.reading", { name: view.name, done: formatBytes(reply.done), total: formatBytes(reply.total) });
  } else {
    bar.max = reply.lists;
    bar.value = reply.list;
    setStatus("status.lists", { n: reply.list + 1, total: reply.lists });
  }
}

// --- The message at the top -----------------------------------------------------------

// What is wrong with the open file as a whole, if anything: an empty file,
// one too short to be a database, one whose lists are all empty, one cut
// short inside a song.
function alertOf(size, lists) {
  if (size === 0) return { kind: "empty" };
  if (!lists.some((list) => list.songs > list.blank)) {
    const shortest = Math.min(...lists.map((list) => list.start).filter((start) => start > 0));
    return { kind: size < shortest ? "notDb" : "noSongs" };
  }
  const cut = lists.find((list) => list.end === "cut");
  return cut ? { kind: "cut", letter: cut.letter } : null;
}

function renderAlert() {
  const box = $("alert");
  box.replaceChildren();
  const alert = view.alert;
  box.hidden = !alert;
  if (!alert) return;
  const title = document.createElement("p");
  title.className = "alert-title";
  const body = document.createElement("p");
  if (alert.kind === "failed") {
    place(title, "alert.failed.title", {}, fileNodes({ name: alert.name }));
    body.textContent = t("error." + alert.code);
  } else {
    const cut = alert.kind === "cut" ? view.lists.find((list) => list.letter === alert.letter) : null;
    title.textContent = t("alert." + alert.kind + ".title");
    const values = { list: cut ? listName(cut) : "", songs: cut ? songs(cut.songs) : "" };
    place(body, "alert." + alert.kind + ".body", values, fileNodes({ name: view.name }));
  }
  box.dataset.kind = alert.kind;
  box.append(title, body);
}

// --- Opening -------------------------------------------------------------

let openCount = 0;

async function openFile(file) {
  if (!file) return;
  // A file opened while another is still opening replaces it.
  const opening = ++openCount;
  view.name = file.name;
  view.busy = true;
  view.query = "";
  $("search").value = "";
  view.alert = null;
  renderAlert();
  document.body.dataset.state = "opening";
  setStatus("status.opening", { name: file.name });
  freshWorker();
  try {
    const reply = await ask({ type: "open", file });
    if (opening !== openCount) return;
    view.lists = reply.lists;
    view.size = reply.size;
    view.letter = null;
    view.alert = alertOf(reply.size, reply.lists);
    renderAlert();
    $("language").replaceChildren(...reply.lists.map((list) => new Option(listName(list), list.letter)));
    renderOverview();
    for (const id of ["overview-section", "list-section"]) $(id).hidden = false;
    // The list with the most songs that have any text first (the records of
    // zero bytes before the first list read as blank songs of K); the first
    // in the table among equals.
    const texts = (list) => list.songs - list.blank;
    const first = reply.lists.reduce((best, list) => (texts(list) > texts(best) ? list : best));
    await showList(first.letter);
    if (opening !== openCount) return;
    setStatus("status.opened", { name: file.name, size: formatBytes(reply.size) });
    document.body.dataset.state = "opened";
    document.body.dataset.opens = String(Number(document.body.dataset.opens || 0) + 1);
  } catch (error) {
    if (opening === openCount) {
      // The database shown before is no longer open in the worker.
      view.lists = [];
      view.letter = null;
      for (const id of ["overview-section", "list-section"]) $(id).hidden = true;
      view.alert = { kind: "failed", name: file.name, code: error.code || "other" };
      renderAlert();
      setStatus("status.failed", { name: file.name });
      document.body.dataset.state = "failed";
    }
  } finally {
    if (opening === openCount) {
      view.busy = false;
      $("progress").hidden = true;
      // The same file chosen again opens again.
      $("database").value = "";
    }
  }
}

// --- Lists ------------------------------------------------------------------

function kindOf(list) {
  return LIST_KINDS[list.text] || LIST_KINDS[2];
}

function listName(list) {
  return t("list." + kindOf(list).key, { letter: list.letter });
}

// A workbook's sheet of the list: its name, with its letter where the name
// has none ("中文歌曲 (C)").
function sheetName(list) {
  const name = listName(list);
  return name === t("list." + kindOf(list).key, { letter: "" }) ? `${name} (${list.letter})` : name;
}

// The collation the list's songs are sorted by.
function collationOf(list) {
  const orders = kindOf(list).orders;
  return orders[view.order] || orders.default || Object.values(orders)[0];
}

function currentList() {
  return view.lists.find((list) => list.letter === view.letter);
}

function problemsOf(list) {
  const problems = [];
  if (list.blank > 0) problems.push(t("note.blank", { n: list.blank }));
  if (list.end === "cut") problems.push(t("note.cut"));
  if (list.replaced > 0) problems.push(t("note.replaced", { n: list.replaced }));
  return problems.join("; ");
}

function renderOverview() {
  place($("overview-heading"), "overview.heading", {}, { name: dataNode("span", view.name, "database-name") });
  const body = $("overview").tBodies[0];
  body.replaceChildren();
  for (const list of view.lists) {
    const row = body.insertRow();
    row.dataset.letter = list.letter;
    row.classList.toggle("chosen", list.letter === view.letter);
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = listName(list);
    button.addEventListener("click", () => chooseList(list.letter, true));
    const about = document.createElement("span");
    about.className = "hint about";
    about.textContent = t("about." + kindOf(list).key);
    row.insertCell().append(button, about);
    row.insertCell().textContent = list.songs === 0 ? t("overview.empty") : ui.number.format(list.songs);
    const cell = row.insertCell();
    cell.textContent = problemsOf(list);
    cell.className = "problem";
  }
  for (const option of $("language").options) {
    option.textContent = listName(view.lists.find((list) => list.letter === option.value));
  }
}

// A list chosen by the user: shown, its heading brought into view, and what
// is shown said aloud. From the overview the focus moves to the heading;
// from the selector it stays there, so that the arrow keys go on choosing.
async function chooseList(letter, moveFocus) {
  await showList(letter);
  const heading = $("list-heading");
  if (moveFocus) heading.focus({ preventScroll: true });
  heading.scrollIntoView({ block: "start" });
  const list = currentList();
  $("announce").textContent = t("announce.shown", { list: listName(list), songs: songs(list.songs) });
}

async function showList(letter) {
  const list = view.lists.find((l) => l.letter === letter);
  if (!list) return;
  view.letter = letter;
  view.column = -1;
  view.descending = false;
  view.sortedBy = { column: -1, descending: false };
  view.page = 0;
  $("language").value = letter;
  for (const row of $("overview").tBodies[0].rows) row.classList.toggle("chosen", row.dataset.letter === letter);
  $("order-choice").hidden = !kindOf(list).orders.pinyin;
  view.bookColumns = columnNames(list).map((_, column) => ({ column, shown: true }));
  renderListHead(list);
  renderDetails(list);
  renderHead(list);
  renderBookOptions(list);
  await ask({ type: "show", letter });
  await refresh();
}

function renderListHead(list) {
  const count = document.createElement("span");
  count.id = "song-count";
  count.dataset.songs = String(list.songs);
  count.textContent = songs(list.songs);
  place($("list-heading"), "list.heading", {}, { list: listName(list), songs: count });
}

// --- Column names --------------------------------------------------------------

function storedNames(list) {
  try {
    const names = JSON.parse(remembered(STORAGE_COLUMNS + list.letter) || "[]");
    return Array.isArray(names) ? names : [];
  } catch {
    return [];
  }
}

// The names of the list's columns in the table (the six-column form's empty
// third column left out): the user's names, else neutral ones.
function columnNames(list) {
  const stored = storedNames(list);
  const count = list.columns === 6 ? 5 : 3;
  return Array.from({ length: count }, (_, i) =>
    typeof stored[i] === "string" && stored[i].trim() ? stored[i].trim() : t("column.neutral", { n: i + 1 }));
}

// The user's names only, "" where a column has none.
function namedColumns(list) {
  const stored = storedNames(list);
  return columnNames(list).map((_, i) => (typeof stored[i] === "string" ? stored[i].trim() : ""));
}

function renameColumn(list, column, name) {
  const names = namedColumns(list);
  names[column] = name.trim();
  remember(STORAGE_COLUMNS + list.letter, JSON.stringify(names));
  renderHead(list);
  renderBookOptions(list);
}

function renderHead(list) {
  const head = $("songs").tHead;
  head.replaceChildren();
  const row = head.insertRow();
  columnNames(list).forEach((name, column) => {
    const cell = document.createElement("th");
    cell.scope = "col";
    if (column === view.sortedBy.column) cell.setAttribute("aria-sort", view.sortedBy.descending ? "descending" : "ascending");
    const sort = document.createElement("button");
    sort.type = "button";
    sort.className = "sort";
    sort.textContent = name;
    sort.addEventListener("click", () => sortBy(column));
    const rename = document.createElement("button");
    rename.type = "button";
    rename.className = "rename";
    rename.textContent = "✎";
    rename.setAttribute("aria-label", t("column.rename", { name }));
    rename.addEventListener("click", () => startRename(list, cell, column, name));
    cell.append(sort, rename);
    row.append(cell);
  });
}

// Turns a heading into a text box: Enter or leaving it keeps the new name,
// Escape keeps the old one; an empty name gives the column its neutral name.
function startRename(list, cell, column, name) {
  const input = document.createElement("input");
  input.type = "text";
  input.className = "rename-input";
  input.value = namedColumns(list)[column];
  input.placeholder = name;
  input.setAttribute("aria-label", t("column.nameInput", { n: column + 1 }));
  let done = false;
  const finish = (keep) => {
    if (done) return;
    done = true;
    if (keep) renameColumn(list, column, input.value);
    else renderHead(list);
    const heading = $("songs").tHead.rows[0].cells[column];
    heading.querySelector("button.sort").focus();
  };
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") finish(true);
    else if (event.key === "Escape") finish(false);
  });
  input.addEventListener("blur", () => finish(true));
  cell.replaceChildren(input);
  input.focus();
  input.select();
}

// --- The table -------------------------------------------------------------------

function sortBy(column) {
  if (view.column === column) view.descending = !view.descending;
  else {
    view.column = column;
    view.descending = false;
  }
  view.page = 0;
  // The arrow moves once the rows are in the new order; until then the
  // heading shows that they are being sorted.
  const cells = $("songs").tHead.rows[0].cells;
  for (let i = 0; i < cells.length; i++) cells[i].classList.toggle("sorting", i === column);
  $("songs").setAttribute("aria-busy", "true");
  refresh();
}

// Marks the heading of the column the shown rows are sorted by.
function showSortedBy(column, descending) {
  view.sortedBy = { column, descending };
  const cells = $("songs").tHead.rows[0].cells;
  for (let i = 0; i < cells.length; i++) {
    cells[i].classList.remove("sorting");
    if (i === column) cells[i].setAttribute("aria-sort", descending ? "descending" : "ascending");
    else cells[i].removeAttribute("aria-sort");
  }
  $("songs").removeAttribute("aria-busy");
}

// A tbody of rows (arrays of cell texts), marked with the language of the
// list's text.
function makeBody(rows, lang) {
  const body = document.createElement("tbody");
  // An empty lang: the text of a list of any writing is of no known language.
  body.lang = lang;
  body.dataset.content = "";
  for (const cells of rows) {
    const row = body.insertRow();
    for (const text of cells) row.insertCell().textContent = text;
  }
  return body;
}

let shownRequest = 0;

// Asks the worker for the current page; an answer to an older request (the
// search changed meanwhile) is dropped.
async function refresh() {
  const list = currentList();
  if (!list) return;
  const letter = view.letter;
  const request = ++shownRequest;
  const reply = await ask({
    type: "view", query: view.query, column: view.column, descending: view.descending,
    collation: collationOf(list), page: view.page, pageSize: PAGE_SIZE,
  });
  // A newer request made this one stale: its answer is the one shown.
  if (reply.type === "stale" || request !== shownRequest || letter !== view.letter || reply.letter !== letter) return;
  view.page = reply.page;
  view.pages = reply.pages;
  view.matches = reply.matches;
  view.first = reply.first;
  view.shownRows = reply.rows.length;
  $("songs").tBodies[0].replaceWith(makeBody(reply.rows, kindOf(list).lang));
  showSortedBy(reply.column, reply.descending);
  renderPager();
  renderSaveButtons();
  document.body.dataset.shown = letter + ":" + view.query + ":" + view.column + ":" + view.descending + ":" + reply.page;
}

const searching = () => view.query.trim() !== "";

function renderPager() {
  $("matches").textContent = searching() ? t("search.matches", { n: view.matches, query: view.query.trim() }) : "";
  $("page-label").textContent = view.matches === 0
    ? t("pager.none")
    : t("pager.range", {
      first: view.first + 1, last: view.first + view.shownRows, total: view.matches,
      page: view.page + 1, pages: view.pages,
    });
  $("first-page").disabled = $("previous-page").disabled = view.page === 0;
  $("next-page").disabled = $("last-page").disabled = view.page >= view.pages - 1;
}

function goToPage(page) {
  view.page = Math.min(Math.max(0, page), view.pages - 1);
  refresh();
}

// --- Details: the command line's messages ------------------------------------------------

function renderDetails(list) {
  place($("stored-as"), "details.stored", {}, { help: dataNode("span", list.help) });
  const command = "songconv " + view.name + " OUT " + list.letter;
  place($("command-intro"), "details.command", {}, { command: dataNode("code", command) });
  $("messages").textContent = list.messages;
  const box = $("explanation");
  box.replaceChildren();
  if (list.omittedLines > 0) {
    const note = document.createElement("p");
    note.textContent = t("explain.omitted", { n: list.omittedLines });
    box.append(note);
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

function renderSaveButtons() {
  const box = $("save-forms");
  const list = currentList();
  if (!list) return;
  if (box.children.length === 0) {
    for (const entry of SAVE_FORMS) {
      const item = document.createElement("li");
      item.className = "choice";
      const button = document.createElement("button");
      button.type = "button";
      button.id = entry.id;
      button.addEventListener("click", () => view.letter && saveShown(entry));
      const about = document.createElement("span");
      about.className = "hint";
      item.append(button, about);
      box.append(item);
    }
  }
  SAVE_FORMS.forEach((entry, i) => {
    const [button, about] = box.children[i].children;
    button.textContent = searching()
      ? t("save.withCount", { label: t(entry.text), songs: songs(view.matches) })
      : t(entry.text);
    about.textContent = t(entry.text + ".about");
  });
}

// Saves the shown list in the form of entry: the songs the search finds
// when there is a search, with the column names first when asked.
function saveShown(entry) {
  const list = currentList();
  const header = entry.header && $("header-row").checked ? headerCells(list) : null;
  return saveList(list.letter, entry, searching() ? view.query : "", header, sheetName(list));
}

// The header row's cells, in the columns of the saved file (the six-column
// form's third column empty).
function headerCells(list) {
  const names = columnNames(list);
  return list.columns === 6 ? [names[0], names[1], "", ...names.slice(2)] : names;
}

// Saves one list's file; returns whether it was saved.
async function saveList(letter, entry, query, header, sheet) {
  const fileName = baseName() + "-" + letter + entry.extension;
  setStatus("status.saving", { file: fileName });
  try {
    const reply = await ask({ type: "save", letter, form: entry.form, query, header, sheet });
    download(reply.blob, fileName);
    setStatus("status.saved", { file: fileName, size: formatBytes(reply.size) });
    return true;
  } catch {
    setStatus("status.saveFailed", { file: fileName });
    return false;
  }
}

// Saves one workbook of every list that holds a song with any text, a sheet
// each (an empty list, or one of blank records only, has nothing to save),
// with each list's column names first when asked.
async function saveAll() {
  const lists = view.lists.filter((list) => list.songs > list.blank);
  if (lists.length === 0) return setStatus("status.nothingToSave");
  const headers = {};
  if ($("header-row").checked) for (const list of lists) headers[list.letter] = headerCells(list);
  const fileName = baseName() + ".xlsx";
  setStatus("status.saving", { file: fileName });
  try {
    const sheets = Object.fromEntries(lists.map((list) => [list.letter, sheetName(list)]));
    const reply = await ask({ type: "saveWorkbook", letters: lists.map((list) => list.letter), headers, sheets });
    download(reply.blob, fileName);
    setStatus("status.saved", { file: fileName, size: formatBytes(reply.size) });
  } catch {
    setStatus("status.saveFailed", { file: fileName });
  }
}

// --- The song book ------------------------------------------------------------------

function renderBookOptions(list) {
  const names = columnNames(list);
  const sort = $("book-sort");
  const chosen = sort.value === "" ? 0 : Math.min(Number(sort.value), names.length - 1);
  sort.replaceChildren(...names.map((name, column) => new Option(name, String(column))));
  sort.value = String(chosen);
  const box = $("book-columns");
  box.replaceChildren();
  view.bookColumns.forEach((entry, position) => {
    const name = names[entry.column];
    const item = document.createElement("li");
    const label = document.createElement("label");
    label.className = "check";
    const check = document.createElement("input");
    check.type = "checkbox";
    check.checked = entry.shown;
    check.dataset.column = String(entry.column);
    check.addEventListener("change", () => {
      entry.shown = check.checked;
    });
    label.append(check, " ", name);
    const up = moveButton("↑", t("book.up", { name }), position, -1, list);
    const down = moveButton("↓", t("book.down", { name }), position, 1, list);
    item.append(label, up, down);
    box.append(item);
  });
}

function moveButton(arrow, label, position, step, list) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "move";
  button.textContent = arrow;
  button.setAttribute("aria-label", label);
  const target = position + step;
  button.disabled = target < 0 || target >= view.bookColumns.length;
  button.addEventListener("click", () => {
    const columns = view.bookColumns;
    [columns[position], columns[target]] = [columns[target], columns[position]];
    renderBookOptions(list);
    const buttons = $("book-columns").children[target].querySelectorAll("button.move");
    (buttons[step < 0 ? 0 : 1].disabled ? buttons[step < 0 ? 1 : 0] : buttons[step < 0 ? 0 : 1]).focus();
  });
  return button;
}

// Where the initials of a collation begin: under the Chinese collations the
// boundaries of their index (U+FDD0 and a letter for pinyin, U+FDD0 and a
// number of strokes for stroke order) sort just before the first character
// of their group.
const PINYIN_LETTERS = "ABCDEFGHJKLMNOPQRSTWXYZ";
const initialTables = new Map();

// The boundaries of collation, labelled in the interface's language.
function boundaries(collation) {
  const cacheKey = collation + " " + ui.code;
  if (!initialTables.has(cacheKey)) {
    let table = [];
    if (collation === "zh-u-co-pinyin") {
      table = Array.from(PINYIN_LETTERS, (letter) => ({ key: "\uFDD0" + letter, label: letter }));
    } else if (collation === "zh-u-co-stroke") {
      for (let n = 1; n <= 64; n++) {
        table.push({ key: "\uFDD0" + String.fromCharCode(0x2800 + n), label: t("book.strokes", { n }) });
      }
    }
    initialTables.set(cacheKey, table);
  }
  return initialTables.get(cacheKey);
}

const TONE_MARKS = /[\u0300\u0301\u0303\u0309\u0323]/g;

// The heading a song's sort text falls under: for a Chinese character the
// pinyin letter (or the number of strokes) it sorts under; for Vietnamese
// the letter of the alphabet, with Ă, Â, Đ, Ê, Ô, Ơ and Ư as letters of their
// own; otherwise the letter without its accents; "#" for anything else.
function initialOf(text, collation, collator) {
  const first = String.fromCodePoint(text.trimStart().codePointAt(0) || 0x20);
  if (collation.startsWith("zh") && /\p{Script=Han}/u.test(first)) {
    const table = boundaries(collation);
    let label = "#";
    for (const entry of table) {
      if (collator.compare(entry.key, first) <= 0) label = entry.label;
      else break;
    }
    return label;
  }
  if (!/\p{L}/u.test(first)) return "#";
  if (collation === "vi") return first.normalize("NFD").replace(TONE_MARKS, "").normalize("NFC").toLocaleUpperCase("vi");
  return first.normalize("NFD").replace(/\p{M}/gu, "").toLocaleUpperCase(ui.code);
}

// Proportions of the book's columns, from the longest text in each (a wide
// character counting two), within limits.
function columnWeights(rows, columns) {
  return columns.map((column) => {
    let longest = 1;
    for (const row of rows) {
      const text = row[column] || "";
      let width = 0;
      for (const char of text) width += /[\u1100-\uFFFF]/.test(char) && !/[\u1E00-\u1EFF]/.test(char) ? 2 : 1;
      longest = Math.max(longest, width);
    }
    return Math.min(Math.max(longest, 4), 40);
  });
}

async function printBook() {
  const list = currentList();
  if (!list) return;
  const columns = view.bookColumns.filter((entry) => entry.shown).map((entry) => entry.column);
  if (columns.length === 0) {
    $("book-problem").textContent = t("book.noColumns");
    return;
  }
  $("book-problem").textContent = "";
  const sortColumn = Number($("book-sort").value) || 0;
  const collation = collationOf(list);
  const reply = await ask({ type: "book", query: view.query, column: sortColumn, collation, limit: BOOK_LIMIT });
  const names = columnNames(list);
  $("book-title").textContent = listName(list);
  const notes = [t("book.sub", { songs: songs(reply.matches), column: names[sortColumn] })];
  if (searching()) notes.push(t("book.matching", { query: view.query.trim() }));
  if (reply.matches > reply.rows.length) notes.push(t("book.limited", { n: reply.rows.length }));
  $("book-note").textContent = notes.join("; ");

  const collator = new Intl.Collator(collation, { numeric: true, sensitivity: "base" });
  const weights = columnWeights(reply.rows, columns);
  const template = weights.map((w) => w + "fr").join(" ");
  const book = $("book-songs");
  book.className = $("book-flow").value === "2" ? "two-columns" : "";
  book.style.setProperty("--book-columns", template);
  book.lang = kindOf(list).lang;
  book.dataset.content = "";
  const fragment = document.createDocumentFragment();
  const headRow = document.createElement("div");
  headRow.className = "book-row book-head";
  for (const column of columns) {
    const cell = document.createElement("span");
    cell.textContent = names[column];
    cell.lang = ui.code;
    headRow.append(cell);
  }
  fragment.append(headRow);
  let initial = null;
  for (const row of reply.rows) {
    const heading = initialOf(row[sortColumn] || "", collation, collator);
    if (heading !== initial) {
      initial = heading;
      const mark = document.createElement("div");
      mark.className = "initial";
      mark.textContent = heading;
      fragment.append(mark);
    }
    const line = document.createElement("div");
    line.className = "book-row";
    for (const column of columns) {
      const cell = document.createElement("span");
      cell.textContent = row[column] || "";
      line.append(cell);
    }
    fragment.append(line);
  }
  book.replaceChildren(fragment);

  // The running head: the database, the list and the page numbers, in the
  // chosen language; the paper size.
  const [before, middle, after] = t("book.page", { page: "\u0000", pages: "\u0000" }).split("\u0000");
  const pageText = JSON.stringify(before) + " counter(page) " + JSON.stringify(middle) + " counter(pages) " +
    JSON.stringify(after ?? "");
  let style = $("print-page");
  if (!style) {
    style = document.createElement("style");
    style.id = "print-page";
    document.head.append(style);
  }
  style.textContent = "@page { size: " + $("book-paper").value + "; " +
    "@top-left { content: " + JSON.stringify(view.name) + "; font-size: 8pt; } " +
    "@top-right { content: " + JSON.stringify(listName(list)) + "; font-size: 8pt; } " +
    "@bottom-center { content: " + pageText + "; font-size: 8pt; } }";
  document.body.dataset.book = list.letter + ":" + sortColumn + ":" + columns.join(",");
  window.print();
}

// --- Wiring ----------------------------------------------------------------------

$("database").addEventListener("change", (event) => openFile(event.target.files[0]));
$("language").addEventListener("change", (event) => chooseList(event.target.value, false));
$("order").addEventListener("change", (event) => {
  view.order = event.target.value;
  view.page = 0;
  refresh();
});
$("search").addEventListener("input", (event) => {
  view.query = event.target.value;
  view.page = 0;
  refresh();
});
$("first-page").addEventListener("click", () => goToPage(0));
$("previous-page").addEventListener("click", () => goToPage(view.page - 1));
$("next-page").addEventListener("click", () => goToPage(view.page + 1));
$("last-page").addEventListener("click", () => goToPage(view.pages - 1));
$("save-all").addEventListener("click", saveAll);
$("print").addEventListener("click", printBook);

// A file dragged over the page shows where it can be dropped; dropped
// anywhere, it is opened (the browser must not open it itself instead).
let dragDepth = 0;
const showDropZone = (shown) => {
  $("drop-zone").hidden = !shown;
  document.body.classList.toggle("dragging", shown);
};
document.addEventListener("dragenter", (event) => {
  event.preventDefault();
  dragDepth++;
  showDropZone(true);
});
document.addEventListener("dragleave", () => {
  if (--dragDepth <= 0) {
    dragDepth = 0;
    showDropZone(false);
  }
});
document.addEventListener("dragover", (event) => event.preventDefault());
document.addEventListener("drop", (event) => {
  event.preventDefault();
  dragDepth = 0;
  showDropZone(false);
  const file = event.dataTransfer && event.dataTransfer.files[0];
  if (file) openFile(file);
});

buildLanguageSwitch();
setLanguage(preferredLanguage());
