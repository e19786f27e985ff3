// The song table: its headings (sort and rename buttons), its rows and the
// pager under it. What is shown is the wiring's (main.js); these draw it.
"use strict";

// The headings of list's table, the column sortedBy marked; sort is given
// a column to sort by, redraw is asked to draw the headings again after a
// rename (renamed: whether a name was kept).
function renderHead(list, sortedBy, sort, redraw) {
  const head = $("songs").tHead;
  head.replaceChildren();
  const row = head.insertRow();
  columnNames(list).forEach((name, column) => {
    const cell = document.createElement("th");
    cell.scope = "col";
    if (column === sortedBy.column) cell.setAttribute("aria-sort", sortedBy.descending ? "descending" : "ascending");
    const button = document.createElement("button");
    button.type = "button";
    button.className = "sort";
    button.textContent = name;
    button.lang = languageOf(name, ui.code);
    button.addEventListener("click", () => sort(column));
    const rename = document.createElement("button");
    rename.type = "button";
    rename.className = "rename";
    rename.textContent = "✎";
    rename.setAttribute("aria-label", t("column.rename", { name }));
    rename.addEventListener("click", () => startRename(list, cell, column, name, redraw));
    cell.append(button, rename);
    row.append(cell);
  });
}

// Turns a heading into a text box: Enter or leaving it keeps the new name,
// Escape keeps the old one; an empty name gives the column its neutral name.
function startRename(list, cell, column, name, redraw) {
  const input = document.createElement("input");
  input.type = "text";
  input.className = "rename-input";
  input.value = namedColumns(list)[column];
  input.placeholder = name;
  input.setAttribute("aria-label", t("column.nameInput", { n: column + 1 }));
  let done = false;
  const finish = async (keep) => {
    if (done) return;
    done = true;
    if (keep) await nameColumn(list, column, input.value);
    redraw(keep);
    const heading = $("songs").tHead.rows[0].cells[column];
    heading.querySelector("button.sort").focus();
  };
  // The key is the rename's own: Enter must not go on to press the heading's
  // sort button, which has the focus by then.
  input.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" && event.key !== "Escape") return;
    event.preventDefault();
    finish(event.key === "Enter");
  });
  input.addEventListener("blur", () => finish(true));
  cell.replaceChildren(input);
  input.focus();
  input.select();
}

// The rows are being sorted by column: its heading says so, and the table
// is busy until the rows come in the new order.
function markSorting(column) {
  const cells = $("songs").tHead.rows[0].cells;
  for (let i = 0; i < cells.length; i++) cells[i].classList.toggle("sorting", i === column);
  $("songs").setAttribute("aria-busy", "true");
}

// Marks the heading of the column the shown rows are sorted by.
function showSortedBy(column, descending) {
  const cells = $("songs").tHead.rows[0].cells;
  for (let i = 0; i < cells.length; i++) {
    cells[i].classList.remove("sorting");
    if (i === column) cells[i].setAttribute("aria-sort", descending ? "descending" : "ascending");
    else cells[i].removeAttribute("aria-sort");
  }
  $("songs").removeAttribute("aria-busy");
}

// Shows rows (arrays of cell texts) in the table, marked with the language
// of the list's text (an empty lang: the text of a list of any writing is of
// no known language), and a cell of another language with its own, so that
// each is drawn in its language's fonts.
function showRows(rows, lang) {
  const body = document.createElement("tbody");
  body.lang = lang;
  body.dataset.content = "";
  for (const cells of rows) {
    const row = body.insertRow();
    for (const text of cells) {
      const cell = row.insertCell();
      cell.textContent = text;
      const own = languageOf(text, lang);
      if (own !== lang) cell.lang = own;
    }
  }
  $("songs").tBodies[0].replaceWith(body);
}

// The count of matches: how many songs match the search, and how many more
// come close (shown after them); where only those come close, that said.
function matchesText(query, matches, exact) {
  if (query === "") return "";
  if (exact === 0 && matches > 0) return t("search.onlyNear");
  const found = t("search.matches", { n: exact, query });
  return matches > exact ? found + t("search.andNear", { n: matches - exact }) : found;
}

// The pager and the count of matches: shown has the search (query), the
// songs shown for it (matches), those of them that match it (exact), the
// first one shown and how many, the page and the number of pages.
function renderPager(shown) {
  $("matches").textContent = matchesText(shown.query.trim(), shown.matches, shown.exact);
  $("page-label").textContent = shown.matches === 0
    ? t("pager.none")
    : t("pager.range", {
      first: shown.first + 1, last: shown.first + shown.shownRows, total: shown.matches,
      page: shown.page + 1, pages: shown.pages,
    });
  $("first-page").disabled = $("previous-page").disabled = shown.page === 0;
  $("next-page").disabled = $("last-page").disabled = shown.page >= shown.pages - 1;
}
