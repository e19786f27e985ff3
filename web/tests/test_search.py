#!/usr/bin/python3
"""Browser tests of the page's search, in headless Chromium: searches typed
key by key as their users type them, on a list of real titles
(web/tests/search-songs.tsv), with the songs each must find and must not find;
and the worker's search index and matcher against a plain matcher on
random lists. Screenshots are written beside PAGE_HTML.

    test_search.py BUILD_DIR PAGE_HTML
"""
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True  # the modules it imports from the tree leave no cache in it
import page_support

HERE = os.path.dirname(os.path.abspath(__file__))
SONGS = ""

# Typed searches on the C list of web/search-songs.tsv: the titles each must
# find (all of them, and no other) and, to say what it is about, some it
# must not find.
CHINESE = [
    # Full pinyin, initials, both mixed.
    ("yueliang", {"月亮代表我的心", "月亮之上"}, {"青花瓷"}),
    # 乐 lè/yuè, 老 lǎo.
    ("yl", {"月亮代表我的心", "月亮之上", "快乐老家"}, {"七里香"}),
    ("yldbwdx", {"月亮代表我的心"}, {"月亮之上"}),
    ("yueliangdb", {"月亮代表我的心"}, {"月亮之上"}),
    ("yuel", {"月亮代表我的心", "月亮之上", "快乐老家"}, set()),
    ("YueLiang", {"月亮代表我的心", "月亮之上"}, set()),
    ("qhc", {"青花瓷"}, {"七里香"}),
    ("qinghuaci", {"青花瓷"}, set()),
    ("tmm", {"甜蜜蜜"}, set()),
    # Artists: by pinyin and initials, and with the title's in two words.
    ("zhoujielun", {"青花瓷", "七里香", "千里之外"}, {"朋友"}),
    ("zjl qhc", {"青花瓷"}, {"七里香"}),
    ("qhc zjl", {"青花瓷"}, {"七里香"}),
    ("dlj", {"月亮代表我的心", "甜蜜蜜"}, set()),
    # Every reading of a polyphone: 长 cháng/zhǎng, 重 chóng/zhòng, 乐 lè/yuè,
    # 还 hái/huán.
    ("ccy", {"长城谣"}, set()),
    ("zcy", {"长城谣"}, set()),
    ("changcheng", {"长城谣"}, set()),
    ("zhangda", {"长大以后"}, {"长城谣"}),
    ("chongfeng", {"重逢"}, set()),
    ("zf", {"重逢"}, set()),
    ("cf", {"重逢"}, set()),
    ("kuaile", {"快乐老家"}, set()),
    ("kuaiyue", {"快乐老家"}, set()),
    ("huanzhu", {"还珠格格"}, set()),
    # Only the modern dictionary's readings where it has the character: not
    # the historical rù of 月.
    ("rl", set(), {"月亮代表我的心", "月亮之上"}),
    ("haizhu", {"还珠格格"}, set()),
    # Simplified and traditional, both ways.
    ("爱", {"我愛你", "爱我中华"}, set()),
    ("愛", {"我愛你", "爱我中华"}, set()),
    ("卢广仲", {"我愛你"}, set()),
    ("woaini", {"我愛你"}, {"爱我中华"}),
    ("wani", {"我愛你"}, {"爱我中华"}),
    # Full-width letters and digits; ASCII typed for them and the other way.
    ("dj", {"ＤＪ舞曲串烧"}, set()),
    ("ＤＪ", {"ＤＪ舞曲串烧"}, set()),
    ("ｄｊ舞曲", {"ＤＪ舞曲串烧"}, set()),
    ("１０００１", {"月亮代表我的心"}, set()),
    # Two words, any order; characters and pinyin together.
    ("月亮 心", {"月亮代表我的心"}, {"月亮之上"}),
    ("心 月亮", {"月亮代表我的心"}, {"月亮之上"}),
    ("月亮 zhishang", {"月亮之上"}, {"月亮代表我的心"}),
    ("月亮dbwdx", {"月亮代表我的心"}, set()),
    ("  月亮   心 ", {"月亮代表我的心"}, set()),
    # A Latin artist as before; a space typed inside a word's match.
    ("beyond", {"海阔天空"}, set()),
    ("hai kuo", {"海阔天空"}, set()),
    ("月 亮代表", {"月亮代表我的心"}, set()),
    ("qhcx", set(), {"青花瓷"}),
    ("xyzq", set(), set()),
]

VIETNAMESE = [
    # Initials of the words, as song books index them.
    ("dhe", {"Đừng hỏi em"}, {"Đêm đông"}),
    ("DHE", {"Đừng hỏi em"}, set()),
    ("tcs", {"Hạ trắng", "Diễm xưa"}, set()),
    ("hnmt", {"Hà Nội mùa thu"}, set()),
    ("dd", {"Đêm đông"}, {"Đừng hỏi em"}),
    # No spaces, any order, doubled spaces, without tones as before.
    ("lyngua", {"Lý ngựa ô"}, {"Lý cây bông"}),
    ("lynguao", {"Lý ngựa ô"}, set()),
    ("ngua o ly", {"Lý ngựa ô"}, {"Lý cây bông"}),
    ("ly  ngua", {"Lý ngựa ô"}, set()),
    ("ly ngua o", {"Lý ngựa ô"}, set()),
    ("LÝ", {"Lý ngựa ô", "Lý cây bông"}, set()),
    ("dung hoi em", {"Đừng hỏi em"}, set()),
    ("hoi em dung", {"Đừng hỏi em"}, set()),
    ("đừng", {"Đừng hỏi em", "Người ơi người ở đừng về"}, set()),
    ("dunghoiem", {"Đừng hỏi em"}, set()),
    ("dunghe", {"Đừng hỏi em"}, set()),
    # Đ typed as its look-alikes: Ð (U+00D0), ð, Ɖ.
    ("\u00d0ừng hỏi", {"Đừng hỏi em"}, set()),
    ("\u00f0em \u0189ong", {"Đêm đông"}, set()),
    # Tones typed as combining marks, and precomposed.
    ("ha\u0323 tra\u0306\u0301ng", {"Hạ trắng"}, set()),
    ("sông quê", {"Dòng sông quê em"}, set()),
    ("bolero sai gon", {"Chiều Sài Gòn"}, {"Em gái miền Tây"}),
    ("hne", set(), {"Hoa nở về đêm"}),
    ("ongd", set(), {"Đêm đông"}),
]


class SearchTest(unittest.TestCase):
    driver = None

    @classmethod
    def setUpClass(cls):
        cls.recorder = page_support.ConnectionRecorder()
        cls.downloads = tempfile.mkdtemp(dir=page_support.WORK, prefix="downloads-")
        cls.driver = page_support.start_browser(cls.recorder, cls.downloads, "zh-CN", (1366, 768))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def tearDown(self):
        self.load()
        self.js("localStorage.clear()")

    def titles(self):
        return [row[0] for row in self.table_rows()]

    def type_search(self, text):
        """Types text into the search box key by key, as a user does, and
        waits for its answer."""
        box = self.driver.find_element(By.ID, "search")
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.BACKSPACE)
        for key in text:
            box.send_keys(key)
        letter = self.js("return document.getElementById('list').value")
        self.wait_for_shown(f"{letter}:{text}:")

    def screenshot(self, name, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
        self.js("document.getElementById('search').scrollIntoView({block: 'start'})")
        shot = self.driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png"})
        with open(os.path.join(page_support.OUT, name), "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def check_table(self, letter, cases):
        self.show(letter)
        everything = set(self.titles())
        wrong = []
        for query, found, not_found in cases:
            self.assertTrue(found <= everything and not_found <= everything, query)
            self.type_search(query)
            shown = set(self.titles())
            if shown != found or shown & not_found or self.js("return songconvTest.shown().matches") != len(found):
                wrong.append((query, sorted(shown), sorted(found)))
        self.assertEqual(wrong, [])

    def test_typed_chinese_searches(self):
        self.load()
        self.open_db(SONGS)
        self.check_table("C", CHINESE)
        self.type_search("yl")
        self.screenshot("search-zh-1366.png", 1366, 768)
        self.screenshot("search-zh-390.png", 390, 844)
        # The hint says what works.
        self.assertIn("拼音", self.text("search-hint"))

    def test_typed_vietnamese_searches(self):
        self.load()
        self.open_db(SONGS)
        self.check_table("V", VIETNAMESE)
        Select(self.driver.find_element(By.ID, "interface-language")).select_by_value("vi")
        self.type_search("dhe")
        self.assertIn("dhe", self.text("search-hint"))
        self.screenshot("search-vi-1366.png", 1366, 768)
        self.screenshot("search-vi-390.png", 390, 844)

    def test_search_then_sort_and_save(self):
        """A search typed with pinyin initials keeps its songs when sorted,
        and saves exactly them, as the command line writes them."""
        self.load()
        self.open_db(SONGS)
        self.show("C")
        self.type_search("zjl")
        self.driver.find_element(By.CSS_SELECTOR, "#songs thead th:nth-child(1) button.sort").click()
        self.wait_for_shown("C:zjl:0:false")
        self.assertEqual(sorted(self.titles()), sorted(["青花瓷", "七里香", "千里之外"]))
        self.driver.find_element(By.ID, "save-csv").click()
        saved = page_support.read_csv(self.downloaded("search-songs-C.csv"))
        expected = [row for row in page_support.read_csv(page_support.run_cli(SONGS, "C", "--csv")[0])
                    if row[0] in ("青花瓷", "七里香", "千里之外")]
        self.assertEqual(sorted(saved), sorted(expected))
        self.assertEqual(len(saved), 3)

    def test_matcher_against_a_plain_one(self):
        """The worker's index and matcher find exactly what a plain matcher
        finds, word by word over each cell's folded characters, on hand-made
        and random lists of Chinese, Vietnamese, English and mixed texts,
        over pieces whose edges are crossed."""
        self.load()
        result = self.driver.execute_async_script(MATCHER_CHECK)
        self.assertEqual(result["failures"], [], result["failures"][:3])
        self.assertGreater(result["checked"], 100)


# Borrowed from the page's tests: loading, opening, showing, reading the
# table, downloads.
for _name in ("load", "js", "text", "wait_for", "open_db", "wait_for_open", "show", "wait_for_shown",
              "table_rows", "downloaded"):
    setattr(SearchTest, _name, getattr(page_support.PageCase, _name))


MATCHER_CHECK = r"""
const done = arguments[arguments.length - 1];
const probe = `""" + page_support.SHOWN_LIST + r"""
// The plain matcher: each cell cut into the parts the index knows (a
// Chinese character; a run from a word's first letter, or from the cell's
// start or a character's end), and a typed word tried as every way of
// taking it from consecutive parts.
function partsOf(cell) {
  const parts = [];
  let part = null;
  let inWord = false;
  for (const ch of cell) {
    const folded = songconvTest.foldCharacter(ch);
    if (folded === '') {
      if (!/^\\p{M}$/u.test(ch)) inWord = false;
      continue;
    }
    for (const c of folded) {
      if (c.length === 1 && songconvTest.isHan(c.charCodeAt(0))) {
        parts.push({ han: true, text: c, readings: songconvTest.hanReadings(c.charCodeAt(0)) });
        part = null;
        inWord = false;
        continue;
      }
      const start = !inWord && /^[a-z]$/.test(c);
      if (start || !part) {
        part = { han: false, text: '', start };
        parts.push(part);
      }
      part.text += c;
      inWord = /^[\\p{L}\\p{N}]$/u.test(c);
    }
  }
  return parts;
}
const readingStarts = (reading, p) => p.length <= reading.length &&
  Array.from(p).every((c, i) => c === reading[i] || (reading[i] === 'v' && c === 'u'));
// A Chinese character takes itself or a reading, whole or by its initial;
// the last part of a word, any start of a reading.
const hanTakes = (part, p, last) => p === part.text || part.readings.some((r) => readingStarts(r, p) &&
  (last || p.length === r.length || p.length === 1 || (p.length === 2 && /^[zcs]h/.test(r))));
function wordIn(q, parts) {
  const rest = (k, s) => {
    if (s === q.length) return true;
    if (k >= parts.length) return false;
    const part = parts[k];
    for (let end = s + 1; end <= q.length; end++) {
      const p = q.slice(s, end);
      const last = end === q.length;
      const ok = part.han ? hanTakes(part, p, last)
        : part.text.startsWith(p) && (last || p.length === part.text.length || (part.start && p.length === 1));
      if (ok && rest(k + 1, end)) return true;
    }
    return false;
  };
  for (let i = 0; i < parts.length; i++) {
    const part = parts[i];
    for (let end = 1; end <= q.length; end++) {
      const p = q.slice(0, end);
      const ok = part.han ? hanTakes(part, p, end === q.length)
        : end === q.length ? part.text.includes(p)
        : part.text.endsWith(p) || (part.start && p.length === 1 && part.text.startsWith(p));
      if (ok && rest(i + 1, end)) return true;
    }
  }
  return false;
}
function plainFinds(query, cells) {
  const words = query.split(/\\s+/u).map(songconvTest.foldTyped).filter((w) => w !== '');
  if (!words.length) return true;
  const parts = cells.map(partsOf);
  return words.every((w) => parts.some((p) => /[a-z]/.test(w) ? wordIn(w, p) : p.map((x) => x.text).join('').includes(w)));
}
self.onmessage = async (event) => {
  const failures = [];
  let checked = 0;
  try {
    for (const { texts, columns, queries } of event.data) {
      const rows = texts.length / columns;
      const shown = shownList(texts, columns);
      for (const query of queries) {
        const expected = [];
        for (let row = 0; row < rows; row++) {
          if (plainFinds(query, texts.slice(row * columns, row * columns + columns))) expected.push(row);
        }
        const wanted = songconvTest.compileSearch(query);
        const got = wanted === null ? Array.from({ length: rows }, (_, i) => i) : Array.from((await songconvTest.searchRows(shown, wanted, null)).rows);
        checked++;
        if (got.join() !== expected.join()) failures.push([query, got.slice(0, 12), expected.slice(0, 12)]);
      }
    }
  } catch (error) {
    failures.push(String(error && error.stack));
  }
  postMessage({ failures, checked });
};`;
let seed = 4242;
const random = (n) => {
  seed = (seed * 48271) % 2147483647;
  return Math.floor((seed / 2147483647) * n);
};
const pick = (items) => items[random(items.length)];
const hanzi = Array.from('月亮代表我的心青花瓷长城谣重逢乐还行爱愛發发髮干乾幹后後里裡女人花张章三中国和了的一是不在有他这大来上个到说们为子你地出道也时年得就那要下以生会着去之过家学对可她小么多天而能好都然没日于起成事只作当想看文无开手十用主行方又如前所本见经头面公同');
const viWords = ['anh', 'Anh', 'ánh', 'em', 'Em', 'yêu', 'người', 'Người', 'ngựa', 'ô', 'Ô', 'đi', 'Đi', 'di', 'đường', 'duong', 'lý', 'Lý', 'ly', 'đừng', 'hỏi', 'Hỏi', 'về', 'chiều', 'xuân', 'mùa', 'thu', 'hà', 'nội', 'sài', 'gòn', 'đêm', 'đông', 'Ðêm'];
const words = ['love', 'Love', 'LOVE', 'song', 'my', 'heart', 'a', 'b', 'z', 'Zoo', 'x-ray', 'x ray', "don't", 'dont', 'café', 'naïve', 'ＤＪ', 'DJ', 'Ｌｏｖｅ', '(remix)', 'C++', 'ﬁne', 'AC/DC'];
const number = () => pick(['0', '1', '2', '10', '99', '2000', '3.5', '12a', '１２']);
const makeText = (kind) => {
  const parts = [];
  const count = random(5);
  for (let i = 0; i < count; i++) {
    const r = random(10);
    if (r < 2) parts.push(number());
    else if (kind === 'zh' && r < 8) parts.push(Array.from({ length: 1 + random(4) }, () => pick(hanzi)).join(''));
    else if (kind === 'vi' && r < 8) parts.push(pick(viWords));
    else if (kind === 'mixed' && r < 6) parts.push(pick(hanzi) + pick(viWords) + pick(hanzi));
    else parts.push(pick(words));
  }
  return parts.join(pick([' ', ' ', ' ', '', '  ', '-']));
};
const queries = ['a', 'an', 'anh', 'nguoi', 'NGƯỜI', 'do', 'dont', "don't", 'd', 'dh', 'dhe', 'de', 'dd', 'lyngua', 'ngua ly',
  'em d', 'xray', 'x ray', 'dj', 'ＤＪ', 'love song', 'songlove', 'sl', 'lo', 'ly', 'c', 'ac', 'acdc', 'remix', 'fine', 'fi',
  '1', '10', '12', '３', 'yue', 'yl', 'yueliang', 'yueliangdb', 'zhang', 'chang', 'cc', 'zc', 'zh', 'nv', 'nu', 'nvren',
  'woai', 'wa', 'ai', 'gan', 'qian', 'fa', 'hou', 'li', 'de yi', 'zhongguo', 'zg', 'zgr', 'lenv', 'ldx', '月', '月亮', '愛',
  '爱', '后', '後', '发 a', '中国 g', 'ueliang', 'no such song', ''];
const handMade = ['月亮代表我的心', '月亮之上', '长城谣', '重逢', '我愛你', 'ＤＪ舞曲', 'Đừng hỏi em', 'Ðừng hỏi em',
  'Lý ngựa ô', 'ly ngựa ô', 'Em 2', '2ne1', 'AC/DC', 'Xuân-và tuổi', "Don't cry", 'C++ song', '女人花', '后來', '發財',
  '', '!', 'a', 'A', 'đ', 'd', '  ', 'ＬＯＶＥ 爱', '月 亮', '爱Love你'];
const lists = [{ columns: 1, texts: handMade.concat(handMade.slice().reverse()), queries }];
for (const kind of ['zh', 'vi', 'en', 'mixed']) {
  const columns = 1 + random(3);
  const texts = Array.from({ length: 900 * columns }, () => makeText(kind));
  lists.push({ columns, texts, queries: queries.concat([pick(hanzi) + pick(hanzi), texts[7], texts[11].slice(1, 5)]) });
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


def main():
    global SONGS
    global By, Keys, Select
    args = page_support.arguments(__doc__).parse_args()
    # The browser's driver only once the arguments are known good.
    page_support.load_browser()
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select
    build = os.path.abspath(args.build)
    page_support.PAGE = os.path.abspath(args.page)
    page_support.OUT = os.path.dirname(page_support.PAGE)
    page_support.WORK = tempfile.mkdtemp(prefix="songconv-search-test-")
    page_support.BUILD = build
    SONGS = os.path.join(page_support.WORK, "search-songs.db")
    subprocess.run([os.path.join(build, "make_sample_db"), os.path.join(HERE, "search-songs.tsv"), SONGS],
                   check=True)
    try:
        result = unittest.main(argv=[sys.argv[0], *args.tests], exit=False, verbosity=2).result
    finally:
        shutil.rmtree(page_support.WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
