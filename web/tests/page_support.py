"""What the page's browser tests share (web/tests/test_page_*.py,
web/tests/test_search.py): their arguments, the databases they open, the
command line's files to compare with, and PageCase, a test case with the
page opened in headless Chromium and the helpers to work it as its user does
(the browser itself: harness.py); and the search's folding of Chinese
variants, which web/tests/test_han_table.py checks the page's table against.

A test script calls run(__doc__, globals()): once its arguments are known
good, the browser's names (By, Keys, Select, ActionChains,
WebDriverException, harness, ConnectionRecorder) and the paths of the
databases made for the run (SAMPLE, DBS, BIG, ...) are set in the script's
globals too, as its tests name them.
"""
import argparse
import base64
import csv
import io
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

LETTERS = ""  # every list's letter, in the table's order: songconv --lists
BUILD = ""
PAGE = ""
OUT = ""
WORK = ""
BIG_RECORDS = 120000  # WEB_TEST_BIG_RECORDS, read with the arguments


# The non-empty lists of the sample database.
SAMPLE_LISTS = "CEJV"

# Hand-made titles for the order of the lists, written out in the order each
# must come in. Chinese by pinyin: numbers first, as numbers; then ā, ài, běi,
# dōng, èr, fà, gǎn, gōng, hǎi, jí, lǎo, mò, nǚ, péng, qiān, qīng, ràng, shí,
# tián, wài, xiǎo, yuè, zài.
PINYIN_ORDER = ["10年", "2002年的第一场雪", "阿里山的姑娘", "爱你一万年", "北京欢迎你", "东方之珠",
                "二泉映月", "发如雪", "橄榄树", "恭喜发财", "海阔天空", "吉祥三宝", "老鼠爱大米", "茉莉花",
                "女人花", "朋友", "千千阙歌", "青花瓷", "让我们荡起双桨", "十年", "甜蜜蜜", "外婆的澎湖湾",
                "小河淌水", "月亮代表我的心", "在水一方"]
PINYIN_INITIALS = ["#", "A", "B", "D", "E", "F", "G", "H", "J", "L", "M", "N", "P", "Q", "R", "S", "T", "W",
                   "X", "Y", "Z"]
# Some of them by the strokes of the first character: 二 2, 千 3, 月 4, 北 5,
# 吉 6, 朋 8, 恭 10, 甜 11.
STROKE_ORDER = ["二泉映月", "千千阙歌", "月亮代表我的心", "北京欢迎你", "吉祥三宝", "朋友", "恭喜发财",
                "甜蜜蜜"]
# Vietnamese: a ă â b c d đ e ê g h ... n o ô ơ ... u ư ..., tones only
# after the letters; numbers first, as numbers.
VIETNAMESE_ORDER = ["3 chàng ngự lâm", "10 năm tình cũ", "Anh ở đầu sông em cuối sông",
                    "Ăn cơm mới nói chuyện cũ", "Âm thầm bên em", "Bông hồng cài áo", "Cây đàn sinh viên",
                    "Chiều Sài Gòn", "Dòng sông quê em", "Đà Lạt hoàng hôn", "Em gái miền Tây", "Êm đềm",
                    "Gió đông", "Giọt sương", "Hạ trắng", "Nắng Sài Gòn", "Ngày xưa", "Nhớ về Hà Nội",
                    "Ông bà anh", "Ở hai đầu nỗi nhớ", "Tình ca", "Trường cũ", "Uống nước nhớ nguồn", "Ước gì",
                    "Xuân và tuổi trẻ", "Yêu em dài lâu"]
VIETNAMESE_INITIALS = ["#", "A", "Ă", "Â", "B", "C", "D", "Đ", "E", "Ê", "G", "H", "N", "Ô", "Ơ", "T", "U", "Ư",
                       "X", "Y"]

WEB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
TEXTS = {}
for _name in sorted(os.listdir(os.path.join(WEB, "texts"))):
    with open(os.path.join(WEB, "texts", _name), encoding="utf-8") as _f:
        TEXTS[_name[:-5]] = json.load(_f)


def read_csv(data):
    return list(csv.reader(io.StringIO(data.decode("utf-8-sig"), newline="")))


def write_orders_tsv(path):
    """The hand-made titles in a scrambled order, as make_sample_db reads
    them: C and V songs, numbered as the C list's 5001... and V's 6001..."""
    lines = []
    for letter, titles in (("C", PINYIN_ORDER), ("V", VIETNAMESE_ORDER)):
        scrambled = titles[1::2][::-1] + titles[0::2]
        for title in scrambled:
            number = (5001 if letter == "C" else 6001) + titles.index(title)
            artist = "歌手" if letter == "C" else "Ca sĩ"
            lines.append(f"{letter}\t{title}\t{artist}\t{number}\t\t")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")



def start_browser(recorder, downloads, language=None, size=(1280, 900)):
    """Chromium with the page's downloads going to downloads, all its
    traffic sent to recorder and, when language is given, that language
    preferred."""
    return harness.start_browser(WORK, downloads, language, size, proxy_port=recorder.port, logs=True)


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


# The workbook's sheets as the page names its lists (in English).
SHEET_NAMES = {"C": "Chinese songs (C)", "E": "List E", "F": "List F", "J": "List J", "K": "List K",
               "S": "List S", "V": "Vietnamese songs (V)", "5": "List 5"}


def workbook_sheets(data):
    """The sheets of an .xlsx file's bytes as {name: rows of cells}, every
    cell's text ("" for a blank one)."""
    import openpyxl
    book = openpyxl.load_workbook(io.BytesIO(data), read_only=True)
    return {sheet.title: [["" if cell is None else cell for cell in row]
                          for row in sheet.iter_rows(values_only=True)] for sheet in book.worksheets}


def cli_rows(db, letter):
    data, _, _ = run_cli(db, letter, "--csv")
    rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
    six = letter != "E"
    return [row[:2] + row[3:] if six else row for row in rows]


_VARIANTS = {}


def variants(folder="/usr/share/unicode"):
    """Each character of a class of simplified and traditional variants
    (Unihan's kSimplifiedVariant and kTraditionalVariant in folder, joined)
    but the lowest code point, mapped to that lowest one, as the page's
    search folds them; read once."""
    if folder not in _VARIANTS:
        import bz2
        parent = {}

        def root(c):
            while parent.get(c, c) != c:
                c = parent[c]
            return c
        with bz2.open(os.path.join(folder, "Unihan_Variants.txt.bz2"), "rt", encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) == 3 and fields[1] in ("kSimplifiedVariant", "kTraditionalVariant"):
                    for other in fields[2].split():
                        a, b = root(int(fields[0][2:], 16)), root(int(other[2:], 16))
                        if a <= 0xFFFF and b <= 0xFFFF and a != b:
                            parent[max(a, b)] = min(a, b)
        _VARIANTS[folder] = {chr(c): chr(root(c)) for c in parent}
    return _VARIANTS[folder]


def variant_of(character):
    """The character that stands for character's class of variants: the
    lowest code point."""
    return variants().get(character, character)


def fold(text):
    """The page's search folding of a text without Latin letters: marks,
    spaces and punctuation removed, full-width forms as ASCII, lower case,
    Chinese characters by their variant class."""
    import unicodedata
    out = ""
    for c in text:
        c = "".join(x for x in unicodedata.normalize("NFKD", c) if not unicodedata.category(x).startswith("M"))
        c = re.sub("[đĐðÐƉɖ]", "d", c).lower()
        c = "".join(x for x in unicodedata.normalize("NFKD", c) if not unicodedata.category(x).startswith("M"))
        out += "".join(variant_of(x) for x in c if unicodedata.category(x)[0] not in "PZC")
    return out


def finds(query, row):
    """Whether the page's search for query, which has no Latin letters,
    finds the song of row: each word of it in one of the song's texts."""
    words = [fold(word) for word in query.split()]
    assert not any(re.search("[a-z]", word) for word in words), query
    cells = [fold(cell) for cell in row]
    return all(any(word in cell for cell in cells) for word in words if word)


def han_rank(query, row):
    """The page's rank of the song of row for a search of Chinese characters
    alone (one word), which it finds: where it stands in the best cell (the
    whole cell, its start, elsewhere: every character begins a word), then
    that cell's column."""
    word = fold(query)
    assert re.fullmatch(r"[\u3400-\u9fff]+", word), query
    best = None
    for column, cell in enumerate(fold(cell) for cell in row):
        quality = 1 if cell == word else 2 if cell.startswith(word) else 3 if word in cell else None
        if quality is not None and (best is None or (quality, column) < best):
            best = (quality, column)
    return best


def songs_across(db, start, edges):
    """The songs (counted from 0) of the five-field list at start in db whose
    records hold one of the offsets in edges after their first byte."""
    with open(db, "rb") as f:
        data = f.read()
    tag = data[start + 1]
    songs = []
    at, song = start, 0
    while at + 7 <= len(data) and data[at + 1] == tag:
        end = at + 7
        for _ in range(5):
            end += 1 + data[end]
        if any(at < edge < end for edge in edges):
            songs.append(song)
        at, song = end, song + 1
    return songs


# The worker's shown list made of texts (columns cells a song), in three
# pieces so that the pieces' edges are crossed: JavaScript for the probes of
# test_page_table.py and test_search.py, which run the worker's code in a worker.
SHOWN_LIST = r"""
function shownList(texts, columns) {
  const rows = texts.length / columns;
  const shown = { rows, columns, pieces: [], folded: 0, search: null };
  const cut = [0, Math.floor(rows / 3), Math.floor((2 * rows) / 3), rows];
  for (let p = 0; p < 3; p++) {
    const ends = new Uint32Array((cut[p + 1] - cut[p]) * columns + 1);
    let text = '';
    for (let k = cut[p] * columns; k < cut[p + 1] * columns; k++) {
      text += texts[k];
      ends[k - cut[p] * columns + 1] = text.length;
    }
    shown.pieces.push({ first: cut[p], rows: cut[p + 1] - cut[p], text, ends, folded: null, rowStarts: null });
  }
  shown.firsts = Uint32Array.from(shown.pieces, (piece) => piece.first);
  return shown;
}
"""


class PageCase(unittest.TestCase):
    """A browser of its own for the class's tests, all its traffic recorded,
    and the page loaded afresh, with nothing remembered, after each test.
    The browser prefers the class's language (None: the system's) and has
    its window's size."""
    driver = None
    recorder = None
    downloads = ""
    language = None
    window = (1280, 900)

    @classmethod
    def setUpClass(cls):
        cls.recorder = ConnectionRecorder()
        cls.downloads = tempfile.mkdtemp(dir=WORK, prefix="downloads-")
        cls.driver = start_browser(cls.recorder, cls.downloads, cls.language, cls.window)
        cls.driver.get_log("performance")  # the browser's own start, before the page

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def tearDown(self):
        # Each test starts with nothing remembered: no language, no column names.
        self.load()
        self.js("localStorage.clear()")

    # --- helpers -------------------------------------------------------------

    def load(self):
        harness.load(self.driver, PAGE)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def wait_for(self, condition, seconds=60, what="the page"):
        return harness.wait_for(condition, seconds, what, lambda: self.text("status"))

    def open_db(self, path):
        harness.choose_file(self.driver, path)
        self.wait_for_open(os.path.basename(path))

    def wait_for_open(self, name, seconds=120, opened=True):
        """Waits until name is open (or, with opened false, has failed to
        open); returns the status line."""
        state = self.wait_for(lambda: harness.open_state(self.driver), seconds, "opening " + name)
        self.assertEqual(state, "opened" if opened else "failed", self.text("status"))
        self.assertIn(name, self.text("status"))
        return self.text("status")

    def song_count(self):
        return int(self.js("return document.getElementById('song-count').dataset.songs"))

    def alert(self):
        """The message at the top: its kind and its text."""
        return self.js("""const box = document.getElementById('alert');
            return box.hidden ? null : [box.dataset.kind, box.textContent];""")

    def note_of(self, letter):
        """The overview's note on a list; None when the overview has no row
        for it (an empty list, summed up under the table)."""
        return self.js("""const row = document.querySelector('#overview tr[data-letter="' + arguments[0] + '"]');
            return row ? row.querySelector('td.problem').textContent : null;""", letter)

    def show(self, letter):
        Select(self.driver.find_element(By.ID, "list")).select_by_value(letter)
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

    def capture_view(self, name):
        """A screenshot of what the window shows."""
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png"})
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
        self.wait_for_shown(self.js("return document.getElementById('list').value") + ":" + text + ":")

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
        self.assertEqual(self.song_count(), total, where)
        self.assertEqual(self.text("messages"), stderr, where)
        cut = "database ends inside song" in stderr
        self.assertEqual(status, 1 if cut else 0, where)
        rows = cli_rows(db, letter)
        blank = sum(1 for row in rows if not any(row))
        if total == 0:
            # An empty list has no row of the overview, only its letter under it.
            self.assertIsNone(self.note_of(letter), where)
            self.assertIn(letter, self.text("overview-empty"), where)
        elif blank == total or (blank >= 1000 and (total - blank) * 1000 <= blank):
            # Nor has a list of blank records (the zeros before a list, and
            # what the last of them reads into), only its count under it.
            self.assertIsNone(self.note_of(letter), where)
            self.assertIn(f"{letter}: {blank:,} blank record", self.text("overview-empty"), where)
        else:
            self.assertEqual("ends in the middle of a song" in self.note_of(letter), cut, where)
        if cut:
            kind, text = self.alert()
            self.assertEqual(kind, "cut", where)
            self.assertIn("This file is incomplete", text)
        self.assertEqual(self.all_table_rows(), rows, where)
        self.driver.find_element(By.ID, "save").click()
        name = os.path.splitext(os.path.basename(db))[0] + "-" + letter + ".txt"
        self.assertEqual(self.downloaded(name), expected, where)

    def rename_column(self, column, name):
        self.driver.find_element(By.CSS_SELECTOR, f"#songs thead th:nth-child({column}) button.rename").click()
        box = self.driver.find_element(By.CSS_SELECTOR, "#songs thead input.rename-input")
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(name + Keys.ENTER)
        self.wait_for(lambda: self.js("""return document.querySelector(
            '#songs thead th:nth-child(' + arguments[0] + ') button.sort')?.textContent""", column) == name)

    def sort_by(self, column):
        letter = self.js("return document.getElementById('list').value")
        descending = self.js("const shown = songconvTest.shown(); return shown.column === arguments[0] && !shown.descending",
                             column - 1)
        self.driver.find_element(By.CSS_SELECTOR, f"#songs thead th:nth-child({column}) button.sort").click()
        self.wait_for_shown(f"{letter}:{self.js('return songconvTest.shown().query')}:{column - 1}:{str(descending).lower()}")

    def print_book(self, names=True):
        """Makes the book as the Print button does, without the print dialog;
        returns its headings and rows (cell texts) in order, the column
        names first (as ["head", names], once). With names, every printed
        column still without a name is given one ("Name N") first."""
        self.js("window.print = () => {}; delete document.body.dataset.book")
        details = self.driver.find_element(By.ID, "book-options")
        if not details.get_attribute("open"):
            details.find_element(By.TAG_NAME, "summary").click()
        if names:
            for box in self.driver.find_elements(By.CSS_SELECTOR, "#book-columns input.book-name"):
                if not box.get_attribute("value"):
                    box.send_keys(f"Name {int(box.get_attribute('data-column')) + 1}" + Keys.TAB)
        self.driver.find_element(By.ID, "print").click()
        self.wait_for(lambda: self.js("return document.body.dataset.book"), what="the book")
        return self.js("""const table = document.querySelector('#book-songs table');
            return [['head', Array.from(table.tHead.rows[0].cells, c => c.textContent)]].concat(
              Array.from(document.querySelectorAll('#book-songs tbody tr:not(.continued)'), row =>
                row.classList.contains('initial') ? ['heading', row.textContent]
                : ['song', Array.from(row.cells, c => c.textContent)]));""")

    def print_pdf(self, name, paper_inches=None):
        """The printed book as a PDF (the page's own paper size unless
        paper_inches), its text, and its first page as OUT/name.png."""
        options = {"printBackground": True, "preferCSSPageSize": paper_inches is None}
        if paper_inches:
            options.update(paperWidth=paper_inches[0], paperHeight=paper_inches[1])
        pdf = base64.b64decode(self.driver.execute_cdp_cmd("Page.printToPDF", options)["data"])
        path = os.path.join(WORK, name + ".pdf")
        with open(path, "wb") as f:
            f.write(pdf)
        text = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, check=True).stdout.decode()
        subprocess.run(["pdftoppm", "-png", "-r", "70", "-f", "1", "-l", "1", "-singlefile", path,
                        os.path.join(OUT, name)], check=True)
        return path, text


def png_bytes():
    """A small PNG picture: a red square."""
    import struct
    import zlib
    rows = b"".join(b"\x00" + b"\xff\x00\x00" * 16 for _ in range(16))
    chunk = lambda kind, data: (struct.pack(">I", len(data)) + kind + data +
                                struct.pack(">I", zlib.crc32(kind + data)))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def arguments(doc):
    """BUILD_DIR, PAGE_HTML and the tests to run, of this script or of one
    that shares its tests (doc: that script's docstring)."""
    parser = argparse.ArgumentParser(
        prog=os.path.basename(sys.argv[0]), description=doc.split("\n\n")[0],
        epilog=doc.split("\n\n", 2)[2] if doc.count("\n\n") > 1 else None,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", metavar="BUILD_DIR", help="the native build (songconv and the database makers)")
    parser.add_argument("page", metavar="PAGE_HTML", help="the page, build/web/songconv.html")
    parser.add_argument("tests", metavar="TEST", nargs="*",
                        help="the tests to run, as unittest names them (OpenTest.test_many_replacements); "
                             "all when none")
    return parser


def load_browser():
    """The browser's driver and the harness, loaded only once the arguments
    are known good."""
    global WebDriverException, ActionChains, By, Keys, Select, harness, ConnectionRecorder
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select

    import harness
    from harness import ConnectionRecorder


def run(doc, names):
    """Runs the tests of a script (doc: its docstring, names: its globals)
    on the page and the databases made for them; exits with their status."""
    global LETTERS, BIG_RECORDS
    global BUILD, PAGE, OUT, WORK, SAMPLE, DBS, BIG, NOT_A_DB, EMPTY, ORDERS, PICTURE, NO_SONGS, ZEROS, REAL, RANDOM_BYTES
    parser = arguments(doc)
    args = parser.parse_args()
    big = os.environ.get("WEB_TEST_BIG_RECORDS", str(BIG_RECORDS))
    if not big.isascii() or not big.isdigit() or not 1 <= int(big) <= 100000000:
        parser.error(f'WEB_TEST_BIG_RECORDS: "{big}" is not a whole number from 1 to 100000000')
    BIG_RECORDS = int(big)
    load_browser()
    BUILD = os.path.abspath(args.build)
    LETTERS = "".join(subprocess.run([os.path.join(BUILD, "songconv"), "--lists"], check=True,
                                     capture_output=True, text=True).stdout.split())
    PAGE = os.path.abspath(args.page)
    OUT = os.path.dirname(PAGE)
    WORK = tempfile.mkdtemp(prefix="songconv-web-test-")
    source = os.path.join(WEB, "..", "examples", "sample-songs.tsv")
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
    ORDERS = os.path.join(WORK, "orders.db")
    write_orders_tsv(os.path.join(WORK, "orders.tsv"))
    subprocess.run([os.path.join(BUILD, "make_sample_db"), os.path.join(WORK, "orders.tsv"), ORDERS], check=True)
    REAL = os.path.join(WORK, "real.db")
    subprocess.run([os.path.join(BUILD, "make_sample_db"), os.path.join(WEB, "tests", "book-songs.tsv"), REAL],
                   check=True)
    PICTURE = os.path.join(WORK, "picture.png")
    with open(PICTURE, "wb") as f:
        f.write(png_bytes())
    # Every list empty: a foreign tag where each list begins, far enough for all.
    ZEROS = os.path.join(WORK, "zeros.db")
    with open(ZEROS, "wb") as f:
        f.write(bytes(100 * 12))
    RANDOM_BYTES = os.path.join(WORK, "random-bytes.bin")
    with open(RANDOM_BYTES, "wb") as f:
        f.write(random.Random(24).randbytes(64 * 1024))
    NO_SONGS = os.path.join(WORK, "no-songs.db")
    with open(NO_SONGS, "wb") as f:
        f.write(b"\xee" * (0x11EB87 + 4096))
    names.update({name: globals()[name] for name in SHARED})
    try:
        result = unittest.main(argv=[sys.argv[0], *args.tests], exit=False, verbosity=2).result
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


# The names run() sets in a test script: the run's databases and paths, and
# the browser's.
SHARED = ("LETTERS BUILD PAGE OUT WORK BIG_RECORDS SAMPLE DBS BIG NOT_A_DB EMPTY ORDERS PICTURE NO_SONGS ZEROS REAL "
          "RANDOM_BYTES WebDriverException ActionChains By Keys Select harness ConnectionRecorder").split()
