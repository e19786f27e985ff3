// The database's lists as the page shows them: what kind of songs each
// holds, its name, its columns' names, the overview of every list, the
// chosen list's heading and the command line's messages for it.
"use strict";

// What a list holds, by the encoding of its fields: its name and
// description keys, the language of its text (for lang and for sorting),
// how its songs are sorted and what its search's hint tells
// (search.hint.*). "en" sorts as the root order: English has no rules of
// its own, and an explicit locale keeps the browser's language out of it.
const LIST_KINDS = {
  [ENCODING.gbk]: {
    key: "gbk", lang: "zh", orders: { pinyin: "zh-u-co-pinyin", stroke: "zh-u-co-stroke" }, hint: "chinese",
  },
  [ENCODING.letters]: { key: "letters", lang: "vi", orders: { default: "vi" }, hint: "vietnamese" },
  [ENCODING.raw]: { key: "raw", lang: "", orders: { default: "en" }, hint: "plain" },
  [ENCODING.eightBit]: { key: "eightBit", lang: "", orders: { default: "en" }, hint: "plain" },
};
// An encoding the page has no kind for would show its lists as something
// they are not: the page refuses to start instead.
for (const name of Object.values(ENCODING)) {
  if (!LIST_KINDS[name]) throw new Error("the page has no kind of list for the encoding " + name);
}

const STORAGE_COLUMNS = "songconv.columns.";

// The language of a text of a list of language lang (a list's kind's), for
// its lang, by which it is drawn in that language's fonts: a Chinese list's
// text of Latin letters only is English, or Vietnamese by its letters; a
// Vietnamese list's text of Chinese characters only is Chinese; a list of
// no known language tells only Chinese, Japanese and Korean text apart.
const CJK_TEXT = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u;
const KANA_TEXT = /[\p{Script=Hiragana}\p{Script=Katakana}]/u;
const HANGUL_TEXT = /\p{Script=Hangul}/u;
const LATIN_TEXT = /\p{Script=Latin}/u;
const VIETNAMESE_LETTERS = /[ăâđêôơưĂÂĐÊÔƠƯ\u1ea0-\u1ef9]/u;

function languageOf(text, lang) {
  const main = lang.split("-")[0];
  const cjk = CJK_TEXT.test(text);
  const latin = LATIN_TEXT.test(text);
  if (main === "zh") return cjk || !latin ? lang : VIETNAMESE_LETTERS.test(text) ? "vi" : "en";
  if (main === "vi" || main === "en") return cjk && !latin ? "zh" : lang;
  if (!cjk) return lang;
  return KANA_TEXT.test(text) ? "ja" : HANGUL_TEXT.test(text) ? "ko" : "zh";
}

function kindOf(list) {
  return LIST_KINDS[list.encoding];
}

// The search's hint for list: what can be typed for its language, in the
// interface's (kept in data-t, so that a new interface language rewrites it).
function showSearchHint(list) {
  const hint = $("search-hint");
  hint.dataset.t = "search.hint." + kindOf(list).hint;
  hint.textContent = t(hint.dataset.t);
}

function listName(list) {
  return t("list." + kindOf(list).key, { letter: list.letter });
}

// A list's name with a title of it, for a list of no known language, whose
// letter tells its user nothing: the title cut to SAMPLE_CHARACTERS.
const SAMPLE_CHARACTERS = 24;

function sampleOf(list) {
  const characters = Array.from(list.sample || "");
  return characters.length > SAMPLE_CHARACTERS ? characters.slice(0, SAMPLE_CHARACTERS).join("") + "…" : characters.join("");
}

function listLabel(list) {
  const title = sampleOf(list);
  return title ? t("list.withSample", { list: listName(list), title }) : listName(list);
}

// Fills element with the list's label, its title (the user's data) in an
// element of its own.
function placeListLabel(element, list) {
  const title = sampleOf(list);
  if (!title) element.textContent = listName(list);
  else {
    const node = dataNode("span", title);
    node.lang = languageOf(title, kindOf(list).lang);
    place(element, "list.withSample", { list: listName(list) }, { title: node });
  }
}

// The selector's choice of a list: its label, and the title in it marked
// as the user's data.
function listOption(list) {
  const option = new Option(listLabel(list), list.letter);
  if (list.sample) option.dataset.sample = sampleOf(list);
  return option;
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
  return problems.join(t("join"));
}

// --- Column names --------------------------------------------------------------

// The names the user gives the columns are kept as the module cleans them
// (songconv_clean_name, the one cleaning of every saved header row): the
// name shown is the name a save writes. A name of spaces only gives the
// column its neutral name.
async function cleanNames(names) {
  const reply = await ask({ type: "cleanNames", names: names.map((name) => String(name)) });
  return reply.names.map((name) => (name.trim() === "" ? "" : name));
}

// The stored names of list's columns: what another page or an older one
// stored there may be anything, and is cleaned when a database opens
// (cleanStoredNames).
function storedNames(list) {
  let names;
  try {
    names = JSON.parse(remembered(STORAGE_COLUMNS + list.letter) || "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(names)) return [];
  return Array.from({ length: list.tableColumns }, (_, i) => (typeof names[i] === "string" ? names[i] : ""));
}

// Stores the names of every list as the module cleans them.
async function cleanStoredNames(lists) {
  for (const list of lists) {
    const stored = storedNames(list);
    if (stored.some((name) => name !== "")) remember(STORAGE_COLUMNS + list.letter, JSON.stringify(await cleanNames(stored)));
  }
}

// The names of the list's columns in the table: the user's names, else
// neutral ones.
function columnNames(list) {
  return storedNames(list).map((name, i) => name || t("column.neutral", { n: i + 1 }));
}

// The user's names only, "" where a column has none.
function namedColumns(list) {
  const stored = storedNames(list);
  return stored.length ? stored : Array.from({ length: list.tableColumns }, () => "");
}

// Remembers the user's name of a column, cleaned ("" gives it its neutral
// name).
async function nameColumn(list, column, name) {
  const [clean] = await cleanNames([name]);
  const names = namedColumns(list);
  names[column] = clean;
  remember(STORAGE_COLUMNS + list.letter, JSON.stringify(names));
}

// --- The overview and the chosen list -------------------------------------------

// The list selector's choices, one per list.
function fillListChoice(lists) {
  $("list").replaceChildren(...lists.map(listOption));
}

// Whether a list holds only blank songs (records with no text at all): it
// is no list to show or save. The zeros before a database's first list
// read as such a list, whose last records read on into the bytes after the
// zeros: BLANK_RUN blank records or more with at most one other song in a
// thousand are one too.
const BLANK_RUN = 1000;

function onlyBlank(list) {
  const others = list.songs - list.blank;
  return list.songs > 0 && (others === 0 || (list.blank >= BLANK_RUN && others * 1000 <= list.blank));
}

// The table of the lists of the database name that hold songs, the empty
// ones and those of blank songs only summed up in one line under it; choose
// is given the letter of a list picked there.
function renderOverview(name, lists, chosen, choose) {
  place($("overview-heading"), "overview.heading", {}, { name: dataNode("span", name, "database-name") });
  const body = $("overview").tBodies[0];
  body.replaceChildren();
  for (const list of lists.filter((l) => l.songs > 0 && !onlyBlank(l))) {
    const row = body.insertRow();
    row.dataset.letter = list.letter;
    row.classList.toggle("chosen", list.letter === chosen);
    const button = document.createElement("button");
    button.type = "button";
    placeListLabel(button, list);
    button.addEventListener("click", () => choose(list.letter));
    const about = document.createElement("span");
    about.className = "hint about";
    about.textContent = t("about." + kindOf(list).key);
    row.insertCell().append(button, about);
    row.insertCell().textContent = ui.number.format(list.songs);
    const cell = row.insertCell();
    cell.textContent = problemsOf(list);
    cell.className = "problem";
  }
  const empty = lists.filter((l) => l.songs === 0);
  const names = new Intl.ListFormat(ui.code, { type: "conjunction" }).format(empty.map((l) => l.letter));
  const parts = empty.length ? [t("overview.emptyLists", { n: empty.length, letters: names })] : [];
  for (const list of lists.filter(onlyBlank)) parts.push(t("overview.blankList", { letter: list.letter, n: list.blank }));
  $("overview-empty").textContent = parts.join(t("join"));
  for (const option of $("list").options) {
    const list = lists.find((l) => l.letter === option.value);
    option.textContent = listLabel(list);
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

// Whether the page runs on Windows, whose command prompt quotes its own way.
function onWindows() {
  const platform = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || "";
  return /^win/i.test(platform);
}

// A file name as one word of a command pasted into a shell: as it is when
// it holds only letters, digits and . _ - + / , (one that begins
// with - as ./NAME, so that it is no option); else POSIX quoting ('...',
// a quote in it as '\''), or the command prompt's ("...", each % outside
// the quotes and escaped, as ^%, so that no variable is put in its place; a
// Windows name holds no ").
function quotedForShell(fileName, windows) {
  const name = fileName.startsWith("-") ? "./" + fileName : fileName;
  if (/^[A-Za-z0-9._+,\/-]+$/.test(name)) return name;
  if (windows) return name.split("%").map((part) => (part === "" ? "" : '"' + part + '"')).join("^%");
  return "'" + name.replace(/'/g, "'\\''") + "'";
}

// Details: the command line's messages for the list of the database name.
function renderDetails(list, name) {
  place($("stored-as"), "details.stored", { help: t("encoding." + kindOf(list).key) }, {});
  const command = "songconv " + quotedForShell(name, onWindows()) + " OUT " + list.letter;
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
