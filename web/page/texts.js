// The interface language: every language's table of texts, the one chosen,
// and how a text is filled in and put on the page. The page's other files
// take their words from t() only.
"use strict";

const $ = (id) => document.getElementById(id);

const TEXTS = JSON.parse($("texts").textContent);

// The stored key keeps its first name, so that a choice made before stays.
const STORAGE_INTERFACE_LANGUAGE = "songconv.language";

const ui = { code: "en", texts: TEXTS.en, plural: null, number: null };

function remembered(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function remember(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // A browser that keeps nothing for this page: the choice lasts until it closes.
  }
}

// The remembered choice, else the first of the browser's languages that has
// a table (by its main part: zh-TW finds zh-CN), else English.
function preferredInterfaceLanguage() {
  const stored = remembered(STORAGE_INTERFACE_LANGUAGE);
  // Only one of the page's own codes: any page opened from disk can write
  // this browser's storage for file:// pages (a stored "__proto__" is no
  // language).
  if (typeof stored === "string" && Object.hasOwn(TEXTS, stored)) return stored;
  const codes = Object.keys(TEXTS);
  for (const wanted of navigator.languages || [navigator.language]) {
    const exact = codes.find((code) => code.toLowerCase() === wanted.toLowerCase());
    const main = codes.find((code) => code.split("-")[0] === wanted.toLowerCase().split("-")[0]);
    if (exact || main) return exact || main;
  }
  return "en";
}

// The text of key with its {names} filled in; a number is written the way
// the language writes numbers, and a text with plural forms takes the form
// of values.n.
function t(key, values = {}) {
  let text = ui.texts[key] ?? TEXTS.en[key] ?? key;
  if (typeof text === "object") text = text[ui.plural.select(values.n)] ?? text.other;
  return text.replace(/\{(\w+)\}/g, (whole, name) => {
    const value = values[name];
    if (value === undefined) return whole;
    return typeof value === "number" ? ui.number.format(value) : String(value);
  });
}

const songs = (n) => t("count.songs", { n });

function formatBytes(size) {
  const units = ["byte", "kilobyte", "megabyte", "gigabyte"];
  let unit = 0;
  while (size >= 1024 && unit < units.length - 1) {
    size /= 1024;
    unit++;
  }
  return new Intl.NumberFormat(ui.code, {
    style: "unit", unit: units[unit], unitDisplay: unit === 0 ? "long" : "short",
    maximumFractionDigits: unit === 0 ? 0 : 1,
  }).format(size);
}

// Fills element with the text of key, where each of nodes (by name) stands
// in place of its {name}: the user's own data in an element of its own.
function place(element, key, values, nodes) {
  const marks = {};
  for (const name of Object.keys(nodes)) marks[name] = "\u0000" + name + "\u0000";
  const parts = t(key, { ...values, ...marks }).split("\u0000");
  element.replaceChildren(...parts.map((part, i) => (i % 2 === 1 ? nodes[part] : part)));
}

function dataNode(tag, text, id) {
  const node = document.createElement(tag);
  if (id) node.id = id;
  node.dataset.content = "";
  node.textContent = text;
  return node;
}

// Makes code the interface language and writes the page's fixed texts in
// it; what shows data in words is written again by the caller.
function useInterfaceLanguage(code) {
  ui.code = code;
  ui.texts = TEXTS[code];
  ui.plural = new Intl.PluralRules(code);
  ui.number = new Intl.NumberFormat(code);
  document.documentElement.lang = code;
  document.title = t("app");
  for (const element of document.querySelectorAll("[data-t]")) element.textContent = t(element.dataset.t);
  for (const element of document.querySelectorAll("[data-t-label]")) {
    element.setAttribute("aria-label", t(element.dataset.tLabel));
  }
  $("interface-language").value = code;
}

// The interface language's selector, each language named in itself; a
// choice is remembered and handed to chosen.
function buildInterfaceLanguageSwitch(chosen) {
  const select = $("interface-language");
  for (const code of Object.keys(TEXTS)) {
    const option = new Option(TEXTS[code]["interfaceLanguage.name"], code);
    option.lang = code;
    select.append(option);
  }
  select.addEventListener("change", () => {
    remember(STORAGE_INTERFACE_LANGUAGE, select.value);
    chosen(select.value);
  });
}
