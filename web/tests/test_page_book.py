#!/usr/bin/python3
"""The page's song book in headless Chromium: the printed columns and their
names, the order and its headings, on A4 and Letter, in one and two columns,
as PDF.

    test_page_book.py BUILD_DIR PAGE_HTML [TEST...]

BUILD_DIR holds the native build (songconv, make_sample_db, make_web_test_dbs,
gen_bench_db); screenshots are written beside PAGE_HTML. WEB_TEST_BIG_RECORDS
sets the size of the large list (default 120000 songs).
"""
import html
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # the modules it imports from the tree leave no cache in it
import page_support
from page_support import (
    PageCase, PINYIN_ORDER, PINYIN_INITIALS, STROKE_ORDER, VIETNAMESE_ORDER, VIETNAMESE_INITIALS)


class BookTest(PageCase):
    def test_print_view(self):
        """The first two columns print as the title and the artist unless
        named otherwise; every other printed column needs a name: the book
        says which has none, and says so no longer once it is named or left
        out; the book prints them, and nothing of the screen."""
        self.load()
        self.open_db(SAMPLE)
        self.show("V")
        self.js("window.print = () => {}; delete document.body.dataset.book")
        self.driver.find_element(By.CSS_SELECTOR, "#book-options summary").click()
        names = lambda: self.js("""return Array.from(document.querySelectorAll('#book-columns input.book-name'),
            box => box.value)""")
        self.assertEqual(names(), ["Title", "Artist", "", "", ""])
        self.driver.find_element(By.ID, "print").click()
        self.wait_for(lambda: self.text("book-problem"))
        self.assertEqual(self.text("book-problem"), "Give “Column 3” a name to print above it.")
        self.assertIsNone(self.js("return document.body.dataset.book"))
        self.assertEqual(self.js("return document.activeElement.dataset.column"), "2")
        # Named, the refusal moves on to the next column at once; that one
        # and the last left out, it is gone, before Print is pressed again.
        self.driver.switch_to.active_element.send_keys("No.")
        self.assertEqual(self.text("book-problem"), "Give “Column 4” a name to print above it.")
        # Leaving the box keeps the name (as the module cleans it).
        self.driver.switch_to.active_element.send_keys(Keys.TAB)
        self.wait_for(lambda: self.js("return JSON.parse(localStorage.getItem('songconv.columns.V') || '[]')[2]") == "No.",
                      what="the name kept")
        for column in (3, 4):
            self.driver.find_element(By.CSS_SELECTOR, f"#book-columns input[type=checkbox][data-column='{column}']").click()
        self.assertEqual(self.text("book-problem"), "")
        for column in (3, 4):
            self.driver.find_element(By.CSS_SELECTOR, f"#book-columns input[type=checkbox][data-column='{column}']").click()
        self.assertEqual(self.text("book-problem"), "")
        # The usual names change as any other; the interface's language
        # gives them in its words.
        box = self.driver.find_element(By.CSS_SELECTOR, "#book-columns input.book-name[data-column='1']")
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys("Singer" + Keys.TAB)
        Select(self.driver.find_element(By.ID, "interface-language")).select_by_value("vi")
        self.assertEqual(names()[:3], ["Tên bài hát", "Singer", "No."])
        Select(self.driver.find_element(By.ID, "interface-language")).select_by_value("zh-CN")
        self.assertEqual(names()[:3], ["歌名", "Singer", "No."])
        Select(self.driver.find_element(By.ID, "interface-language")).select_by_value("en")
        book = self.print_book()
        self.assertEqual(self.text("book-problem"), "")
        self.assertEqual(book[0], ["head", ["Title", "Singer", "No.", "Name 4", "Name 5"]])
        titles = [cells[0] for kind, cells in book if kind == "song"]
        self.assertEqual(titles[0], "Bèo dạt mây trôi")
        self.assertEqual(len(titles), 8)
        # A name given in the book is the table's name of the column too.
        self.assertEqual(self.js("return document.querySelector('#songs thead th:nth-child(2) button.sort').textContent"),
                         "Singer")
        path, text = self.print_pdf("print")
        self.assertIn("sample.db", text)
        self.assertIn("Vietnamese songs", text)
        self.assertIn("Page 1 of 1", text)
        self.assertIn("Lý ngựa ô", text)
        for absent in ("Save every list", "Search", "Open a song database", "Print a song book", "Column 1",
                       "No song book to print yet"):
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
                box.send_keys(Keys.CONTROL, "a")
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


if __name__ == "__main__":
    page_support.run(__doc__, globals())
