#!/usr/bin/python3
"""Opening databases in the page, in headless Chromium: a database chosen,
dropped or opened again, every list shown as the command line writes it,
files that are no database, whatever settings were stored.

    test_page_open.py BUILD_DIR PAGE_HTML [TEST...]

BUILD_DIR holds the native build (songconv, make_sample_db, make_web_test_dbs,
gen_bench_db); screenshots are written beside PAGE_HTML. WEB_TEST_BIG_RECORDS
sets the size of the large list (default 120000 songs).
"""
import base64
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # the modules it imports from the tree leave no cache in it
import page_support
from page_support import (
    PageCase, SAMPLE_LISTS, VIETNAMESE_ORDER, TEXTS, SHEET_NAMES, read_csv, run_cli, workbook_sheets, cli_rows,
    finds, han_rank, songs_across)


class OpenTest(PageCase):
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
        # texts finds, the best matches first (then in stored order).
        query = next(c for row in expected[1000:] for c in row[0] if "\u4e00" <= c <= "\u9fff")
        self.search(query)
        wanted = [row for row in expected if finds(query, row)]
        self.assertGreater(len(wanted), 1)
        self.assertEqual(self.js("return songconvTest.shown().matches"), len(wanted))
        ranked = sorted(wanted, key=lambda row: han_rank(query, row))
        self.assertEqual(self.table_rows(), ranked[:100])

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
        # two that run into C's records): summed up under the table, with
        # the empty lists.
        blank = sum(1 for row in cli_rows(ORDERS, "K") if not any(row))
        self.assertGreater(blank, len(VIETNAMESE_ORDER))
        self.assertIsNone(self.note_of("K"))
        self.assertTrue(self.text("overview-empty").endswith(f"K: {blank:,} blank records"), self.text("overview-empty"))
        self.search("gio")
        self.open_db(ORDERS)
        self.assertEqual(int(self.js("return document.body.dataset.opens")), opens + 2)
        self.assertEqual(self.js("return document.getElementById('search').value"), "")
        self.wait_for_shown("V::")
        self.assertEqual(len(self.table_rows()), len(VIETNAMESE_ORDER))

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
        # The names as the module cleans them: no control character, at most
        # 255 characters; one of spaces only is no name.
        self.show("C")
        headings = lambda: self.js("return Array.from(document.querySelectorAll('#songs thead button.sort'), b => b.textContent)")
        self.assertEqual(headings(), ["ABCDE", "x" * 255, "Column 3", "Column 4", "Column 5"])
        self.driver.find_element(By.ID, "header-row").click()
        self.driver.find_element(By.ID, "save-workbook").click()
        sheet = workbook_sheets(self.downloaded("sample-C.xlsx"))[SHEET_NAMES["C"]]
        self.assertEqual(sheet[0], ["ABCDE", "x" * 255, "", "Column 3", "Column 4", "Column 5"])
        # Names pasted in are cleaned the same way.
        for column, name in ((3, "Mã\u001fsố"), (4, "😀" * 300)):
            self.driver.find_element(By.CSS_SELECTOR, f"#songs thead th:nth-child({column}) button.rename").click()
            self.js("""const box = document.querySelector('#songs thead input.rename-input');
                box.value = arguments[0];
                box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));""", name)
            self.wait_for(lambda: not self.js("return document.querySelector('#songs thead input.rename-input')"))
        self.wait_for(lambda: headings()[2:4] == ["Mãsố", "😀" * 255], what="the cleaned names")
        self.driver.find_element(By.ID, "save-csv").click()
        self.assertEqual(read_csv(self.downloaded("sample-C.csv"))[0],
                         ["ABCDE", "x" * 255, "", "Mãsố", "😀" * 255, "Column 5"])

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


if __name__ == "__main__":
    page_support.run(__doc__, globals())
