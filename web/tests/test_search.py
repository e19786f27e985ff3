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
import random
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
SAMPLE = ""
RANKED = {}  # by letter: the realistic lists' databases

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


# A realistic list for the ranking: 20,000 Chinese songs as karaoke lists
# have them (title, singer, number, 语种, 类别), made of common title words
# and real singers, with the songs each ranked search means placed after
# the songs that hold the search elsewhere; 3,000 Vietnamese songs likewise.
TITLE_WORDS = ("爱 你 我 的 心 梦 雨 风 夜 星空 天空 海 城市 回忆 时光 爱情 故事 眼泪 微笑 温柔 孤单 寂寞 思念 "
               "离开 等待 永远 一生 远方 回家 朋友 恋人 告白 再见 晚安 你好 想你 爱你 为你 等你 忘记 如果 原来 "
               "后来 也许 今天 明天 昨天 春天 夏天 秋天 冬天 阳光 烟火 飞翔 自由 勇敢 幸福 快乐 伤心 难过 好 不 "
               "要 在 一 个 人 走 来 去 说 唱 听 看 我们 你们 最美 美丽 傻瓜 宝贝 情人 心跳 约定").split()
SINGERS = ("刘德华 郭富城 黎明 周杰伦 林俊杰 陈奕迅 王菲 邓丽君 孙燕姿 蔡依林 张惠妹 梁静茹 五月天 周华健 李宗盛 光良 "
           "刘若英 凤凰传奇 筷子兄弟 张信哲 任贤齐 伍佰 齐秦 那英 韩红 毛不易 李荣浩 薛之谦 邓紫棋 汪峰 许嵩 田馥甄 "
           "莫文蔚 杨千嬅 容祖儿 谭咏麟 张国荣 梅艳芳 Beyond 群星").split()
VI_WORDS = ("anh em yêu tình người mùa thu xuân đêm ngày nhớ quê hương mẹ cha sông biển mưa nắng gió trăng hoa "
            "lòng đời con đường phố chiều buồn vui xa về đi ơi còn mãi một mình trái tim cô đơn giấc mơ hẹn thương "
            "Sài Gòn Hà Nội").split()
VI_SINGERS = ["Mỹ Tâm", "Đàm Vĩnh Hưng", "Lệ Quyên", "Quang Lê", "Hồ Ngọc Hà", "Sơn Tùng M-TP", "Như Quỳnh",
              "Trường Vũ", "Cẩm Ly", "Đan Trường", "Phương Thanh", "Bằng Kiều"]
# Songs placed in the list: (place, letter, title, singer); the list's own
# songs fill the rest.
PLACED = [
    (900, "C", "恋童话", "光良"), (1200, "C", "童话镇", "群星"), (2000, "C", "童话世界", "群星"),
    (14000, "C", "童话", "光良"),
    (800, "C", "弯弯的月亮", "刘欢"), (1500, "C", "十五的月亮", "董文华"), (12000, "C", "月亮代表我的心", "邓丽君"),
    (13000, "C", "月亮之上", "凤凰传奇"),
    (300, "C", "爱情火车", "群星"), (700, "C", "青花瓷(DJ版)", "群星"), (16000, "C", "青花瓷", "周杰伦"),
    (5000, "C", "流星雨", "F4"), (6000, "C", "六月的雨", "胡歌"), (7000, "C", "留什么给你", "孙楠"),
    (400, "C", "我的后来", "群星"), (9000, "C", "后来", "刘若英"),
    (10000, "C", "吻别", "张学友"), (10500, "C", "一路上有你", "张学友"), (11000, "C", "她来听我的演唱会", "张学友"),
    (100, "V", "Nhớ ông bà anh", "Quang Lê"), (200, "V", "Ông bà anh (remix)", "Lê Thiện Hiếu"),
    (2500, "V", "Ông bà anh", "Lê Thiện Hiếu"), (2600, "V", "Yêu 5", "Rhymastic"),
    (1800, "V", "Đừng hỏi em", "Mỹ Tâm"), (2200, "V", "Ngày hôm qua", "Thanh Thảo"),
]
RANKED_CHINESE = 20000
RANKED_VIETNAMESE = 3000


def write_ranked_tsv(path, letter):
    """The realistic list of letter (C or V; a make_sample_db source) at
    path: a database of its own each, as a large C list runs over the
    offsets where the others begin."""
    rng = random.Random(29)
    placed = {(letter, place): (title, singer) for place, letter, title, singer in PLACED}
    fixed = {title for _, _, title, _ in PLACED}
    lines = []
    for letter, count in ((letter, RANKED_CHINESE if letter == "C" else RANKED_VIETNAMESE),):
        for i in range(count):
            if (letter, i) in placed:
                title, singer = placed[(letter, i)]
            elif letter == "C":
                # The singers of the placed songs sing only those.
                singer = rng.choice([s for s in SINGERS if s not in ("张学友",)])
                title = ""
                while title == "" or title in fixed:
                    title = "".join(rng.choice(TITLE_WORDS) for _ in range(rng.randint(2, 4)))
                if rng.random() < 0.05:
                    title += rng.choice(["(DJ版)", "(Live)", "(粤语版)"])
            else:
                singer = rng.choice(VI_SINGERS)
                title = ""
                while title == "" or title in fixed:
                    title = " ".join(rng.choice(VI_WORDS) for _ in range(rng.randint(2, 5)))
                    title = title[0].upper() + title[1:]
            if letter == "C":
                number = str(100000 + i * 7)
                language = rng.choices(["国语", "粤语", "闽南语", "英语"], [70, 20, 5, 5])[0]
                kind = rng.choices(["流行", "DJ", "经典", "怀旧", "影视", "儿歌"], [60, 10, 10, 10, 7, 3])[0]
            else:
                # Many numbers begin with 5, as a list's do where 5 opens a range.
                number = str(50000 + i) if i % 3 else str(70000 + i)
                language = "Việt Nam"
                kind = rng.choice(["nhạc trẻ", "bolero", "trữ tình", "remix"])
            lines.append("\t".join([letter, title, singer, number, language, kind]))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


# Ranked searches on that list: the query, the list and what its first row
# must be (title, or singer for a singer's name typed).
FIRST_ROWS = [
    # The whole title before titles holding it, and before its longer forms.
    ("tonghua", "C", ("童话", None)),
    ("童话", "C", ("童话", None)),
    ("后来", "C", ("后来", None)),
    ("qhc", "C", ("青花瓷", None)),
    ("qinghuaci", "C", ("青花瓷", None)),
    # The title's start before the title's middle.
    ("yueliang", "C", ("月亮代表我的心", None)),
    # Near forms only: in for ing, z for zh.
    ("qinhuaci", "C", ("青花瓷", None)),
    ("zangxueyou", "C", (None, "张学友")),
    ("zhangxueyou", "C", (None, "张学友")),
    # Vietnamese: the exact title, a title and a number, a letter left out.
    ("ông bà anh", "V", ("Ông bà anh", None)),
    ("ong ba anh", "V", ("Ông bà anh", None)),
    ("yeu 5", "V", ("Yêu 5", None)),
    ("dug hoi em", "V", ("Đừng hỏi em", None)),
    ("ngay hom qa", "V", ("Ngày hôm qua", None)),
    ("dung hoi em", "V", ("Đừng hỏi em", None)),
]


class SearchTest(page_support.PageCase):
    """The search in a browser that prefers Chinese, at a laptop's size."""
    language = "zh-CN"
    window = (1366, 768)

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
        """Each query finds exactly the titles found (the first rows shown;
        songs that only come close follow them), none of not_found."""
        self.show(letter)
        everything = set(self.titles())
        wrong = []
        for query, found, not_found in cases:
            self.assertTrue(found <= everything and not_found <= everything, query)
            self.type_search(query)
            exact = self.js("return songconvTest.shown().exact")
            shown = set(self.titles()[:exact])
            if shown != found or shown & not_found or exact != len(found):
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
        and saves exactly them, as the command line writes them, in a file
        named for the search."""
        self.load()
        self.open_db(SONGS)
        self.show("C")
        self.type_search("zjl")
        self.driver.find_element(By.CSS_SELECTOR, "#songs thead th:nth-child(1) button.sort").click()
        self.wait_for_shown("C:zjl:0:false")
        self.assertEqual(sorted(self.titles()), sorted(["青花瓷", "七里香", "千里之外"]))
        self.driver.find_element(By.ID, "save-csv").click()
        saved = page_support.read_csv(self.downloaded("search-songs-C-zjl.csv"))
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

    def test_ranked_searches_on_a_realistic_list(self):
        """On a list of 20,000 songs, each search's first row is the song
        meant; a title before a singer before later columns; songs found only
        in a near form after every song that matches; a save in the ranked
        order."""
        wrong = []
        opened = None
        for query, letter, (title, singer) in FIRST_ROWS:
            if opened != letter:
                opened = letter
                self.load()
                self.open_db(RANKED[letter])
                self.show(letter)
            self.type_search(query)
            rows = self.table_rows()
            first = rows[0] if rows else [None, None]
            if (title is not None and first[0] != title) or (singer is not None and first[1] != singer):
                wrong.append((query, first[:2], (title, singer)))
        self.assertEqual(wrong, [])
        # Near forms only: said so, and the count of the songs shown.
        self.load()
        self.open_db(RANKED["C"])
        self.type_search("qinhuaci")
        self.assertEqual(self.js("return songconvTest.shown().exact"), 0)
        self.assertGreater(self.js("return songconvTest.shown().matches"), 0)
        self.assertEqual(self.text("matches"), "没有完全相符的歌，下面是相近的")
        self.screenshot("search-near-zh-1366.png", 1366, 768)
        self.screenshot("search-near-zh-390.png", 390, 844)
        # Every song that holds the word comes before every near one.
        self.load()
        self.open_db(RANKED["V"])
        self.show("V")
        self.type_search("gion")
        exact = self.js("return songconvTest.shown().exact")
        matches = self.js("return songconvTest.shown().matches")
        self.assertTrue(0 < exact < matches, (exact, matches))
        self.driver.find_element(By.ID, "save-csv").click()
        saved = page_support.read_csv(self.downloaded("ranked-V-V-gion.csv"))
        self.assertEqual(len(saved), matches)
        holding = [i for i, row in enumerate(saved) if any("gion" in page_support.fold(cell) for cell in row)]
        self.assertLess(max(holding), exact)
        self.assertGreater(len(holding), 5)
        self.assertEqual(self.text("matches"), f"找到 {exact:,} 首与“gion”相符的歌，另有 {matches - exact:,} 首相近的")
        # liu: titles that begin with it, then singers that do, then the
        # 类别 流行 (liú xíng), in the saved order too.
        self.load()
        self.open_db(RANKED["C"])
        self.show("C")
        self.type_search("liu")
        self.driver.find_element(By.ID, "save-csv").click()
        # The CSV form's third column is always empty; the table leaves it out.
        saved = [row[:2] + row[3:] for row in page_support.read_csv(self.downloaded("ranked-C-C-liu.csv"))]
        self.assertEqual(len(saved), self.js("return songconvTest.shown().matches"))
        self.assertEqual(saved[:100], self.table_rows())
        liu = set("流六留刘")

        def kind(row):
            if row[0][0] in liu:
                return 0
            if row[1][0] in liu:
                return 1
            if row[4] == "流行" and not liu & set(row[0] + row[1]):
                return 2
            return None
        kinds = [k for k in map(kind, saved) if k is not None]
        self.assertEqual(kinds, sorted(kinds))
        self.assertEqual(set(kinds), {0, 1, 2})
        self.assertEqual(saved[0][0], "流星雨")

    def test_hint_follows_the_list(self):
        """The hint says what can be typed for the shown list's language, in
        the interface's language."""
        self.load()
        self.open_db(SAMPLE)
        wrong = []
        for code in page_support.TEXTS:
            Select(self.driver.find_element(By.ID, "interface-language")).select_by_value(code)
            for letter, hint in (("C", "chinese"), ("V", "vietnamese"), ("E", "plain"), ("J", "plain")):
                self.show(letter)
                if self.text("search-hint") != page_support.TEXTS[code]["search.hint." + hint]:
                    wrong.append((code, letter, self.text("search-hint")))
            self.show("V")
            # Trống cơm, a letter left out.
            self.type_search("trog com")
            if self.text("matches") != page_support.TEXTS[code]["search.onlyNear"]:
                wrong.append((code, "near", self.text("matches")))
            self.screenshot(f"search-hint-{code}-390.png", 390, 844)
        self.assertEqual(wrong, [])
        self.assertEqual(len({page_support.TEXTS[code]["search.hint.chinese"] for code in page_support.TEXTS}), 3)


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
        // The songs found, in stored order (the ranked order's first ones).
        const search = wanted === null ? null : await songconvTest.searchRows(shown, wanted, null);
        const got = wanted === null ? Array.from({ length: rows }, (_, i) => i)
          : Array.from(search.rows.subarray(0, search.exact)).sort((a, b) => a - b);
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
    global SONGS, SAMPLE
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
    SAMPLE = os.path.join(page_support.WORK, "sample.db")
    subprocess.run([os.path.join(build, "make_sample_db"), os.path.join(HERE, "search-songs.tsv"), SONGS],
                   check=True)
    for letter in "CV":
        source = os.path.join(page_support.WORK, f"ranked-{letter}.tsv")
        write_ranked_tsv(source, letter)
        RANKED[letter] = os.path.join(page_support.WORK, f"ranked-{letter}.db")
        subprocess.run([os.path.join(build, "make_sample_db"), source, RANKED[letter]], check=True)
    subprocess.run([os.path.join(build, "make_sample_db"), os.path.join(HERE, "..", "..", "examples", "sample-songs.tsv"),
                    SAMPLE], check=True)
    try:
        result = unittest.main(argv=[sys.argv[0], *args.tests], exit=False, verbosity=2).result
    finally:
        shutil.rmtree(page_support.WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
