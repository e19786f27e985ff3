#!/usr/bin/python3
"""The page's languages in headless Chromium: the interface in the browser's
language, or in the one chosen on the page and remembered, every word from
its table.

    test_page_languages.py BUILD_DIR PAGE_HTML [TEST...]

BUILD_DIR holds the native build (songconv, make_sample_db, make_web_test_dbs,
gen_bench_db); screenshots are written beside PAGE_HTML. WEB_TEST_BIG_RECORDS
sets the size of the large list (default 120000 songs).
"""
import base64
import os
import re
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # the modules it imports from the tree leave no cache in it
import page_support
from page_support import TEXTS, start_browser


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


if __name__ == "__main__":
    page_support.run(__doc__, globals())
