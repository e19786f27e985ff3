#!/usr/bin/python3
"""The page's song table in headless Chromium: its pages, its search and its
sort, against the command line's rows and a plain collator, on small and
large lists.

    test_page_table.py BUILD_DIR PAGE_HTML [TEST...]

BUILD_DIR holds the native build (songconv, make_sample_db, make_web_test_dbs,
gen_bench_db); screenshots are written beside PAGE_HTML. WEB_TEST_BIG_RECORDS
sets the size of the large list (default 120000 songs).
"""
import sys
import time

sys.dont_write_bytecode = True  # the modules it imports from the tree leave no cache in it
import page_support
from page_support import PageCase, SHOWN_LIST, cli_rows, finds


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


class TableTest(PageCase):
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


if __name__ == "__main__":
    page_support.run(__doc__, globals())
