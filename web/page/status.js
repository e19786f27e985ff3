// What the page says about the file: the status line under the file box,
// the progress of an open, and the message at the top when something is
// wrong with the file as a whole.
"use strict";

// The status line's text key and its values, kept to be written again in
// another interface language.
const statusLine = { key: "status.none", values: {} };

function setStatus(key, values = {}) {
  statusLine.key = key;
  statusLine.values = values;
  renderStatus();
}

// A file's name in a text is the user's data, in an element of its own.
function fileNodes(values) {
  const nodes = {};
  for (const name of ["name", "file"]) if (name in values) nodes[name] = dataNode("span", values[name]);
  return nodes;
}

function renderStatus() {
  place($("status"), statusLine.key, statusLine.values, fileNodes(statusLine.values));
}

// How far an open has come: the lists walked so far.
function showProgress(reply) {
  const bar = $("progress");
  bar.hidden = false;
  bar.max = reply.lists;
  bar.value = reply.list;
  setStatus("status.lists", { n: reply.list + 1, total: reply.lists });
}

function hideProgress() {
  $("progress").hidden = true;
}

// What is wrong with the open file as a whole, if anything: an empty file,
// one too short to be a database, one whose lists are all empty, one cut
// short inside a song.
function alertOf(size, lists) {
  if (size === 0) return { kind: "empty" };
  if (!lists.some((list) => list.songs > list.blank && !onlyBlank(list))) {
    const shortest = Math.min(...lists.map((list) => list.start).filter((start) => start > 0));
    return { kind: size < shortest ? "notDb" : "noSongs" };
  }
  const cut = lists.find((list) => list.end === END.cut);
  return cut ? { kind: "cut", letter: cut.letter } : null;
}

// The message at the top for alert (null for none) about the database
// name and its lists.
function renderAlert(alert, name, lists) {
  const box = $("alert");
  box.replaceChildren();
  box.hidden = !alert;
  if (!alert) return;
  const title = document.createElement("p");
  title.className = "alert-title";
  const body = document.createElement("p");
  if (alert.kind === "failed") {
    place(title, "alert.failed.title", {}, fileNodes({ name: alert.name }));
    body.textContent = t("error." + alert.code);
  } else {
    const cut = alert.kind === "cut" ? lists.find((list) => list.letter === alert.letter) : null;
    title.textContent = t("alert." + alert.kind + ".title");
    const values = { list: cut ? listName(cut) : "", songs: cut ? songs(cut.songs) : "" };
    place(body, "alert." + alert.kind + ".body", values, fileNodes({ name }));
  }
  box.dataset.kind = alert.kind;
  box.append(title, body);
}
