// The database's lists as the page shows them: what kind of songs each
// holds, its name, its columns' names, the overview of every list, the
// chosen list's heading and the command line's messages for it.
"use strict";

// What a list holds, by the encoding of its fields: its name and
// description keys, the language of its text (for lang and for sorting)
// and how its songs are sorted. "en" sorts as the root order: English has
// no rules of its own, and an explicit locale keeps the browser's language
// out of it.
const LIST_KINDS = {
  [ENCODING.gbk]: { key: "gbk", lang: "zh", orders: { pinyin: "zh-u-co-pinyin", stroke: "zh-u-co-stroke" } },
  [ENCODING.letters]: { key: "letters", lang: "vi", orders: { default: "vi" } },
  [ENCODING.raw]: { key: "raw", lang: "", orders: { default: "en" } },
  [ENCODING.eightBit]: { key: "eightBit", lang: "", orders: { default: "en" } },
};
// An encoding the page has no kind for would show its lists as something
// they are not: the page refuses to start instead.
for (const name of Object.values(ENCODING)) {
  if (!LIST_KINDS[name]) throw new Error("the page has no kind of list for the encoding " + name);
}

const STORAGE_COLUMNS = "songconv.columns.";

function kindOf(list) {
  return LIST_KINDS[list.encoding];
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

// The collation the list's songs are sorted by, in the order chosen.
function collationOf(list, order) {
  const orders = kindOf(list).orders;
  return orders[order] || orders.default || Object.values(orders)[0];
}

function problemsOf(list) {
  const problems = [];
  if (list.blank > 0) problems.push(t("note.blank", { n: list.blank }));
  if (list.end === END.cut) problems.push(t("note.cut"));
  if (list.replaced > 0) problems.push(t("note.replaced", { n: list.replaced }));
  return problems.join("; ");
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

// The names of the list's columns in the table: the user's names, else
// neutral ones.
function columnNames(list) {
  const stored = storedNames(list);
  return Array.from({ length: list.tableColumns }, (_, i) =>
    typeof stored[i] === "string" && stored[i].trim() ? stored[i].trim() : t("column.neutral", { n: i + 1 }));
}

// The user's names only, "" where a column has none.
function namedColumns(list) {
  const stored = storedNames(list);
  return columnNames(list).map((_, i) => (typeof stored[i] === "string" ? stored[i].trim() : ""));
}

// Remembers the user's name of a column ("" gives it its neutral name).
function nameColumn(list, column, name) {
  const names = namedColumns(list);
  names[column] = name.trim();
  remember(STORAGE_COLUMNS + list.letter, JSON.stringify(names));
}

// --- The overview and the chosen list -------------------------------------------

// The list selector's choices, one per list.
function fillListChoice(lists) {
  $("list").replaceChildren(...lists.map((list) => new Option(listName(list), list.letter)));
}

// The table of every list of the database name; choose is given the letter
// of a list picked there.
function renderOverview(name, lists, chosen, choose) {
  place($("overview-heading"), "overview.heading", {}, { name: dataNode("span", name, "database-name") });
  const body = $("overview").tBodies[0];
  body.replaceChildren();
  for (const list of lists) {
    const row = body.insertRow();
    row.dataset.letter = list.letter;
    row.classList.toggle("chosen", list.letter === chosen);
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = listName(list);
    button.addEventListener("click", () => choose(list.letter));
    const about = document.createElement("span");
    about.className = "hint about";
    about.textContent = t("about." + kindOf(list).key);
    row.insertCell().append(button, about);
    row.insertCell().textContent = list.songs === 0 ? t("overview.empty") : ui.number.format(list.songs);
    const cell = row.insertCell();
    cell.textContent = problemsOf(list);
    cell.className = "problem";
  }
  for (const option of $("list").options) {
    option.textContent = listName(lists.find((list) => list.letter === option.value));
  }
}

// Marks the chosen list in the selector and the overview.
function markChosenList(letter) {
  $("list").value = letter;
  for (const row of $("overview").tBodies[0].rows) row.classList.toggle("chosen", row.dataset.letter === letter);
}

function renderListHead(list) {
  const count = document.createElement("span");
  count.id = "song-count";
  count.dataset.songs = String(list.songs);
  count.textContent = songs(list.songs);
  place($("list-heading"), "list.heading", {}, { list: listName(list), songs: count });
}

// Details: the command line's messages for the list of the database name.
function renderDetails(list, name) {
  place($("stored-as"), "details.stored", {}, { help: dataNode("span", list.help) });
  const command = "songconv " + name + " OUT " + list.letter;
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
