#!/usr/bin/python3
"""Browser tests of the page in headless Chromium: the page, opened from
file://, against the command line's own files and messages.

    test_page.py BUILD_DIR PAGE_HTML

BUILD_DIR holds the native build (songconv, make_sample_db, make_web_test_dbs,
gen_bench_db); screenshots are written beside PAGE_HTML. WEB_TEST_BIG_RECORDS
sets the size of the large list (default 120000 songs).
"""
import base64
import csv
import io
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

LETTERS = "CEFJKSV5"
BUILD = ""
PAGE = ""
OUT = ""
WORK = ""
BIG_RECORDS = int(os.environ.get("WEB_TEST_BIG_RECORDS", "120000"))


class ConnectionRecorder:
    """A proxy on loopback that answers nothing and records every connection:
    the browser is told to send all its traffic here, so any request the page
    makes, from the page or its worker, shows up."""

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
                     "content-autofill.googleapis.com")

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


def start_browser(recorder, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for argument in [
        "--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--disable-default-apps",
        "--user-data-dir=" + tempfile.mkdtemp(dir=WORK, prefix="profile-"),
        "--window-size=1280,900",
        f"--proxy-server=http://127.0.0.1:{recorder.port}", "--proxy-bypass-list=<-loopback>",
    ]:
        options.add_argument(argument)
    # Chromium starts as root only without its sandbox; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {
        "download.default_directory": downloads,
        "download.prompt_for_download": False,
        "profile.default_content_setting_values.automatic_downloads": 1,
    })
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                              options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    return driver


def run_cli(db, letter, *options):
    """The command line's file, standard error and status for db's list, run
    in db's folder so that its messages name the database as the page does."""
    out = os.path.join(WORK, "cli-out")
    process = subprocess.run(
        [os.path.join(BUILD, "songconv"), *options, os.path.basename(db), out, letter],
        cwd=os.path.dirname(db), capture_output=True)
    with open(out, "rb") as f:
        data = f.read()
    os.remove(out)
    return data, process.stderr.decode("utf-8"), process.returncode


def cli_rows(db, letter):
    data, _, _ = run_cli(db, letter, "--csv")
    rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
    six = letter != "E"
    return [row[:2] + row[3:] if six else row for row in rows]


class PageTest(unittest.TestCase):
    driver = None
    recorder = None
    downloads = ""

    @classmethod
    def setUpClass(cls):
        cls.recorder = ConnectionRecorder()
        cls.downloads = tempfile.mkdtemp(dir=WORK, prefix="downloads-")
        cls.driver = start_browser(cls.recorder, cls.downloads)
        cls.driver.get_log("performance")  # the browser's own start, before the page

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    # --- helpers -------------------------------------------------------------

    def load(self):
        self.driver.get("file://" + PAGE)
        self.wait_for(lambda: self.js("return document.readyState") == "complete")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def wait_for(self, condition, seconds=60, what="the page"):
        deadline = time.time() + seconds
        while time.time() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.05)
        self.fail(f"timed out waiting for {what}; status: {self.text('status')!r}")

    def open_db(self, path):
        self.js("delete document.body.dataset.openedMs")
        self.driver.find_element(By.ID, "database").send_keys(path)
        self.wait_for_open(os.path.basename(path))

    def wait_for_open(self, name, seconds=120, opened=True):
        status = self.wait_for(lambda: self.text("status").startswith(("Opened " + name, "Could not"))
                               and self.text("status"), seconds, "opening " + name)
        self.assertTrue(status.startswith("Opened" if opened else "Could not open " + name), status)
        if not opened:
            return status
        self.wait_for(lambda: self.js("return document.body.dataset.openedMs"), seconds)

    def show(self, letter):
        Select(self.driver.find_element(By.ID, "language")).select_by_value(letter)
        self.wait_for_shown(letter + ":")

    def wait_for_shown(self, prefix):
        self.wait_for(lambda: (self.js("return document.body.dataset.shown") or "").startswith(prefix),
                      what="list " + prefix)

    def capture(self, name, first_id=None, last_id=None):
        """A screenshot of the whole page, or of the part from the top of
        first_id to the bottom of last_id, however long."""
        clip = self.js("""window.scrollTo(0, 0);
            const top = arguments[0] ? document.getElementById(arguments[0]).getBoundingClientRect().top : 0;
            const end = arguments[1] ? document.getElementById(arguments[1]).getBoundingClientRect().bottom
                                     : document.documentElement.scrollHeight;
            return {x: 0, y: top + window.scrollY - 8, width: document.documentElement.clientWidth,
                    height: end - top + 16, scale: 1};""", first_id, last_id)
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot",
                                           {"format": "png", "captureBeyondViewport": True, "clip": clip})
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def table_rows(self):
        return self.js("""return Array.from(document.querySelectorAll('#songs tbody tr'),
                          tr => Array.from(tr.cells, td => td.textContent));""")

    def all_table_rows(self):
        """Every page of the shown list, page by page with the pager."""
        rows = self.table_rows()
        while self.driver.find_element(By.ID, "next-page").is_enabled():
            shown = self.js("return document.body.dataset.shown")
            self.driver.find_element(By.ID, "next-page").click()
            self.wait_for(lambda: self.js("return document.body.dataset.shown") != shown)
            rows += self.table_rows()
        return rows

    def search(self, text):
        box = self.driver.find_element(By.ID, "search")
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(text if text else Keys.BACKSPACE)
        self.wait_for_shown(self.js("return document.getElementById('language').value") + ":" + text + ":")

    def downloaded(self, name, timeout=30):
        path = os.path.join(self.downloads, name)
        self.wait_for(lambda: os.path.exists(path) and not os.path.exists(path + ".crdownload"),
                      timeout, "download " + name)
        time.sleep(0.1)
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return data

    def check_list(self, db, letter):
        expected, stderr, status = run_cli(db, letter)
        self.show(letter)
        total = int(stderr.rsplit("Total= ", 1)[1])
        where = f"{os.path.basename(db)} {letter}"
        self.assertEqual(self.text("song-count"), str(total), where)
        self.assertEqual(self.text("messages"), stderr, where)
        cut = "database ends inside song" in stderr
        self.assertEqual(status, 1 if cut else 0, where)
        self.assertEqual("ends in the middle of song" in self.text("explanation"), cut, where)
        self.assertEqual(self.all_table_rows(), cli_rows(db, letter), where)
        self.driver.find_element(By.ID, "save").click()
        name = os.path.splitext(os.path.basename(db))[0] + "-" + letter + ".txt"
        self.assertEqual(self.downloaded(name), expected, where)

    # --- tests -----------------------------------------------------------------

    def test_sample_database_every_list(self):
        self.load()
        self.open_db(SAMPLE)
        counts = self.js("""return Array.from(document.querySelectorAll('#overview tbody tr'),
                            tr => [tr.dataset.letter, tr.cells[1].textContent]);""")
        self.assertEqual([letter for letter, _ in counts], list(LETTERS))
        for letter, shown in counts:
            _, stderr, _ = run_cli(SAMPLE, letter)
            songs = int(stderr.rsplit("Total= ", 1)[1])
            self.assertEqual(shown, "empty" if songs == 0 else f"{songs:,}")
        for letter in LETTERS:
            self.check_list(SAMPLE, letter)
        self.show("V")
        self.capture("list.png", "list-section", "messages-section")
        self.show("C")
        self.capture("overview.png")

    def test_random_databases_of_every_form(self):
        self.load()
        names = sorted(name for name in os.listdir(DBS) if name.startswith(("random-", "mixed")))
        self.assertTrue(names)
        cut_seen = False
        for name in names:
            db = os.path.join(DBS, name)
            self.open_db(db)
            # Every list of the mixed database; the one list written into
            # each of the others, and one list that is not there.
            letters = LETTERS if name == "mixed.db" else name.split("-")[1] + ("K" if "-C-" in name else "C")
            for letter in letters:
                self.check_list(db, letter)
                cut_seen = cut_seen or "ends in the middle" in self.text("explanation")
        self.assertTrue(cut_seen, "no database cut short among the random ones")

    def test_many_replacements(self):
        self.load()
        db = os.path.join(DBS, "unmapped.db")
        self.open_db(db)
        self.show("V")
        _, stderr, _ = run_cli(db, "V")
        lines = stderr.splitlines(keepends=True)
        self.assertEqual(len(lines), 2 + 10 * 5 * 255)
        # The first 10,000 replacement lines, then the total.
        self.assertEqual(self.text("messages"), "".join(lines[:10001] + lines[-1:]))
        self.assertIn("A further 2,750 “Character replaced” lines are not shown", self.text("explanation"))
        self.assertIn("12,750 characters replaced", self.text("overview"))
        self.assertEqual(self.table_rows(), cli_rows(db, "V"))

    def test_csv_saves_match_the_command_line(self):
        self.load()
        db = os.path.join(DBS, "mixed.db")
        self.open_db(db)
        for letter in "CEJV":
            self.show(letter)
            for button, options in (("save-csv", ["--csv"]), ("save-excel", ["--csv", "--bom"])):
                self.driver.find_element(By.ID, button).click()
                expected, _, _ = run_cli(db, letter, *options)
                self.assertEqual(self.downloaded(f"mixed-{letter}.csv"), expected, f"{button} {letter}")

    def test_save_every_list(self):
        self.load()
        self.open_db(SAMPLE)
        self.driver.find_element(By.ID, "save-all").click()
        for letter in LETTERS:
            expected, _, _ = run_cli(SAMPLE, letter)
            self.assertEqual(self.downloaded(f"sample-{letter}.txt"), expected, letter)

    def test_save_every_list_with_one_refused(self):
        self.load()
        self.open_db(SAMPLE)
        # The worker is asked to save a list that does not exist in place of
        # E, which it refuses as it refuses every save once its module died.
        self.js("""const send = worker.postMessage.bind(worker);
                   worker.postMessage = (request) => {
                     if (request.type === 'save' && request.letter === 'E') request.letter = 'none';
                     send(request);
                   };""")
        self.driver.find_element(By.ID, "save-all").click()
        for letter in LETTERS.replace("E", ""):
            expected, _, _ = run_cli(SAMPLE, letter)
            self.assertEqual(self.downloaded(f"sample-{letter}.txt"), expected, letter)
        status = self.wait_for(lambda: not self.text("status").startswith(("Opened", "Saving"))
                               and self.text("status"), what="the saves to end")
        self.assertEqual(status, "Saved 7 of 8 lists; could not save list E.")
        self.assertFalse(os.path.exists(os.path.join(self.downloads, "sample-E.txt")))

    def test_search_and_sort_vietnamese_and_chinese(self):
        self.load()
        self.open_db(SAMPLE)
        self.show("V")
        titles = lambda: [row[0] for row in self.table_rows()]
        for query, expected in [
            ("ly ngua", ["Lý ngựa ô"]),
            ("LÝ", ["Lý ngựa ô", "Lý cây bông", "Lý kéo chài"]),
            ("dan ca quan ho", ["Bèo dạt mây trôi", "Qua cầu gió bay", "Người ơi người ở đừng về"]),
            ("dung ve", ["Người ơi người ở đừng về"]),
            ("bac ninh", ["Bèo dạt mây trôi", "Qua cầu gió bay", "Người ơi người ở đừng về"]),
            ("no such song", []),
        ]:
            self.search(query)
            self.assertEqual(titles(), expected, query)
            self.assertEqual(self.text("song-count"), "8")
        self.search("")
        self.driver.find_element(By.CSS_SELECTOR, "#songs thead th:nth-child(1) button").click()
        self.wait_for_shown("V::0:false")
        by_title = ["Bèo dạt mây trôi", "Inh lả ơi", "Lý cây bông", "Lý kéo chài", "Lý ngựa ô",
                    "Người ơi người ở đừng về", "Qua cầu gió bay", "Trống cơm"]
        self.assertEqual(titles(), by_title)
        self.driver.find_element(By.CSS_SELECTOR, "#songs thead th:nth-child(1) button").click()
        self.wait_for_shown("V::0:true")
        self.assertEqual(titles(), by_title[::-1])
        self.assertEqual(self.js("return document.querySelector('#songs thead th').getAttribute('aria-sort')"),
                         "descending")
        # Chinese: the search finds the characters anywhere in a song; the
        # number column sorts as numbers.
        self.show("C")
        self.search("江苏")
        self.assertEqual(titles(), ["茉莉花"])
        self.search("民歌")
        self.assertEqual(len(self.table_rows()), len([r for r in cli_rows(SAMPLE, "C") if any("民歌" in c for c in r)]))
        self.search("")
        self.driver.find_element(By.CSS_SELECTOR, "#songs thead th:nth-child(3) button").click()
        self.wait_for_shown("C::2:false")
        numbers = [row[2] for row in self.table_rows()]
        self.assertEqual(numbers, sorted(numbers, key=int))
        self.driver.find_element(By.CSS_SELECTOR, "#songs thead th:nth-child(3) button").click()
        self.wait_for_shown("C::2:true")
        self.assertEqual([row[2] for row in self.table_rows()], sorted(numbers, key=int, reverse=True))

    def test_not_a_database_and_a_dropped_file(self):
        self.load()
        for path in (NOT_A_DB, EMPTY):
            self.open_db(path)
            self.assertIn("probably not a song database", self.text("explanation"))
            _, stderr, _ = run_cli(path, self.js("return document.getElementById('language').value"))
            self.assertEqual(self.text("messages"), stderr)
        # A file too large to open: the database before is closed with it,
        # nothing of it can be saved any more.
        huge = os.path.join(WORK, "huge.db")
        with open(huge, "wb") as f:
            f.truncate(1100 * 1024 * 1024)
        self.driver.find_element(By.ID, "database").send_keys(huge)
        status = self.wait_for_open("huge.db", opened=False)
        self.assertIn("larger than this page can hold", status)
        self.assertFalse(self.driver.find_element(By.ID, "save").is_displayed())
        os.remove(huge)
        # A second file dropped while a large first one is still being read:
        # the second one is opened after it, and its lists stay shown.
        self.js("""const files = [new File([new Uint8Array(40e6).fill(0xEE)], 'first.db'),
                                new File(['not songs'], 'second.db')];
                   for (const file of files) {
                     const transfer = new DataTransfer();
                     transfer.items.add(file);
                     document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true}));
                   }""")
        self.wait_for_open("second.db")
        time.sleep(1)
        self.assertTrue(self.text("status").startswith("Opened second.db"), self.text("status"))
        self.assertIn("second.db", self.text("database-name"))
        # A file dropped on the page opens like a chosen one.
        with open(SAMPLE, "rb") as f:
            data = base64.b64encode(f.read()).decode("ascii")
        self.js("""const bytes = Uint8Array.from(atob(arguments[0]), c => c.charCodeAt(0));
                   const transfer = new DataTransfer();
                   transfer.items.add(new File([bytes], 'dropped.db'));
                   document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true}));""",
                data)
        self.wait_for_open("dropped.db")
        self.show("V")
        _, stderr, _ = run_cli(SAMPLE, "V")
        self.assertEqual(self.text("messages"), stderr.replace("sample.db", "dropped.db"))
        self.assertEqual(self.text("song-count"), "8")

    def test_large_list_pages_without_long_tasks(self):
        self.load()
        self.js("""window.longTasks = [];
                   new PerformanceObserver(list => { for (const e of list.getEntries())
                     window.longTasks.push(Math.round(e.duration)); }).observe({entryTypes: ['longtask']});""")
        self.open_db(BIG)
        opened = int(self.js("return document.body.dataset.openedMs"))
        self.show("C")
        self.assertEqual(self.text("song-count"), str(BIG_RECORDS))
        self.assertEqual(len(self.table_rows()), 100)
        for _ in range(20):
            shown = self.js("return document.body.dataset.shown")
            self.driver.find_element(By.ID, "next-page").click()
            self.wait_for(lambda: self.js("return document.body.dataset.shown") != shown)
        self.driver.find_element(By.ID, "last-page").click()
        self.wait_for(lambda: self.js("return document.getElementById('next-page').disabled"))
        last = self.table_rows()
        self.assertEqual(last, cli_rows(BIG, "C")[-len(last):])
        self.search("ab")
        self.driver.find_element(By.CSS_SELECTOR, "#songs thead th:nth-child(1) button").click()
        self.wait_for_shown("C:ab:0:false", )
        self.assertLessEqual(len(self.table_rows()), 100)
        tasks = self.js("return window.longTasks")
        print(f"\nlarge list: {BIG_RECORDS} songs opened in {opened} ms; long tasks (ms): {tasks}",
              file=sys.stderr)
        self.assertTrue(all(t < 200 for t in tasks), tasks)

    def test_print_view(self):
        self.load()
        self.open_db(SAMPLE)
        self.show("V")
        self.js("window.print = () => {}")
        self.driver.find_element(By.ID, "print").click()
        self.wait_for(lambda: self.js("return document.body.dataset.book") == "V")
        book = self.js("""return Array.from(document.querySelectorAll('#book-table tbody tr'),
                          tr => tr.cells[0].textContent);""")
        self.assertEqual(book[0], "Bèo dạt mây trôi")
        self.assertEqual(len(book), 8)
        pdf = base64.b64decode(self.driver.execute_cdp_cmd("Page.printToPDF", {"printBackground": False})["data"])
        path = os.path.join(WORK, "book.pdf")
        with open(path, "wb") as f:
            f.write(pdf)
        text = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, check=True).stdout.decode()
        self.assertIn("List V of sample.db", text)
        self.assertIn("Page 1 of 1", text)
        self.assertIn("Lý ngựa ô", text)
        for absent in ("Save list", "Search", "Open a song database"):
            self.assertNotIn(absent, text)
        subprocess.run(["pdftoppm", "-png", "-r", "70", "-f", "1", "-l", "1", "-singlefile", path,
                        os.path.join(OUT, "print")], check=True)

    def test_keyboard_labels_and_phone_width(self):
        self.load()
        self.open_db(SAMPLE)
        unlabelled = self.js("""return Array.from(document.querySelectorAll('input, select, button'))
            .filter(e => !e.closest('[hidden]'))
            .filter(e => !(e.labels && e.labels.length) && !e.getAttribute('aria-label') && !e.textContent.trim())
            .map(e => e.outerHTML);""")
        self.assertEqual(unlabelled, [])
        # Tab through the page: the main controls are reached in order.
        self.js("document.activeElement.blur(); window.scrollTo(0, 0)")
        reached = []
        for _ in range(40):
            ActionChains(self.driver).send_keys(Keys.TAB).perform()
            reached.append(self.js("return document.activeElement.id"))
        for control in ("database", "language", "search", "save", "save-csv", "save-excel", "print"):
            self.assertIn(control, reached)
        # The keyboard alone chooses a list and searches it.
        select = self.driver.find_element(By.ID, "language")
        select.send_keys("V")
        self.wait_for_shown("V:")
        self.driver.find_element(By.ID, "search").send_keys("trong com")
        self.wait_for_shown("V:trong com:")
        self.assertEqual([r[0] for r in self.table_rows()], ["Trống cơm"])
        self.driver.set_window_size(390, 844)
        overflow = self.js("return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        self.assertLessEqual(overflow, 0)
        self.capture("phone.png")
        self.driver.set_window_size(1280, 900)

    def test_no_network_request(self):
        self.driver.get_log("performance")
        self.load()
        self.open_db(SAMPLE)
        self.show("V")
        self.driver.find_element(By.ID, "save").click()
        self.downloaded("sample-V.txt")
        # The policy refuses a request the page's script would make.
        refused = self.driver.execute_async_script("""const done = arguments[0];
            fetch('http://example.com/').then(() => done('fetched'), e => done('refused'));""")
        self.assertEqual(refused, "refused")
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        self.assertTrue(urls)
        self.assertEqual([u for u in urls if not (u == "file://" + PAGE or u.startswith("blob:"))], [])
        self.assertEqual(self.recorder.page_connections(), [])
        # The recorder does see what a page asks for.
        try:
            self.driver.get("http://songconv-probe.invalid/")
        except WebDriverException:
            pass  # the recorder answers nothing
        self.wait_for(lambda: any("songconv-probe.invalid" in c for c in self.recorder.connections), 10,
                      "the recorder to see the probe")


def main():
    global BUILD, PAGE, OUT, WORK, SAMPLE, DBS, BIG, NOT_A_DB, EMPTY
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip())
    BUILD = os.path.abspath(sys.argv[1])
    PAGE = os.path.abspath(sys.argv[2])
    OUT = os.path.dirname(PAGE)
    WORK = tempfile.mkdtemp(prefix="songconv-web-test-")
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "sample-songs.tsv")
    SAMPLE = os.path.join(WORK, "sample.db")
    subprocess.run([os.path.join(BUILD, "make_sample_db"), source, SAMPLE], check=True)
    DBS = os.path.join(WORK, "random")
    os.mkdir(DBS)
    subprocess.run([os.path.join(BUILD, "make_web_test_dbs"), DBS], check=True)
    BIG = os.path.join(WORK, "large.db")
    subprocess.run([os.path.join(BUILD, "gen_bench_db"), "--list", "C", "--records", str(BIG_RECORDS), BIG],
                   check=True, stdout=subprocess.DEVNULL)
    NOT_A_DB = os.path.join(WORK, "notes.txt")
    with open(NOT_A_DB, "w") as f:
        f.write("Shopping list\nmilk, bread, tea\n" * 200)
    EMPTY = os.path.join(WORK, "empty.db")
    open(EMPTY, "wb").close()
    try:
        result = unittest.main(argv=[sys.argv[0], *sys.argv[3:]], exit=False, verbosity=2).result
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
