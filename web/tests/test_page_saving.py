#!/usr/bin/python3
"""Saving from the page in headless Chromium: every save button's file against
the command line's, in the order shown, with the header row; a save refused,
and one of a changed file.

    test_page_saving.py BUILD_DIR PAGE_HTML [TEST...]

BUILD_DIR holds the native build (songconv, make_sample_db, make_web_test_dbs,
gen_bench_db); screenshots are written beside PAGE_HTML. WEB_TEST_BIG_RECORDS
sets the size of the large list (default 120000 songs).
"""
import os
import shutil
import sys
import time

sys.dont_write_bytecode = True  # the modules it imports from the tree leave no cache in it
import page_support
from page_support import PageCase, SAMPLE_LISTS, SHEET_NAMES, read_csv, run_cli, workbook_sheets, cli_rows, han_rank


class SavingTest(PageCase):
    def test_csv_saves_match_the_command_line(self):
        self.load()
        db = os.path.join(DBS, "mixed.db")
        self.open_db(db)
        for letter in "CEJV":
            self.show(letter)
            self.driver.find_element(By.ID, "save-csv").click()
            # With a byte-order mark: the CSV a double-click opens right in Excel.
            expected, _, _ = run_cli(db, letter, "--csv", "--bom")
            self.assertEqual(self.downloaded(f"mixed-{letter}.csv"), expected, f"save-csv {letter}")
            # The workbook: the cells of --xlsx, on a sheet named as the
            # page names the list.
            self.driver.find_element(By.ID, "save-workbook").click()
            expected, _, _ = run_cli(db, letter, "--xlsx")
            saved = workbook_sheets(self.downloaded(f"mixed-{letter}.xlsx"))
            self.assertEqual(saved, {SHEET_NAMES[letter]: workbook_sheets(expected)[letter]}, f"save-workbook {letter}")

    def test_save_every_list(self):
        self.load()
        self.open_db(SAMPLE)
        self.driver.find_element(By.ID, "save-all").click()
        # One workbook: a sheet for each list that holds songs, in the
        # table's order, each with the cells of that list's own workbook.
        sheets = workbook_sheets(self.downloaded("sample.xlsx"))
        self.assertEqual(list(sheets), [SHEET_NAMES[letter] for letter in LETTERS if letter in SAMPLE_LISTS])
        for letter in SAMPLE_LISTS:
            expected = workbook_sheets(run_cli(SAMPLE, letter, "--xlsx")[0])[letter]
            self.assertEqual(sheets[SHEET_NAMES[letter]], expected, letter)
        self.wait_for(lambda: self.text("save-status").startswith("Saved sample.xlsx ("), what="the save")
        # With the column names asked for, each sheet has its list's first.
        self.show("V")
        self.rename_column(1, "Tên bài")
        self.driver.find_element(By.ID, "header-row").click()
        self.driver.find_element(By.ID, "save-all").click()
        sheets = workbook_sheets(self.downloaded("sample.xlsx"))
        self.assertEqual(sheets[SHEET_NAMES["V"]][0], ["Tên bài", "Column 2", "", "Column 3", "Column 4", "Column 5"])
        self.assertEqual(sheets[SHEET_NAMES["V"]][1:], workbook_sheets(run_cli(SAMPLE, "V", "--xlsx")[0])["V"])
        self.assertEqual(sheets[SHEET_NAMES["C"]][0], ["Column 1", "Column 2", "", "Column 3", "Column 4", "Column 5"])
        # Zero bytes: K reads them as blank songs, and no song has any text:
        # the file is no database, and nothing of it is offered for saving.
        self.open_db(ZEROS)
        self.assertEqual(self.alert()[0], "notDb")
        self.assertFalse(self.driver.find_element(By.ID, "save-all").is_displayed())

    def test_save_every_list_with_one_refused(self):
        self.load()
        self.open_db(SAMPLE)
        # The worker is asked to take a list that does not exist, which it
        # refuses as it refuses every save once its module died.
        self.js("""songconvTest.changeRequests((request) => {
                     if (request.type === 'saveWorkbook') request.letters = null, request.type = 'none';
                   });""")
        self.driver.find_element(By.ID, "save-all").click()
        status = self.wait_for(lambda: not self.text("save-status").startswith("Saving")
                               and self.text("save-status"), what="the save to end")
        self.assertEqual(status, "Could not save sample.xlsx. Reload the page, open the file again and save.")
        time.sleep(0.5)
        self.assertFalse(os.path.exists(os.path.join(self.downloads, "sample.xlsx")))

    def test_saved_rows_follow_the_search_and_the_header_row(self):
        self.load()
        self.open_db(SAMPLE)
        self.show("V")
        self.search("ly")
        matching = lambda rows: [row for row in rows if row[0].startswith("Lý")]
        self.assertEqual(self.driver.find_element(By.ID, "save-workbook").text, "Save for Excel (3 songs)")
        # The database program's form: the command line's lines of those
        # songs, in a file named for the search.
        self.driver.find_element(By.ID, "save").click()
        data, _, _ = run_cli(SAMPLE, "V")
        lines = [line + b"\r\x00" for line in data[2:].split(b"\r\x00")[:-1]]
        chosen = [line for line in lines if line.decode("utf-16-le").startswith('"Lý')]
        self.assertEqual(len(chosen), 3)
        self.assertEqual(self.downloaded("sample-V-ly.txt"), data[:2] + b"".join(chosen))
        self.driver.find_element(By.ID, "save-csv").click()
        all_rows = read_csv(run_cli(SAMPLE, "V", "--csv")[0])
        self.assertEqual(read_csv(self.downloaded("sample-V-ly.csv")), matching(all_rows))
        # Named columns as the first row, quoted as CSV quotes.
        self.rename_column(1, "Tên bài")
        self.rename_column(2, "Ca sĩ, nhóm")
        self.rename_column(3, 'Số "bài"')
        self.driver.find_element(By.ID, "header-row").click()
        header = ["Tên bài", "Ca sĩ, nhóm", "", 'Số "bài"', "Column 4", "Column 5"]
        self.driver.find_element(By.ID, "save-workbook").click()
        cli_sheet = workbook_sheets(run_cli(SAMPLE, "V", "--xlsx")[0])["V"]
        saved = workbook_sheets(self.downloaded("sample-V-ly.xlsx"))
        self.assertEqual(saved, {SHEET_NAMES["V"]: [header] + matching(cli_sheet)})
        self.driver.find_element(By.ID, "save-csv").click()
        self.assertEqual(read_csv(self.downloaded("sample-V-ly.csv")), [header] + matching(all_rows))
        self.search("")
        self.assertEqual(self.driver.find_element(By.ID, "save-workbook").text, "Save for Excel")
        self.driver.find_element(By.ID, "save-workbook").click()
        self.assertEqual(workbook_sheets(self.downloaded("sample-V.xlsx")), {SHEET_NAMES["V"]: [header] + cli_sheet})
        self.driver.find_element(By.ID, "save-csv").click()
        expected = run_cli(SAMPLE, "V", "--csv")[0]
        line = ",".join('"' + name.replace('"', '""') + '"' for name in header) + "\r\n"
        self.assertEqual(self.downloaded("sample-V.csv"), b"\xef\xbb\xbf" + line.encode() + expected)
        # The database program's form never takes a header row.
        self.driver.find_element(By.ID, "save").click()
        self.assertEqual(self.downloaded("sample-V.txt"), data)
        # The three-column list's header has three cells.
        self.show("E")
        self.rename_column(3, "No.")
        self.driver.find_element(By.ID, "save-csv").click()
        self.assertEqual(read_csv(self.downloaded("sample-E.csv"))[0], ["Column 1", "Column 2", "No."])
        # The names are remembered for the list, and used by its table.
        self.load()
        self.open_db(SAMPLE)
        self.show("V")
        self.assertEqual(self.js("""return Array.from(document.querySelectorAll('#songs thead button.sort'),
            b => b.textContent)"""), ["Tên bài", "Ca sĩ, nhóm", 'Số "bài"', "Column 4", "Column 5"])
        self.show("C")
        self.assertEqual(self.js("return document.querySelector('#songs thead button.sort').textContent"),
                         "Column 1")

    def cli_lines(self, db, letter, *options):
        """The command line's file for db's list as its start (the byte-order
        mark) and its lines, each with its line end, in its encoding."""
        data, _, _ = run_cli(db, letter, *options)
        encoding = "utf-8" if "--csv" in options else "utf-16-le"
        mark = "\ufeff".encode(encoding)
        start = mark if data.startswith(mark) else b""
        text = data[len(start):].decode(encoding)
        return start, [line.encode(encoding) for line in text.splitlines(keepends=True)]

    def check_saved_in_shown_order(self, db, letter, where):
        """Every save button's file holds the songs the table shows, in its
        order: the command line's lines (and workbook rows) in that order."""
        shown = self.all_table_rows()
        # Each shown row's place in the database's order.
        places = {}
        for i, row in enumerate(cli_rows(db, letter)):
            places.setdefault(tuple(row), []).append(i)
        order = [places[tuple(row)].pop(0) for row in shown]
        base = os.path.splitext(os.path.basename(db))[0] + "-" + letter
        query = self.js("return songconvTest.shown().query").strip()
        if query:
            base += "-" + "-".join(query.split())
        for button, extension, options in (("save-csv", ".csv", ("--csv", "--bom")), ("save", ".txt", ())):
            self.driver.find_element(By.ID, button).click()
            start, lines = self.cli_lines(db, letter, *options)
            expected = start + b"".join(lines[i] for i in order)
            self.assertEqual(self.downloaded(base + extension), expected, f"{where} {button}")
        self.driver.find_element(By.ID, "save-workbook").click()
        rows = workbook_sheets(run_cli(db, letter, "--xlsx")[0])[letter]
        self.assertEqual(workbook_sheets(self.downloaded(base + ".xlsx")), {SHEET_NAMES[letter]: [rows[i] for i in order]},
                         where)
        return order

    def test_header_rows_are_the_command_lines(self):
        """Names with control characters, spaces around them and 300
        characters: the page shows and saves what --header writes."""
        self.load()
        self.open_db(SAMPLE)
        self.show("V")
        typed = [" Ti\ttle ", "x" * 300, "  Ca\u0085 sĩ\u0001  ", "😀" * 300, "Số\u007f bài"]
        for column, name in enumerate(typed, 1):
            self.driver.find_element(By.CSS_SELECTOR, f"#songs thead th:nth-child({column}) button.rename").click()
            self.js("""const box = document.querySelector('#songs thead input.rename-input');
                box.value = arguments[0];
                box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));""", name)
            self.wait_for(lambda: not self.js("return document.querySelector('#songs thead input.rename-input')"))
        names = ",".join('"' + name.replace('"', '""') + '"' for name in typed)
        cli_csv = run_cli(SAMPLE, "V", "--csv", "--bom", "--header", names)[0]
        cli_header = cli_csv[:cli_csv.index(b"\r\n") + 2]
        self.assertEqual(cli_header.decode("utf-8-sig"),
                         '" Title ","' + "x" * 255 + '","","  Ca sĩ  ","' + "😀" * 255 + '","Số bài"\r\n')
        cleaned = read_csv(cli_header)[0]
        shown = self.js("return Array.from(document.querySelectorAll('#songs thead button.sort'), b => b.textContent)")
        self.assertEqual(shown, cleaned[:2] + cleaned[3:])
        self.driver.find_element(By.ID, "header-row").click()
        self.driver.find_element(By.ID, "save-csv").click()
        saved = self.downloaded("sample-V.csv")
        self.assertEqual(saved[:len(cli_header)], cli_header)
        self.assertEqual(saved, cli_csv)
        self.driver.find_element(By.ID, "save-workbook").click()
        cli_sheet = workbook_sheets(run_cli(SAMPLE, "V", "--xlsx", "--header", names)[0])["V"]
        self.assertEqual(cli_sheet[0], cleaned)
        self.assertEqual(workbook_sheets(self.downloaded("sample-V.xlsx"))[SHEET_NAMES["V"]][0], cli_sheet[0])

    def test_saves_hold_the_order_shown_and_enter_only_renames(self):
        self.load()
        self.open_db(ORDERS)
        for letter, query in (("V", "em"), ("C", "花")):
            self.show(letter)
            self.search("")
            stored = self.check_saved_in_shown_order(ORDERS, letter, f"{letter} whole, stored")
            self.assertEqual(stored, sorted(stored))
            # A rename confirmed with Enter renames, and the order stays.
            before = self.js("return document.body.dataset.shown")
            self.rename_column(1, "Title")
            time.sleep(0.3)
            self.assertEqual(self.js("return document.body.dataset.shown"), before)
            self.assertEqual(self.js("return songconvTest.shown().column"), -1)
            self.sort_by(1)
            ascending = self.check_saved_in_shown_order(ORDERS, letter, f"{letter} whole, sorted")
            self.assertNotEqual(ascending, stored)
            before = self.js("return document.body.dataset.shown")
            self.rename_column(2, "Artist")
            self.rename_column(1, "Song")
            time.sleep(0.3)
            self.assertEqual(self.js("return document.body.dataset.shown"), before)
            self.sort_by(1)
            descending = self.check_saved_in_shown_order(ORDERS, letter, f"{letter} whole, sorted down")
            self.assertEqual(descending, ascending[::-1])
            self.search(query)
            searched = self.check_saved_in_shown_order(ORDERS, letter, f"{letter} searched, sorted down")
            self.assertTrue(0 < len(searched) < len(stored))
            self.assertEqual(searched, [i for i in descending if i in searched])
            # A search in its ranked order: the best matches first, then the
            # database's order.
            self.show("K")
            self.show(letter)
            self.search(query)
            ranked = self.check_saved_in_shown_order(ORDERS, letter, f"{letter} searched, ranked")
            self.assertEqual(sorted(ranked), sorted(searched))
            if letter == "C":
                rows = cli_rows(ORDERS, letter)
                self.assertEqual(ranked, sorted(searched, key=lambda i: (han_rank(query, rows[i]), i)))

    def test_a_save_keeps_the_search_quick_and_says_how_it_went(self):
        self.load()
        self.open_db(BIG)
        self.search("12")
        self.search("")
        # The order in which the search's rows came and the save ended.
        self.js("""window.events = [];
            new MutationObserver(() => events.push(['shown', document.body.dataset.shown]))
                .observe(document.body, {attributes: true, attributeFilter: ['data-shown']});
            new MutationObserver(() => events.push(['save', document.getElementById('save-status').dataset.state]))
                .observe(document.getElementById('save-status'), {attributes: true, attributeFilter: ['data-state']});""")
        self.driver.find_element(By.ID, "save-workbook").click()
        # While it runs: said beside the buttons, which wait.
        state = self.js("""return [document.getElementById('save-status').textContent,
            document.getElementById('save-progress').checkVisibility(),
            ['save', 'save-csv', 'save-workbook', 'save-all'].map(id => document.getElementById(id).disabled)]""")
        self.assertEqual(state, ["Saving large-C.xlsx…", True, [True, True, True, True]])
        # A search typed meanwhile is answered before the save ends.
        self.search("34")
        self.wait_for(lambda: self.js("return document.getElementById('save-status').dataset.state") == "done",
                      120, "the save")
        events = self.js("return events")
        shown = [i for i, (kind, value) in enumerate(events) if kind == "shown" and value.startswith("C:34:")]
        done = [i for i, (kind, value) in enumerate(events) if kind == "save" and value == "done"]
        self.assertTrue(shown and done and shown[0] < done[0], events)
        self.assertRegex(self.text("save-status"), r"^Saved large-C\.xlsx \([\d.]+ MB\)\. Find it in your downloads\.$")
        self.assertFalse(self.js("return document.getElementById('save-workbook').disabled"))
        self.assertFalse(self.driver.find_element(By.ID, "save-progress").is_displayed())
        sheet = workbook_sheets(self.downloaded("large-C.xlsx"))[SHEET_NAMES["C"]]
        self.assertEqual([row[:2] + row[3:] for row in sheet], cli_rows(BIG, "C"))
        # Another language: the words beside the buttons follow it.
        Select(self.driver.find_element(By.ID, "interface-language")).select_by_value("zh-CN")
        self.assertTrue(self.text("save-status").startswith("已保存 large-C.xlsx（"), self.text("save-status"))
        Select(self.driver.find_element(By.ID, "interface-language")).select_by_value("en")

    def test_a_file_changed_since_it_was_opened_is_not_saved(self):
        self.load()
        path = os.path.join(WORK, "changing.db")
        shutil.copy(SAMPLE, path)
        self.open_db(path)
        self.show("V")
        self.search("ly")
        # Rewritten in place: the same size and the same time, other bytes.
        before = os.stat(path)
        with open(path, "r+b") as f:
            data = f.read()
            at = 0x11EB87 + 9  # in the first V song's title
            f.seek(at)
            f.write(bytes([data[at] ^ 0x01]))
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
        self.assertEqual(os.stat(path).st_size, before.st_size)
        for button, name in (("save-csv", "changing-V-ly.csv"), ("save", "changing-V-ly.txt"), ("save-all", "changing.xlsx")):
            self.driver.find_element(By.ID, button).click()
            self.wait_for(lambda: self.js("return document.getElementById('save-status').dataset.state") == "failed",
                          what="the refusal")
            self.assertEqual(self.text("save-status"),
                             f"Could not save {name}: the database file changed after it was opened. "
                             "Open it again, then save.")
            time.sleep(0.3)
            self.assertFalse(os.path.exists(os.path.join(self.downloads, name)), name)
        # Opened again, it saves what it holds now.
        self.open_db(path)
        self.assertEqual(self.text("save-status"), "")
        self.show("V")
        self.driver.find_element(By.ID, "save").click()
        self.assertEqual(self.downloaded("changing-V.txt"), run_cli(path, "V")[0])


if __name__ == "__main__":
    page_support.run(__doc__, globals())
