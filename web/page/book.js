// The song book: its options (the column to sort by and the order, the
// columns printed, their order and the names printed above them, the paper,
// one or two columns a page), and the book itself, made for printing: a
// heading at each initial, the column names at the top of every column of
// every page, a running head.
//
// The book is laid out here, page by page, rather than left to the
// browser's columns: every row is measured once at its printed width, and
// each page gets tables of its own, so the browser prints pages that need
// no breaking (a browser's multi-column layout over hundreds of pages takes
// minutes).
"use strict";

// The most songs a book holds: about what prints in a minute.
const BOOK_LIMIT = 100000;

// The paper's size and the page's margins (page.css's @page), in mm.
const PAPERS = { A4: [210, 297], letter: [215.9, 279.4] };
const MARGINS = { top: 16, right: 12, bottom: 14, left: 12 };
const COLUMN_GAP_MM = 8;
const PX_PER_MM = 96 / 25.4;
// Room left at the foot of each column for the small differences between
// the measured and the printed text.
const PAGE_SLACK = 0.985;

// The book's columns in the order printed, each with whether it is shown:
// [{column, shown}], as the list was shown last.
let bookColumns = [];

function resetBookColumns(list) {
  bookColumns = columnNames(list).map((_, column) => ({ column, shown: true }));
}

// The book's order for list: pinyin, stroke or characters for a Chinese
// list (as chosen), else plain.
function bookOrderOf(list) {
  if (!kindOf(list).orders.pinyin) return "plain";
  return $("book-order").value;
}

// The collation of the book's order.
function bookCollation(list, order) {
  return collationOf(list, order === "stroke" ? "stroke" : "pinyin");
}

// The options of the book of list; renamed() is called after a column's
// name is changed here (it is the table's name of the column too).
function renderBookOptions(list, renamed = () => {}) {
  const names = columnNames(list);
  const given = namedColumns(list);
  const sort = $("book-sort");
  const chosen = sort.value === "" ? 0 : Math.min(Number(sort.value), names.length - 1);
  sort.replaceChildren(...names.map((name, column) => new Option(name, String(column))));
  sort.value = String(chosen);
  $("book-order-choice").hidden = !kindOf(list).orders.pinyin;
  const box = $("book-columns");
  box.replaceChildren();
  bookColumns.forEach((entry, position) => {
    const neutral = t("column.neutral", { n: entry.column + 1 });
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
    label.append(check, " ", neutral);
    const name = document.createElement("input");
    name.type = "text";
    name.className = "book-name";
    name.value = given[entry.column];
    name.dataset.column = String(entry.column);
    name.setAttribute("aria-label", t("book.name", { name: neutral }));
    name.addEventListener("change", async () => {
      await nameColumn(list, entry.column, name.value);
      name.value = namedColumns(list)[entry.column];
      sort.options[entry.column].textContent = columnNames(list)[entry.column];
      renamed();
    });
    const up = moveButton("↑", t("book.up", { name: names[entry.column] }), position, -1, list, renamed);
    const down = moveButton("↓", t("book.down", { name: names[entry.column] }), position, 1, list, renamed);
    item.append(label, name, up, down);
    box.append(item);
  });
}

function moveButton(arrow, label, position, step, list, renamed) {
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
    renderBookOptions(list, renamed);
    const buttons = $("book-columns").children[target].querySelectorAll("button.move");
    (buttons[step < 0 ? 0 : 1].disabled ? buttons[step < 0 ? 1 : 0] : buttons[step < 0 ? 0 : 1]).focus();
  });
  return button;
}

// The text of a heading the worker filed songs under.
function headingText(heading) {
  if (heading.kind === "strokes") return t("book.strokes", { n: heading.value });
  if (heading.kind === "characters") return t("book.characters", { n: heading.value });
  return heading.value;
}

// Whether every cell of column in rows that holds anything is a number
// (digits only): such a column never wraps.
function isNumberColumn(rows, column) {
  let any = false;
  for (const row of rows) {
    const text = row[column] || "";
    if (text === "") continue;
    if (!/^[0-9]+$/.test(text)) return false;
    any = true;
  }
  return any;
}

function cellOf(tag, text, number) {
  const cell = document.createElement(tag);
  cell.textContent = text;
  if (number) cell.className = "number";
  return cell;
}

// The book's rows as table rows: a heading row where a heading begins,
// then the songs; each with its kind.
function bookRows(rows, headings, columns, numbers) {
  const items = [];
  let next = 0;
  rows.forEach((row, i) => {
    while (next < headings.length && headings[next].at === i) {
      const line = document.createElement("tr");
      line.className = "initial";
      const cell = document.createElement("td");
      cell.colSpan = columns.length;
      cell.textContent = headingText(headings[next]);
      line.append(cell);
      items.push({ heading: true, node: line, height: 0 });
      next++;
    }
    const line = document.createElement("tr");
    columns.forEach((column, k) => line.append(cellOf("td", row[column] || "", numbers[k])));
    items.push({ heading: false, node: line, height: 0 });
  });
  return items;
}

function headRow(names, numbers) {
  const row = document.createElement("tr");
  names.forEach((name, k) => {
    const cell = cellOf("th", name, numbers[k]);
    cell.lang = ui.code;
    row.append(cell);
  });
  return row;
}

// Splits items (measured) into pages of columns: [[[item...], ...], ...].
// The first page holds titleHeight less; a heading never ends a column, and
// a column that begins inside a heading's songs begins with that heading
// again (marked "continued").
function paginate(items, columnsPerPage, pageHeight, titleHeight, headHeight) {
  const pages = [];
  let page = null;
  let column = null;
  let room = 0;
  let heading = null;
  const newColumn = (next) => {
    if (!page || page.length === columnsPerPage) {
      page = [];
      pages.push(page);
    }
    column = [];
    page.push(column);
    room = (pages.length === 1 ? pageHeight - titleHeight : pageHeight) - headHeight;
    if (heading && next && !next.heading) {
      const again = heading.node.cloneNode(true);
      again.classList.add("continued");
      column.push({ heading: true, node: again, height: heading.height });
      room -= heading.height;
    }
  };
  newColumn(null);
  items.forEach((item, i) => {
    const need = item.heading && i + 1 < items.length ? item.height + items[i + 1].height : item.height;
    if (need > room && column.length > 0) newColumn(item);
    if (item.heading) heading = item;
    column.push(item);
    room -= item.height;
  });
  return pages;
}

// Makes the book of list of the database name (the songs query finds) and
// opens the print dialog.
async function printBook(name, list, query) {
  const columns = bookColumns.filter((entry) => entry.shown).map((entry) => entry.column);
  const problem = $("book-problem");
  if (columns.length === 0) {
    problem.textContent = t("book.noColumns");
    return;
  }
  const given = namedColumns(list);
  const unnamed = columns.find((column) => given[column] === "");
  if (unnamed !== undefined) {
    problem.textContent = t("book.noName", { name: t("column.neutral", { n: unnamed + 1 }) });
    $("book-columns").querySelector(`input.book-name[data-column="${unnamed}"]`).focus();
    return;
  }
  problem.textContent = "";
  const sortColumn = Number($("book-sort").value) || 0;
  const order = bookOrderOf(list);
  const collation = bookCollation(list, order);
  const reply = await ask({ type: "book", query, column: sortColumn, order, collation, limit: BOOK_LIMIT });
  const names = columns.map((column) => given[column]);
  const values = { songs: songs(reply.matches), column: given[sortColumn] || columnNames(list)[sortColumn] };
  const notes = [order === "plain" ? t("book.sub", values) : t("book.subOrder", { ...values, order: t("book.in." + order) })];
  if (query.trim() !== "") notes.push(t("book.matching", { query: query.trim() }));
  if (reply.matches > reply.rows.length) notes.push(t("book.limited", { n: ui.number.format(reply.rows.length) }));

  const numbers = columns.map((column) => isNumberColumn(reply.rows, column));
  const items = bookRows(reply.rows, reply.headings, columns, numbers);
  const [paperWidth, paperHeight] = PAPERS[$("book-paper").value] || PAPERS.A4;
  const perPage = $("book-flow").value === "2" ? 2 : 1;
  const contentWidth = paperWidth - MARGINS.left - MARGINS.right;
  const columnWidth = (contentWidth - (perPage - 1) * COLUMN_GAP_MM) / perPage;
  const pageHeight = (paperHeight - MARGINS.top - MARGINS.bottom) * PX_PER_MM * PAGE_SLACK;

  // Every row measured once, in one table as wide as a printed column: the
  // browser gives each column the width its texts need (a number column
  // that of its longest number, a text column at least its longest word).
  const book = $("book");
  const lang = kindOf(list).lang;
  const title = document.createElement("div");
  title.className = "book-title";
  const heading = document.createElement("h1");
  heading.textContent = listName(list);
  const note = document.createElement("p");
  note.className = "book-note";
  note.textContent = notes.join(t("book.join"));
  title.append(heading, note);
  const measure = document.createElement("div");
  measure.className = "book-measure";
  measure.style.width = contentWidth + "mm";
  const table = document.createElement("table");
  table.className = "book-table";
  table.lang = lang;
  table.style.width = columnWidth + "mm";
  table.createTHead().append(headRow(names, numbers));
  const body = table.createTBody();
  for (const item of items) body.append(item.node);
  measure.append(title, table);
  document.body.append(measure);
  const titleHeight = title.getBoundingClientRect().height;
  const headHeight = table.tHead.getBoundingClientRect().height;
  const widths = Array.from(table.tHead.rows[0].cells, (cell) => cell.getBoundingClientRect().width);
  for (const item of items) item.height = item.node.getBoundingClientRect().height;
  const total = widths.reduce((a, b) => a + b, 0);
  measure.remove();

  // The pages, each with a table of its own per column, all with the
  // measured widths.
  const pages = paginate(items, perPage, pageHeight, titleHeight, headHeight);
  const fragment = document.createDocumentFragment();
  pages.forEach((page, p) => {
    const sheet = document.createElement("div");
    sheet.className = "book-page";
    if (p === 0) sheet.append(title);
    const row = document.createElement("div");
    row.className = "book-columns";
    for (const column of page) {
      const part = document.createElement("table");
      part.className = "book-table fixed";
      part.lang = lang;
      part.style.width = perPage === 1 ? "100%" : columnWidth + "mm";
      const group = document.createElement("colgroup");
      for (const width of widths) {
        const col = document.createElement("col");
        col.style.width = (100 * width) / total + "%";
        group.append(col);
      }
      part.append(group);
      part.createTHead().append(headRow(names, numbers));
      const partBody = part.createTBody();
      for (const item of column) partBody.append(item.node);
      row.append(part);
    }
    sheet.append(row);
    fragment.append(sheet);
  });
  const songsBox = $("book-songs");
  songsBox.dataset.content = "";
  songsBox.replaceChildren(fragment);
  book.dataset.pages = String(pages.length);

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
    "@top-left { content: " + JSON.stringify(name) + "; font-size: 8pt; } " +
    "@top-right { content: " + JSON.stringify(listName(list)) + "; font-size: 8pt; } " +
    "@bottom-center { content: " + pageText + "; font-size: 8pt; } }";
  document.body.dataset.book = list.letter + ":" + sortColumn + ":" + order + ":" + columns.join(",");
  window.print();
}

// The Chinese order chosen for the table becomes the book's too; the
// book's panel may still choose another.
$("order").addEventListener("change", (event) => {
  $("book-order").value = event.target.value;
});
