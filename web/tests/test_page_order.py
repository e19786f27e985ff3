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
import page_support
from page_support import PageCase, SHOWN_LIST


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


if __name__ == "__main__":
    page_support.run(__doc__, globals())
