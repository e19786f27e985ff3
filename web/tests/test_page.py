#!/usr/bin/python3
"""Browser tests of the page in headless Chromium: the page, opened from
file://, against the command line's own files and messages.

    test_page.py BUILD_DIR PAGE_HTML

BUILD_DIR holds the native build (songconv, make_sample_db, make_web_test_dbs,
gen_bench_db); screenshots are written beside PAGE_HTML. WEB_TEST_BIG_RECORDS
sets the size of the large list (default 120000 songs).
"""
import argparse
import base64
import csv
import html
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


def variant_of(character):
    """The character that stands for character's class of simplified and
    traditional variants (Unihan's kSimplifiedVariant and
    kTraditionalVariant, joined), as the page's search folds them: the
    lowest code point."""
    if not _VARIANTS:
        import bz2
        parent = {}

        def root(c):
            while parent.get(c, c) != c:
                c = parent[c]
            return c
        with bz2.open("/usr/share/unicode/Unihan_Variants.txt.bz2", "rt", encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) == 3 and fields[1] in ("kSimplifiedVariant", "kTraditionalVariant"):
                    for other in fields[2].split():
                        a, b = root(int(fields[0][2:], 16)), root(int(other[2:], 16))
                        if a <= 0xFFFF and b <= 0xFFFF and a != b:
                            parent[max(a, b)] = min(a, b)
        _VARIANTS.update({chr(c): chr(root(c)) for c in parent})
    return _VARIANTS.get(character, character)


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
# pieces so that the pieces' edges are crossed: JavaScript for the probes
# below and test_search.py's, which run the worker's code in a worker.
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


# Runs the worker's own sort and search code in a worker of its own (the
# page's worker source, its requests replaced) on hand-made and random
# lists, against Intl.Collator. (The search against a plain matcher:
# test_search.py.)
SORT_AND_SEARCH_CHECK = r"""
const done = arguments[arguments.length - 1];
const probe = `""" + SHOWN_LIST + r"""
self.onmessage = async (event) => {
  const failures = [];
  let checked = 0;
  try {
  for (const { collation, texts, columns } of event.data) {
    const rows = texts.length / columns;
    const shown = shownList(texts, columns);
    const collator = new Intl.Collator(collation || 'en', { numeric: true, sensitivity: 'base' });
    for (let column = 0; column < columns; column++) {
      const cell = (row) => texts[row * columns + column];
      const sorted = songconvTest.sortColumn(shown, column, collation);
      // By heading, then the order's keys, then the texts.
      const keys = Array.from({ length: rows }, (_, row) => songconvTest.orderKey(cell(row), collation, column));
      const compare = (a, b) => sorted.groups[a] - sorted.groups[b] || collator.compare(keys[a], keys[b]) ||
        collator.compare(cell(a), cell(b));
      const rowsOrder = Array.from({ length: rows }, (_, i) => i);
      const up = rowsOrder.slice().sort((a, b) => compare(a, b) || a - b);
      const down = rowsOrder.slice().sort((a, b) => compare(b, a) || a - b);
      const gotUp = Array.from(sorted.order);
      const gotDown = Array.from(songconvTest.reversed(sorted));
      checked++;
      if (gotUp.join() !== up.join()) failures.push(['ascending', collation, column, gotUp.slice(0, 20), up.slice(0, 20)]);
      if (gotDown.join() !== down.join()) failures.push(['descending', collation, column, gotDown.slice(0, 20), down.slice(0, 20)]);
    }
  }
  } catch (error) {
    failures.push(String(error && error.stack));
  }
  postMessage({ failures, checked });
};`;
let seed = 12345;
const random = (n) => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return Math.floor((seed / 2147483648) * n);
};
const pick = (items) => items[random(items.length)];
const hanzi = Array.from('的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以生会自着去之过家学对可她里后小么心多天而能好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经头面公同三已老从动两长知民样现分将外但身些与高意进把法此实回二理美点月明其种声全工己话儿者向情部正名定女问力机给等几很业最间新什打便位因重被走电四第门相次东政海口使教西再平真听世气信北少关并内加化由却代军产入先山五太水万市眼体别处总才场师书比住员九笑性通目华报立马命张活难神数件安表原车白应路期叫死常提感金何更反合放做系计或司利受光王果亲界及今京务制解各任至清物台象记边共风战干接它许八特觉望直服毛林题建南度统色字请交爱让认算论百吃义科怎元社术结六功指思非流每青管夫连远资队跟带花快条院变联言权往展该领传近留红治决周保达办运武半候七必城父强步完革深区即求品士转量空甚众技轻程告江语英基派满式李息写呢识极令黄德收脸钱党倒未持取设始版双历越史商千片容研像找友孩站广改议形委早房音火际则首单据导影失拿网香似斯专石若兵弟谁校读志飞观争究包组造落视济喜离虽坏兴切');
const viSyllables = ['anh', 'Anh', 'ánh', 'ảnh', 'em', 'Em', 'ém', 'yêu', 'Yêu', 'người', 'Người', 'ngựa', 'ô', 'Ô', 'đi', 'Đi', 'di', 'Di', 'đường', 'duong', 'lý', 'Lý', 'ly', 'bèo', 'dạt', 'mây', 'trôi', 'quan', 'họ', 'ơi', 'ở', 'đừng', 'về', 'Về', 'chiều', 'xuân', 'Xuân', 'mùa', 'thu', 'hà', 'nội', 'Hà', 'Nội', 'sài', 'gòn'];
const words = ['love', 'Love', 'LOVE', 'song', 'Song', 'my', 'heart', 'a', 'b', 'z', 'Zoo', 'zoo', 'x-ray', 'x ray', "don't", 'dont', 'café', 'cafe', 'naïve', 'résumé', 'resume'];
const number = () => pick(['0', '1', '2', '9', '10', '11', '99', '100', '007', '7', '2000', '1999', '3.5', '12a']);
const makeText = (kind) => {
  const parts = [];
  const count = random(5);
  for (let i = 0; i < count; i++) {
    const r = random(10);
    if (r < 2) parts.push(number());
    else if (kind === 'zh' && r < 8) parts.push(Array.from({ length: 1 + random(4) }, () => pick(hanzi)).join(''));
    else if (kind === 'vi' && r < 8) parts.push(pick(viSyllables));
    else if (kind === 'mixed' && r < 5) parts.push(pick(hanzi) + pick(viSyllables));
    else parts.push(pick(words));
  }
  return parts.join(random(4) === 0 ? '' : ' ');
};
const handMade = ['10', '9', '2', '', 'a10', 'a9', 'A9', 'a 9', 'á', 'a', 'A', 'à', 'đ', 'd', 'Đa', 'da', '张', '章', '长', '张三', '张 三',
  '1', '01', '001', '1a', 'Song 10', 'Song 9', 'song 9', 'Lý ngựa ô', 'Ly ngua o', 'ly ngựa ô', '', '!', '?', '-', '--', 'zz', 'ZZ'];
const lists = [];
for (const collation of ['zh-u-co-pinyin', 'zh-u-co-stroke', 'vi', 'en', '']) {
  lists.push({ collation, columns: 1, texts: handMade.concat(handMade.slice().reverse()) });
  for (const kind of ['zh', 'vi', 'en', 'mixed']) {
    const columns = 1 + random(3);
    const texts = Array.from({ length: 1500 * columns }, () => makeText(kind));
    lists.push({ collation, columns, texts });
  }
}
const worker = songconvTest.newWorker(probe);
worker.onmessage = (event) => {
  if (!event.data || !('failures' in event.data)) return;
  worker.terminate();
  done(event.data);
};
worker.onerror = (event) => done({ failures: [String(event.message)], checked: 0 });
worker.postMessage(lists);
"""


# The song book's order in the worker, on texts as a column holds them:
# each case's heading in its order (book.js's bookOrder, over the one order
# of sort.js), and the songs' order. Runs in a worker of its own.
ORDER_CHECK = r"""
const done = arguments[arguments.length - 1];
const cases = arguments[0];
const probe = `""" + SHOWN_LIST + r"""
self.onmessage = (event) => {
  const out = [];
  try {
    for (const { texts, column, order, collation } of event.data) {
      const columns = 2;
      const cells = [];
      for (const text of texts) cells.push(...(column === 0 ? [text, ''] : ['', text]));
      const shown = shownList(cells, columns);
      shown.sorted = new Map();
      const rows = Uint32Array.from(texts, (_, i) => i);
      const book = songconvTest.bookOrder(shown, rows, column, order, collation);
      const heading = new Array(texts.length);
      const at = book.headings.map((h) => h.at);
      book.headings.forEach((h, k) => {
        for (let i = h.at; i < (k + 1 < at.length ? at[k + 1] : texts.length); i++) heading[book.order[i]] = [h.kind, h.value];
      });
      out.push({ order: Array.from(book.order, (i) => texts[i]), headings: texts.map((_, i) => heading[i]),
                 sections: book.headings.map((h) => [h.kind, h.value]),
                 counts: order === 'characters' ? texts.map((t) => songconvTest.countedCharacters(t)) : null });
    }
    postMessage({ out });
  } catch (error) {
    postMessage({ out, error: String(error && error.stack) });
  }
};`;
const worker = songconvTest.newWorker(probe);
worker.onmessage = (event) => {
  if (!event.data || !('out' in event.data)) return;
  worker.terminate();
  done(event.data);
};
worker.onerror = (event) => done({ out: [], error: String(event.message) });
worker.postMessage(cases);
"""

# Titles (and one artist's column) with the heading each is filed under by
# pinyin: a first word read as the word is, a surname as a surname in the
# artist's column, full-width letters as ASCII, Latin titles under their
# letter.
PINYIN_HEADINGS = [
    (0, "长城谣", "C"), (0, "長城謠", "C"), (0, "长沙", "C"), (0, "长恨歌", "C"), (0, "重头再来", "C"),
    (0, "重逢", "C"), (0, "朝花夕拾", "Z"), (0, "朝思暮想", "Z"), (0, "朝阳沟", "C"), (0, "茶山情歌", "C"), (0, "便宜", "P"),
    (0, "将进酒", "Q"), (0, "乐队的夏天", "Y"), (0, "音乐", "Y"), (0, "长大以后", "Z"), (0, "错过", "C"),
    (0, "常回家看看", "C"), (0, "唱首歌给你听", "C"), (0, "月亮代表我的心", "Y"), (0, "雅俗共赏", "Y"),
    (0, "ＤＪ舞曲", "D"), (0, "Ｏｈ Ｙｅａｈ", "O"), (0, "Beyond", "B"), (0, "北京欢迎你", "B"),
    (0, "１９９０", "#"), (0, "区别", "Q"), (0, "曾经的你", "C"),
    (1, "区瑞强", "O"), (1, "曾轶可", "Z"), (1, "单依纯", "S"), (1, "朴树", "P"), (1, "解晓东", "X"),
    (1, "区别", "O"), (1, "曾经的你", "C"), (1, "单身情歌", "D"),
]
# Vietnamese, syllable by syllable: a syllable's letters (đ after d, ă â
# after a, ê after e, ô ơ after o, ư after u), then its tone: ngang, huyền,
# hỏi, ngã, sắc, nặng.
VIETNAMESE_SYLLABLES = ["Anh", "Anh chờ anh", "Anh hát", "Anh ở đâu", "Ảnh cưới", "Ánh đèn 3", "Ánh trăng",
                        "Ăn", "Da", "Dạ", "Đa", "Đà", "Đà Lạt", "Đá", "Đêm", "Ma", "Mà", "Mả", "Mã", "Má", "Mạ",
                        "Mai", "Mái", "Mây", "Mẹ", "Mê", "Mơ", "Mờ", "Mưa", "Mừng", "Ô", "Ơi", "Ước gì"]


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
        if total == 0:
            # An empty list has no row of the overview, only its letter under it.
            self.assertIsNone(self.note_of(letter), where)
            self.assertIn(letter, self.text("overview-empty"), where)
        else:
            self.assertEqual("ends in the middle of a song" in self.note_of(letter), cut, where)
        if cut:
            kind, text = self.alert()
            self.assertEqual(kind, "cut", where)
            self.assertIn("This file is incomplete", text)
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
        # The lists that hold songs, each with its count; the empty ones in
        # one line under them.
        self.assertEqual([letter for letter, _ in counts], list(SAMPLE_LISTS))
        for letter, shown in counts:
            _, stderr, _ = run_cli(SAMPLE, letter)
            self.assertEqual(shown, f"{int(stderr.rsplit('Total= ', 1)[1]):,}")
        self.assertEqual(self.text("overview-empty"), "Also 4 empty lists: F, K, S, and 5")
        for letter in LETTERS:
            self.check_list(SAMPLE, letter)
        self.show("V")
        self.capture("list.png", "list-section", "details")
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
                cut_seen = cut_seen or "ends in the middle" in (self.note_of(letter) or "")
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
        self.assertIn("12,750 characters could not be read", self.text("overview"))
        self.assertEqual(self.table_rows(), cli_rows(db, "V"))

    def test_csv_saves_match_the_command_line(self):
        self.load()
        db = os.path.join(DBS, "mixed.db")
        self.open_db(db)
        for letter in "CEJV":
            self.show(letter)
            self.driver.find_element(By.ID, "save-csv").click()
            # With a byte-order mark: the CSV a double-click opens right in Excel.
            expected, _, _ = run_cli(db, letter, "--csv", "--bom")
            self.assertEqual(self.downloaded(f"mixed-{letter}.csv"), expected, f"save-csv {letter}")
            # The workbook: the cells of --xlsx, on a sheet named as the
            # page names the list.
            self.driver.find_element(By.ID, "save-workbook").click()
            expected, _, _ = run_cli(db, letter, "--xlsx")
            saved = workbook_sheets(self.downloaded(f"mixed-{letter}.xlsx"))
            self.assertEqual(saved, {SHEET_NAMES[letter]: workbook_sheets(expected)[letter]}, f"save-workbook {letter}")

    def test_save_every_list(self):
        self.load()
        self.open_db(SAMPLE)
        self.driver.find_element(By.ID, "save-all").click()
        # One workbook: a sheet for each list that holds songs, in the
        # table's order, each with the cells of that list's own workbook.
        sheets = workbook_sheets(self.downloaded("sample.xlsx"))
        self.assertEqual(list(sheets), [SHEET_NAMES[letter] for letter in LETTERS if letter in SAMPLE_LISTS])
        for letter in SAMPLE_LISTS:
            expected = workbook_sheets(run_cli(SAMPLE, letter, "--xlsx")[0])[letter]
            self.assertEqual(sheets[SHEET_NAMES[letter]], expected, letter)
        self.wait_for(lambda: self.text("save-status").startswith("Saved sample.xlsx ("), what="the save")
        # With the column names asked for, each sheet has its list's first.
        self.show("V")
        self.rename_column(1, "Tên bài")
        self.driver.find_element(By.ID, "header-row").click()
        self.driver.find_element(By.ID, "save-all").click()
        sheets = workbook_sheets(self.downloaded("sample.xlsx"))
        self.assertEqual(sheets[SHEET_NAMES["V"]][0], ["Tên bài", "Column 2", "", "Column 3", "Column 4", "Column 5"])
        self.assertEqual(sheets[SHEET_NAMES["V"]][1:], workbook_sheets(run_cli(SAMPLE, "V", "--xlsx")[0])["V"])
        self.assertEqual(sheets[SHEET_NAMES["C"]][0], ["Column 1", "Column 2", "", "Column 3", "Column 4", "Column 5"])
        # Zero bytes: K reads them as blank songs, and no song has any text:
        # the file is no database, and nothing of it is offered for saving.
        self.open_db(ZEROS)
        self.assertEqual(self.alert()[0], "notDb")
        self.assertFalse(self.driver.find_element(By.ID, "save-all").is_displayed())

    def test_save_every_list_with_one_refused(self):
        self.load()
        self.open_db(SAMPLE)
        # The worker is asked to take a list that does not exist, which it
        # refuses as it refuses every save once its module died.
        self.js("""songconvTest.changeRequests((request) => {
                     if (request.type === 'saveWorkbook') request.letters = null, request.type = 'none';
                   });""")
        self.driver.find_element(By.ID, "save-all").click()
        status = self.wait_for(lambda: not self.text("save-status").startswith("Saving")
                               and self.text("save-status"), what="the save to end")
        self.assertEqual(status, "Could not save sample.xlsx. Reload the page, open the file again and save.")
        time.sleep(0.5)
        self.assertFalse(os.path.exists(os.path.join(self.downloads, "sample.xlsx")))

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
            self.assertEqual(self.song_count(), 8)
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
        # A file that is no database: the message, the way to open another,
        # nothing else.
        for path, kind, size in ((NOT_A_DB, "notDb", "6.1 kB"), (EMPTY, "empty", "0 bytes")):
            self.open_db(path)
            self.assertEqual(self.alert()[0], kind)
            self.assertEqual(self.text("status"), f"{os.path.basename(path)} ({size}) is not a song database.")
            shown = self.js("""return ['overview-section', 'list-section', 'open-section']
                .map(id => document.getElementById(id).checkVisibility())""")
            self.assertEqual(shown, [False, False, True], kind)
        # A folder chosen as the file says so; a pipe reads as empty (the
        # browser sees no size), which the message for an empty file names.
        folder = os.path.join(WORK, "songs-folder.db")
        os.mkdir(folder)
        harness.choose_file(self.driver, folder)
        self.wait_for_open("songs-folder.db", opened=False)
        self.assertEqual(self.alert(), ["failed", "Could not open songs-folder.db." + TEXTS["en"]["error.notAFile"]])
        pipe = os.path.join(WORK, "songs-pipe.db")
        os.mkfifo(pipe)
        self.open_db(pipe)
        self.assertEqual(self.alert(), ["empty", TEXTS["en"]["alert.empty.title"] + TEXTS["en"]["alert.empty.body"]])
        self.assertIn("not an ordinary file", self.alert()[1])
        os.remove(pipe)
        os.rmdir(folder)
        # A file too large to open: the database before is closed with it,
        # nothing of it can be saved any more.
        self.open_db(SAMPLE)
        huge = os.path.join(WORK, "huge.db")
        with open(huge, "wb") as f:
            f.truncate(1100 * 1024 * 1024)
        self.driver.find_element(By.ID, "database").send_keys(huge)
        self.wait_for_open("huge.db", opened=False)
        self.assertEqual(self.alert(), ["failed", "Could not open huge.db.The file is larger than this page can open (1 GB)."])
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
        self.assertEqual(self.js("return document.body.dataset.state"), "opened")
        self.assertTrue(self.text("status").startswith("second.db (9 bytes) is not"), self.text("status"))
        self.assertEqual(self.alert()[0], "notDb")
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
        self.assertEqual(self.song_count(), 8)

    def test_large_list_pages_without_long_tasks(self):
        self.load()
        self.js("""window.longTasks = [];
                   new PerformanceObserver(list => { for (const e of list.getEntries())
                     window.longTasks.push(Math.round(e.duration)); }).observe({entryTypes: ['longtask']});""")
        started = time.time()
        self.open_db(BIG)
        opened = round((time.time() - started) * 1000)
        self.show("C")
        self.assertEqual(self.song_count(), BIG_RECORDS)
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

    def test_large_list_across_read_blocks(self):
        """The songs whose records cross the edges of the worker's reads of
        the file (4 MiB) and of the module's blocks (128 KiB) are shown as
        the command line writes them, and so is the whole list saved."""
        self.load()
        self.open_db(BIG)
        self.show("C")
        expected = cli_rows(BIG, "C")
        self.assertEqual(self.song_count(), len(expected))
        # The reads begin where the list begins.
        start = 0x08BAFF
        crossing = songs_across(BIG, start, [start + (4 << 20)] + [start + (k << 17) for k in range(1, 5)])
        self.assertGreaterEqual(len(crossing), 5, crossing)
        for song in crossing:
            page = song // 100
            self.js("songconvTest.goToPage(arguments[0])", page)
            self.wait_for_shown(f"C::-1:false:{page}")
            self.assertEqual(self.table_rows(), expected[page * 100:page * 100 + 100], song)
        self.driver.find_element(By.ID, "save-csv").click()
        self.assertEqual(self.downloaded("large-C.csv"), run_cli(BIG, "C", "--csv", "--bom")[0])
        # A search over every piece of the list finds what folding each song's
        # texts finds, and saves those songs as the command line writes them.
        query = expected[1000][0][:1]
        self.search(query)
        wanted = [row for row in expected if finds(query, row)]
        self.assertGreater(len(wanted), 1)
        self.assertEqual(self.js("return songconvTest.shown().matches"), len(wanted))
        self.assertEqual(self.table_rows(), wanted[:100])

    def test_superseded_searches(self):
        """Searches sent one after another faster than they are answered: the
        last one's answer is the one shown, the ones before it are answered
        first, as stale, without being worked out."""
        self.load()
        self.open_db(BIG)
        self.show("C")
        expected = cli_rows(BIG, "C")
        word = expected[500][0]
        queries = [word[:1], word[:2], "1", word[:3]]
        replies = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const collation = songconvTest.shown().collation;
            const replies = [];
            const asked = arguments[0].map((query) => songconvTest.ask({
              type: 'view', query, column: 0, descending: false, collation,
              page: 0, pageSize: 100,
            }).then((reply) => replies.push([query, reply.type, reply.matches])));
            Promise.all(asked).then(() => done(replies));""", queries)
        matches = len([row for row in expected if finds(queries[-1], row)])
        self.assertGreater(matches, 0)
        self.assertEqual(replies, [[q, "stale", None] for q in queries[:-1]] + [[queries[-1], "page", matches]])
        # Typed key by key into the search box: whatever was shown on the way,
        # the last key's answer is shown last.
        self.js("""window.shownLog = [];
                   new MutationObserver(() => window.shownLog.push(document.body.dataset.shown))
                     .observe(document.body, {attributes: true, attributeFilter: ['data-shown']});""")
        self.driver.find_element(By.CSS_SELECTOR, "#songs thead th:nth-child(2) button.sort").click()
        box = self.driver.find_element(By.ID, "search")
        box.send_keys(Keys.CONTROL, "a")
        typed = expected[700][1][:3]
        box.send_keys(typed)
        self.wait_for_shown(f"C:{typed}:1:false")
        time.sleep(1)
        log = self.js("return window.shownLog")
        self.assertEqual(log[-1], f"C:{typed}:1:false:0", log)
        self.assertEqual(self.js("return document.querySelector('#songs thead th:nth-child(2)').getAttribute('aria-sort')"),
                         "ascending")
        wanted = [row for row in expected if finds(typed, row)]
        self.assertEqual(self.js("return songconvTest.shown().matches"), len(wanted))

    def test_sort_and_search_match_a_plain_collator(self):
        """The worker's sort (cheap keys, then the collator) gives exactly a
        plain sort by heading, then the collator over the order's keys and
        the texts, with ties in stored order, ascending and descending, on
        hand-made and random lists of every kind of text.
        (The search index against a plain matcher: test_search.py.)"""
        self.load()
        result = self.driver.execute_async_script(SORT_AND_SEARCH_CHECK)
        self.assertEqual(result["failures"], [], result["failures"][:3])
        self.assertGreater(result["checked"], 20)

    def book_orders(self, cases):
        result = self.driver.execute_async_script(ORDER_CHECK, cases)
        self.assertNotIn("error", result, result.get("error"))
        return result["out"]

    def test_book_order_in_the_worker(self):
        """The headings the worker files titles under, in each order: a
        title by its first word's reading, a singer by a surname, full-width
        letters as ASCII, Latin titles by letter (in stroke order a section
        before 1 stroke), the characters with a Latin word as one; Vietnamese
        syllable by syllable, tone included."""
        self.load()
        by_column = [[(text, heading) for column, text, heading in PINYIN_HEADINGS if column == c] for c in (0, 1)]
        strokes = ["二泉映月", "Beyond", "ＤＪ舞曲", "abc", "北京欢迎你", "１９９０", "Ｏｈ Ｙｅａｈ", "月亮"]
        counts = {"I Love You 大海": 5, "Ｏｈ Ｙｅａｈ": 2, "Don't Cry": 2, "2002年的第一场雪": 10, "K歌之王": 4,
                  "十年": 2, "Let It Go (Live)": 4, "Đà Lạt hoàng hôn": 4}
        shuffled = VIETNAMESE_SYLLABLES[1::2][::-1] + VIETNAMESE_SYLLABLES[0::2]
        pinyin, artists, stroke, characters, vietnamese = self.book_orders([
            {"texts": [t for t, _ in by_column[0]], "column": 0, "order": "pinyin", "collation": "zh-u-co-pinyin"},
            {"texts": [t for t, _ in by_column[1]], "column": 1, "order": "pinyin", "collation": "zh-u-co-pinyin"},
            {"texts": strokes, "column": 0, "order": "stroke", "collation": "zh-u-co-stroke"},
            {"texts": list(counts), "column": 0, "order": "characters", "collation": "zh-u-co-pinyin"},
            {"texts": shuffled, "column": 0, "order": "plain", "collation": "vi"}])
        for result, cases in ((pinyin, by_column[0]), (artists, by_column[1])):
            got = {text: heading for (text, _), heading in zip(cases, result["headings"])}
            self.assertEqual(got, {text: ["letter", heading] for text, heading in cases})
            # Each heading once, "#" first, then the alphabet.
            values = [value for _, value in result["sections"]]
            self.assertEqual(values, sorted(set(values), key=lambda h: (h != "#", h)))
        order = pinyin["order"]
        # 长城谣 among the chang titles, before 错过; 乐队 among the yue ones.
        self.assertLess(order.index("常回家看看"), order.index("错过"))
        self.assertLess(order.index("长城谣"), order.index("错过"))
        self.assertLess(order.index("长城谣"), order.index("唱首歌给你听"))
        self.assertLess(order.index("茶山情歌"), order.index("长城谣"))
        self.assertLess(order.index("长城谣"), order.index("朝阳沟"))
        self.assertLess(order.index("雅俗共赏"), order.index("乐队的夏天"))
        self.assertLess(order.index("乐队的夏天"), order.index("长大以后"))
        # Strokes: "#", then Latin titles by letter, then 2 and 4 strokes.
        self.assertEqual(stroke["sections"], [["letter", "#"], ["letter", "A"], ["letter", "B"], ["letter", "D"],
                                              ["letter", "O"], ["strokes", 2], ["strokes", 4], ["strokes", 5]])
        self.assertEqual(stroke["order"][:5], ["１９９０", "abc", "Beyond", "ＤＪ舞曲", "Ｏｈ Ｙｅａｈ"])
        self.assertEqual(dict(zip(counts, characters["counts"])), counts)
        self.assertEqual(dict(zip(counts, (h[1] for h in characters["headings"]))), counts)
        self.assertEqual(vietnamese["order"], VIETNAMESE_SYLLABLES)
        self.assertEqual([value for _, value in vietnamese["sections"]], ["A", "Ă", "D", "Đ", "M", "Ô", "Ơ", "Ư"])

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

    def test_print_view(self):
        """Every printed column needs a name: the book says which has none;
        once named, the book prints them, and nothing of the screen."""
        self.load()
        self.open_db(SAMPLE)
        self.show("V")
        self.js("window.print = () => {}; delete document.body.dataset.book")
        self.driver.find_element(By.CSS_SELECTOR, "#book-options summary").click()
        self.driver.find_element(By.ID, "print").click()
        self.wait_for(lambda: self.text("book-problem"))
        self.assertEqual(self.text("book-problem"), "Give “Column 1” a name to print above it.")
        self.assertIsNone(self.js("return document.body.dataset.book"))
        self.assertEqual(self.js("return document.activeElement.dataset.column"), "0")
        book = self.print_book()
        self.assertEqual(self.text("book-problem"), "")
        self.assertEqual(book[0], ["head", ["Name 1", "Name 2", "Name 3", "Name 4", "Name 5"]])
        titles = [cells[0] for kind, cells in book if kind == "song"]
        self.assertEqual(titles[0], "Bèo dạt mây trôi")
        self.assertEqual(len(titles), 8)
        # A name given in the book is the table's name of the column too.
        self.assertEqual(self.js("return document.querySelector('#songs thead th:nth-child(2) button.sort').textContent"),
                         "Name 2")
        path, text = self.print_pdf("print")
        self.assertIn("sample.db", text)
        self.assertIn("Vietnamese songs", text)
        self.assertIn("Page 1 of 1", text)
        self.assertIn("Lý ngựa ô", text)
        for absent in ("Save every list", "Search", "Open a song database", "Print a song book", "Column 1"):
            self.assertNotIn(absent, text)

    def test_book_as_operators_print_it(self):
        """The song book in Vietnamese: named columns, the number first, only
        the columns chosen, a heading at each letter, A4 in two columns, and
        Letter paper when chosen."""
        self.load()
        Select(self.driver.find_element(By.ID, "interface-language")).select_by_value("vi")
        self.open_db(ORDERS)
        self.show("V")
        self.rename_column(1, "Tên bài")
        self.rename_column(3, "Số bài")
        self.driver.find_element(By.CSS_SELECTOR, "#book-options summary").click()
        # Only the title and the number, the number first.
        for column in (2, 4, 5):
            self.driver.find_element(By.CSS_SELECTOR, f"#book-columns input[type=checkbox][data-column='{column - 1}']").click()
        for _ in range(2):
            self.driver.find_element(By.XPATH, "//ol[@id='book-columns']/li[input[@data-column='2']]/button[1]").click()
        Select(self.driver.find_element(By.ID, "book-flow")).select_by_value("2")
        book = self.print_book()
        self.assertEqual(book[0], ["head", ["Số bài", "Tên bài"]])
        rows = [cells for kind, cells in book if kind == "song"]
        self.assertEqual([title for _, title in rows], VIETNAMESE_ORDER)
        self.assertTrue(all(number.isdigit() for number, _ in rows), rows)
        self.assertEqual([cells for kind, cells in book if kind == "heading"], VIETNAMESE_INITIALS)
        path, text = self.print_pdf("book-a4-two-columns")
        info = subprocess.run(["pdfinfo", path], capture_output=True, check=True, text=True).stdout
        self.assertIn(" pts (A4)", info)
        for expected in ("orders.db", "Bài hát tiếng Việt", "Trang 1 / 1", "Số bài", "Tên bài",
                         "Đà Lạt hoàng hôn", "Ước gì", "sắp xếp theo “Tên bài”"):
            self.assertIn(expected, text)
        lines = [line.strip() for line in text.splitlines()]
        for initial in ("Ă", "Â", "Đ", "Ê", "Ô", "Ơ", "Ư"):
            self.assertTrue(any(line == initial or line.startswith(initial + " ") or line.endswith(" " + initial)
                                for line in lines), initial)
        for absent in ("Cột 2", "Dân ca", "Lưu mọi danh sách", "Tìm kiếm"):
            self.assertNotIn(absent, text)
        # Two columns: the last songs stand in the right half of the page.
        self.assertGreater(self.word_left(path, "Yêu"), 595.276 / 2)
        Select(self.driver.find_element(By.ID, "book-flow")).select_by_value("1")
        Select(self.driver.find_element(By.ID, "book-paper")).select_by_value("letter")
        self.print_book()
        path, text = self.print_pdf("book-letter-one-column")
        info = subprocess.run(["pdfinfo", path], capture_output=True, check=True, text=True).stdout
        self.assertIn("612 x 792 pts (letter)", info)
        pages = int(info.split("Pages:")[1].split()[0])
        self.assertIn(f"Trang 1 / {pages}", text)
        self.assertLess(self.word_left(path, "Yêu"), 612 / 2)

    def word_left(self, pdf, word):
        """Where word first begins in pdf, from the left of its page, in points."""
        boxes = subprocess.run(["pdftotext", "-bbox", pdf, "-"],
                               capture_output=True, check=True, text=True).stdout
        for line in boxes.splitlines():
            if line.strip().endswith(">" + word + "</word>"):
                return float(line.split('xMin="')[1].split('"')[0])
        self.fail(f"{word} is not in {pdf}")

    def test_sort_and_book_follow_the_list_language(self):
        """Chinese by pinyin (or strokes), Vietnamese by its alphabet, the
        same in the table and the book whatever the browser's language."""
        orders = set()
        try:
            for locale in ("en-US", "zh-CN", "vi-VN"):
                self.driver.execute_cdp_cmd("Emulation.setLocaleOverride", {"locale": locale})
                self.load()
                # The browser's own order does change with its language.
                orders.add(tuple(self.js("return ['月', '爱', '阿', 'Đà', 'Dòng'].sort(new Intl.Collator().compare)")))
                self.open_db(ORDERS)
                self.show("C")
                self.sort_by(1)
                self.assertEqual([row[0] for row in self.table_rows()], PINYIN_ORDER, locale)
                book = self.print_book()
                self.assertEqual([cells[0] for kind, cells in book if kind == "song"], PINYIN_ORDER, locale)
                self.assertEqual([cells for kind, cells in book if kind == "heading"], PINYIN_INITIALS, locale)
                # Stroke order, by the number of strokes of the first character.
                Select(self.driver.find_element(By.ID, "order")).select_by_value("stroke")
                self.wait_for(lambda: [row[0] for row in self.table_rows()] != PINYIN_ORDER)
                titles = [row[0] for row in self.table_rows()]
                self.assertEqual([title for title in titles if title in STROKE_ORDER], STROKE_ORDER, locale)
                book = self.print_book()
                headings = [(cells, book[i + 1][1][0]) for i, (kind, cells) in enumerate(book) if kind == "heading"]
                strokes = self.js("return [2, 11].map(n => songconvTest.text('book.strokes', {n}))")
                self.assertIn((strokes[0], "二泉映月"), headings)
                self.assertIn((strokes[1], "甜蜜蜜"), headings)
                self.show("V")
                self.sort_by(1)
                self.assertEqual([row[0] for row in self.table_rows()], VIETNAMESE_ORDER, locale)
                self.sort_by(1)
                self.assertEqual([row[0] for row in self.table_rows()], VIETNAMESE_ORDER[::-1], locale)
                book = self.print_book()
                self.assertEqual([cells[0] for kind, cells in book if kind == "song"], VIETNAMESE_ORDER, locale)
                self.assertEqual([cells for kind, cells in book if kind == "heading"], VIETNAMESE_INITIALS, locale)
                # Numbers as numbers: song 5009 before song 5010 whatever the text.
                self.sort_by(3)
                numbers = [row[2] for row in self.table_rows()]
                self.assertEqual(numbers, sorted(numbers, key=int), locale)
        finally:
            self.driver.execute_cdp_cmd("Emulation.setLocaleOverride", {})
        self.assertGreater(len(orders), 1, "the locale override changed nothing")

    def pdf_words(self, pdf):
        """The words of each page of pdf: [[(word, xMin, yMin), ...], ...]."""
        boxes = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True, check=True, text=True).stdout
        pages = []
        for page in boxes.split("<page ")[1:]:
            pages.append([(html.unescape(word), float(x), float(y)) for x, y, word in
                          re.findall(r'<word xMin="([0-9.]+)" yMin="([0-9.]+)"[^>]*>([^<]*)</word>', page)])
        return pages

    def check_book_pdf(self, name, rows, names, two_columns):
        """The book just made, printed: as many pages as the book laid out,
        the column names at the top of every column of every page, each
        number whole on its line, and no word of the songs split."""
        path, text = self.print_pdf(name)
        pages = self.pdf_words(path)
        self.assertEqual(len(pages), int(self.js("return document.getElementById('book').dataset.pages")), name)
        # Every page of it looked at: OUT/name-N.png.
        subprocess.run(["pdftoppm", "-png", "-r", "50", path, os.path.join(OUT, name)], check=True)
        columns_on = self.js("""return Array.from(document.querySelectorAll('#book-songs .book-page'),
            page => page.querySelectorAll('table').length)""")
        # Every column begins with a heading: its own, or the one it goes on
        # from, again.
        self.assertEqual(self.js("""return Array.from(document.querySelectorAll('#book-songs tbody'),
            body => body.rows.length === 0 || body.rows[0].classList.contains('initial'))""").count(False), 0, name)
        first_name = names[0].split()[0]
        for number, (page, tables) in enumerate(zip(pages, columns_on), 1):
            self.assertEqual(tables, 2 if two_columns and number < len(pages) else tables, name)
            self.assertEqual(sum(1 for word, _, _ in page if word == first_name), tables, f"{name} page {number}")
        # The words a page may show: the cells', the names', the headings',
        # the title's, the subtitle's and the running head's. A Chinese run
        # may break anywhere; any other word must be whole.
        han = re.compile(r"[\u3000-\u30ff\u3400-\u9fff\uff00-\uffef]+")
        shown = self.js("""return [...Array.from(document.querySelector('#book-songs .book-title').children, e => e.textContent),
            ...Array.from(document.querySelectorAll('#book-songs tr.initial'), row => row.textContent),
            ...Array.from({length: arguments[0]}, (_, i) => songconvTest.text('book.page', {page: i + 1, pages: arguments[0]}))]""",
                        len(pages))
        allowed = set()
        for piece in [*(cell for row in rows for cell in row), *names, *shown, os.path.basename(REAL)]:
            for word in piece.split():
                allowed.update(part for part in han.split(word) if part)
        words = [word for page in pages for word, _, _ in page]
        split = [word for word in words for part in han.split(word) if part and part not in allowed]
        self.assertEqual(split, [], name)
        numbers = {cell for row in rows for cell in row if cell.isdigit()}
        self.assertLessEqual(numbers, set(words), name)
        self.assertEqual([word for word in words if word.isdigit() and len(word) >= 4 and word not in numbers], [],
                         name)
        return path, text, pages

    def test_book_pdf_for_a_bar(self):
        """The book of real Chinese and Vietnamese titles in each interface
        language, on A4 and Letter, in one and two columns: the number column
        first and whole, the 60-character title on one line, no word split,
        the names atop every column of every page, the subtitle naming the
        order, the headings agreeing with the order."""
        # Each interface language with a list, the names of its columns and
        # the text its subtitle holds for the order.
        cases = [("zh-CN", "C", ["歌号", "歌名", "歌手", "语种", "类别"], "按“歌名”的拼音排序"),
                 ("vi", "V", ["Mã số", "Tên bài", "Ca sĩ", "Vùng", "Thể loại"], "sắp xếp theo “Tên bài”"),
                 ("en", "C", ["No.", "Title", "Artist", "Region", "Kind"], "sorted by “Title”, by pinyin")]
        long_title = "Liên khúc Đắp mộ cuộc tình, Người yêu cô đơn, Hai lối mộng 2"
        self.assertEqual(len(long_title), 60)
        for code, letter, names, order_text in cases:
            self.load()
            self.js("localStorage.clear()")
            Select(self.driver.find_element(By.ID, "interface-language")).select_by_value(code)
            self.open_db(REAL)
            self.show(letter)
            self.driver.find_element(By.CSS_SELECTOR, "#book-options summary").click()
            # The number first, as bars print it; the names in the book's boxes.
            for _ in range(2):
                self.driver.find_element(By.XPATH, "//ol[@id='book-columns']/li[input[@data-column='2']]/button[1]").click()
            for column, text in zip((2, 0, 1, 3, 4), names):
                box = self.driver.find_element(By.CSS_SELECTOR, f"#book-columns input.book-name[data-column='{column}']")
                box.send_keys(text + Keys.TAB)
            for paper in ("A4", "letter"):
                for flow in ("1", "2"):
                    Select(self.driver.find_element(By.ID, "book-paper")).select_by_value(paper)
                    Select(self.driver.find_element(By.ID, "book-flow")).select_by_value(flow)
                    book = self.print_book(names=False)
                    self.assertEqual(book[0], ["head", names])
                    rows = [cells for kind, cells in book if kind == "song"]
                    self.assertTrue(all(len(number) == (6 if letter == "C" else 5) for number, *_ in rows))
                    name = f"book-{code}-{paper}-{flow}"
                    path, text, pages = self.check_book_pdf(name, rows, names, flow == "2")
                    self.assertIn(order_text, text.replace("\n", ""), name)
                    self.assertIn(" pts (A4)" if paper == "A4" else "612 x 792 pts (letter)",
                                  subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout)
                    if letter == "V" and flow == "1":
                        words = [(w, y) for page in pages for w, _, y in page]
                        start = [w for w, _ in words].index("Liên")
                        line = words[start:start + len(long_title.split())]
                        self.assertEqual(" ".join(w for w, _ in line), long_title)
                        self.assertEqual(len({y for _, y in line}), 1, line)
            headings = [(kind, cells) for kind, cells in book]
            if letter == "C":
                # The headings agree with the order: each song is under the
                # initial the collation files its first character under,
                # but where its first word reads that character otherwise
                # (长城 chángchéng, 重逢 chóngféng: under C, though the
                # collation reads 长 zhǎng and 重 zhòng); 长大 stays under Z.
                # Each heading comes once, in the alphabet's order.
                under = {}
                heading = None
                order = []
                for kind, cells in headings:
                    if kind == "heading":
                        heading = cells
                        order.append(cells)
                    elif kind == "song":
                        under[cells[1]] = heading
                self.assertEqual(order, sorted(set(order), key=lambda h: (h != "#", h)))
                by_word = {"长城谣": "C", "长江之歌": "C", "长相思": "C", "重逢": "C", "重来": "C", "朝花夕拾": "Z"}
                filed = self.js("""const c = new Intl.Collator('zh-u-co-pinyin');
                    const letters = 'ABCDEFGHJKLMNOPQRSTWXYZ';
                    return Object.fromEntries(arguments[0].map(t => [t, /\\p{Script=Han}/u.test(t[0])
                      ? [...letters].filter(l => c.compare('\\uFDD0' + l, t[0]) <= 0).pop() : null]));""",
                                list(under))
                for title, letter_of in filed.items():
                    if letter_of:
                        self.assertEqual(under[title], by_word.get(title, letter_of), title)
                self.assertEqual(filed["长城谣"], "Z")
                self.assertEqual(filed["重逢"], "Z")
                for title, letter_of in by_word.items():
                    self.assertEqual(under[title], letter_of, title)
                self.assertEqual(under["长大以后"], "Z")
                self.assertEqual(under["传奇"], "C")
        # By the number of characters, then pinyin; by strokes.
        Select(self.driver.find_element(By.ID, "book-order")).select_by_value("characters")
        book = self.print_book(names=False)
        counts = [cells for kind, cells in book if kind == "heading"]
        self.assertEqual(counts[0], "2 characters")
        numbers = [int(c.split()[0]) for c in counts]
        self.assertEqual(numbers, sorted(set(numbers)))
        under = {}
        for kind, cells in book:
            if kind == "heading":
                heading = int(cells.split()[0])
            elif kind == "song":
                under[cells[1]] = heading
        self.assertEqual(under["十年"], 2)
        self.assertEqual(under["长城谣"], 3)
        self.assertEqual(under["K歌之王"], 4)
        self.assertEqual(under["2002年的第一场雪"], 10)
        path, text = self.print_pdf("book-en-characters")
        self.assertIn("sorted by “Title”, by number of characters, then pinyin", text.replace("\n", " "))
        Select(self.driver.find_element(By.ID, "book-order")).select_by_value("stroke")
        book = self.print_book(names=False)
        strokes = [cells for kind, cells in book if kind == "heading"]
        self.assertIn("2 strokes", strokes)
        path, text = self.print_pdf("book-en-strokes")
        self.assertIn("by strokes", text)

    def test_alert_in_view_for_files_without_songs(self):
        try:
            for width, height in ((1366, 768), (390, 844)):
                self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
                for path, kind, words in ((PICTURE, "notDb", "This is not a song database."),
                                          (RANDOM_BYTES, "notDb", "This is not a song database."),
                                          (EMPTY, "empty", "This file is empty."),
                                          (NO_SONGS, "noSongs", "There are no songs in this file.")):
                    self.load()
                    self.open_db(path)
                    self.assertEqual(self.alert()[0], kind)
                    box = self.js("""const box = document.getElementById('alert');
                        const r = box.getBoundingClientRect();
                        return [box.getAttribute('role'), r.top, r.bottom, window.innerHeight, box.textContent];""")
                    self.assertEqual(box[0], "alert")
                    self.assertGreaterEqual(box[1], 0)
                    self.assertLessEqual(box[2], box[3], f"{kind} at {width}x{height}")
                    # What is wrong, then what to do.
                    texts = TEXTS["en"]
                    self.assertEqual(box[4], texts[f"alert.{kind}.title"] +
                                     texts[f"alert.{kind}.body"].replace("{name}", os.path.basename(path)))
                    self.assertTrue(box[4].startswith(words), box[4])
                    # Only the message and the way to open another file.
                    shown = self.js("""return ['overview-section', 'list-section', 'open-section']
                        .map(id => document.getElementById(id).checkVisibility())""")
                    self.assertEqual(shown, [False, False, True], kind)
                    self.capture_view(f"alert-{kind}-{width}.png")
        finally:
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def capture_view(self, name):
        """A screenshot of what the window shows."""
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png"})
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def test_saved_rows_follow_the_search_and_the_header_row(self):
        self.load()
        self.open_db(SAMPLE)
        self.show("V")
        self.search("ly")
        matching = lambda rows: [row for row in rows if row[0].startswith("Lý")]
        self.assertEqual(self.driver.find_element(By.ID, "save-workbook").text, "Save for Excel (3 songs)")
        # The database program's form: the command line's lines of those songs.
        self.driver.find_element(By.ID, "save").click()
        data, _, _ = run_cli(SAMPLE, "V")
        lines = [line + b"\r\x00" for line in data[2:].split(b"\r\x00")[:-1]]
        chosen = [line for line in lines if line.decode("utf-16-le").startswith('"Lý')]
        self.assertEqual(len(chosen), 3)
        self.assertEqual(self.downloaded("sample-V.txt"), data[:2] + b"".join(chosen))
        self.driver.find_element(By.ID, "save-csv").click()
        all_rows = read_csv(run_cli(SAMPLE, "V", "--csv")[0])
        self.assertEqual(read_csv(self.downloaded("sample-V.csv")), matching(all_rows))
        # Named columns as the first row, quoted as CSV quotes.
        self.rename_column(1, "Tên bài")
        self.rename_column(2, "Ca sĩ, nhóm")
        self.rename_column(3, 'Số "bài"')
        self.driver.find_element(By.ID, "header-row").click()
        header = ["Tên bài", "Ca sĩ, nhóm", "", 'Số "bài"', "Column 4", "Column 5"]
        self.driver.find_element(By.ID, "save-workbook").click()
        cli_sheet = workbook_sheets(run_cli(SAMPLE, "V", "--xlsx")[0])["V"]
        saved = workbook_sheets(self.downloaded("sample-V.xlsx"))
        self.assertEqual(saved, {SHEET_NAMES["V"]: [header] + matching(cli_sheet)})
        self.driver.find_element(By.ID, "save-csv").click()
        self.assertEqual(read_csv(self.downloaded("sample-V.csv")), [header] + matching(all_rows))
        self.search("")
        self.assertEqual(self.driver.find_element(By.ID, "save-workbook").text, "Save for Excel")
        self.driver.find_element(By.ID, "save-workbook").click()
        self.assertEqual(workbook_sheets(self.downloaded("sample-V.xlsx")), {SHEET_NAMES["V"]: [header] + cli_sheet})
        self.driver.find_element(By.ID, "save-csv").click()
        expected = run_cli(SAMPLE, "V", "--csv")[0]
        line = ",".join('"' + name.replace('"', '""') + '"' for name in header) + "\r\n"
        self.assertEqual(self.downloaded("sample-V.csv"), b"\xef\xbb\xbf" + line.encode() + expected)
        # The database program's form never takes a header row.
        self.driver.find_element(By.ID, "save").click()
        self.assertEqual(self.downloaded("sample-V.txt"), data)
        # The three-column list's header has three cells.
        self.show("E")
        self.rename_column(3, "No.")
        self.driver.find_element(By.ID, "save-csv").click()
        self.assertEqual(read_csv(self.downloaded("sample-E.csv"))[0], ["Column 1", "Column 2", "No."])
        # The names are remembered for the list, and used by its table.
        self.load()
        self.open_db(SAMPLE)
        self.show("V")
        self.assertEqual(self.js("""return Array.from(document.querySelectorAll('#songs thead button.sort'),
            b => b.textContent)"""), ["Tên bài", "Ca sĩ, nhóm", 'Số "bài"', "Column 4", "Column 5"])
        self.show("C")
        self.assertEqual(self.js("return document.querySelector('#songs thead button.sort').textContent"),
                         "Column 1")

    # --- saving what is shown ------------------------------------------------

    def cli_lines(self, db, letter, *options):
        """The command line's file for db's list as its start (the byte-order
        mark) and its lines, each with its line end, in its encoding."""
        data, _, _ = run_cli(db, letter, *options)
        encoding = "utf-8" if "--csv" in options else "utf-16-le"
        mark = "\ufeff".encode(encoding)
        start = mark if data.startswith(mark) else b""
        text = data[len(start):].decode(encoding)
        return start, [line.encode(encoding) for line in text.splitlines(keepends=True)]

    def check_saved_in_shown_order(self, db, letter, where):
        """Every save button's file holds the songs the table shows, in its
        order: the command line's lines (and workbook rows) in that order."""
        shown = self.all_table_rows()
        # Each shown row's place in the database's order.
        places = {}
        for i, row in enumerate(cli_rows(db, letter)):
            places.setdefault(tuple(row), []).append(i)
        order = [places[tuple(row)].pop(0) for row in shown]
        base = os.path.splitext(os.path.basename(db))[0] + "-" + letter
        for button, extension, options in (("save-csv", ".csv", ("--csv", "--bom")), ("save", ".txt", ())):
            self.driver.find_element(By.ID, button).click()
            start, lines = self.cli_lines(db, letter, *options)
            expected = start + b"".join(lines[i] for i in order)
            self.assertEqual(self.downloaded(base + extension), expected, f"{where} {button}")
        self.driver.find_element(By.ID, "save-workbook").click()
        rows = workbook_sheets(run_cli(db, letter, "--xlsx")[0])[letter]
        self.assertEqual(workbook_sheets(self.downloaded(base + ".xlsx")), {SHEET_NAMES[letter]: [rows[i] for i in order]},
                         where)
        return order

    def test_saves_hold_the_order_shown_and_enter_only_renames(self):
        self.load()
        self.open_db(ORDERS)
        for letter, query in (("V", "em"), ("C", "花")):
            self.show(letter)
            self.search("")
            stored = self.check_saved_in_shown_order(ORDERS, letter, f"{letter} whole, stored")
            self.assertEqual(stored, sorted(stored))
            # A rename confirmed with Enter renames, and the order stays.
            before = self.js("return document.body.dataset.shown")
            self.rename_column(1, "Title")
            time.sleep(0.3)
            self.assertEqual(self.js("return document.body.dataset.shown"), before)
            self.assertEqual(self.js("return songconvTest.shown().column"), -1)
            self.sort_by(1)
            ascending = self.check_saved_in_shown_order(ORDERS, letter, f"{letter} whole, sorted")
            self.assertNotEqual(ascending, stored)
            before = self.js("return document.body.dataset.shown")
            self.rename_column(2, "Artist")
            self.rename_column(1, "Song")
            time.sleep(0.3)
            self.assertEqual(self.js("return document.body.dataset.shown"), before)
            self.sort_by(1)
            descending = self.check_saved_in_shown_order(ORDERS, letter, f"{letter} whole, sorted down")
            self.assertEqual(descending, ascending[::-1])
            self.search(query)
            searched = self.check_saved_in_shown_order(ORDERS, letter, f"{letter} searched, sorted down")
            self.assertTrue(0 < len(searched) < len(stored))
            self.assertEqual(searched, [i for i in descending if i in searched])
            # A search in the database's order.
            self.show("K")
            self.show(letter)
            self.search(query)
            self.assertEqual(self.check_saved_in_shown_order(ORDERS, letter, f"{letter} searched, stored"),
                             sorted(searched))

    def test_a_save_keeps_the_search_quick_and_says_how_it_went(self):
        self.load()
        self.open_db(BIG)
        self.search("12")
        self.search("")
        # The order in which the search's rows came and the save ended.
        self.js("""window.events = [];
            new MutationObserver(() => events.push(['shown', document.body.dataset.shown]))
                .observe(document.body, {attributes: true, attributeFilter: ['data-shown']});
            new MutationObserver(() => events.push(['save', document.getElementById('save-status').dataset.state]))
                .observe(document.getElementById('save-status'), {attributes: true, attributeFilter: ['data-state']});""")
        self.driver.find_element(By.ID, "save-workbook").click()
        # While it runs: said beside the buttons, which wait.
        state = self.js("""return [document.getElementById('save-status').textContent,
            document.getElementById('save-progress').checkVisibility(),
            ['save', 'save-csv', 'save-workbook', 'save-all'].map(id => document.getElementById(id).disabled)]""")
        self.assertEqual(state, ["Saving large-C.xlsx…", True, [True, True, True, True]])
        # A search typed meanwhile is answered before the save ends.
        self.search("34")
        self.wait_for(lambda: self.js("return document.getElementById('save-status').dataset.state") == "done",
                      120, "the save")
        events = self.js("return events")
        shown = [i for i, (kind, value) in enumerate(events) if kind == "shown" and value.startswith("C:34:")]
        done = [i for i, (kind, value) in enumerate(events) if kind == "save" and value == "done"]
        self.assertTrue(shown and done and shown[0] < done[0], events)
        self.assertRegex(self.text("save-status"), r"^Saved large-C\.xlsx \([\d.]+ MB\)\. Find it in your downloads\.$")
        self.assertFalse(self.js("return document.getElementById('save-workbook').disabled"))
        self.assertFalse(self.driver.find_element(By.ID, "save-progress").is_displayed())
        sheet = workbook_sheets(self.downloaded("large-C.xlsx"))[SHEET_NAMES["C"]]
        self.assertEqual([row[:2] + row[3:] for row in sheet], cli_rows(BIG, "C"))
        # Another language: the words beside the buttons follow it.
        Select(self.driver.find_element(By.ID, "interface-language")).select_by_value("zh-CN")
        self.assertTrue(self.text("save-status").startswith("已保存 large-C.xlsx（"), self.text("save-status"))
        Select(self.driver.find_element(By.ID, "interface-language")).select_by_value("en")

    def test_a_file_changed_since_it_was_opened_is_not_saved(self):
        self.load()
        path = os.path.join(WORK, "changing.db")
        shutil.copy(SAMPLE, path)
        self.open_db(path)
        self.show("V")
        self.search("ly")
        # Rewritten in place: the same size and the same time, other bytes.
        before = os.stat(path)
        with open(path, "r+b") as f:
            data = f.read()
            at = 0x11EB87 + 9  # in the first V song's title
            f.seek(at)
            f.write(bytes([data[at] ^ 0x01]))
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
        self.assertEqual(os.stat(path).st_size, before.st_size)
        for button, name in (("save-csv", "changing-V.csv"), ("save", "changing-V.txt"), ("save-all", "changing.xlsx")):
            self.driver.find_element(By.ID, button).click()
            self.wait_for(lambda: self.js("return document.getElementById('save-status').dataset.state") == "failed",
                          what="the refusal")
            self.assertEqual(self.text("save-status"),
                             f"Could not save {name}: the database file changed after it was opened. "
                             "Open it again, then save.")
            time.sleep(0.3)
            self.assertFalse(os.path.exists(os.path.join(self.downloads, name)), name)
        # Opened again, it saves what it holds now.
        self.open_db(path)
        self.assertEqual(self.text("save-status"), "")
        self.show("V")
        self.driver.find_element(By.ID, "save").click()
        self.assertEqual(self.downloaded("changing-V.txt"), run_cli(path, "V")[0])

    def test_stored_settings_of_any_value(self):
        self.load()
        names = ["A\u001fB\u001eC\u0000D\r\nE", "x" * 100000, "  ", None, 5, {"a": 1}, "Tên\u2028bài", "😀" * 200]
        for language in ("__proto__", "constructor", "hasOwnProperty", "toString", "valueOf", "", "zh", "x" * 10000):
            self.js("""localStorage.clear();
                localStorage.setItem('songconv.language', arguments[0]);
                localStorage.setItem('songconv.columns.C', JSON.stringify(arguments[1]));
                localStorage.setItem('songconv.columns.V', '{not json');
                localStorage.setItem('songconv.columns.E', '{"length": 3, "0": "x"}');
                localStorage.setItem('songconv.columns.J', '"__proto__"');""", language, names)
            self.load()
            self.assertEqual(self.js("return document.documentElement.lang"), "en", language[:20])
            self.open_db(SAMPLE)
            for letter in SAMPLE_LISTS:
                self.check_list(SAMPLE, letter)
        # The names as the page keeps them: no control character, at most
        # 255 UTF-16 units, never half a character.
        self.show("C")
        headings = self.js("return Array.from(document.querySelectorAll('#songs thead button.sort'), b => b.textContent)")
        self.assertEqual(headings, ["A B C D E", "x" * 255, "Column 3", "Column 4", "Column 5"])
        self.driver.find_element(By.ID, "header-row").click()
        self.driver.find_element(By.ID, "save-workbook").click()
        sheet = workbook_sheets(self.downloaded("sample-C.xlsx"))[SHEET_NAMES["C"]]
        self.assertEqual(sheet[0], ["A B C D E", "x" * 255, "", "Column 3", "Column 4", "Column 5"])
        # Names pasted in are cleaned the same way.
        for column, name in ((3, "Mã\u001fsố"), (4, "😀" * 200)):
            self.driver.find_element(By.CSS_SELECTOR, f"#songs thead th:nth-child({column}) button.rename").click()
            self.js("""const box = document.querySelector('#songs thead input.rename-input');
                box.value = arguments[0];
                box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));""", name)
        headings = self.js("return Array.from(document.querySelectorAll('#songs thead button.sort'), b => b.textContent)")
        self.assertEqual(headings[2:4], ["Mã số", "😀" * 127])
        self.driver.find_element(By.ID, "save-csv").click()
        self.assertEqual(read_csv(self.downloaded("sample-C.csv"))[0],
                         ["A B C D E", "x" * 255, "", "Mã số", "😀" * 127, "Column 5"])

    def test_the_details_command_is_quoted_for_the_shell(self):
        self.load()
        for name in ("plain-name_1.db", "my songs; rm -rf ~.db", "it's $(date) `x`.db", "-n.db", "100%\"a b\".db"):
            path = os.path.join(WORK, name)
            shutil.copy(SAMPLE, path)
            self.open_db(path)
            command = self.js("return document.querySelector('#command-intro code').textContent")
            # Run by the shell, the command names the file as one word.
            words = subprocess.run(["sh", "-c", "printf '%s\\n' " + command.removeprefix("songconv ")],
                                   capture_output=True, check=True).stdout.decode().splitlines()
            expected = ("./" + name) if name.startswith("-") else name
            self.assertEqual(words, [expected, "OUT", "C"], command)
            os.remove(path)
        # The command prompt's form: each % outside the quotes, escaped.
        self.assertEqual(self.js("return songconvTest.shellWord(arguments[0], true)", "100% a&b.db"),
                         '"100"^%" a&b.db"')

    def test_a_second_file_and_the_same_file_again(self):
        self.load()
        self.open_db(SAMPLE)
        # The sample's largest list is C, the first in the table.
        self.assertEqual(self.js("return document.getElementById('list').value"), "C")
        self.show("V")
        self.search("ly")
        opens = int(self.js("return document.body.dataset.opens"))
        self.open_db(ORDERS)
        # A new file: no search left over, and its largest list, V, first.
        self.assertEqual(self.js("return [document.getElementById('search').value, songconvTest.shown().query]"), ["", ""])
        self.assertEqual(self.js("return document.getElementById('list').value"), "V")
        self.wait_for_shown("V::")
        self.assertEqual(len(self.table_rows()), len(VIETNAMESE_ORDER))
        # K, longer, holds the blank records of the zero bytes before C (and
        # two that run into C's records).
        blank = sum(1 for row in cli_rows(ORDERS, "K") if not any(row))
        self.assertGreater(blank, len(VIETNAMESE_ORDER))
        self.assertTrue(self.note_of("K").startswith(f"{blank:,} blank songs"), self.note_of("K"))
        self.search("gio")
        self.open_db(ORDERS)
        self.assertEqual(int(self.js("return document.body.dataset.opens")), opens + 2)
        self.assertEqual(self.js("return document.getElementById('search').value"), "")
        self.wait_for_shown("V::")
        self.assertEqual(len(self.table_rows()), len(VIETNAMESE_ORDER))

    def test_choosing_a_list_focus_announcement_and_drop_zone(self):
        self.driver.set_window_size(1366, 768)
        self.load()
        self.open_db(SAMPLE)
        # Once open, its songs are in view: the list's heading at the top,
        # the first rows of the table under it.
        view = self.js("""const heading = document.getElementById('list-heading').getBoundingClientRect();
            const rows = document.querySelectorAll('#songs tbody tr');
            return [heading.top, rows[4].getBoundingClientRect().bottom, window.innerHeight];""")
        self.assertTrue(-1 <= view[0] < 60 and view[1] <= view[2], view)
        self.js("window.scrollTo(0, 0)")
        self.driver.find_element(By.CSS_SELECTOR, "#overview tr[data-letter='V'] button").click()
        self.wait_for_shown("V:")
        self.wait_for(lambda: self.text("announce"), what="the announcement")
        self.assertEqual(self.text("announce"), "Showing Vietnamese songs: 8 songs.")
        self.assertEqual(self.js("return document.activeElement.id"), "list-heading")
        top = self.js("return document.getElementById('list-heading').getBoundingClientRect().top")
        self.assertTrue(-1 <= top < 60, top)
        self.assertEqual(self.text("list-heading"), "Vietnamese songs: 8 songs")
        lang_of_cells = "return document.querySelector('#songs tbody td').closest('[lang]').lang"
        self.assertEqual(self.js(lang_of_cells), "vi")
        for letter, lang in (("C", "zh"), ("E", ""), ("V", "vi")):
            self.show(letter)
            self.assertEqual(self.js(lang_of_cells), lang, letter)
        # The sort buttons look like buttons: a border and a background.
        style = self.js("""const s = getComputedStyle(document.querySelector('#songs th button.sort'));
            return [s.borderTopStyle, s.backgroundColor];""")
        self.assertEqual(style[0], "solid")
        self.assertNotEqual(style[1], "rgba(0, 0, 0, 0)")
        # A file dragged over the page: a drop zone with words, gone when it leaves.
        self.js("""const transfer = new DataTransfer();
                   transfer.items.add(new File(['x'], 'x.db'));
                   document.body.dispatchEvent(new DragEvent('dragenter', {dataTransfer: transfer, bubbles: true}));""")
        zone = self.driver.find_element(By.ID, "drop-zone")
        self.assertTrue(zone.is_displayed())
        self.assertEqual(zone.text, "Drop the file here to open it")
        self.capture_view("drop-zone.png")
        self.js("document.body.dispatchEvent(new DragEvent('dragleave', {bubbles: true}))")
        self.assertFalse(zone.is_displayed())
        self.driver.set_window_size(1280, 900)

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
        for control in ("interface-language", "database", "list", "search", "save", "save-csv", "save-workbook",
                        "header-row", "save-all", "book-summary"):
            self.assertIn(control, reached)
        # The keyboard alone chooses a list and searches it.
        select = self.driver.find_element(By.ID, "list")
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


# The words of the interface, as the user sees them: visible texts, the
# labels read aloud, the choices of the selectors and the window's title;
# the user's own data (marked data-content) and the language switch, whose
# names are each in their own language, left out.
INTERFACE_TEXTS = """
const texts = [document.title];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node; (node = walker.nextNode());) {
  const element = node.parentElement;
  if (!node.textContent.trim() || element.closest('[data-content], script, style, #interface-language')) continue;
  if (element.checkVisibility({visibilityProperty: true})) texts.push(node.textContent);
}
for (const element of document.querySelectorAll('[aria-label]')) {
  if (element.checkVisibility()) texts.push(element.getAttribute('aria-label'));
}
for (const select of document.querySelectorAll('select:not(#interface-language)')) {
  // A list's title in its choice is the user's data.
  if (select.checkVisibility()) {
    for (const option of select.options) texts.push(option.textContent.replace(option.dataset.sample || '', ''));
  }
}
// Sizes are written by Intl, in the language's own units.
for (const unit of ['byte', 'kilobyte', 'megabyte']) {
  for (const display of ['short', 'long']) {
    texts.push('\\u0001' + new Intl.NumberFormat(document.documentElement.lang,
      {style: 'unit', unit, unitDisplay: display}).format(1.5));
  }
}
return texts;
"""


def untranslated(texts, code):
    """The words of texts that the language table of code does not hold: a
    word of letters must be one of the table's words (or a list's letter);
    a run of Chinese characters must be made of runs found in the table."""
    values = []
    for value in TEXTS[code].values():
        values += list(value.values()) if isinstance(value, dict) else [value]
    table = "\n".join(values)
    words = {w.lower() for w in re.findall(r"[^\W\d_]+", table)} | {c.lower() for c in LETTERS if c.isalpha()}
    units = [text[1:] for text in texts if text.startswith("\u0001")]
    words |= {w.lower() for text in units for w in re.findall(r"[^\W\d_]+", text)}
    missing = []
    for text in texts:
        for run in re.findall(r"[^\W\d_]+", text):
            if not re.search(r"[\u3400-\u9fff]", run):
                if run.lower() not in words:
                    missing.append(run)
                continue
            i = 0
            while i < len(run):
                j = len(run)
                while j > i and run[i:j] not in table and not any(run[i:j] in unit for unit in units):
                    j -= 1
                if j == i:
                    missing.append(run)
                    break
                i = j
    return missing


class LanguageTest(unittest.TestCase):
    """The interface in the browser's language, or in the one chosen on the
    page and remembered; each case in a browser of its own."""

    def browser(self, language):
        downloads = tempfile.mkdtemp(dir=WORK, prefix="downloads-")
        driver = start_browser(ConnectionRecorder(), downloads, language, (1366, 768))
        self.addCleanup(driver.quit)
        return driver

    def open_sample(self, driver):
        harness.choose_file(driver, SAMPLE)
        self.assertEqual(harness.wait_for(lambda: harness.open_state(driver), 60, "the sample to open"), "opened")

    def interface(self, driver):
        # The folded parts open, so that their words are seen too.
        driver.execute_script("document.getElementById('book-options').open = true")
        texts = driver.execute_script(INTERFACE_TEXTS)
        driver.execute_script("document.getElementById('book-options').open = false")
        return texts

    def screenshots(self, driver, code):
        for width, height in ((1366, 768), (390, 844)):
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
            driver.execute_script("window.scrollTo(0, 0)")
            for part, script in (("top", "window.scrollTo(0, 0)"),
                                 ("list", "document.getElementById('list-section').scrollIntoView()")):
                driver.execute_script(script)
                shot = driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png"})
                with open(os.path.join(OUT, f"page-{code}-{width}-{part}.png"), "wb") as f:
                    f.write(base64.b64decode(shot["data"]))
        driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_the_check_finds_english_words(self):
        driver = self.browser("en-US")
        driver.get("file://" + PAGE)
        self.open_sample(driver)
        missing = untranslated(self.interface(driver), "zh-CN")
        for word in ("Open", "Save", "Search"):
            self.assertIn(word, missing)
        self.assertIn("Save", untranslated(self.interface(driver), "vi"))
        self.assertEqual(untranslated(self.interface(driver), "en"), [])

    def test_languages_from_the_browser(self):
        for preferred, code, heading in (("zh-CN", "zh-CN", "打开歌库"), ("vi-VN", "vi", "Mở tệp dữ liệu bài hát"),
                                         ("en-US", "en", "Open a song database"),
                                         ("zh-TW,en", "zh-CN", "打开歌库"), ("fr-FR,vi", "vi", "Mở tệp dữ liệu bài hát"),
                                         ("de-DE", "en", "Open a song database")):
            driver = self.browser(preferred)
            driver.get("file://" + PAGE)
            self.assertEqual(driver.execute_script("return document.documentElement.lang"), code, preferred)
            self.assertEqual(driver.find_element(By.ID, "open-heading").text, heading)
            self.assertEqual(driver.find_element(By.ID, "status").text, TEXTS[code]["status.none"])
            self.open_sample(driver)
            self.assertEqual(untranslated(self.interface(driver), code), [], preferred)
            errors = [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
            self.assertEqual(errors, [], preferred)
            if preferred in ("zh-CN", "vi-VN", "en-US"):
                self.screenshots(driver, code)
            driver.quit()

    def test_language_chosen_on_the_page_is_remembered(self):
        driver = self.browser("en-US")
        driver.get("file://" + PAGE)
        self.open_sample(driver)
        count = lambda: driver.find_element(By.ID, "song-count").text
        self.assertEqual(count(), "12 songs")
        for code, songs, status in (("zh-CN", "12 首", "已打开"), ("vi", "12 bài hát", "Đã mở"),
                                    ("en", "12 songs", "Opened")):
            Select(driver.find_element(By.ID, "interface-language")).select_by_value(code)
            self.assertEqual(driver.execute_script("return document.documentElement.lang"), code)
            self.assertEqual(count(), songs)
            self.assertTrue(driver.find_element(By.ID, "status").text.startswith(status))
            self.assertEqual(untranslated(self.interface(driver), code), [], code)
        Select(driver.find_element(By.ID, "interface-language")).select_by_value("vi")
        driver.refresh()
        self.assertEqual(driver.execute_script("return document.documentElement.lang"), "vi")
        self.assertEqual(driver.find_element(By.ID, "interface-language").get_attribute("value"), "vi")
        self.open_sample(driver)
        self.assertEqual(count(), "12 bài hát")
        # Numbers as the language writes them.
        self.assertEqual(driver.execute_script("return songconvTest.text('pager.range', {first: 1, last: 100, total: 1234567, "
                                               "page: 1, pages: 12346})"),
                         "Bài 1–100 / tổng 1.234.567 (trang 1/12.346)")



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
                        help="the tests to run, as unittest names them (PageTest.test_many_replacements); "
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


def main():
    global LETTERS, BIG_RECORDS
    global BUILD, PAGE, OUT, WORK, SAMPLE, DBS, BIG, NOT_A_DB, EMPTY, ORDERS, PICTURE, NO_SONGS, ZEROS, REAL, RANDOM_BYTES
    parser = arguments(__doc__)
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
    try:
        result = unittest.main(argv=[sys.argv[0], *args.tests], exit=False, verbosity=2).result
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
