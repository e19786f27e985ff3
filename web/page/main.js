// The page's wiring: hands the database to the worker, keeps what is shown
// (the view state, changed only here) and draws it with the other files'
// functions, which take what they show as arguments. Every export, search
// and sort runs in the worker.
"use strict";

const PAGE_SIZE = 100;

// What is shown. Only the functions of this file change it.
const view = {
  name: "", // the open database's file name
  file: null, // the open database's file, and the fingerprint of what was read
  fingerprint: "",
  lists: [], // every list of it, as the worker describes them
  letter: null, // the list shown
  query: "",
  column: -1, // the column asked to sort by, -1 for the stored order
  descending: false,
  order: "pinyin", // the Chinese lists' order: pinyin or stroke
  page: 0,
  pages: 1,
  matches: 0, // the songs shown for the search
  exact: 0, // those of them that match it (the rest come close)
  first: 0,
  shownRows: 0,
  busy: false, // a file is opening
  alert: null,
  sortedBy: { column: -1, descending: false }, // the order of the rows shown
};

function currentList() {
  return view.lists.find((list) => list.letter === view.letter);
}

const searching = () => view.query.trim() !== "";

function renderTableHead(list) {
  renderHead(list, view.sortedBy, sortBy, (renamed) => {
    renderTableHead(list);
    if (renamed) renderBookOptions(list, () => renderTableHead(list));
  });
}

// The open database, as a save takes it.
const source = () => ({ name: view.name, file: view.file, fingerprint: view.fingerprint });

function renderSaving() {
  renderSaveButtons(searching(), view.matches, (entry) => {
    const list = currentList();
    // The rows as the table shows them: the search, and the order of the
    // rows shown (not a sort asked for whose rows have not come yet).
    const shown = {
      query: searching() ? view.query : "", column: view.sortedBy.column, descending: view.sortedBy.descending,
      collation: list ? collationOf(list, view.order) : "",
    };
    if (list) saveShown(source(), list, entry, shown);
  });
  renderSaveAllAbout(view.lists);
}

// Everything that shows data in words, written again in the interface language.
function renderAll() {
  renderStatus();
  renderAlert(view.alert, view.name, view.lists);
  if (view.lists.length === 0) return;
  renderOverview(view.name, view.lists, view.letter, (letter) => chooseList(letter, true));
  const list = currentList();
  if (!list) return;
  renderListHead(list);
  renderTableHead(list);
  renderSaving();
  renderBookOptions(list, () => renderTableHead(list));
  renderDetails(list, view.name);
  renderPager(view);
}

function setInterfaceLanguage(code) {
  useInterfaceLanguage(code);
  renderAll();
}

// --- Opening -------------------------------------------------------------

let openCount = 0;

async function openFile(file) {
  if (!file) return;
  // A file opened while another is still opening replaces it.
  const opening = ++openCount;
  view.name = file.name;
  view.file = file;
  view.fingerprint = "";
  view.busy = true;
  clearSaveStatus();
  clearBook();
  view.query = "";
  $("search").value = "";
  view.alert = null;
  renderAlert(view.alert, view.name, view.lists);
  document.body.dataset.state = "opening";
  setStatus("status.opening", { name: file.name });
  freshWorker();
  try {
    const reply = await ask({ type: "open", file });
    if (opening !== openCount) return;
    view.lists = reply.lists;
    useSaveForms(reply.forms);
    view.fingerprint = reply.fingerprint;
    view.letter = null;
    view.alert = alertOf(reply.size, reply.lists);
    renderAlert(view.alert, view.name, view.lists);
    // A file that is no database (or one of no song at all) shows the
    // message and the way to open another, nothing else.
    if (view.alert && view.alert.kind !== "cut") {
      for (const id of ["overview-section", "list-section"]) $(id).hidden = true;
      setStatus("status.notRecognised", { name: file.name, size: formatBytes(reply.size) });
      document.body.dataset.state = "opened";
      document.body.dataset.opens = String(Number(document.body.dataset.opens || 0) + 1);
      return;
    }
    await cleanStoredNames(reply.lists);
    if (opening !== openCount) return;
    fillListChoice(reply.lists);
    renderOverview(view.name, view.lists, view.letter, (letter) => chooseList(letter, true));
    for (const id of ["overview-section", "list-section"]) $(id).hidden = false;
    // The list with the most songs that have any text first (the records of
    // zero bytes before the first list read as blank songs of K); the first
    // in the table among equals.
    const texts = (list) => (onlyBlank(list) ? 0 : list.songs - list.blank);
    const first = reply.lists.reduce((best, list) => (texts(list) > texts(best) ? list : best));
    await showList(first.letter);
    if (opening !== openCount) return;
    setStatus("status.opened", { name: file.name, size: formatBytes(reply.size) });
    // The songs in view: the list's heading at the top, the table under it
    // (the message about a file cut short stays above, in reach).
    if (!view.alert) $("list-heading").scrollIntoView({ block: "start" });
    document.body.dataset.state = "opened";
    document.body.dataset.opens = String(Number(document.body.dataset.opens || 0) + 1);
  } catch (error) {
    if (opening === openCount) {
      // The database shown before is no longer open in the worker.
      view.lists = [];
      view.letter = null;
      for (const id of ["overview-section", "list-section"]) $(id).hidden = true;
      view.alert = { kind: "failed", name: file.name, code: error.code || "other" };
      renderAlert(view.alert, view.name, view.lists);
      setStatus("status.failed", { name: file.name });
      document.body.dataset.state = "failed";
    }
  } finally {
    if (opening === openCount) {
      view.busy = false;
      hideProgress();
      // The same file chosen again opens again.
      $("database").value = "";
    }
  }
}

// --- The list shown ---------------------------------------------------------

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
  markChosenList(letter);
  $("order-choice").hidden = !kindOf(list).orders.pinyin;
  showSearchHint(list);
  resetBookColumns(list);
  renderListHead(list);
  renderDetails(list, view.name);
  renderTableHead(list);
  renderBookOptions(list, () => renderTableHead(list));
  await ask({ type: "show", letter });
  await refresh();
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
    collation: collationOf(list, view.order), page: view.page, pageSize: PAGE_SIZE,
  });
  // A newer request made this one stale: its answer is the one shown.
  if (reply.type === "stale" || request !== shownRequest || letter !== view.letter || reply.letter !== letter) return;
  view.page = reply.page;
  view.pages = reply.pages;
  view.matches = reply.matches;
  view.exact = reply.exact ?? reply.matches;
  view.first = reply.first;
  view.shownRows = reply.rows.length;
  showRows(reply.rows, kindOf(list).lang);
  view.sortedBy = { column: reply.column, descending: reply.descending };
  showSortedBy(reply.column, reply.descending);
  renderPager(view);
  renderSaving();
  document.body.dataset.shown = letter + ":" + view.query + ":" + view.column + ":" + view.descending + ":" + reply.page;
}

function goToPage(page) {
  view.page = Math.min(Math.max(0, page), view.pages - 1);
  refresh();
}

function sortBy(column) {
  if (view.column === column) view.descending = !view.descending;
  else {
    view.column = column;
    view.descending = false;
  }
  view.page = 0;
  // The arrow moves once the rows are in the new order; until then the
  // heading shows that they are being sorted.
  markSorting(column);
  refresh();
}

function printShown() {
  const list = currentList();
  if (list) printBook(view.name, list, view.query);
}

// --- The test hook ------------------------------------------------------------
//
// The one way the browser tests and the benchmark reach into the page
// (web/tests/harness.py); they use no other name of the page's script.
window.songconvTest = Object.freeze({
  // What is shown: the list, the search, the sort asked for, the page and
  // the songs the search matches, and the collation the list is sorted by.
  shown: () => {
    const list = currentList();
    return {
      letter: view.letter, query: view.query, column: view.column, descending: view.descending,
      page: view.page, pages: view.pages, matches: view.matches, exact: view.exact,
      collation: list ? collationOf(list, view.order) : null,
    };
  },
  // Shows the given page of the list, as the pager does.
  goToPage,
  // name as one word of a command pasted into a shell (windows: the command
  // prompt's), as the details write it.
  shellWord: (name, windows) => quotedForShell(name, windows),
  // Sends a request to the page's worker; the promise settles with its reply.
  ask: (request) => ask(request),
  // The text of key in the interface language.
  text: (key, values) => t(key, values),
  // change(request) is called with each request before it goes to the worker.
  changeRequests: (change) => void workerWatch.requestChanges.push(change),
  // listener(reply) is called with everything the worker in use sends.
  watchReplies: (listener) => void workerWatch.replyListeners.push(listener),
  // A worker of its own from the page's worker source, with the script
  // extra after it.
  newWorker: (extra = "") =>
    new Worker(URL.createObjectURL(new Blob([$("worker-source").textContent + extra], { type: "text/javascript" }))),
});

// --- Wiring ----------------------------------------------------------------------

workerEvents.progress = (reply) => view.busy && showProgress(reply);
workerEvents.broken = () => setStatus("status.workerFailed");
freshWorker();

$("database").addEventListener("change", (event) => openFile(event.target.files[0]));
$("list").addEventListener("change", (event) => chooseList(event.target.value, false));
// Another order shows at once: the rows in the stored order are sorted by
// the first column (the title) for it.
$("order").addEventListener("change", (event) => {
  view.order = event.target.value;
  view.page = 0;
  if (view.column < 0) {
    view.column = 0;
    view.descending = false;
  }
  markSorting(view.column);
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
$("save-all").addEventListener("click", () => saveAll(source(), view.lists));
$("print").addEventListener("click", printShown);
$("to-book").addEventListener("click", () => {
  $("book-options").open = true;
});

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

buildInterfaceLanguageSwitch(setInterfaceLanguage);
setInterfaceLanguage(preferredInterfaceLanguage());
