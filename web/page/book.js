// The song book: its options (the column to sort by and the order, the
// columns printed, their order and the names printed above them, the paper,
// one or two columns a page), and the book itself, made for printing: a
// heading at each initial, the column names at the top of every column of
// every page, a running head.
//
// The book is laid out here, page by page, rather than left to the
// browser's columns: the columns' widths come from the texts they typically
// hold, every row is measured once at those widths, and each page gets
// tables of its own, so the browser prints pages that need no breaking (a
// browser's multi-column layout over hundreds of pages takes minutes). The
// work runs in steps, so that the page goes on drawing meanwhile.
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
  bookRefusal = null;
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

// The names printed above the columns: the user's, else, for the first two
// columns (the title and the artist), the usual ones.
const PRINTED_NAMES = ["book.name.title", "book.name.artist"];

function printedNames(list) {
  return namedColumns(list).map((name, column) => name || usualName(column));
}

const usualName = (column) => (PRINTED_NAMES[column] ? t(PRINTED_NAMES[column]) : "");

// The names as the book's boxes hold them now, typed or not yet kept (the
// module cleans a name when its box is left): what a refusal and the book
// go by.
function namesInBoxes(list) {
  const names = printedNames(list);
  for (const box of $("book-columns").querySelectorAll("input.book-name")) {
    names[Number(box.dataset.column)] = box.value.trim() || usualName(Number(box.dataset.column));
  }
  return names;
}

// The options of the book of list; renamed() is called after a column's
// name is changed here (it is the table's name of the column too).
function renderBookOptions(list, renamed = () => {}) {
  const names = columnNames(list);
  const printed = printedNames(list);
  const sort = $("book-sort");
  const chosen = sort.value === "" ? 0 : Math.min(Number(sort.value), names.length - 1);
  // The columns by the names printed above them, where they have one.
  sort.replaceChildren(...names.map((name, column) => new Option(printed[column] || name, String(column))));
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
      renderBookProblem(list);
    });
    label.append(check, " ", neutral);
    const name = document.createElement("input");
    name.type = "text";
    name.className = "book-name";
    name.value = printed[entry.column];
    name.dataset.column = String(entry.column);
    name.setAttribute("aria-label", t("book.name", { name: neutral }));
    // Each key counts: a refusal goes as soon as the name it asks for is
    // there; the name is kept as the module cleans it when the box is left.
    name.addEventListener("input", () => renderBookProblem(list));
    name.addEventListener("change", async () => {
      await nameColumn(list, entry.column, name.value);
      name.value = printedNames(list)[entry.column];
      sort.options[entry.column].textContent = printedNames(list)[entry.column] || columnNames(list)[entry.column];
      renderBookProblem(list);
      renamed();
    });
    const up = moveButton("↑", t("book.up", { name: names[entry.column] }), position, -1, list, renamed);
    const down = moveButton("↓", t("book.down", { name: names[entry.column] }), position, 1, list, renamed);
    item.append(label, name, up, down);
    box.append(item);
  });
  renderBookProblem(list);
  renderBookStatus();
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
  return String(heading.value);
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

// Characters after which a browser may break a line inside a word (M-TP,
// AC/DC): a word holding one is kept whole (.whole), so that names break
// only between words.
const BREAKS_INSIDE = /[-\u2010\u2012\u2013\u2014/]/u;

// A cell of the book: its text, marked with its language where that is not
// the table's (lang), so that it is drawn in that language's fonts.
function cellOf(tag, text, number, lang) {
  const cell = document.createElement(tag);
  if (number) {
    cell.className = "number";
    cell.textContent = text;
    return cell;
  }
  if (BREAKS_INSIDE.test(text)) {
    for (const part of text.split(/(\s+)/u)) {
      if (!BREAKS_INSIDE.test(part)) cell.append(part);
      else {
        const word = document.createElement("span");
        word.className = "whole";
        word.textContent = part;
        cell.append(word);
      }
    }
  } else cell.textContent = text;
  const own = languageOf(text, lang);
  if (own !== lang) cell.lang = own;
  return cell;
}

// The book's rows as table rows: a heading row where a heading begins,
// then the songs; each with its kind. Made in steps (work, below).
async function bookRows(rows, headings, columns, numbers, lang, work) {
  const items = [];
  let next = 0;
  for (let i = 0; i < rows.length; i++) {
    while (next < headings.length && headings[next].at === i) {
      const line = document.createElement("tr");
      line.className = "initial";
      const cell = document.createElement("td");
      cell.colSpan = columns.length;
      cell.textContent = headingText(headings[next]);
      // A letter is the list's; "2 画" is the interface language's.
      const own = headings[next].kind === "letter" ? lang : ui.code;
      if (own !== lang) cell.lang = own;
      line.append(cell);
      items.push({ heading: true, node: line, height: 0 });
      next++;
    }
    const line = document.createElement("tr");
    const row = rows[i];
    columns.forEach((column, k) => line.append(cellOf("td", row[column] || "", numbers[k], lang)));
    items.push({ heading: false, node: line, height: 0 });
    await work.step(i + 1);
  }
  return items;
}

function headRow(names, numbers) {
  const row = document.createElement("tr");
  names.forEach((name, k) => {
    const cell = cellOf("th", name, numbers[k], ui.code);
    cell.lang = languageOf(name, ui.code);
    row.append(cell);
  });
  return row;
}

// --- Column widths ------------------------------------------------------------
//
// Each column gets the width its typical texts need, not its longest one:
// one long title must not squeeze every other column of the book. A text
// column wants the width WIDTH_PERCENTILE of its texts fit in on one line,
// and never less than its longest word (a name breaks only between words);
// a number column the width of its longest number. The columns that want
// the least get it first; the rest of the width is shared among the
// others (the title, usually, whose long texts wrap in its own column).

const WIDTH_PERCENTILE = 0.97;
// The texts of a column measured for its typical width: an even spread of
// its rows.
const SAMPLE_ROWS = 1000;
// The longest words of a column, by characters, measured for its narrowest
// width.
const LONG_WORDS = 40;
// The room each cell keeps after its text (page.css's padding), in px.
const CELL_GAP_PX = (6 * 96) / 72;

// Runs of letters and digits that a line does not break inside: the words
// of a text apart from Chinese and Japanese characters, between any two of
// which a line may break.
const UNBREAKABLE = /[^\s\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\u3000-\u303f\uff00-\uffef]+/gu;

function longestWords(rows, column, count) {
  const best = [];
  const seen = new Set();
  for (const row of rows) {
    const text = row[column] || "";
    if (text.length <= (best.length === count ? best[best.length - 1].length : 0)) continue;
    for (const word of text.match(UNBREAKABLE) || []) {
      if (seen.has(word) || (best.length === count && word.length <= best[best.length - 1].length)) continue;
      seen.add(word);
      best.push(word);
      best.sort((a, b) => b.length - a.length);
      if (best.length > count) best.pop();
    }
  }
  return best;
}

// The widths texts of language lang (a list's, or the interface's) take on
// one line in the book's type (kind: "number", "name" or ""): spans in the
// measuring box, each with its language.
function textWidths(box, texts, lang, kind = "") {
  const spans = texts.map((text) => {
    const span = document.createElement("span");
    span.className = "book-measure-text " + kind;
    span.textContent = text;
    span.lang = languageOf(text, lang);
    return span;
  });
  box.replaceChildren(...spans);
  const widths = spans.map((span) => span.getBoundingClientRect().width);
  box.replaceChildren();
  return widths;
}

function percentile(values, fraction) {
  if (values.length === 0) return 0;
  const sorted = Float64Array.from(values).sort();
  return sorted[Math.min(sorted.length - 1, Math.floor(fraction * (sorted.length - 1) + 0.5))];
}

// What each printed column needs: {floor, want, most} in px, gaps
// included; a column at a time (work).
async function columnNeeds(box, rows, columns, names, numbers, lang, work) {
  const step = Math.max(1, Math.floor(rows.length / SAMPLE_ROWS));
  const sample = [];
  for (let i = 0; i < rows.length; i += step) sample.push(rows[i]);
  const needs = [];
  for (let k = 0; k < columns.length; k++) {
    needs.push(await columnNeed(box, rows, sample, columns[k], names[k], numbers[k], lang, () => work.step(k + 1, true)));
  }
  return needs;
}

async function columnNeed(box, rows, sample, column, name, number, lang, pause) {
  const nameWords = textWidths(box, name.match(UNBREAKABLE) || [], ui.code, "name");
  const nameFloor = Math.max(0, ...nameWords);
  // The name on one line where there is room.
  const [nameWidth] = textWidths(box, [name], ui.code, "name");
  if (number) {
    let longest = "";
    for (const row of rows) if ((row[column] || "").length > longest.length) longest = row[column];
    const [width] = textWidths(box, [longest], lang, "number");
    const need = Math.max(width, nameFloor) + CELL_GAP_PX;
    return { floor: need, want: need, most: Math.max(need, nameWidth + CELL_GAP_PX), number: true };
  }
  const widths = textWidths(box, sample.map((row) => row[column] || ""), lang);
  await pause();
  const words = textWidths(box, longestWords(rows, column, LONG_WORDS), lang);
  await pause();
  const floor = Math.max(nameFloor, ...words, 0) + CELL_GAP_PX;
  const want = Math.max(floor, percentile(widths, WIDTH_PERCENTILE) + CELL_GAP_PX);
  const most = Math.max(want, Math.max(nameWidth, ...widths) + CELL_GAP_PX);
  return { floor, want, most, number: false };
}

// The widths, in px, of columns with needs sharing width: when every text
// fits whole, each its widest; else numbers whole, the text columns that
// want less than an even share of the rest get what they want, the others
// share what is left, none under its floor (unless the floors alone do not
// fit: then each its share of the width by floor). Width left over goes to
// the text columns by what they want.
function shareWidth(needs, width) {
  const sum = (values) => values.reduce((a, b) => a + b, 0);
  const spread = (widths, by) => {
    const left = width - sum(widths);
    const total = sum(by);
    return left > 0 && total > 0 ? widths.map((w, k) => w + (left * by[k]) / total) : widths;
  };
  const texts = (values) => needs.map((need, k) => (need.number ? 0 : values[k]));
  const most = needs.map((need) => need.most);
  if (sum(most) <= width) return spread(most, texts(most));
  const floors = needs.map((need) => need.floor);
  if (sum(floors) >= width) return floors.map((floor) => (floor * width) / sum(floors));
  const widths = needs.map((need) => (need.number ? need.want : 0));
  let left = width - sum(widths);
  const open = needs.map((need, k) => k).filter((k) => !needs[k].number).sort((a, b) => needs[a].want - needs[b].want);
  // The floors of the columns still to come are kept for them.
  let heldBack = sum(open.map((k) => needs[k].floor));
  open.forEach((k, i) => {
    heldBack -= needs[k].floor;
    const share = Math.min(left / (open.length - i), left - heldBack);
    widths[k] = Math.max(needs[k].floor, Math.min(needs[k].want, share));
    left -= widths[k];
  });
  return spread(widths, texts(needs.map((need) => need.want)));
}

// --- Pages ------------------------------------------------------------------------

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

// --- Laying the book out, in steps ------------------------------------------------
//
// A book of many songs takes seconds to lay out: the work runs in steps of
// at most STEP_MS, between which the page goes on drawing and the progress
// line moves.

const STEP_MS = 25;

// What is said beside the Print button: its text key and values, kept to be
// written again in another interface language.
const bookLine = { key: "", values: {}, running: false, done: 0, total: 0 };

function renderBookStatus() {
  const line = $("book-status");
  line.textContent = bookLine.key === "" ? "" : t(bookLine.key, bookLine.values);
  const bar = $("book-progress");
  bar.hidden = !bookLine.running;
  bar.max = Math.max(1, bookLine.total);
  bar.value = bookLine.done;
  $("print").disabled = bookLine.running;
}

function setBookStatus(key, values = {}, running = false) {
  Object.assign(bookLine, { key, values, running });
  renderBookStatus();
}

// A run of work that yields to the page every STEP_MS (always: at once);
// step(done) is called after each unit of work, with the units done of
// total, which the text of key says.
function stepper(key, total) {
  let since = performance.now();
  bookLine.total = total;
  return {
    async step(done, always = false) {
      if (!always && performance.now() - since < STEP_MS) return;
      bookLine.done = done;
      setBookStatus(key, { done, total }, true);
      await new Promise((resolve) => setTimeout(resolve, 0));
      since = performance.now();
    },
  };
}

// What keeps the book from being printed now, or null: no column chosen, or
// a chosen column with no name (its column given).
function bookProblem(list) {
  const columns = bookColumns.filter((entry) => entry.shown).map((entry) => entry.column);
  if (columns.length === 0) return { key: "book.noColumns", values: {} };
  const names = namesInBoxes(list);
  const unnamed = columns.find((column) => names[column] === "");
  if (unnamed === undefined) return null;
  return { key: "book.noName", values: { name: t("column.neutral", { n: unnamed + 1 }) }, column: unnamed };
}

// The refusal shown beside the Print button, written again (or cleared) as
// soon as what it says changes.
let bookRefusal = null;

function renderBookProblem(list) {
  if (bookRefusal && list) bookRefusal = bookProblem(list);
  $("book-problem").textContent = bookRefusal ? t(bookRefusal.key, bookRefusal.values) : "";
}

// Forgets the book laid out (another database was opened): printing then
// prints how to make one.
function clearBook() {
  $("book-songs").replaceChildren();
  delete document.body.dataset.book;
  delete $("book").dataset.pages;
  const style = $("print-page");
  if (style) style.remove();
  setBookStatus("");
}

// Makes the book of list of the database name (the songs query finds) and
// opens the print dialog.
async function printBook(name, list, query) {
  if (bookLine.running) return;
  bookRefusal = bookProblem(list);
  renderBookProblem(list);
  if (bookRefusal) {
    if (bookRefusal.column !== undefined) {
      $("book-columns").querySelector(`input.book-name[data-column="${bookRefusal.column}"]`).focus();
    }
    return;
  }
  setBookStatus("book.sorting", {}, true);
  try {
    await layOutBook(name, list, query);
  } catch (error) {
    setBookStatus("book.failed");
    throw error;
  }
  const pages = Number($("book").dataset.pages);
  setBookStatus("book.done", { n: pages, pages });
  window.print();
}

async function layOutBook(name, list, query) {
  const columns = bookColumns.filter((entry) => entry.shown).map((entry) => entry.column);
  const given = namesInBoxes(list);
  const sortColumn = Number($("book-sort").value) || 0;
  const order = bookOrderOf(list);
  const collation = bookCollation(list, order);
  const reply = await ask({ type: "book", query, column: sortColumn, order, collation, limit: BOOK_LIMIT });
  const names = columns.map((column) => given[column]);
  const values = { songs: songs(reply.matches), column: given[sortColumn] || columnNames(list)[sortColumn] };
  const notes = [order === "plain" ? t("book.sub", values) : t("book.subOrder", { ...values, order: t("book.in." + order) })];
  if (query.trim() !== "") notes.push(t("book.matching", { query: query.trim() }));
  if (reply.matches > reply.rows.length) notes.push(t("book.limited", { n: ui.number.format(reply.rows.length) }));

  const rows = reply.rows;
  const lang = kindOf(list).lang;
  const numbers = columns.map((column) => isNumberColumn(rows, column));
  const items = await bookRows(rows, reply.headings, columns, numbers, lang, stepper("book.making", rows.length));
  const [paperWidth, paperHeight] = PAPERS[$("book-paper").value] || PAPERS.A4;
  const perPage = $("book-flow").value === "2" ? 2 : 1;
  const contentWidth = paperWidth - MARGINS.left - MARGINS.right;
  const columnWidth = ((contentWidth - (perPage - 1) * COLUMN_GAP_MM) / perPage) * PX_PER_MM;
  const pageHeight = (paperHeight - MARGINS.top - MARGINS.bottom) * PX_PER_MM * PAGE_SLACK;

  // The measuring box: the book's type at its printed width, out of sight.
  const measure = document.createElement("div");
  measure.className = "book-measure";
  measure.lang = lang;
  measure.style.width = contentWidth + "mm";
  document.body.append(measure);
  const words = document.createElement("div");
  measure.append(words);
  const needs = await columnNeeds(words, rows, columns, names, numbers, lang, stepper("book.starting", columns.length));
  const widths = shareWidth(needs, columnWidth);
  words.remove();

  const table = (width) => {
    const part = document.createElement("table");
    part.className = "book-table";
    part.lang = lang;
    part.style.width = width + "px";
    const group = document.createElement("colgroup");
    for (const w of widths) {
      const col = document.createElement("col");
      col.style.width = w + "px";
      group.append(col);
    }
    part.append(group);
    part.createTHead().append(headRow(names, numbers));
    part.createTBody();
    return part;
  };

  // The title, the column names' row and every row measured at the printed
  // widths, a batch of rows at a time.
  const title = document.createElement("div");
  title.className = "book-title";
  const heading = document.createElement("h1");
  heading.textContent = listName(list);
  const note = document.createElement("p");
  note.className = "book-note";
  note.textContent = notes.join(t("book.join"));
  title.append(heading, note);
  const sheet = table(columnWidth);
  measure.append(title, sheet);
  const titleHeight = title.getBoundingClientRect().height;
  const headHeight = sheet.tHead.getBoundingClientRect().height;
  const body = sheet.tBodies[0];
  const work = stepper("book.measuring", rows.length);
  let measured = 0;
  let batch = 200;
  for (let first = 0; first < items.length; first += batch) {
    const started = performance.now();
    const part = items.slice(first, first + batch);
    for (const item of part) body.append(item.node);
    for (const item of part) {
      item.height = item.node.getBoundingClientRect().height;
      if (!item.heading) measured++;
    }
    body.replaceChildren();
    // Batches as large as fit in a step.
    const took = performance.now() - started;
    batch = Math.max(50, Math.min(5000, Math.round((batch * STEP_MS) / 2 / Math.max(1, took))));
    await work.step(measured);
  }
  measure.remove();

  // The pages, each with a table of its own per column.
  const pages = paginate(items, perPage, pageHeight, titleHeight, headHeight);
  const fragment = document.createDocumentFragment();
  const placing = stepper("book.placing", pages.length);
  for (let p = 0; p < pages.length; p++) {
    const page = document.createElement("div");
    page.className = "book-page";
    if (p === 0) page.append(title);
    const row = document.createElement("div");
    row.className = "book-columns";
    for (const column of pages[p]) {
      const part = table(columnWidth);
      const partBody = part.tBodies[0];
      for (const item of column) partBody.append(item.node);
      row.append(part);
    }
    page.append(row);
    fragment.append(page);
    await placing.step(p + 1);
  }
  const songsBox = $("book-songs");
  songsBox.dataset.content = "";
  songsBox.replaceChildren(fragment);
  $("book").dataset.pages = String(pages.length);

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
}

// The Chinese order chosen for the table becomes the book's too; the
// book's panel may still choose another.
$("order").addEventListener("change", (event) => {
  $("book-order").value = event.target.value;
});
