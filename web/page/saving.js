// Saving: the save buttons, a list saved in a form, and the workbook of
// every list. The worker makes each file; the page hands it to the browser.
"use strict";

// The save buttons, in the order shown: the spreadsheet form first, the
// database program's own form last. header: the form can take a row of
// column names.
const SAVE_FORMS = [
  { id: "save-workbook", form: FORM.workbook, extension: ".xlsx", text: "save.workbook", header: true },
  { id: "save-csv", form: FORM.csv, extension: ".csv", text: "save.csv", header: true },
  { id: "save", form: FORM.list, extension: ".txt", text: "save.list", header: false },
];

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
}

// The header row's cells, one per column of the page's table: the module
// puts them in the saved file's columns.
function headerCells(list) {
  return columnNames(list);
}

// Saves list of the database name in the form of entry: the songs query
// finds ("" for every song), with the column names first when asked.
function saveShown(name, list, entry, query) {
  const header = entry.header && $("header-row").checked ? headerCells(list) : null;
  return saveList(name, list.letter, entry, query, header, sheetName(list));
}

// Whether a workbook is printed on Letter paper: as the song book is.
function letterPaper() {
  return $("book-paper").value === "letter";
}

// Saves one list's file; returns whether it was saved.
async function saveList(name, letter, entry, query, header, sheet) {
  const fileName = baseName(name) + "-" + letter + entry.extension;
  setStatus("status.saving", { file: fileName });
  try {
    const reply = await ask({ type: "save", letter, form: entry.form, query, header, sheet, letterPaper: letterPaper() });
    download(reply.blob, fileName);
    setStatus("status.saved", { file: fileName, size: formatBytes(reply.size) });
    return true;
  } catch {
    setStatus("status.saveFailed", { file: fileName });
    return false;
  }
}

// Saves one workbook of every list of the database name that holds a song
// with any text, a sheet each (an empty list, or one of blank records only,
// has nothing to save), with each list's column names first when asked.
async function saveAll(name, allLists) {
  const lists = allLists.filter((list) => list.songs > list.blank);
  if (lists.length === 0) return setStatus("status.nothingToSave");
  const headers = {};
  if ($("header-row").checked) for (const list of lists) headers[list.letter] = headerCells(list);
  const fileName = baseName(name) + ".xlsx";
  setStatus("status.saving", { file: fileName });
  try {
    const sheets = Object.fromEntries(lists.map((list) => [list.letter, sheetName(list)]));
    const reply = await ask({ type: "saveWorkbook", letters: lists.map((list) => list.letter), headers, sheets, letterPaper: letterPaper() });
    download(reply.blob, fileName);
    setStatus("status.saved", { file: fileName, size: formatBytes(reply.size) });
  } catch {
    setStatus("status.saveFailed", { file: fileName });
  }
}
