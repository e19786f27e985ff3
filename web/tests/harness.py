"""The browser harness of the page's tests and benchmark
(web/tests/page_support.py with the test_page_*.py scripts,
web/tests/test_search.py, web/tests/test_workbook.py, bench/web_bench.py):
headless Chromium started one way, the page loaded and waited for, and the
page's test hook.

What they rely on in the page, and nothing else of its script:
  ids and marks      #database (the file input), #list (the list selector),
                     #interface-language, #search, #songs (the song table;
                     aria-busy="true" while its rows are being sorted),
                     #status, #alert, the save buttons #save-workbook,
                     #save-csv, #save, #save-all and beside them
                     #save-status (data-state "saving", "done" or
                     "failed") and #save-progress; body[data-state] ("opening",
                     then "opened" or "failed"), body[data-shown]
                     ("LETTER:QUERY:COLUMN:DESCENDING:PAGE" of the rows
                     shown), body[data-book] once a book is made; the
                     book's panel (#book-options, #book-columns with its
                     checkboxes and input.book-name boxes, #book-order,
                     #book-paper, #book-flow, #print, #book-problem) and the
                     book (#book-songs: .book-page, its tables, tr.initial
                     for a heading; #book[data-pages], the pages laid out)
  songconvTest       the test hook of the page's script (web/page/main.js):
    .shown()             the list, search, sort, page and matches shown, and
                         the collation the list is sorted by
    .goToPage(n)         shows page n (from 0), as the pager does
    .shellWord(name, w)  name quoted as the details' command line writes it
                         (w: the Windows command prompt's form)
    .ask(request)        a request to the page's worker; a promise of its reply
    .text(key, values)   the text of key in the interface language
    .changeRequests(f)   f(request) is called on each request before it is sent
    .watchReplies(f)     f(reply) is called with all the worker in use sends
    .newWorker(extra)    a worker of its own from the page's worker source,
                         with the script extra after it
  songconvTest       in the worker (web/worker/handlers.js): compileSearch,
                     searchRows, sortColumn and reversed (its search and
                     sort), foldCharacter, foldTyped, isHan and hanReadings
                     (what its search folds and the readings it knows), and
                     moduleMemoryBytes() (the module's memory, -1 for none)
"""
import os
import shutil
import socket
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


class Timeout(AssertionError):
    """A wait that did not end: a test's failure."""


def start_browser(work, downloads=None, language=None, size=(1280, 900), proxy_port=None, logs=False):
    """Headless Chromium with a profile of its own under work; downloads,
    when given, go to that folder without asking; language, when given, is
    preferred (the browser's own and the languages it asks pages in);
    proxy_port sends all its traffic to a proxy on loopback; logs keeps the
    performance and console logs."""
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    arguments = [
        "--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--disable-default-apps",
        "--user-data-dir=" + tempfile.mkdtemp(dir=work, prefix="profile-"),
        f"--window-size={size[0]},{size[1]}",
    ]
    if proxy_port:
        arguments += [f"--proxy-server=http://127.0.0.1:{proxy_port}", "--proxy-bypass-list=<-loopback>"]
    # Chromium starts as root only without its sandbox; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        arguments.append("--no-sandbox")
    if language:
        arguments.append("--lang=" + language)
    for argument in arguments:
        options.add_argument(argument)
    prefs = {}
    if language:
        prefs["intl.accept_languages"] = language
    if downloads:
        prefs.update({
            "download.default_directory": downloads,
            "download.prompt_for_download": False,
            "profile.default_content_setting_values.automatic_downloads": 1,
        })
    if prefs:
        options.add_experimental_option("prefs", prefs)
    if logs:
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    if downloads:
        driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


def wait_for(condition, seconds, what, status=None):
    """condition's first true value, tried every 20 ms for seconds; raises
    Timeout naming what (and status(), when given) after that."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    said = f"; status: {status()!r}" if status else ""
    raise Timeout(f"timed out after {seconds} s waiting for {what}{said}")


def load(driver, page):
    """Opens the page (a file) and waits until it has loaded."""
    driver.get("file://" + page)
    wait_for(lambda: driver.execute_script("return document.readyState") == "complete", 60, "the page")


def choose_file(driver, path):
    """Chooses path in the file input, as its user does; body[data-state]
    says when the open has ended."""
    driver.execute_script("delete document.body.dataset.state")
    driver.find_element("id", "database").send_keys(path)


def open_state(driver):
    """"opened" or "failed" once the open has ended, else None."""
    state = driver.execute_script("return document.body.dataset.state")
    return state if state in ("opened", "failed") else None


def status(driver):
    """The status line and the message at the top."""
    return driver.execute_script("return [document.getElementById('status').textContent,"
                                 " document.getElementById('alert').textContent].join(' | ')")


# Runs in the page: a worker of its own (songconvTest.newWorker) opens the
# database given in base64 (a file modified at the time given, in seconds
# since 1970) and answers the requests one after another; the replies come
# back with their files in base64.
ASK_NEW_WORKER = """
const [name, data, requests, modified, done] = arguments;
const worker = songconvTest.newWorker();
const binary = atob(data);
const bytes = new Uint8Array(binary.length);
for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
const all = [{type: "open", file: new File([bytes], name, {lastModified: modified * 1000})}, ...requests];
const replies = [];
worker.onmessage = async (event) => {
  const reply = event.data;
  if (reply.type === "progress") return;
  if (reply.blob) {
    const got = new Uint8Array(await reply.blob.arrayBuffer());
    let text = "";
    for (let i = 0; i < got.length; i += 8192) text += String.fromCharCode(...got.subarray(i, i + 8192));
    reply.blob = btoa(text);
  }
  replies.push(reply);
  if (replies.length === all.length) {
    worker.terminate();
    done(replies);
  } else {
    worker.postMessage({...all[replies.length], id: replies.length});
  }
};
worker.postMessage({...all[0], id: 0});
"""


class ConnectionRecorder:
    """A proxy on loopback that answers nothing and records every connection:
    the browser is told to send all its traffic here (start_browser's
    proxy_port), so any request the page makes, from the page or its worker,
    shows up."""

    def __init__(self):
        self.connections = []
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    # Chromium's own services, which the browser calls whatever page is open
    # (clock, updates, sign-in, its search engine's start page).
    BROWSER_HOSTS = ("clients2.google.com", "update.googleapis.com", "accounts.google.com",
                     "start.duckduckgo.com", "www.google.com", "optimizationguide-pa.googleapis.com",
                     "content-autofill.googleapis.com",
                     # the component updater's downloads, now and then
                     "redirector.gvt1.com", "edgedl.me.gvt1.com", "dl.google.com")

    def page_connections(self):
        """The requests not made by the browser's own services. A connection
        that carried no request (the browser opens some ahead of need) is
        no request."""
        requests = [c.split(" ") for c in self.connections]
        return [" ".join(r) for r in requests
                if len(r) >= 3 and not any(host in r[1][:80] for host in self.BROWSER_HOSTS)]

    def serve(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            client.settimeout(2)
            try:
                self.connections.append(client.recv(200).decode("latin-1").split("\r\n")[0])
            except OSError:
                self.connections.append("")
            client.close()
