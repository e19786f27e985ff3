#!/usr/bin/python3
"""Times the page as its user works with it, in headless Chromium, beside the
command line's export of the same list, and prints the medians and a summary
line.

    web_bench.py BUILD_DIR PAGE_HTML

BUILD_DIR holds the native build (songconv, gen_bench_db, make_sample_db);
the databases and the screenshots of the last round go to BUILD_DIR/web-bench,
the command line's outputs to /dev/shm. Settings, from the environment:
  ROUNDS    paired rounds per database (default 5); each round a fresh browser
  IDLE      seconds between the table shown and the first key of the first
            search (default 1), as a user takes to reach the search box
  SIZES     the C databases to time, in songs (default "100000 1000000":
            about 5 MB and 50 MB)
  LARGEST   sizes in MB (say "100 200 400") of databases to open once each,
            after the timed rounds, to find the largest the page opens; each
            is deleted after its run (SIZES="" LARGEST=... for these alone)
  BOOK      songs of the C list printed as a whole-list song book, once in
            one column and once in two, A4 (default 100000, the page's
            most; 0 for none; SIZES="" BOOK=... for this alone)

What it relies on in the page, besides what the page tests' harness does
(web/tests/harness.py starts the browser and loads the page, and documents
what it relies on; change them here if the page changes):
  #songs tbody tr / td    the song table's rows and cells, in shown order
  #songs thead th:nth-child(1) button.sort
                          the title's sort button (first click ascending,
                          second descending)
  #search                 the search box, typed into key by key
  #matches                empty again once a search is cleared
  [aria-busy="true"]      anywhere in the page: still busy (the song table
                          while its rows are being sorted)
  #book-options, #print, #book-flow, #book-columns input.book-name,
  body[data-book]         the song book's panel, its column names and
                          the mark of a book made; Page.printToPDF prints it
  songconvTest            the test hook: in the worker, moduleMemoryBytes()
                          (reported as n/a when missing); in the page,
                          watchReplies, only to report the worker's reason
                          when a large database fails
  opened.shown, sortedRows, rowsOf
                          in the worker: its own order of the title column,
                          which the sorted rows shown must begin
Each figure is timed inside the page with performance.now: from the user's
event (the file input's input event, the click, the last key's input event),
caught on the document in the capture phase before the page's own handlers
see it, to the first moment (a MutationObserver, after a forced layout) the
page shows the answer: the rows of the opened list with the open finished;
the sorted rows, ascending or descending (other rows than before, then
checked against the worker's order); every shown row
holding the typed word (for pinyin initials, the rows shown for them). Selenium's own latency is outside the figure.

Memory is the resident memory (VmRSS) of the tab's renderer process, which
runs the worker too, found as the renderer that has a DedicatedWorker
thread; the page's own JavaScript heap is Performance.getMetrics'
JSHeapUsedSize, the worker's Runtime.getHeapUsage on a DevTools connection
of the harness's own.
"""
import argparse
import base64
import bz2
import csv
import json
import os
import socket
import struct
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

# The settings, read from the environment by read_settings() before anything
# runs.
ROUNDS = 5
SIZES = [100000, 1000000]
LARGEST = []
BOOK = 100000
IDLE = 1.0
BYTES_PER_SONG = 50.6  # the short C list of gen_bench_db, measured
COLLATION = "zh-u-co-pinyin"  # the C list's order

# The harness in the page: arm() waits for one user event and then for the
# answer; the result lands in window.__bench.
HARNESS = r"""
window.__bench = {
  rows() {
    return Array.from(document.querySelectorAll('#songs tbody tr'), (tr) => Array.from(tr.cells, (td) => td.textContent));
  },
  idle() {
    return !document.querySelector('[aria-busy="true"]');
  },
  // done(): the answer is shown; event: what starts the clock; last: restart
  // the clock at each such event (the last key counts).
  arm(event, done, last) {
    const b = window.__bench;
    b.start = null; b.end = null; b.events = 0;
    let observer = null;
    const check = () => {
      if (b.start === null || b.end !== null) return;
      let ok = false;
      try { ok = done(); } catch (e) { ok = false; }
      if (!ok) return;
      document.body.offsetHeight;  // the layout of what is shown counts
      b.end = performance.now();
      observer.disconnect();
      document.removeEventListener(event, started, true);
    };
    // Only what changes after the event counts: an answer already on the
    // screen when the event comes is not the answer to it.
    const started = () => {
      b.events++;
      if (b.start === null || last) b.start = performance.now();
    };
    document.addEventListener(event, started, true);
    observer = new MutationObserver(check);
    observer.observe(document.documentElement, {subtree: true, childList: true, attributes: true, characterData: true});
  },
  opened() {
    const state = document.body.dataset.state;
    if (state === 'failed') return true;
    return state === 'opened' && document.querySelector('#songs tbody tr') !== null && window.__bench.idle();
  },
  // The shown rows as one text.
  snapshot() {
    return window.__bench.rows().map((cells) => cells.join('\t')).join('\n');
  },
  // The heading says the order and, with before (snapshot() when the clock
  // was armed), other rows than those are shown. (The page files titles
  // under headings and reads first words as words, which a plain collator
  // does not: the rows are checked against the worker's own order once
  // timed, Browser.check_order.)
  sorted(descending, before) {
    const th = document.querySelector('#songs thead th:nth-child(1)');
    if (!th || th.getAttribute('aria-sort') !== (descending ? 'descending' : 'ascending')) return false;
    const rows = window.__bench.rows();
    if (rows.length < 2 || !window.__bench.idle()) return false;
    return before === undefined || window.__bench.snapshot() !== before;
  },
  // The box holds word, and every shown row has it (in the order asked,
  // when order is "ascending" or "descending").
  found(word, order) {
    if (document.getElementById('search').value !== word) return false;
    const rows = window.__bench.rows();
    if (rows.length === 0 || !window.__bench.idle()) return false;
    // The search leaves out spaces within a word's match.
    if (!rows.every((cells) => cells.some((text) => text.replace(/\s+/g, '').includes(word)))) return false;
    return !order || rows.length < 2 || window.__bench.sorted(order === 'descending');
  },
  // The box holds word and the rows shown are the answer to it (a search by
  // pinyin, whose rows do not hold the typed letters).
  answered(word) {
    if (document.getElementById('search').value !== word || !window.__bench.idle()) return false;
    const shown = (document.body.dataset.shown || '').split(':');
    return shown[1] === word && window.__bench.rows().length > 0;
  },
};
"""


# Typed key by key once the memory is measured.
PINYIN = "yl"


def mib(kib):
    return kib / 1024


class Browser:
    def __init__(self, work, page):
        self.driver = harness.start_browser(work, size=(1280, 900))
        self.driver.set_script_timeout(30)
        harness.load(self.driver, page)
        self.js(HARNESS)
        self.driver.execute_cdp_cmd("Performance.enable", {})
        self.renderer = self.find_renderer()
        self.cdp = None
        self.worker = None
        try:
            self.cdp = Cdp(self.driver.capabilities["goog:chromeOptions"]["debuggerAddress"])
            self.worker = self.cdp.worker_session()
        except (OSError, KeyError, ValueError, RuntimeError) as error:
            # A worker started later is looked for again at each reading.
            print(f"web-bench: no worker yet: {error}", file=sys.stderr)

    def quit(self):
        if self.cdp:
            self.cdp.close()
        self.driver.quit()

    def worker_memory(self):
        """The worker's JavaScript heap in use and its WebAssembly memory
        (the module's, from the worker's test hook), in bytes; -1 where not
        known."""
        if not self.cdp:
            return -1, -1
        try:
            self.worker = self.cdp.latest_worker()
            if not self.worker:
                return -1, -1
            heap = self.cdp.call("Runtime.getHeapUsage", session=self.worker)["usedSize"]
            wasm = self.cdp.call("Runtime.evaluate", {
                "expression": "(() => { try { return songconvTest.moduleMemoryBytes(); } catch { return -1; } })()",
                "returnByValue": True}, session=self.worker)["result"].get("value", -1)
            return heap, wasm
        except (OSError, RuntimeError):
            return -1, -1

    def collect_garbage(self):
        """A full collection in the page and its worker: what can be given
        back is given back."""
        if self.cdp:
            self.cdp.collect_garbage(self.cdp.latest_worker())

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, condition, seconds, what):
        return harness.wait_for(condition, seconds, what, self.status)

    def status(self):
        try:
            return harness.status(self.driver)
        except Exception as error:  # a crashed tab answers nothing
            return f"(no answer: {error.__class__.__name__})"

    def find_renderer(self):
        """The pid of the tab's renderer: the Chromium process under this
        driver whose threads include the page's worker."""
        root = self.driver.service.process.pid
        for _ in range(100):
            for pid in descendants(root):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        if b"--type=renderer" not in f.read():
                            continue
                    for task in os.listdir(f"/proc/{pid}/task"):
                        with open(f"/proc/{pid}/task/{task}/comm") as f:
                            if f.read().startswith("DedicatedWorker"):
                                return pid
                except OSError:
                    continue
            time.sleep(0.05)
        # A page that starts its worker later: the largest renderer.
        renderers = []
        for pid in descendants(root):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"--type=renderer" in f.read():
                        renderers.append(pid)
            except OSError:
                continue
        if not renderers:
            raise RuntimeError("no renderer process found")
        return max(renderers, key=rss_kib)

    def rss_kib(self):
        return rss_kib(self.renderer)

    def js_heap(self):
        metrics = self.driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
        return {m["name"]: m["value"] for m in metrics}.get("JSHeapUsedSize", 0)

    def timed(self, arm, act, what, seconds=600):
        """Arms the page's clock, runs act (the user's action) and returns
        the milliseconds from the event to the answer shown."""
        self.js(arm)
        act()
        self.wait(lambda: self.js("return window.__bench.end !== null"), seconds, what)
        return self.js("return window.__bench.end - window.__bench.start")

    def open(self, path, seconds=600):
        ms = self.timed("window.__bench.arm('input', () => window.__bench.opened(), false)",
                        lambda: harness.choose_file(self.driver, path),
                        "opening " + os.path.basename(path), seconds)
        state = self.js("return document.body.dataset.state")
        return ms, state

    def sort_title(self, descending):
        button = self.driver.find_element(By.CSS_SELECTOR, "#songs thead th:nth-child(1) button.sort")
        self.js("window.__bench.before = window.__bench.snapshot()")
        ms = self.timed(f"window.__bench.arm('click', () => window.__bench.sorted({str(descending).lower()}, "
                        "window.__bench.before), false)", button.click, "the sort")
        self.check_order(descending)
        return ms

    def check_order(self, descending):
        """Fails unless the titles shown are the first of the worker's own
        order of the title column (its sortedRows and rowsOf, through the
        DevTools session of the worker that shows the list; the page has
        others, for saving); says so where no worker answers."""
        sessions = self.cdp.worker_sessions() if self.cdp else []
        shown = [cells[0] for cells in self.js("return window.__bench.rows()")]
        expression = ("(() => { try { if (!opened.shown) return null; } catch (e) { return null; } "
                      f"return JSON.stringify(rowsOf(opened.shown, sortedRows(opened.shown, 0, {str(descending).lower()}, "
                      f"{json.dumps(COLLATION)}), 0, {len(shown)}).map((cells) => cells[0])); }})()")
        for session in reversed(sessions):
            reply = self.cdp.call("Runtime.evaluate", {"expression": expression, "returnByValue": True}, session=session)
            if "exceptionDetails" in reply:
                raise RuntimeError(f"the worker's order: {reply['exceptionDetails']}")
            if reply["result"].get("value") is None:
                continue
            ordered = json.loads(reply["result"]["value"])
            plain = lambda texts: [" ".join(text.split()) for text in texts]
            if plain(shown) != plain(ordered):
                raise RuntimeError(f"the titles shown are not in the worker's order: {shown[:5]} against {ordered[:5]}")
            return
        print("web-bench: the order shown not checked: no worker shows the list", file=sys.stderr)

    def search(self, word, order=""):
        box = self.driver.find_element(By.ID, "search")
        box.send_keys(Keys.CONTROL, "a")
        found = f"window.__bench.found({json.dumps(word)}, {json.dumps(order)})"
        return self.timed(f"window.__bench.arm('input', () => {found}, true)",
                          lambda: box.send_keys(word), "the search for " + word)

    def search_pinyin(self, word):
        box = self.driver.find_element(By.ID, "search")
        box.send_keys(Keys.CONTROL, "a")
        return self.timed(f"window.__bench.arm('input', () => window.__bench.answered({json.dumps(word)}), true)",
                          lambda: box.send_keys(word), "the search for " + word)

    def clear_search(self):
        box = self.driver.find_element(By.ID, "search")
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.BACKSPACE)
        self.wait(lambda: self.js("return document.getElementById('search').value === '' &&"
                                  " !document.querySelector('#matches')?.textContent"), 600, "the search cleared")

    def screenshot(self, path):
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png"})
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))


class Cdp:
    """A DevTools Protocol connection of its own to the browser (a plain
    WebSocket client), for what the page's session cannot reach: the
    worker's heap, through a session attached to the worker's target."""

    def __init__(self, address):
        with urllib.request.urlopen(f"http://{address}/json/version", timeout=10) as reply:
            url = urllib.parse.urlparse(json.load(reply)["webSocketDebuggerUrl"])
        self.sock = socket.create_connection((url.hostname, url.port), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {url.path} HTTP/1.1\r\nHost: {url.hostname}:{url.port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        received = b""
        while b"\r\n\r\n" not in received:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("DevTools closed the connection")
            received += chunk
        head, self.buffer = received.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("DevTools refused the connection: " + head.split(b"\r\n")[0].decode())
        self.last_id = 0
        self.events = []

    def close(self):
        self.sock.close()

    def call(self, method, params=None, session=None):
        self.last_id += 1
        message = {"id": self.last_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.send_frame(0x1, json.dumps(message).encode())
        while True:
            reply = json.loads(self.receive())
            if reply.get("id") != self.last_id:
                self.events.append(reply)
                continue
            if "error" in reply:
                raise RuntimeError(f"{method}: {reply['error'].get('message')}")
            return reply["result"]

    def send_frame(self, opcode, data):
        head = bytes([0x80 | opcode])
        if len(data) < 126:
            head += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", len(data))
        mask = os.urandom(4)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("DevTools closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def receive(self):
        message = b""
        while True:
            first, second = self.read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self.read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self.read(8))[0]
            payload = self.read(length)
            opcode = first & 0x0F
            if opcode == 0x9:
                self.send_frame(0xA, payload)
                continue
            if opcode == 0x8:
                raise RuntimeError("DevTools closed the connection")
            message += payload
            if first & 0x80:
                return message

    def worker_session(self):
        """A session on the page's worker: attached through the page's
        target, whose dedicated workers attach themselves when asked."""
        pages = [t for t in self.call("Target.getTargets")["targetInfos"] if t["type"] == "page"]
        page = self.call("Target.attachToTarget", {"targetId": pages[0]["targetId"], "flatten": True})["sessionId"]
        self.call("Target.setAutoAttach", {"autoAttach": True, "waitForDebuggerOnStart": False, "flatten": True},
                  session=page)
        self.page_session = page
        for _ in range(50):
            session = self.latest_worker()
            if session:
                return session
            time.sleep(0.05)
        raise RuntimeError("the page's worker did not attach")

    def latest_worker(self):
        """The session of the worker attached last and still there (a page
        may start a new worker for another file)."""
        sessions = self.worker_sessions()
        return sessions[-1] if sessions else None

    def worker_sessions(self):
        """The sessions of the workers still there, the last attached last."""
        self.call("Target.getTargets")  # lets the events in
        sessions = []
        for event in self.events:
            if event.get("method") == "Target.attachedToTarget" and \
                    event["params"]["targetInfo"]["type"] == "worker":
                sessions.append(event["params"]["sessionId"])
            elif event.get("method") == "Target.detachedFromTarget" and event["params"]["sessionId"] in sessions:
                sessions.remove(event["params"]["sessionId"])
        return sessions

    def collect_garbage(self, worker):
        for session in (self.page_session, worker):
            if session:
                self.call("HeapProfiler.collectGarbage", session=session)


def rss_kib(pid):
    """A process's resident memory, in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, stack = [], [root]
    while stack:
        for child in children.get(stack.pop(), []):
            found.append(child)
            stack.append(child)
    return found


class PeakSampler:
    """The highest resident memory of a process, sampled every 20 ms."""

    def __init__(self, browser):
        self.browser, self.peak, self.running = browser, 0, True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                self.peak = max(self.peak, self.browser.rss_kib())
            except OSError:
                return
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def make_db(build, data, songs, name):
    path = os.path.join(data, name)
    stamp = path + ".records"
    current = open(stamp).read() if os.path.exists(stamp) else ""
    if not os.path.exists(path) or current != str(songs):
        subprocess.run([os.path.join(build, "gen_bench_db"), "--list", "C", "--records", str(songs), path],
                       check=True, stdout=subprocess.DEVNULL)
        with open(stamp, "w") as f:
            f.write(str(songs))
    return path


def cli_ms(build, db, out):
    start = time.perf_counter()
    subprocess.run([os.path.join(build, "songconv"), db, out, "C"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000


def words(build, db, out):
    """Three words the user types: two Chinese pairs from titles of the list
    (the first search and a later one) and two digits in a row, whose first
    key matches many songs (typed while the list is sorted)."""
    subprocess.run([os.path.join(build, "songconv"), "--csv", db, out, "C"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out, encoding="utf-8") as f:
        titles = [row[0] for row in csv.reader(f)]
    os.remove(out)

    # Characters with simplified or traditional variants are left out: the
    # search finds their variants too, which the check of the shown rows
    # would not take for the typed word.
    varying = set()
    with bz2.open("/usr/share/unicode/Unihan_Variants.txt.bz2", "rt", encoding="utf-8") as f:
        for line in f:
            fields = line.split("\t")
            if len(fields) == 3 and fields[1] in ("kSimplifiedVariant", "kTraditionalVariant"):
                varying |= {chr(int(code[2:], 16)) for code in [fields[0]] + fields[2].split()}

    def han_pair(start):
        for title in titles[start:] + titles[:start]:
            for a, b in zip(title, title[1:]):
                if "\u4e00" <= a <= "\u9fff" and "\u4e00" <= b <= "\u9fff" and not {a, b} & varying:
                    return a + b
        raise RuntimeError("no title with two Chinese characters")

    digits = next(a + b for title in titles for a, b in zip(title, title[1:]) if a.isdigit() and b.isdigit())
    return han_pair(len(titles) // 3), han_pair(2 * len(titles) // 3), digits


def median(values):
    return statistics.median(values) if values else float("nan")


def run_round(page, work, db, sample, words_of, shots=None):
    """One round on a fresh browser: the user's actions on db, the memory
    before, during and after, then the sample opened next."""
    first, later, digits = words_of
    browser = Browser(work, page)
    try:
        time.sleep(0.5)
        figures = {"rss_base": browser.rss_kib(), "heap_base": browser.js_heap()}
        sampler = PeakSampler(browser)
        figures["open"], state = browser.open(db)
        if state != "opened":
            raise RuntimeError(f"{os.path.basename(db)} did not open: {browser.status()}")
        figures["rss_peak_open"] = sampler.stop()
        time.sleep(0.5)
        figures["rss_open"] = browser.rss_kib()
        figures["heap_worker_open"], figures["wasm_open"] = browser.worker_memory()
        if shots:
            browser.screenshot(os.path.join(shots, "opened.png"))
        time.sleep(IDLE)  # the user finds the search box
        figures["first_search"] = browser.search(first)
        figures["search"] = browser.search(later)
        if shots:
            browser.screenshot(os.path.join(shots, "search.png"))
        browser.clear_search()
        figures["sort"] = browser.sort_title(False)
        figures["desc"] = browser.sort_title(True)
        if shots:
            browser.screenshot(os.path.join(shots, "sorted-descending.png"))
        figures["typing_sorted"] = browser.search(digits, "descending")
        if shots:
            browser.screenshot(os.path.join(shots, "typed-while-sorted.png"))
        time.sleep(0.5)
        figures["rss_used"] = browser.rss_kib()
        figures["heap_used"] = browser.js_heap()
        figures["heap_worker_used"], figures["wasm_used"] = browser.worker_memory()
        # Pinyin initials: the first letter finds most songs, so the second
        # looks at every song again; the memory after it counts in the growth.
        figures["pinyin"] = browser.search_pinyin(PINYIN)
        time.sleep(0.5)
        figures["rss_pinyin"] = browser.rss_kib()
        if shots:
            browser.screenshot(os.path.join(shots, "search-pinyin.png"))
        browser.clear_search()
        _, state = browser.open(sample)
        if state != "opened":
            raise RuntimeError(f"the sample did not open: {browser.status()}")
        time.sleep(1.0)
        figures["rss_sample"] = browser.rss_kib()
        figures["heap_sample"] = browser.js_heap()
        figures["heap_worker_sample"], figures["wasm_sample"] = browser.worker_memory()
        browser.collect_garbage()
        time.sleep(0.5)
        figures["rss_sample_gc"] = browser.rss_kib()
        if shots:
            browser.screenshot(os.path.join(shots, "sample-after.png"))
        return figures
    finally:
        browser.quit()


def largest(build, page, work, data, sizes_mb, sample):
    """Opens databases of the given sizes once each and says how each went."""
    print(f"Largest database: C lists of {', '.join(str(s) for s in sizes_mb)} MB, one fresh browser each")
    for size_mb in sizes_mb:
        songs = int(size_mb * 1e6 / BYTES_PER_SONG)
        path = os.path.join(data, f"limit-{size_mb}MB.db")
        try:
            subprocess.run([os.path.join(build, "gen_bench_db"), "--list", "C", "--records", str(songs), path],
                           check=True, stdout=subprocess.DEVNULL)
            real_mb = os.path.getsize(path) / 1e6
            browser = Browser(work, page)
            try:
                # The worker's own reason for a failure (the page shows only its text).
                browser.js("""songconvTest.watchReplies((reply) => {
                    if (reply && reply.type === 'failed') window.__failure = reply.reason; });""")
                sampler = PeakSampler(browser)
                try:
                    ms, state = browser.open(path, seconds=900)
                except Exception as error:  # a tab that crashed answers nothing
                    ms, state = float("nan"), f"no answer ({error.__class__.__name__})"
                peak = sampler.stop()
                status = browser.status()
                try:
                    reason = browser.js("return window.__failure || null")
                    if reason:
                        status += f" (the worker: {reason})"
                except Exception:
                    pass
                try:
                    browser.screenshot(os.path.join(data, "shots", f"limit-{size_mb}MB.png"))
                except Exception:
                    pass
            finally:
                browser.quit()
            print(f"  {real_mb:7.1f} MB, {songs:>9} songs: {state} after {ms:8.0f} ms, tab peak "
                  f"{mib(peak):6.0f} MiB; page says: {status}")
            sys.stdout.flush()
        finally:
            if os.path.exists(path):
                os.remove(path)


def print_book(build, page, work, data):
    """Prints the C list of BOOK songs as a song book, in one column and in
    two (A4), as the Print button makes it and Chromium prints it
    (Page.printToPDF); returns [(columns, pages, seconds to make the book,
    seconds to print it)]."""
    db = make_db(build, data, BOOK, f"c-{BOOK}.db")
    figures = []
    driver = harness.start_browser(work, size=(1280, 900))
    try:
        driver.set_script_timeout(600)
        harness.load(driver, page)
        harness.choose_file(driver, db)
        harness.wait_for(lambda: harness.open_state(driver), 600, "the book's database", lambda: harness.status(driver))
        driver.execute_script("window.print = () => {}; document.getElementById('book-options').open = true")
        driver.execute_script("""for (const box of document.querySelectorAll('#book-columns input.book-name')) {
            box.value = 'Column ' + (Number(box.dataset.column) + 1); box.dispatchEvent(new Event('change')); }""")
        for columns in ("1", "2"):
            driver.execute_script("document.getElementById('book-flow').value = arguments[0];"
                                  "delete document.body.dataset.book", columns)
            start = time.perf_counter()
            driver.find_element(By.ID, "print").click()
            harness.wait_for(lambda: driver.execute_script("return document.body.dataset.book"), 600, "the book",
                             lambda: harness.status(driver))
            made = time.perf_counter() - start
            start = time.perf_counter()
            pdf = base64.b64decode(driver.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True})["data"])
            printed = time.perf_counter() - start
            path = os.path.join(work, "book.pdf")
            with open(path, "wb") as f:
                f.write(pdf)
            info = subprocess.run(["pdfinfo", path], capture_output=True, text=True, check=True).stdout
            pages = int(info.split("Pages:")[1].split()[0])
            os.remove(path)
            figures.append((int(columns), pages, made, printed))
    finally:
        driver.quit()
    return figures


def read_settings(parser):
    """The settings from the environment; a bad one is wrong usage (exit 2)."""
    global ROUNDS, SIZES, LARGEST, BOOK, IDLE

    def numbers(name, default, low, high, many=False):
        text = os.environ.get(name, default)
        values = []
        for word in text.split() if many else [text.strip()]:
            try:
                value = int(word)
            except ValueError:
                value = None
            if value is None or not low <= value <= high:
                parser.error(f'{name}: "{text}" is not {"whole numbers" if many else "a whole number"} '
                             f"from {low} to {high}")
            values.append(value)
        return values

    ROUNDS = numbers("ROUNDS", "5", 1, 1000)[0]
    SIZES = numbers("SIZES", "100000 1000000", 1, 20000000, many=True)
    LARGEST = numbers("LARGEST", "", 1, 1024, many=True)
    BOOK = numbers("BOOK", "100000", 0, 2000000)[0]
    try:
        IDLE = float(os.environ.get("IDLE", "1"))
    except ValueError:
        IDLE = -1.0
    if not 0 <= IDLE <= 60:
        parser.error(f'IDLE: "{os.environ.get("IDLE")}" is not a number of seconds from 0 to 60')


def main():
    parser = argparse.ArgumentParser(
        prog="web_bench.py", description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 2)[2].split("\n\nWhat it relies on")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", metavar="BUILD_DIR", help="the native build (songconv, gen_bench_db, make_sample_db)")
    parser.add_argument("page", metavar="PAGE_HTML", help="the page, build/web/songconv.html")
    args = parser.parse_args()
    read_settings(parser)
    # The browser's driver only once the arguments are known good.
    global By, Keys, harness
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "tests"))
    sys.dont_write_bytecode = True  # no cache of the harness left in the tree
    import harness
    build = os.path.abspath(args.build)
    page = os.path.abspath(args.page)
    data = os.path.join(build, "web-bench")
    shots = os.path.join(data, "shots")
    os.makedirs(shots, exist_ok=True)
    work = tempfile.mkdtemp(prefix="songconv-web-bench-")
    out_dir = tempfile.mkdtemp(dir="/dev/shm" if os.access("/dev/shm", os.W_OK) else data,
                               prefix="songconv-web-bench-")
    out = os.path.join(out_dir, "list.txt")
    try:
        sample = os.path.join(data, "sample.db")
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "sample-songs.tsv")
        subprocess.run([os.path.join(build, "make_sample_db"), source, sample], check=True,
                       stdout=subprocess.DEVNULL)
        results = []
        for songs in SIZES:
            db = make_db(build, data, songs, f"c-{songs}.db")
            size_mb = os.path.getsize(db) / 1e6
            words_of = words(build, db, out)
            cli_ms(build, db, out)  # the page cache warm
            rounds = []
            for r in range(ROUNDS):
                last = r == ROUNDS - 1 and songs == max(SIZES)
                figures = run_round(page, work, db, sample, words_of, shots if last else None)
                figures["cli"] = cli_ms(build, db, out)
                figures["open/cli"] = figures["open"] / figures["cli"]
                rounds.append(figures)
                print(f"  round {r + 1}: {songs} songs: " +
                      " ".join(f"{k}={v:.0f}" for k, v in figures.items() if not k.startswith(("rss", "heap", "wasm"))) +
                      f" rss {mib(figures['rss_base']):.0f}/{mib(figures['rss_used']):.0f}/"
                      f"{mib(figures['rss_sample']):.0f} MiB", file=sys.stderr)
            m = {k: median([f[k] for f in rounds]) for k in rounds[0]}
            # The growth is the larger of the settled figures with the list
            # open (a collection may come between them); given back is from it.
            held = [max(f["rss_open"], f["rss_used"], f["rss_pinyin"]) for f in rounds]
            m["growth"] = median([mib(h - f["rss_base"]) for h, f in zip(held, rounds)])
            m["back"] = median([mib(h - f["rss_sample"]) for h, f in zip(held, rounds)])
            m["left"] = median([mib(f["rss_sample"] - f["rss_base"]) for f in rounds])
            m["back_gc"] = median([mib(h - f["rss_sample_gc"]) for h, f in zip(held, rounds)])
            m["left_gc"] = median([mib(f["rss_sample_gc"] - f["rss_base"]) for f in rounds])
            results.append((songs, size_mb, words_of, m))

        print(f"machine: {os.cpu_count()} cores; {chromium_version()}" +
              (f"; medians of {ROUNDS} paired rounds (a fresh browser each, the command line's export to tmpfs "
               "in the same round)" if results else ""))
        for songs, size_mb, (first, later, digits), m in results:
            print(f"C list: {songs} songs, database {size_mb:.1f} MB; typed {first!r}, then {later!r}, "
                  f"then {digits!r} while sorted")
            for key, label in [("open", "open: file chosen to table shown"),
                               ("sort", "sort by title, ascending"), ("desc", "descending after ascending"),
                               ("first_search", "first search"), ("search", "later search"),
                               ("typing_sorted", "typed while sorted, after the last key"),
                               ("pinyin", f"pinyin initials {PINYIN!r} while sorted, last key"),
                               ("cli", "command line export (songconv C, tmpfs)")]:
                print(f"  {label:42} {m[key]:9.1f} ms")
            print(f"  {'ratio open/command line (median of pairs)':42} {m['open/cli']:9.2f}")
            print(f"  tab resident memory: {mib(m['rss_base']):.0f} MiB before, peak {mib(m['rss_peak_open']):.0f} "
                  f"while opening, {mib(m['rss_open']):.0f} opened, {mib(m['rss_used']):.0f} after sort and "
                  f"search, {mib(m['rss_pinyin']):.0f} after the pinyin, {mib(m['rss_sample']):.0f} after the sample, {mib(m['rss_sample_gc']):.0f} after a "
                  "forced garbage collection")
            print(f"  growth {m['growth']:.0f} MiB, given back {m['back']:.0f} MiB ({m['back_gc']:.0f} after the "
                  f"collection), left {m['left']:.0f} MiB ({m['left_gc']:.0f}) above the start; page's JS heap {m['heap_used'] / 2**20:.0f} MiB used, "
                  f"{m['heap_sample'] / 2**20:.0f} MiB after the sample")
            print(f"  worker: JavaScript heap {known(m['heap_worker_open'])} opened, {known(m['heap_worker_used'])} "
                  f"after sort and search, {known(m['heap_worker_sample'])} after the sample; WebAssembly memory "
                  f"{known(m['wasm_open'])}, {known(m['wasm_used'])}, {known(m['wasm_sample'])}")
        if LARGEST:
            largest(build, page, work, data, LARGEST, sample)
        book = []
        if BOOK:
            book = print_book(build, page, work, data)
            print(f"Whole-list song book: the C list of {BOOK} songs, A4, made by the Print button, printed by "
                  "Page.printToPDF")
            for columns, pages, made, printed in book:
                print(f"  {'one column' if columns == 1 else 'two columns':12} {pages:6} pages: book made in "
                      f"{made:6.1f} s, printed in {printed:6.1f} s ({pages / printed:5.1f} pages/s), "
                      f"{made + printed:6.1f} s in all")
        if book:
            print("web-bench: " + " ".join(f"book_{BOOK}_{columns}col={made + printed:.0f}s/{pages}pages"
                                           for columns, pages, made, printed in book))
        if not results:
            return
        big = results[-1]
        m = big[3]
        print(f"web-bench: open_{int(big[1])}MB={m['open']:.0f}ms sort={m['sort']:.0f}ms desc={m['desc']:.0f}ms "
              f"first_search={m['first_search']:.0f}ms search={m['search']:.0f}ms "
              f"typing_sorted={m['typing_sorted']:.0f}ms pinyin={m['pinyin']:.0f}ms rss_growth={m['growth']:.0f}MiB back={m['back']:.0f}MiB "
              f"back_gc={m['back_gc']:.0f}MiB "
              f"cli_C={m['cli']:.0f}ms")
        print(f"screenshots of the last round: {shots}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(out_dir, ignore_errors=True)


def known(size):
    return "n/a" if size < 0 else f"{size / 2**20:.0f} MiB"


def chromium_version():
    try:
        return subprocess.run([shutil.which("chromium") or "/usr/bin/chromium", "--version"], capture_output=True,
                              text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "chromium"


if __name__ == "__main__":
    main()
