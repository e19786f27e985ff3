#!/usr/bin/python3
"""Browser tests of the page's module writing workbooks, in headless
Chromium: a worker of the page's own source, started through the page's test
hook (tests/harness.py), is asked for the workbook of each list (the
"workbook" form) and for the workbook of every
list, and each must hold the cells of the command line's workbook of the same
database (read by openpyxl through tests/read_back/read_back_xlsx.py), with the same
messages.

    test_workbook.py BUILD_DIR PAGE_HTML

BUILD_DIR holds the native build (songconv, make_sample_db, make_web_test_dbs).
"""
import argparse
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

LETTERS = ""  # every list's letter, in the table's order: songconv --lists
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
READ_BACK = os.path.join(ROOT, "tests", "read_back", "read_back_xlsx.py")
BUILD = ""
PAGE = ""
WORK = ""


def run_cli(db, out, *args):
    """The command line's run in db's folder, so that its messages name the
    database as the page does."""
    done = subprocess.run([os.path.join(BUILD, "songconv"), *args, os.path.basename(db), out],
                          cwd=os.path.dirname(db), capture_output=True)
    return done.stderr.decode("utf-8"), done.returncode


def same_cells(a, b):
    done = subprocess.run(["/usr/bin/python3", READ_BACK, "--compare", a, b], capture_output=True, text=True)
    return done.returncode == 0, done.stdout


class Workbooks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = harness.start_browser(WORK)
        cls.driver.set_script_timeout(300)
        harness.load(cls.driver, PAGE)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def ask(self, db, requests):
        with open(db, "rb") as f:
            data = base64.b64encode(f.read()).decode("ascii")
        modified = int(os.stat(db).st_mtime)
        replies = self.driver.execute_async_script(harness.ASK_NEW_WORKER, os.path.basename(db), data, requests,
                                                   modified)
        self.assertEqual(replies[0]["type"], "opened", replies[0])
        return replies[1:]

    def save(self, reply, name):
        self.assertEqual(reply["type"], "saved", reply)
        path = os.path.join(WORK, name)
        with open(path, "wb") as f:
            f.write(base64.b64decode(reply["blob"]))
        return path

    def check_database(self, db):
        requests = [{"type": "save", "letter": letter, "form": "workbook"} for letter in LETTERS]
        requests.append({"type": "saveWorkbook"})
        replies = self.ask(db, requests)
        for letter, reply in zip(LETTERS, replies):
            with self.subTest(db=os.path.basename(db), letter=letter):
                page = self.save(reply, f"page-{letter}.xlsx")
                cli = os.path.join(WORK, f"cli-{letter}.xlsx")
                subprocess.run([os.path.join(BUILD, "songconv"), "--xlsx", os.path.basename(db), cli, letter],
                               cwd=os.path.dirname(db), capture_output=True)
                same, said = same_cells(cli, page)
                self.assertTrue(same, said)
                with open(cli, "rb") as a, open(page, "rb") as b:
                    self.assertEqual(a.read(), b.read(), "the workbooks' bytes differ")
        with self.subTest(db=os.path.basename(db), workbook="every list"):
            page = self.save(replies[-1], "page-all.xlsx")
            cli = os.path.join(WORK, "cli-all.xlsx")
            messages, status = run_cli(db, cli, "--xlsx", "--all")
            self.assertEqual(replies[-1]["messages"], messages)
            self.assertEqual(replies[-1]["end"], "cut" if status == 1 else "complete")
            same, said = same_cells(cli, page)
            self.assertTrue(same, said)
            with open(cli, "rb") as a, open(page, "rb") as b:
                self.assertEqual(a.read(), b.read(), "the workbooks' bytes differ")

    def test_sample_database(self):
        self.check_database(SAMPLE)

    def test_random_databases(self):
        names = sorted(n for n in os.listdir(DBS) if n.endswith(".db"))
        self.assertGreater(len(names), 8)
        # Every list's databases ending each way, and the one of four lists.
        for name in names[::3] + [n for n in names if "four" in n or "multi" in n]:
            self.check_database(os.path.join(DBS, name))

    def test_header_names_of_any_kind(self):
        # Every control character, a name of 100,000 characters and 1,000
        # names (one per column of the table): one cell per column of the
        # list, the empty one among them, each name without its control
        # characters and at most 255 characters long, on the sheet named as
        # asked.
        controls = "".join(chr(c) for c in range(0x20)) + "\x7f" + "".join(chr(c) for c in range(0x80, 0xa0))
        long_name = "长" * 50000 + "x" * 50000
        cases = [
            (["a" + controls + "b", "c\u001fd", "e\u001ef", "\u0000g", "h"], ["ab", "cd", "", "ef", "g", "h"]),
            ([long_name, "x"], ["长" * 255, "x", "", "", "", ""]),
            ([f"n{i}" for i in range(1000)], ["n0", "n1", "", "n2", "n3", "n4"]),
        ]
        requests = [{"type": "save", "letter": "C", "form": "workbook", "header": header, "sheet": "中文歌曲 (C)"}
                    for header, _ in cases]
        requests.append({"type": "saveWorkbook", "letters": ["C", "V"], "headers": {"C": cases[0][0], "V": cases[2][0]},
                         "sheets": {"C": "中文歌曲 (C)", "V": "越南语歌曲 (V)"}, "letterPaper": True})
        replies = self.ask(SAMPLE, requests)
        import openpyxl
        for (header, want), reply in zip(cases, replies):
            book = openpyxl.load_workbook(self.save(reply, "header.xlsx"))
            self.assertEqual(book.sheetnames, ["中文歌曲 (C)"])
            first = [cell.value or "" for cell in next(book.active.iter_rows(max_row=1))]
            self.assertEqual(first, want)
            self.assertEqual(book.active.max_column, 6)
        book = openpyxl.load_workbook(self.save(replies[-1], "headers.xlsx"))
        self.assertEqual(book.sheetnames, ["中文歌曲 (C)", "越南语歌曲 (V)"])
        rows = [[cell.value or "" for cell in next(sheet.iter_rows(max_row=1))] for sheet in book.worksheets]
        self.assertEqual(rows, [cases[0][1], cases[2][1]])
        # Printed on the paper asked for: A4, or Letter.
        import zipfile
        with zipfile.ZipFile(os.path.join(WORK, "header.xlsx")) as z:
            self.assertIn('paperSize="9"', z.read("xl/worksheets/sheet1.xml").decode())
        with zipfile.ZipFile(os.path.join(WORK, "headers.xlsx")) as z:
            for part in ("xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"):
                self.assertIn('paperSize="1"', z.read(part).decode())

    def test_no_database_open(self):
        # A worker with no database refuses the workbook of every list.
        replies = self.driver.execute_async_script("""
const done = arguments[0];
const worker = songconvTest.newWorker();
worker.onmessage = (event) => { worker.terminate(); done(event.data); };
worker.postMessage({type: "saveWorkbook", id: 1});
""")
        self.assertEqual(replies["type"], "failed")


def main():
    global LETTERS, harness
    global BUILD, PAGE, WORK, SAMPLE, DBS
    parser = argparse.ArgumentParser(
        prog="test_workbook.py", description=__doc__.split("\n\n")[0],
        epilog=__doc__.split("\n\n", 2)[2], formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", metavar="BUILD_DIR", help="the native build")
    parser.add_argument("page", metavar="PAGE_HTML", help="the page, build/web/songconv.html")
    parser.add_argument("tests", metavar="TEST", nargs="*",
                        help="the tests to run, as unittest names them (Workbooks.test_sample_database); "
                             "all when none")
    args = parser.parse_args()
    # The browser's driver only once the arguments are known good.
    sys.dont_write_bytecode = True  # no cache of the harness left in the tree
    import harness
    BUILD = os.path.abspath(args.build)
    LETTERS = "".join(subprocess.run([os.path.join(BUILD, "songconv"), "--lists"], check=True,
                                     capture_output=True, text=True).stdout.split())
    PAGE = os.path.abspath(args.page)
    WORK = tempfile.mkdtemp(prefix="songconv-workbook-test-")
    SAMPLE = os.path.join(WORK, "sample.db")
    subprocess.run([os.path.join(BUILD, "make_sample_db"), os.path.join(ROOT, "examples", "sample-songs.tsv"),
                    SAMPLE], check=True)
    DBS = os.path.join(WORK, "random")
    os.mkdir(DBS)
    subprocess.run([os.path.join(BUILD, "make_web_test_dbs"), DBS], check=True)
    try:
        result = unittest.main(argv=[sys.argv[0], *args.tests], exit=False, verbosity=2).result
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
