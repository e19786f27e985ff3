// The song book: its options (the column to sort by, the columns shown and
// their order, the paper, one or two columns a page), and the book itself,
// made for printing: a heading at each initial and a running head.
"use strict";

// The most songs a book holds.
const BOOK_LIMIT = 20000;

// The book's columns in the order printed, each with whether it is shown:
// [{column, shown}], as the list was shown last.
let bookColumns = [];

function resetBookColumns(list) {
  bookColumns = columnNames(list).map((_, column) => ({ column, shown: true }));
}

function renderBookOptions(list) {
  const names = columnNames(list);
  const sort = $("book-sort");
  const chosen = sort.value === "" ? 0 : Math.min(Number(sort.value), names.length - 1);
  sort.replaceChildren(...names.map((name, column) => new Option(name, String(column))));
  sort.value = String(chosen);
  const box = $("book-columns");
  box.replaceChildren();
  bookColumns.forEach((entry, position) => {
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
  button.disabled = target < 0 || target >= bookColumns.length;
  button.addEventListener("click", () => {
    const columns = bookColumns;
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

// The boundaries of collation, labelled in the interface language.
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

// Makes the book of list of the database name (the songs query finds, in
// the collation given) and opens the print dialog.
async function printBook(name, list, query, collation) {
  const columns = bookColumns.filter((entry) => entry.shown).map((entry) => entry.column);
  if (columns.length === 0) {
    $("book-problem").textContent = t("book.noColumns");
    return;
  }
  $("book-problem").textContent = "";
  const sortColumn = Number($("book-sort").value) || 0;
  const reply = await ask({ type: "book", query, column: sortColumn, collation, limit: BOOK_LIMIT });
  const names = columnNames(list);
  $("book-title").textContent = listName(list);
  const notes = [t("book.sub", { songs: songs(reply.matches), column: names[sortColumn] })];
  if (query.trim() !== "") notes.push(t("book.matching", { query: query.trim() }));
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
  // interface language; the paper size.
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
    "@top-left { content: " + JSON.stringify(name) + "; font-size: 8pt; } " +
    "@top-right { content: " + JSON.stringify(listName(list)) + "; font-size: 8pt; } " +
    "@bottom-center { content: " + pageText + "; font-size: 8pt; } }";
  document.body.dataset.book = list.letter + ":" + sortColumn + ":" + columns.join(",");
  window.print();
}
