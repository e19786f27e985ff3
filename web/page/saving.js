// Saving: the save buttons, a list saved in a form, and the workbook of
// every list. A worker of its own makes each file (askSaver), from the
// file as it was opened; the page hands it to the browser. What a save
// does and how it ended is said beside the buttons, which wait meanwhile.
"use strict";

// The save buttons, one per form of the module's table (songconv_describe,
// handed over with the open database), in the order shown: the table's last
// (the spreadsheet form) first, the database program's own form last. Each
// button's id is save-NAME ("save" for the form the command line writes
// without an option), its texts save.NAME and save.NAME.about. header: the
// form can take a row of column names; mark: it is saved with the
// byte-order mark where the form takes one, as Excel, opening the file by a
// double-click, reads it as UTF-8 only then (scripts have the command line).
let SAVE_FORMS = [];

function useSaveForms(forms) {
  SAVE_FORMS = forms
    .slice()
    .reverse()
    .map((form) => ({
      id: form.option ? "save-" + form.name : "save",
      form: form.name,
      extension: form.extension,
      text: "save." + form.name,
      header: form.header,
      mark: form.mark,
    }));
}

// The database's name without its extension, which the saved files take.
function baseName(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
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

// What the save beside the buttons says: its text key and values, kept to
// be written again in another interface language; running while a save
// runs (the buttons wait).
const saveLine = { key: "", values: {}, running: false };

function saveButtons() {
  return [...SAVE_FORMS.map((entry) => $(entry.id)), $("save-all")].filter(Boolean);
}

function renderSaveStatus() {
  const line = $("save-status");
  if (saveLine.key === "") line.replaceChildren();
  else place(line, saveLine.key, saveLine.values, fileNodes(saveLine.values));
  line.dataset.state = saveLine.running ? "saving" : saveLine.key === "" ? "" : saveLine.key.split(".")[1];
  $("save-progress").hidden = !saveLine.running;
  for (const button of saveButtons()) button.disabled = saveLine.running;
  $("save-section").setAttribute("aria-busy", String(saveLine.running));
}

function setSaveStatus(key, values = {}, running = false) {
  saveLine.key = key;
  saveLine.values = values;
  saveLine.running = running;
  renderSaveStatus();
}

// The save beside the buttons is for the database open; another one
// clears it.
function clearSaveStatus() {
  if (!saveLine.running) setSaveStatus("");
}

// The save buttons, made the first time; their texts say how many songs a
// search saves (matches, when searching). save is given the chosen entry.
function renderSaveButtons(searching, matches, save) {
  const box = $("save-forms");
  if (box.children.length === 0) {
    for (const entry of SAVE_FORMS) {
      const item = document.createElement("li");
      item.className = "choice";
      const button = document.createElement("button");
      button.type = "button";
      button.id = entry.id;
      button.addEventListener("click", () => save(entry));
      const about = document.createElement("span");
      about.className = "hint";
      item.append(button, about);
      box.append(item);
    }
  }
  SAVE_FORMS.forEach((entry, i) => {
    const [button, about] = box.children[i].children;
    button.textContent = searching
      ? t("save.withCount", { label: t(entry.text), songs: songs(matches) })
      : t(entry.text);
    about.textContent = t(entry.text + ".about");
  });
  renderSaveStatus();
}

// The header row's cells, one per column of the page's table: the module
// puts them in the saved file's columns.
function headerCells(list) {
  return columnNames(list);
}

// Why a save failed, for its user: what happened and what to do. The codes
// are the worker's.
const SAVE_FAILURES = ["changed", "notAFile", "tooLarge", "noMemory", "notWritten"];

function saveFailure(error) {
  const code = error && SAVE_FAILURES.includes(error.code) ? error.code : "other";
  return code === "notAFile" ? "changed" : code;
}

// Whether a workbook is printed on Letter paper: as the song book is.
function letterPaper() {
  return $("book-paper").value === "letter";
}

// Runs one save: said beside the buttons while it runs and when it ends;
// make() gives the saver's reply. Returns whether the file was saved.
async function runSave(fileName, make) {
  if (saveLine.running) return false;
  setSaveStatus("save.running", { file: fileName }, true);
  try {
    const reply = await make();
    download(reply.blob, fileName);
    setSaveStatus("save.done", { file: fileName, size: formatBytes(reply.size) });
    return true;
  } catch (error) {
    setSaveStatus("save.failed." + saveFailure(error), { file: fileName });
    return false;
  }
}

// Saves list of the open database (source: its name, its file and the
// fingerprint of what was opened) in the form of entry: the songs shown
// (shown: the search and the order of the table), with the column names
// first when asked.
function saveShown(source, list, entry, shown) {
  const header = entry.header && $("header-row").checked ? headerCells(list) : null;
  const search = searchPart(shown.query);
  const fileName = baseName(source.name) + "-" + list.letter + (search ? "-" + search : "") + entry.extension;
  return runSave(fileName, async () => {
    // The order of the rows shown, from the worker that shows them: the
    // whole list in the database's order needs none.
    const order = await ask({ type: "order", letter: list.letter, ...shown });
    const request = {
      type: "save", letter: list.letter, form: entry.form, mark: entry.mark, header, songs: order.songs, sheet: sheetName(list),
      letterPaper: letterPaper(),
    };
    return askSaver(source.file, source.fingerprint, request);
  });
}

// A search as part of a file name ("yueliang", "月亮", "dung-hoi-em"): its
// words joined by "-", without what file names may not hold (/ \ : * ? " < >
// | and control characters) and dots, at most SEARCH_NAME_CHARACTERS characters.
const SEARCH_NAME_CHARACTERS = 40;

function searchPart(query) {
  const words = (query || "").replace(/[\\/:*?"<>|\p{Cc}.]+/gu, " ").trim().split(/\s+/u).filter(Boolean);
  return Array.from(words.join("-")).slice(0, SEARCH_NAME_CHARACTERS).join("").replace(/-+$/u, "");
}

// The note beside "Save every list": a workbook of every list with songs,
// and which lists are left out for holding blank songs only.
function renderSaveAllAbout(lists) {
  const blank = lists.filter(onlyBlank).map((list) => listName(list));
  $("save-all-about").textContent = blank.length
    ? t("save.all.aboutLeavingOut", { n: blank.length, lists: new Intl.ListFormat(ui.code).format(blank) })
    : t("save.all.about");
}

// Saves one workbook of every list of the open database that holds a song
// with any text, a sheet each (an empty list, or one of blank records only,
// has nothing to save: onlyBlank), with each list's column names first when asked.
async function saveAll(source, allLists) {
  const lists = allLists.filter((list) => list.songs > list.blank && !onlyBlank(list));
  if (lists.length === 0) return setSaveStatus("save.nothing");
  const headers = {};
  if ($("header-row").checked) for (const list of lists) headers[list.letter] = headerCells(list);
  const fileName = baseName(source.name) + ".xlsx";
  const sheets = Object.fromEntries(lists.map((list) => [list.letter, sheetName(list)]));
  const letters = lists.map((list) => list.letter);
  return runSave(fileName, () =>
    askSaver(source.file, source.fingerprint, { type: "saveWorkbook", letters, headers, sheets, letterPaper: letterPaper() }));
}
