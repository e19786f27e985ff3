#!/usr/bin/python3
"""The page by keyboard in headless Chromium: labels, the tab order, the focus
and announcement on choosing a list, the drop zone, the phone's width.

    test_page_keyboard.py BUILD_DIR PAGE_HTML [TEST...]

BUILD_DIR holds the native build (songconv, make_sample_db, make_web_test_dbs,
gen_bench_db); screenshots are written beside PAGE_HTML. WEB_TEST_BIG_RECORDS
sets the size of the large list (default 120000 songs).
"""

import sys

sys.dont_write_bytecode = True  # the modules it imports from the tree leave no cache in it
import page_support
from page_support import PageCase


class KeyboardTest(PageCase):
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


if __name__ == "__main__":
    page_support.run(__doc__, globals())
