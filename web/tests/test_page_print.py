#!/usr/bin/python3
"""The song book of a bar's lists in headless Chromium, printed to PDF and
read back with the words' positions: the columns' widths, the fonts of each
language, a large book laid out without freezing the page, printing before
and after a book; and the screen around it (lists of blank songs, the order
choice, the saved files' names, the texts).

    test_page_print.py BUILD_DIR PAGE_HTML [TEST...]

BUILD_DIR holds the native build (songconv, make_sample_db, make_web_test_dbs,
gen_bench_db); screenshots and PDF pages are written beside PAGE_HTML.
WEB_TEST_BIG_RECORDS sets the size of the large list of the other scripts.
"""
import base64
import html
import os
import random
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # the modules it imports from the tree leave no cache in it
import page_support
from page_support import PageCase, TEXTS, STROKE_ORDER, PINYIN_ORDER, workbook_sheets

# --- A bar's lists ---------------------------------------------------------------
#
# Made from the real titles of book-songs.tsv: their versions, medleys of
# three to five of them (the lists' long titles), English titles in the
# Chinese list; the singers bars print (bands, duets, Western names); the
# numbers of eight digits (six in the Vietnamese list).

CHINESE_SINGERS = ["凤凰传奇", "黑豹乐队", "五月天", "苏打绿", "筷子兄弟", "水木年华", "羽泉", "S.H.E", "刀郎", "降央卓玛",
                   "凤飞飞", "韩红", "那英 王菲", "Beyond", "Julie Andrews", "The Carpenters", "Westlife",
                   "Michael Learns to Rock", "Whitney Houston"]
ENGLISH_TITLES = ["Nothing's Gonna Change My Love For You", "Yesterday Once More", "My Heart Will Go On",
                  "Edelweiss", "Take Me to Your Heart", "Right Here Waiting", "Unbreak My Heart", "Top of the World",
                  "Seasons in the Sun", "I Will Always Love You", "Moonlight Shadow", "Careless Whisper"]
CHINESE_VERSIONS = ["", "", "", "", "", "", "(DJ版)", "(Live)", "(粤语版)", "(伴奏)", "(新版)", "(男声版)", " 2"]
VIETNAMESE_SINGERS = ["Đan Trường", "Cẩm Ly", "Đàm Vĩnh Hưng", "Hồ Ngọc Hà", "Lam Trường", "Như Quỳnh", "Trường Vũ",
                      "Mỹ Tâm", "Quang Lê", "Phi Nhung", "Ngọc Sơn", "Như Quỳnh & Trường Vũ", "Thanh Thảo", "Tuấn Vũ"]
VIETNAMESE_VERSIONS = ["", "", "", "", "", " (Remix)", " (Live)", " 2", " (Beat)", " (Tone nữ)", " (Tone nam)"]
# The letters a Chinese font may draw alike (ờ as ớ).
HORN_TONES = "ờ ớ ở ỡ ợ"
HORN_NUMBER = "123456"


def bar_rows(letter, count, seed):
    """count songs of a bar's list letter (C or V): [title, artist, number,
    region, kind]."""
    rng = random.Random(seed)
    with open(os.path.join(page_support.WEB, "tests", "book-songs.tsv"), encoding="utf-8") as f:
        real = [line.rstrip("\n").split("\t") for line in f if line.startswith(letter + "\t")]
    chinese = letter == "C"
    singers = sorted({row[2] for row in real}) + (CHINESE_SINGERS if chinese else VIETNAMESE_SINGERS)
    numbers = rng.sample(range(10 ** 7, 10 ** 8) if chinese else range(10 ** 5, 10 ** 6), count)
    rows = []
    for number in numbers:
        base = rng.choice(real)
        r = rng.random()
        if r < 0.01:
            parts = [rng.choice(real)[1] for _ in range(rng.randint(3, 5))]
            title = "串烧：" + "+".join(parts) if chinese else "Liên khúc " + ", ".join(parts)
        elif chinese and r < 0.05:
            title = rng.choice(ENGLISH_TITLES) + rng.choice(["", "", " (Live)"])
        else:
            title = base[1] + rng.choice(CHINESE_VERSIONS if chinese else VIETNAMESE_VERSIONS)
        singer = rng.choice(singers) if rng.random() < 0.4 else base[2]
        rows.append([title, singer, str(number), base[4], base[5]])
    return rows


def make_db(path, letter, rows):
    tsv = path + ".tsv"
    with open(tsv, "w", encoding="utf-8") as f:
        f.writelines(letter + "\t" + "\t".join(row) + "\n" for row in rows)
    subprocess.run([os.path.join(BUILD, "make_sample_db"), tsv, path], check=True)


# --- The PDF's words ---------------------------------------------------------------

def pdf_pages(pdf):
    """The pages of pdf: (width, height, [(word, xMin, yMin, xMax, yMax)...])."""
    boxes = subprocess.run(["pdftotext", "-bbox", pdf, "-"], capture_output=True, check=True, text=True).stdout
    pages = []
    for width, height, body in re.findall(r'<page width="([0-9.]+)" height="([0-9.]+)">(.*?)</page>', boxes, re.S):
        words = [(html.unescape(w), float(a), float(b), float(c), float(d)) for a, b, c, d, w in re.findall(
            r'<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>', body)]
        pages.append((float(width), float(height), words))
    return pages


HAN = re.compile(r"[\u3000-\u30ff\u3400-\u9fff\uff00-\uffef]+")
NEAR = 1.5  # points: the names of one row of names; a word at a column's start
LINE = 5  # points: words of one line, in fonts of their own


def book_columns(pdf, names, rows):
    """Reads the book pdf of rows printed in the columns names, the first
    a number column: for each printed column (names' order) its words, each
    with the page, the column of the page, whether it begins a song's row
    (on the line of a number) and whether it ends before the next column
    begins; checks that every number stands alone on its line."""
    words = {name: [] for name in names}
    numbers_seen = []
    for p, (width, height, page) in enumerate(pdf_pages(pdf)):
        heads = sorted((x, y, w) for w, x, y, _, _ in page if w in names)
        top = min(y for _, y, _ in heads)
        heads = [(x, w) for x, y, w in heads if abs(y - top) < NEAR]
        # The columns of the page: each begins at a name of the first column.
        starts = [x for x, w in heads if w == names[0]]
        bounds = [x for x, _ in heads] + [width - 12 * 72 / 25.4]
        body = [word for word in page if word[2] > top + 4 and word[2] < height - 14 * 72 / 25.4]
        for part, start in enumerate(starts):
            end = starts[part + 1] if part + 1 < len(starts) else bounds[-1]
            mine = [word for word in body if start - NEAR <= word[1] < end - NEAR]
            lines = sorted({round(y, 1) for w, x, y, _, _ in mine if w.isdigit() and x < start + 2})
            for w, x0, y0, x1, y1 in mine:
                k = max(i for i, (x, _) in enumerate(heads) if x <= x0 + NEAR)
                name = heads[k][1]
                right = bounds[k + 1] if k + 1 < len(heads) else bounds[-1]
                first = any(abs(y0 - y) < LINE for y in lines)
                words[name].append({"word": w, "page": p + 1, "part": part, "first": first,
                                    "inside": x1 <= right + 0.1, "y": y0})
                if name == names[0] and w.isdigit():
                    numbers_seen.append(w)
    return words, numbers_seen


class PrintTest(PageCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        global BAR_C, BAR_V, FIFTY, C_ROWS, V_ROWS
        C_ROWS = bar_rows("C", 20000, 30)
        V_ROWS = bar_rows("V", 3000, 31)
        V_ROWS = [row for row in V_ROWS if row[2] != HORN_NUMBER]
        V_ROWS.insert(1234, [HORN_TONES, "Đan Trường", HORN_NUMBER, "Việt Nam", "Nhạc trẻ"])
        # The Chinese list of 20,000 songs reaches past where the Vietnamese
        # one begins: a database each.
        BAR_C = os.path.join(WORK, "bar.db")
        make_db(BAR_C, "C", C_ROWS)
        BAR_V = os.path.join(WORK, "bar-vi.db")
        make_db(BAR_V, "V", V_ROWS)
        FIFTY = os.path.join(WORK, "fifty.db")
        subprocess.run([os.path.join(BUILD, "gen_bench_db"), "--list", "C", "--records", "50000", FIFTY],
                       check=True, stdout=subprocess.DEVNULL)

    def choose(self, element_id, value):
        Select(self.driver.find_element(By.ID, element_id)).select_by_value(value)

    def bar_book(self, code, db, letter, number_name):
        """The bar's book as bars print it: the number (named number_name),
        the title and the singer under their usual names, two columns on
        A4; returns its rows as the page made them."""
        self.load()
        self.choose("interface-language", code)
        self.open_db(db)
        self.show(letter)
        # Saving and printing are reached from above the table.
        self.assertTrue(self.js("""const table = document.getElementById('songs').getBoundingClientRect();
            return ['to-save', 'to-book'].every((id) => document.getElementById(id).getBoundingClientRect().bottom
                                                         < table.top);"""))
        self.driver.find_element(By.ID, "to-book").click()
        self.assertTrue(self.driver.find_element(By.ID, "book-options").get_attribute("open"))
        for column in (3, 4):
            self.driver.find_element(By.CSS_SELECTOR, f"#book-columns input[type=checkbox][data-column='{column}']").click()
        for _ in range(2):
            self.driver.find_element(By.XPATH, "//ol[@id='book-columns']/li[input[@data-column='2']]/button[1]").click()
        self.driver.find_element(By.CSS_SELECTOR, "#book-columns input.book-name[data-column='2']").send_keys(number_name)
        self.choose("book-flow", "2")
        book = self.print_book(names=False)
        names = [number_name, TEXTS[code]["book.name.title"], TEXTS[code]["book.name.artist"]]
        self.assertEqual(book[0], ["head", names])
        return names, [cells for kind, cells in book if kind == "song"]

    def check_columns(self, name, names, rows):
        """The book's PDF: every number whole and apart, every word inside
        its column and whole; returns the words of each column."""
        path, text = self.print_pdf(name)
        subprocess.run(["pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "3", path, os.path.join(OUT, name)], check=True)
        words, numbers = book_columns(path, names, rows)
        self.assertEqual(sorted(numbers), sorted(row[0] for row in rows), name)
        self.assertEqual([w for w in words[names[0]] if not (w["word"].isdigit() or len(w["word"]) == 1)], [], name)
        self.assertEqual([w for ws in words.values() for w in ws if not w["inside"]][:5], [], name)
        allowed = set(names)
        for row in rows:
            for cell in row:
                for word in cell.split():
                    allowed.update(part for part in HAN.split(word) if part)
        split = [w["word"] for ws in words.values() for w in ws
                 for part in HAN.split(w["word"]) if part and part not in allowed]
        # The headings (single letters, "#") aside.
        self.assertEqual([w for w in split if len(w) > 1], [], name)
        return path, text, words

    def test_bar_book_columns(self):
        """A bar's 20,000 Chinese songs in two columns: the numbers apart
        from the titles, the long titles wrapping in their own column, no
        word split, the singers' names on one line but for the longest."""
        names, rows = self.bar_book("zh-CN", BAR_C, "C", "歌号")
        self.assertEqual(len(rows), 20000)
        path, text, words = self.check_columns("bar-book-zh", names, rows)
        title, singer = names[1], names[2]
        # The long titles wrap, within their column.
        self.assertGreater(sum(1 for w in words[title] if not w["first"]), 20)
        # A singer's name goes on to a second line only for the longest
        # names (at most one song in twenty); a name of a few characters,
        # never.
        wrapped = [w for w in words[singer] if not w["first"]]
        self.assertLess(len(wrapped), len(rows) / 20, wrapped[:10])
        short = {row[2] for row in rows if len(row[2]) <= 4 and HAN.fullmatch(row[2])}
        self.assertIn("凤凰传奇", short)
        fragments = [w["word"] for w in words[singer] if any(s != w["word"] and w["word"] in s for s in short)
                     and w["word"] not in short]
        self.assertEqual(fragments, [])
        self.assertIn("Andrews", [w["word"] for w in words[singer]])

    def test_vietnamese_book_and_its_fonts(self):
        """The Vietnamese book under the Chinese interface: the singers'
        names on one line but for the longest, and every Vietnamese letter
        drawn as itself (ờ not as ớ), in print and on the screen, where the
        letters look as they do under the Vietnamese interface."""
        names, rows = self.bar_book("zh-CN", BAR_V, "V", "歌号")
        path, text, words = self.check_columns("bar-book-vi-under-zh", names, rows)
        wrapped = [w for w in words[names[2]] if not w["first"]]
        self.assertLess(len(wrapped), len(rows) / 20, wrapped[:10])
        self.assertIn("Trường", [w["word"] for w in words[names[2]]])
        self.assertNotIn("Trướng", text)
        self.assertIn(HORN_TONES, " ".join(w["word"] for w in words[names[1]]))
        # On the screen: the title of the horned letters, as drawn under
        # each interface.
        shots = {}
        for code in ("zh-CN", "vi"):
            self.choose("interface-language", code)
            shots[code] = self.glyphs(HORN_TONES)
        self.assertEqual(shots["zh-CN"][:2], shots["vi"][:2])
        self.assertLess(self.difference(shots["zh-CN"], shots["vi"]), 0.02)
        # Drawn as Chinese text, they would differ: the check can fail.
        self.choose("interface-language", "zh-CN")
        chinese = self.glyphs(HORN_TONES, lang="zh")
        self.assertGreater(self.difference(chinese, shots["vi"]), 0.1)

    def glyphs(self, title, lang=None):
        """The ink of the table cell that holds title (the song numbered
        HORN_NUMBER), as shown: (width, height, its pixels' darkness
        0..255), cut to what is drawn."""
        self.search(HORN_NUMBER)
        rect = self.js("""const cell = Array.from(document.querySelectorAll('#songs tbody td'))
                .find(td => td.textContent === arguments[0]);
            if (arguments[1]) cell.lang = arguments[1];
            cell.scrollIntoView({block: 'center'});
            const range = document.createRange();
            range.selectNodeContents(cell);
            const r = range.getBoundingClientRect();
            return {x: Math.floor(r.left + scrollX) - 4, y: Math.floor(r.top + scrollY) - 4,
                    width: Math.ceil(r.width) + 8, height: Math.ceil(r.height) + 8};""", title, lang)
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True, "clip": {**rect, "scale": 2}})["data"]
        with open(os.path.join(OUT, f"glyphs-{self.js('return document.documentElement.lang')}-{lang}.png"), "wb") as f:
            f.write(base64.b64decode(shot))
        return self.driver.execute_async_script("""const [data, done] = arguments;
            const image = new Image();
            image.onload = () => {
              const canvas = document.createElement('canvas');
              canvas.width = image.width;
              canvas.height = image.height;
              const context = canvas.getContext('2d');
              context.drawImage(image, 0, 0);
              const pixels = context.getImageData(0, 0, image.width, image.height).data;
              const dark = (x, y) => 255 - pixels[4 * (y * image.width + x) + 1];
              let left = image.width, right = -1, top = image.height, bottom = -1;
              for (let y = 0; y < image.height; y++) for (let x = 0; x < image.width; x++) {
                if (dark(x, y) > 40) {
                  left = Math.min(left, x); right = Math.max(right, x);
                  top = Math.min(top, y); bottom = Math.max(bottom, y);
                }
              }
              const ink = [];
              for (let y = top; y <= bottom; y++) for (let x = left; x <= right; x++) ink.push(dark(x, y));
              done([right - left + 1, bottom - top + 1, ink]);
            };
            image.src = 'data:image/png;base64,' + data;""", shot)

    @staticmethod
    def difference(a, b):
        """How much two inks differ, 0 (alike) to 1: their darkness compared
        where both are drawn, the difference in size counting in full."""
        (wa, ha, ia), (wb, hb, ib) = a, b
        w, h = min(wa, wb), min(ha, hb)
        total = 0
        for y in range(h):
            for x in range(w):
                total += abs(ia[y * wa + x] - ib[y * wb + x])
        area = max(wa * ha, wb * hb)
        return (total / 255 + (area - w * h)) / area

    def test_fifty_thousand_songs_laid_out_in_steps(self):
        """A book of 50,000 songs: while it is laid out, the page draws on
        (no frame and no task of more than 200 ms) and says how far it is."""
        self.load()
        self.open_db(FIFTY)
        self.js("window.print = () => {}; delete document.body.dataset.book")
        self.driver.find_element(By.ID, "to-book").click()
        for box in self.driver.find_elements(By.CSS_SELECTOR, "#book-columns input.book-name"):
            if not box.get_attribute("value"):
                box.send_keys("Name")
        self.js("""window.bookWatch = {tasks: [], gaps: [], said: []};
            new PerformanceObserver((list) => list.getEntries().forEach((e) => bookWatch.tasks.push(e.duration)))
              .observe({type: 'longtask'});
            let last = performance.now();
            const frame = (now) => {
              bookWatch.gaps.push(now - last);
              last = now;
              const said = document.getElementById('book-status').textContent;
              if (bookWatch.said[bookWatch.said.length - 1] !== said) bookWatch.said.push(said);
              if (!document.body.dataset.book) requestAnimationFrame(frame);
            };
            requestAnimationFrame(frame);""")
        self.driver.find_element(By.ID, "print").click()
        self.wait_for(lambda: self.js("return document.body.dataset.book"), 180, "the book")
        watch = self.js("return bookWatch")
        self.assertLess(max(watch["tasks"], default=0), 200, watch["tasks"])
        self.assertLess(max(watch["gaps"]), 200)
        laying = [said for said in watch["said"] if re.fullmatch(r"Laying out the book: song [0-9,]+ of 50,000…", said)]
        self.assertGreater(len(laying), 3, watch["said"])
        pages = int(self.js("return document.getElementById('book').dataset.pages"))
        self.assertEqual(self.text("book-status"), f"The book is ready: {pages:,} pages.")
        self.assertFalse(self.driver.find_element(By.ID, "print").get_attribute("disabled"))

    def printed(self, name):
        path, text = self.print_pdf(name)
        info = subprocess.run(["pdfinfo", path], capture_output=True, check=True, text=True).stdout
        return int(info.split("Pages:")[1].split()[0]), " ".join(text.split())

    def test_printing_before_and_after_a_book(self):
        """Printed (Ctrl+P, the browser's menu) with no book made, the page
        says how to make one; once made, the book prints; another file
        opened, the help again."""
        help_words = TEXTS["en"]["printHelp.title"]
        self.load()
        pages, text = self.printed("print-help")
        self.assertEqual(pages, 1)
        self.assertIn(help_words, text)
        self.assertIn(TEXTS["en"]["printHelp.body"], text)
        self.open_db(SAMPLE)
        self.show("V")
        self.assertIn(help_words, self.printed("print-help-open")[1])
        self.print_book()
        pages, text = self.printed("print-book")
        self.assertNotIn(help_words, text)
        self.assertIn("Lý ngựa ô", text)
        self.assertIn(f"Page 1 of {pages}", text)
        self.choose("interface-language", "zh-CN")
        self.open_db(ORDERS)
        pages, text = self.printed("print-help-zh")
        self.assertEqual(pages, 1)
        self.assertIn(TEXTS["zh-CN"]["printHelp.title"], text)
        self.assertNotIn("Lý ngựa ô", text)

    def test_blank_list_order_choice_and_file_names(self):
        """The zeros before the Chinese list, read as 47,680 blank records of
        K (and the one that reads into the list after them), are summed up
        with the empty lists, not shown first and not saved with every
        list; the order choice sorts the table at once; a saved search's
        file is named for it."""
        self.load()
        self.open_db(BAR_C)
        self.assertEqual(self.js("return songconvTest.shown().letter"), "C")
        self.assertIsNone(self.note_of("K"))
        self.assertRegex(self.text("overview-empty"), r"K: 47,6[0-9]{2} blank records$")
        about = self.text("save-all-about")
        self.assertIn("List K holds only blank records and is left out", about)
        self.driver.find_element(By.ID, "save-all").click()
        self.assertEqual(list(workbook_sheets(self.downloaded("bar.xlsx", 120))), ["Chinese songs (C)"])
        for code, blank, name in (("zh-CN", r"K：47,6[0-9]{2} 条空白记录$", "歌单 K"),
                                  ("vi", r"K: 47\.6[0-9]{2} bản ghi trống$", "Danh sách K")):
            self.choose("interface-language", code)
            self.assertRegex(self.text("overview-empty"), blank)
            self.assertIn(name, self.text("save-all-about"))
            self.assertTrue(self.js("return document.querySelector('#list option[value=K]').textContent")
                            .startswith(name))
        self.choose("interface-language", "en")
        # The order choice, with no column chosen to sort by.
        self.open_db(ORDERS)
        self.show("C")
        stored = [row[0] for row in self.table_rows()]
        self.choose("order", "stroke")
        self.wait_for_shown("C::0:false")
        titles = [row[0] for row in self.table_rows()]
        self.assertNotEqual(titles, stored)
        self.assertEqual([t for t in titles if t in STROKE_ORDER], STROKE_ORDER)
        self.assertEqual(self.js("return document.querySelector('#songs thead th').getAttribute('aria-sort')"),
                         "ascending")
        self.choose("order", "pinyin")
        self.wait_for(lambda: [row[0] for row in self.table_rows()] == PINYIN_ORDER, what="the pinyin order")
        # The saved files' names.
        for query, name in (("", "orders-C.csv"), ("yl", "orders-C-yl.csv"),
                            ("月亮 代表?", "orders-C-月亮-代表.csv"), ("月亮/代表", "orders-C-月亮-代表.csv")):
            self.search(query)
            self.driver.find_element(By.ID, "save-csv").click()
            self.downloaded(name)

    def test_texts(self):
        """The texts as native speakers write them, in each language."""
        cases = [
            ("zh-CN", "privacy", {}, "文件只在本机处理，不会上传到任何地方。"),
            ("zh-CN", "about.raw", {}, "其他文字（按原样显示）"),
            ("zh-CN", "note.replaced", {"n": 3}, "有 3 个字无法识别（显示为 �）"),
            ("zh-CN", "search.matches", {"n": 3000, "query": "yl"}, "找到 3,000 首与“yl”相符的歌"),
            ("zh-CN", "book.sortBy", {}, "按哪一列排序"),
            ("zh-CN", "book.order", {}, "排序方法"),
            ("zh-CN", "book.columns", {}, "选择要印的列，填写印在列顶的名称（用 ↑ ↓ 调整顺序）"),
            ("zh-CN", "list.raw", {"letter": "K"}, "歌单 K"),
            ("vi", "privacy", {}, "Tệp của bạn chỉ được xử lý trên thiết bị này, không gửi đi đâu cả."),
            ("vi", "about.raw", {}, "chữ khác, hiển thị nguyên dạng"),
            ("vi", "note.blank", {"n": 47680}, "47.680 bài trống (không có chữ)"),
            ("vi", "search.matches", {"n": 3, "query": "dhe"}, "Tìm thấy 3 bài khớp với “dhe”"),
            ("vi", "book.columns", {}, "Chọn cột cần in và đặt tên in ở đầu mỗi cột (dùng ↑ ↓ để đổi thứ tự)"),
            ("vi", "book.sortBy", {}, "Sắp xếp theo cột"),
            ("vi", "book.order", {}, "Cách sắp xếp (bính âm, số nét…)"),
            ("vi", "book.two", {}, "Hai cột mỗi trang"),
            ("vi", "book.print", {}, "In sổ bài hát"),
            ("en", "book.done", {"n": 1, "pages": 1}, "The book is ready: 1 page."),
            ("en", "book.done", {"n": 1200, "pages": 1200}, "The book is ready: 1,200 pages."),
        ]
        self.load()
        for code, key, values, expected in cases:
            self.choose("interface-language", code)
            self.assertEqual(self.js("return songconvTest.text(arguments[0], arguments[1])", key, values), expected,
                             (code, key))
        # The book's subtitle in Vietnamese, as printed.
        self.choose("interface-language", "vi")
        self.open_db(REAL)
        self.show("C")
        self.print_book()
        self.assertIn("bài hát, xếp theo bính âm của “Tên bài hát”",
                      self.js("return document.querySelector('#book-songs .book-note').textContent"))
        self.assertEqual(self.js("return document.querySelector('.privacy').textContent"), cases[8][3])


if __name__ == "__main__":
    page_support.run(__doc__, globals())
