#!/usr/bin/env python3
"""Assembles the page into one self-contained HTML file: the style sheet, the
page's script, the texts of every interface language (web/texts/CODE.json,
one table per language, each with the keys of en.json) and the worker's
source (the module's loader, its bytes in base64 and the worker's script)
inlined into web/page.html. The page's script is the files of PAGE_SCRIPTS
joined in that order, the worker's script those of WORKER_SCRIPTS, after the
table of Chinese readings and variants that the search uses (HAN_TABLE_JS,
made at build time by tools/readings/gen_han_table.py).

    build_page.py WEB_DIR MODULE_JS MODULE_WASM HAN_TABLE_JS OUT_HTML
"""
import argparse
import base64
import hashlib
import json
import os
import subprocess
import sys


# The scripts of the page and of its worker, each joined in this order into
# one script: a file's top-level code may use what the files before it
# define. protocol.js, the names both sides use, comes first in both; the
# wiring that starts each comes last. Every .js file in web/page/ and
# web/worker/ must be in its list.
PAGE_SCRIPTS = [
    "protocol.js",
    "page/texts.js",  # the interface language and its texts
    "page/worker_client.js",  # requests to the worker and its replies
    "page/lists.js",  # the lists: kinds, names, column names, overview, details
    "page/status.js",  # the status line, the progress, the message at the top
    "page/table.js",  # the song table and its pager
    "page/saving.js",  # the save buttons and the saved files
    "page/book.js",  # the printed song book
    "page/main.js",  # the view state, the wiring, the test hook
]
WORKER_SCRIPTS = [
    "protocol.js",
    "worker/queue.js",  # requests taking turns, stale views
    "worker/file.js",  # the chosen file, read in blocks
    "worker/module.js",  # every call into the WebAssembly module
    "worker/list.js",  # the open lists and the shown list's texts
    "worker/match.js",  # how a typed search matches: folding, pinyin, initials
    "worker/search.js",  # the search index and searching
    "worker/sort.js",  # sorting a column
    "worker/book.js",  # the song book's order and headings
    "worker/handlers.js",  # the requests' handlers, the queue, the start
]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def check_inline(name, text):
    # Inside a script element these would end it early or change its parsing.
    lowered = text.lower()
    for bad in ("</script", "<!--"):
        if bad in lowered:
            sys.exit(f"build_page.py: {name} contains {bad!r}, which cannot be inlined")


def read_texts(folder):
    """The language tables by code, English first; each must have exactly
    English's keys, and a text with plural forms must have an "other"."""
    texts = {}
    for name in sorted(os.listdir(folder), key=lambda n: (n != "en.json", n)):
        if name.endswith(".json"):
            texts[name[:-5]] = json.loads(read(os.path.join(folder, name)))
    if "en" not in texts:
        sys.exit(f"build_page.py: {folder} has no en.json")
    for code, table in texts.items():
        missing = texts["en"].keys() - table.keys()
        extra = table.keys() - texts["en"].keys()
        if missing or extra:
            sys.exit(f"build_page.py: {code}.json lacks {sorted(missing)} and has unknown {sorted(extra)}")
        for key, text in table.items():
            if isinstance(text, dict) and "other" not in text:
                sys.exit(f"build_page.py: {code}.json: {key} has no \"other\" form")
    return texts


# Runs the module under node, as in a worker, for songconv_describe's answer.
DESCRIBE = r"""
const fs = require("fs");
const [moduleJs, moduleWasm] = process.argv.slice(1);
globalThis.self = globalThis;
globalThis.importScripts = () => {};
globalThis.location = { href: "" };
const createSongconv = new Function(fs.readFileSync(moduleJs, "utf8") + "\nreturn createSongconv;")();
createSongconv({ wasmBinary: fs.readFileSync(moduleWasm), print: () => {}, printErr: () => {} })
  .then((m) => process.stdout.write(m.UTF8ToString(m._songconv_describe())));
"""


def describe(module_js, module_wasm):
    """What the module says of itself: its forms, ends, encodings and lists."""
    try:
        out = subprocess.run(["node", "-e", DESCRIBE, module_js, module_wasm], check=True,
                             capture_output=True, text=True, timeout=60).stdout
        return json.loads(out)
    except (OSError, subprocess.SubprocessError, ValueError) as error:
        sys.exit(f"build_page.py: cannot ask the module what it holds: {error}")


def check_encodings(description, texts):
    """Every text encoding of the module has a name and a description in
    the page's texts (list.NAME, about.NAME), so that no list shows as
    another kind."""
    keys = texts["en"].keys()
    for name in description["encodings"]:
        missing = [key for key in (f"list.{name}", f"about.{name}") if key not in keys]
        if missing:
            sys.exit(f"build_page.py: the module's encoding {name!r} has no text {missing} in texts/en.json")


def check_forms(description, texts):
    """Every output form of the module has its save button's texts
    (save.NAME, save.NAME.about), so that no form shows as a blank button."""
    keys = texts["en"].keys()
    for form in description["forms"]:
        name = form["name"]
        missing = [key for key in (f"save.{name}", f"save.{name}.about") if key not in keys]
        if missing:
            sys.exit(f"build_page.py: the module's form {name!r} has no text {missing} in texts/en.json")


def joined(web, folder, names):
    """The scripts names (paths under web) joined in order, each checked for
    inlining; every .js file of web/folder must be among them."""
    listed = {name for name in names if name.startswith(folder + "/")}
    present = {f"{folder}/{name}" for name in os.listdir(os.path.join(web, folder)) if name.endswith(".js")}
    if listed != present:
        sys.exit(f"build_page.py: {folder}/ holds {sorted(present - listed)} not in its list, "
                 f"and lacks {sorted(listed - present)}")
    texts = []
    for name in names:
        text = read(os.path.join(web, name))
        check_inline(name, text)
        texts.append(text)
    return "\n".join(texts)


def main():
    parser = argparse.ArgumentParser(
        prog="build_page.py", description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("web", metavar="WEB_DIR", help="the page's sources, web/")
    parser.add_argument("module_js", metavar="MODULE_JS", help="the module's loader, from emscripten")
    parser.add_argument("module_wasm", metavar="MODULE_WASM", help="the module's WebAssembly")
    parser.add_argument("han_table", metavar="HAN_TABLE_JS", help="the table that tools/readings/gen_han_table.py writes")
    parser.add_argument("out", metavar="OUT_HTML", help="the page to write")
    args = parser.parse_args()
    web, module_js, module_wasm, han_table, out = (args.web, args.module_js, args.module_wasm,
                                                    args.han_table, args.out)
    with open(module_wasm, "rb") as f:
        wasm = base64.b64encode(f.read()).decode("ascii")
    worker = "\n".join([
        read(module_js),
        f'const SONGCONV_WASM = "{wasm}";',
        read(han_table),
        joined(web, "worker", WORKER_SCRIPTS),
    ])
    tables = read_texts(f"{web}/texts")
    description = describe(module_js, module_wasm)
    check_encodings(description, tables)
    check_forms(description, tables)
    texts = json.dumps(tables, ensure_ascii=False, indent=1)
    script = joined(web, "page", PAGE_SCRIPTS)
    style = read(f"{web}/page.css")
    for name, text in (("worker", worker), ("the page's script", script), ("page.css", style), ("texts", texts)):
        check_inline(name, text)
    script_block = "\n" + script + "\n"
    digest = base64.b64encode(hashlib.sha256(script_block.encode("utf-8")).digest()).decode("ascii")
    # Nothing may be fetched: no address is allowed for anything. The page's
    # one script is allowed by its hash, the worker only from a blob: address
    # (the page makes it from its own text), and the module is compiled from
    # bytes already in memory.
    csp = "; ".join([
        "default-src 'none'",
        f"script-src 'sha256-{digest}' 'wasm-unsafe-eval'",
        "worker-src blob:",
        "style-src 'unsafe-inline'",
        "img-src data: blob:",
        "connect-src 'none'",
        "form-action 'none'",
        "base-uri 'none'",
    ])
    page = read(f"{web}/page.html")
    for marker in ("@CSP@", "@CSS@", "@TEXTS@", "@WORKER@", "@SCRIPT@"):
        if page.count(marker) != 1:
            sys.exit(f"build_page.py: page.html must hold {marker} once")
    # The hash is of the script element's whole text: the marker must stand
    # alone on its line between <script> and </script>.
    if "<script>\n@SCRIPT@\n</script>" not in page:
        sys.exit("build_page.py: page.html must hold @SCRIPT@ on its own line in <script>")
    page = page.replace("@CSP@", csp).replace("@CSS@", style).replace("@TEXTS@", texts)
    page = page.replace("@SCRIPT@", script)
    page = page.replace("@WORKER@", worker)
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
