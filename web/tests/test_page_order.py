#!/usr/bin/python3
"""The one order of the page's sort, sorted saves and the song book, in
headless Chromium: the worker's headings and order case by case, and the
table, a sorted save and the book of a realistic list of 20,000 songs in
the same order.

    test_page_order.py BUILD_DIR PAGE_HTML [TEST...]

BUILD_DIR holds the native build (songconv, make_sample_db, make_web_test_dbs,
gen_bench_db); screenshots are written beside PAGE_HTML. WEB_TEST_BIG_RECORDS
sets the size of the large list (default 120000 songs).
"""
import bz2
import csv
import io
import os
import random
import re
import subprocess
import sys
import time
import unicodedata

sys.dont_write_bytecode = True  # the modules it imports from the tree leave no cache in it
import page_support
from page_support import PageCase, SHOWN_LIST, WEB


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
    (0, "将进酒", "Q"), (0, "乐队的夏天", "Y"), (0, "音乐", "Y"), (0, "乐园", "L"), (0, "快乐老家", "K"), (0, "长大以后", "Z"), (0, "错过", "C"),
    (0, "常回家看看", "C"), (0, "唱首歌给你听", "C"), (0, "月亮代表我的心", "Y"), (0, "雅俗共赏", "Y"),
    (0, "ＤＪ舞曲", "D"), (0, "Ｏｈ Ｙｅａｈ", "O"), (0, "Beyond", "B"), (0, "北京欢迎你", "B"),
    (0, "１９９０", "#"), (0, "区别", "Q"), (0, "曾经的你", "C"),
    (1, "区瑞强", "O"), (1, "曾轶可", "Z"), (1, "单依纯", "S"), (1, "朴树", "P"), (1, "解晓东", "X"),
    (1, "区别", "O"), (1, "曾经的你", "C"), (1, "单身情歌", "D"),
]
# Vietnamese, syllable by syllable: a syllable's letters (đ after d, ă â
# after a, ê after e, ô ơ after o, ư after u), then its tone: ngang, huyền,
# hỏi, ngã, sắc, nặng; a title written with combining marks as any other.
VIETNAMESE_SYLLABLES = ["Anh", "Anh chờ anh", "Anh hát", "Anh ở đâu", "Ảnh cưới", "Ánh đèn 3",
                        unicodedata.normalize("NFD", "Ánh trăng"),
                        "Ăn", "Da", "Dạ", "Đa", "Đà", "Đà Lạt", "Đá", "Đêm", "Ma", "Mà", "Mả", "Mã", "Má", "Mạ",
                        "Mai", "Mái", "Mây", "Mẹ", "Mê", "Mơ", "Mờ", "Mưa", "Mừng", "Ô", "Ơi", "Ước gì"]


def tsv_songs(name, letter):
    """The (title, artist) pairs of letter's songs in one of web/tests' lists."""
    with open(os.path.join(WEB, "tests", name), encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]
    return [(row[1], row[2]) for row in rows if row[0] == letter]


def realistic_list(path, chinese=20000, vietnamese=3000, seed=30):
    """Two databases as a bar's hold them, path's C list and path-V.db's V
    list, made by make_sample_db: real titles
    and artists, their versions (Live, DJ, another singer), titles made of
    real ones' parts, Latin and full-width titles, and every case of
    PINYIN_HEADINGS; Vietnamese titles of real syllables. Numbers unique."""
    rng = random.Random(seed)
    real = tsv_songs("book-songs.tsv", "C") + tsv_songs("search-songs.tsv", "C")
    titles = [title for title, _ in real] + [text for column, text, _ in PINYIN_HEADINGS if column == 0]
    artists = [artist for _, artist in real] + [text for column, text, _ in PINYIN_HEADINGS if column == 1]
    latin = ["Beyond", "Love Story", "I Love You 大海", "Yesterday Once More", "DJ 舞曲串烧", "Oh Yeah",
             "ＤＪ舞曲", "Ｏｈ Ｙｅａｈ", "ＫＴＶ金曲", "Ｍｙ Ｌｏｖｅ", "Take Me To Your Heart", "Zombie"]
    versions = ["", "", "", "(Live)", "(DJ版)", "(粤语版)", " 2", "(伴奏)", " Remix", "(女声版)"]
    lines = []
    for i in range(chinese):
        r = rng.random()
        if r < 0.45:
            title = rng.choice(titles) + rng.choice(versions)
        elif r < 0.85:
            a, b = rng.choice(titles), rng.choice(titles)
            title = a[:2] + b[len(b) // 2:]
        else:
            title = rng.choice(latin) + rng.choice(versions)
        lines.append(f"C\t{title}\t{rng.choice(artists)}\t{100000 + i}\t{rng.choice(['国语', '粤语', '闽南语'])}\t流行")
    for title, artist in real:
        lines.append(f"C\t{title}\t{artist}\t{100000 + len(lines)}\t国语\t流行")
    vi_real = tsv_songs("book-songs.tsv", "V") + tsv_songs("search-songs.tsv", "V")
    # (The list's letter code has no combining marks.)
    vi_titles = [title for title, _ in vi_real] + [unicodedata.normalize("NFC", t) for t in VIETNAMESE_SYLLABLES]
    syllables = [word for title in vi_titles for word in title.split() if word.isalpha()]
    vi_artists = [artist for _, artist in vi_real]
    for i in range(vietnamese):
        if rng.random() < 0.4:
            title = rng.choice(vi_titles)
        else:
            title = " ".join(rng.choice(syllables) for _ in range(rng.randint(1, 5)))
            title = title[0].upper() + title[1:]
        lines.append(f"V\t{title}\t{rng.choice(vi_artists)}\t{60000 + i}\tViệt Nam\tNhạc trẻ")
    # (A list of 20,000 songs reaches the next list's offset: one database each.)
    for letter, db in (("C", path), ("V", path[:-3] + "-V.db")):
        tsv = db + ".tsv"
        with open(tsv, "w", encoding="utf-8") as f:
            f.write("\n".join(line for line in lines if line[0] == letter) + "\n")
        subprocess.run([os.path.join(page_support.BUILD, "make_sample_db"), tsv, db], check=True)


# Vietnamese letters in the alphabet's order, and a syllable's tone marks in
# the dictionary's order (ngang has none).
VIETNAMESE_ALPHABET = "aăâbcdđeêfghijklmnoôơpqrstuưvwxyz"
VIETNAMESE_TONE_MARKS = {"\u0300": 1, "\u0309": 2, "\u0303": 3, "\u0301": 4, "\u0323": 5}


def vietnamese_key(title):
    """A title of letters and spaces as a Vietnamese dictionary compares it:
    syllable by syllable, each by its letters, then its tone; None for one
    with a letter that is not Vietnamese."""
    key = []
    for syllable in title.lower().split():
        decomposed = unicodedata.normalize("NFD", syllable)
        tone = max([VIETNAMESE_TONE_MARKS.get(c, 0) for c in decomposed])
        letters = unicodedata.normalize("NFC", "".join(c for c in decomposed if c not in VIETNAMESE_TONE_MARKS))
        if any(c not in VIETNAMESE_ALPHABET for c in letters):
            return None
        key.append(([VIETNAMESE_ALPHABET.index(c) for c in letters], tone))
    return key


class OrderTest(PageCase):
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

    def test_stand_ins_are_filed_by_their_reading(self):
        """Every character the order's words stand in with is filed by the
        browser's collation under the letter of its one reading in Unihan."""
        self.load()
        filed = self.driver.execute_async_script("""const done = arguments[arguments.length - 1];
            const worker = songconvTest.newWorker(`self.onmessage = () => {
              const c = new Intl.Collator('zh-u-co-pinyin');
              const letters = 'ABCDEFGHJKLMNOPQRSTWXYZ';
              const stand = new Set();
              for (const entry of HAN_WORDS.words.split(' ')) for (const k of entry.slice(entry.length / 2)) if (k !== '.') stand.add(k);
              for (let i = 1; i < HAN_WORDS.surnames.length; i += 2) stand.add(HAN_WORDS.surnames[i]);
              postMessage(Object.fromEntries([...stand].map((k) => [k, [...letters].filter((l) => c.compare('\\\\uFDD0' + l, k) <= 0).pop()])));
            }`);
            worker.onmessage = (e) => { worker.terminate(); done(e.data); };
            worker.postMessage(null);""")
        readings = {}
        with bz2.open("/usr/share/unicode/Unihan_Readings.txt.bz2", "rt", encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) == 3 and fields[1] == "kMandarin" and chr(int(fields[0][2:], 16)) in filed:
                    readings[chr(int(fields[0][2:], 16))] = fields[2].split()[0]
        self.assertGreater(len(filed), 300)
        wrong = {c: (letter, readings.get(c)) for c, letter in filed.items()
                 if letter != unicodedata.normalize("NFD", readings.get(c, "?"))[0].upper()}
        self.assertEqual(wrong, {})

    def newest_download(self, before, timeout=30):
        """The bytes of the file the page saved since before (the names
        there then)."""
        def done():
            new = [n for n in os.listdir(self.downloads) if n not in before and not n.endswith(".crdownload")]
            return new[0] if new and not any(n.endswith(".crdownload") for n in os.listdir(self.downloads)) else None
        name = self.wait_for(done, timeout, "a download")
        time.sleep(0.1)
        with open(os.path.join(self.downloads, name), "rb") as f:
            data = f.read()
        os.remove(os.path.join(self.downloads, name))
        return data

    def three_orders(self, letter):
        """The shown list sorted by its titles, as the table shows it (the
        worker's whole view, its first page checked against the table), as
        a sorted save writes it and as the book files it: the songs'
        numbers in each order, and the book."""
        view = self.driver.execute_async_script("""const done = arguments[arguments.length - 1];
            const shown = songconvTest.shown();
            songconvTest.ask({ type: 'view', query: '', column: shown.column, descending: shown.descending,
                               collation: shown.collation, page: 0, pageSize: 1000000 })
              .then((reply) => done(reply.rows), (error) => done(String(error)));""")
        self.assertIsInstance(view, list, view)
        self.assertEqual(self.table_rows(), view[:len(self.table_rows())])
        table = [row[2] for row in view]
        before = set(os.listdir(self.downloads))
        self.driver.find_element(page_support.By.ID, "save-csv").click()
        saved = list(csv.reader(io.StringIO(self.newest_download(before).decode("utf-8-sig"), newline="")))
        saved = [row[3] for row in saved if len(row) > 3 and row[3].isdigit()]
        book = self.print_book()
        numbers = [cells[2] for kind, cells in book if kind == "song"]
        return table, saved, numbers, book, view

    def test_table_save_and_book_share_one_order(self):
        """A realistic list of 20,000 Chinese songs (and 3,000 Vietnamese):
        the table's sort, a sorted save and the book give the same order, by
        pinyin and by strokes; the book's headings agree with it within every
        letter (长城谣 among the chang titles, 乐队 beside 月), "#" and A-Z
        only (no full-width letter), in stroke order Latin titles under their
        letter before the strokes; Vietnamese syllable by syllable."""
        db = os.path.join(page_support.WORK, "bar-20000.db")
        realistic_list(db)
        self.load()
        self.open_db(db)
        self.show("C")
        self.sort_by(1)
        table, saved, numbers, book, view = self.three_orders("C")
        self.assertEqual(len(table), 20000 + len(tsv_songs("book-songs.tsv", "C")) +
                         len(tsv_songs("search-songs.tsv", "C")))
        self.assertEqual(saved, table)
        self.assertEqual(numbers, table)
        headings = [cells for kind, cells in book if kind == "heading"]
        self.assertEqual(headings, sorted(set(headings), key=lambda h: (h != "#", h)))
        self.assertLessEqual(set(headings), set("#ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        self.assertIn("D", headings)
        # Each song under the heading its title's reading gives: the cases',
        # else (a title the order reads as its characters) the letter the
        # collation files its first character under, or its first letter.
        cases = {text: heading for column, text, heading in PINYIN_HEADINGS if column == 0}
        titles = [cells[0] for kind, cells in book if kind == "song"]
        under = []
        heading = None
        for kind, cells in book:
            if kind == "heading":
                heading = cells
            elif kind == "song":
                under.append(heading)
        plain = self.js("""const c = new Intl.Collator('zh-u-co-pinyin');
            const letters = 'ABCDEFGHJKLMNOPQRSTWXYZ';
            return arguments[0].map((t) => {
              const first = t.normalize('NFKC').trim()[0] || ' ';
              if (/\\p{Script=Han}/u.test(first)) return [...letters].filter(l => c.compare('\\uFDD0' + l, first) <= 0).pop();
              return /[A-Za-z]/.test(first) ? first.toUpperCase() : '#';
            });""", titles)
        keys = self.driver.execute_async_script("""const done = arguments[arguments.length - 1];
            const worker = songconvTest.newWorker(`self.onmessage = (e) => postMessage(e.data.map(
              (t) => songconvTest.orderKey(t, 'zh-u-co-pinyin', 0) === t.normalize('NFKC')))`);
            worker.onmessage = (e) => { worker.terminate(); done(e.data); };
            worker.postMessage(arguments[0]);""", titles)
        checked = 0
        for title, heading, letter, as_characters in zip(titles, under, plain, keys):
            base = re.sub(r"(\(.*\)| 2| Remix)$", "", title)
            if title in cases or base in cases:
                self.assertEqual(heading, cases.get(title, cases.get(base)), title)
                checked += 1
            elif as_characters:
                self.assertEqual(heading, letter, title)
                checked += 1
        self.assertGreater(checked, 15000)
        # Printed: every heading a lone "#" or A-Z, never a full-width letter.
        path, text = self.print_pdf("order-pinyin")
        lone = {word for line in text.splitlines() for word in line.split() if len(word) == 1}
        self.assertLessEqual(set(headings), lone)
        self.assertEqual({w for w in lone if "\uff01" <= w <= "\uff5e"}, set())
        # 长城谣 among the titles that begin with a chang, 乐队的夏天 among
        # the yue ones: the nearest song before and after that begins with
        # another character reads so.
        for title, low, high in (("长城谣", "昌", "超"), ("乐队的夏天", "曰", "晕")):
            first = titles.index(title)
            last = len(titles) - 1 - titles[::-1].index(title)
            before = [t for t in titles[:first] if t[0] not in "长長乐樂"][-1:]
            after = [t for t in titles[last + 1:] if t[0] not in "长長乐樂"][:1]
            near = before + after
            ok = self.js("""const c = new Intl.Collator('zh-u-co-pinyin');
                return arguments[0].some(t => c.compare(arguments[1], t[0]) <= 0 && c.compare(t[0], arguments[2]) < 0);""",
                         near, low, high)
            self.assertTrue(ok, (title, near))
        self.assertLess(titles.index("长城谣"), min(i for i, t in enumerate(titles) if t.startswith("错")))
        # By strokes: the same three orders; "#", Latin titles by letter,
        # then the strokes.
        page_support.Select(self.driver.find_element(page_support.By.ID, "order")).select_by_value("stroke")
        self.wait_for(lambda: songconvTest_collation(self) == "zh-u-co-stroke" and
                      self.js("return document.body.dataset.shown") and
                      [row[2] for row in self.table_rows()] != table[:len(self.table_rows())], what="the stroke order")
        page_support.Select(self.driver.find_element(page_support.By.ID, "book-order")).select_by_value("stroke")
        table, saved, numbers, book, view = self.three_orders("C")
        self.assertEqual(saved, table)
        self.assertEqual(numbers, table)
        headings = [cells for kind, cells in book if kind == "heading"]
        strokes = self.js("return Array.from({length: 64}, (_, n) => songconvTest.text('book.strokes', {n: n + 1}))")
        letters = [h for h in headings if h not in strokes]
        self.assertEqual(letters, sorted(set(letters), key=lambda h: (h != "#", h)))
        self.assertLessEqual(set(letters), set("#ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        self.assertEqual(headings[:len(letters)], letters)
        self.assertIn("B", letters)
        path, text = self.print_pdf("order-strokes")
        one_line = " ".join(text.split())
        self.assertIn(next(h for h in headings if h in strokes), one_line)
        self.assertIsNone(re.search(r"(^| )[A-Z\uff21-\uff3a] strokes?\b", one_line), "a letter counted as strokes")
        self.assertEqual([h for h in headings if h in strokes], sorted(set(headings) - set(letters), key=strokes.index))
        for kind, cells in book:
            if kind == "heading":
                heading = cells
            elif kind == "song" and re.match("[A-Za-z\\uff21-\\uff3a\\uff41-\\uff5a]", cells[0]):
                self.assertEqual(heading, unicodedata.normalize("NFKC", cells[0][0]).upper(), cells[0])
        # Vietnamese: the same three orders, syllable by syllable.
        self.load()
        self.open_db(db[:-3] + "-V.db")
        self.show("V")
        self.sort_by(1)
        table, saved, numbers, book, view = self.three_orders("V")
        self.assertEqual(saved, table)
        self.assertEqual(numbers, table)
        words = [row[0] for row in view if re.fullmatch(r"[^\W\d_]+( [^\W\d_]+)*", row[0])]
        words = [title for title in words if vietnamese_key(title) is not None]
        self.assertGreater(len(words), 2000)
        keys = [vietnamese_key(title) for title in words]
        self.assertEqual([(a, b) for a, b, x, y in zip(words, words[1:], keys, keys[1:]) if x > y], [])
        titles = [row[0] for row in view]
        for before, after in (("Anh hát", "Ánh đèn 3"), ("Ma", "Mà"), ("Mã", "Má"), ("Má", "Mai"), ("Dạ", "Đa")):
            self.assertLess(titles.index(before), titles.index(after))


def songconvTest_collation(case):
    return case.js("return songconvTest.shown().collation")


if __name__ == "__main__":
    page_support.run(__doc__, globals())
