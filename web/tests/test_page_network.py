#!/usr/bin/python3
"""The page makes no network request, from the page or its worker, in headless
Chromium.

    test_page_network.py BUILD_DIR PAGE_HTML [TEST...]

BUILD_DIR holds the native build (songconv, make_sample_db, make_web_test_dbs,
gen_bench_db); screenshots are written beside PAGE_HTML. WEB_TEST_BIG_RECORDS
sets the size of the large list (default 120000 songs).
"""
import json
import sys

sys.dont_write_bytecode = True  # the modules it imports from the tree leave no cache in it
import page_support
from page_support import PageCase


class NetworkTest(PageCase):
    def test_no_network_request(self):
        self.driver.get_log("performance")
        self.load()
        self.open_db(SAMPLE)
        self.show("V")
        self.driver.find_element(By.ID, "save").click()
        self.downloaded("sample-V.txt")
        # The policy refuses a request the page's script would make.
        refused = self.driver.execute_async_script("""const done = arguments[0];
            fetch('http://example.com/').then(() => done('fetched'), e => done('refused'));""")
        self.assertEqual(refused, "refused")
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        self.assertTrue(urls)
        self.assertEqual([u for u in urls if not (u == "file://" + PAGE or u.startswith("blob:"))], [])
        self.assertEqual(self.recorder.page_connections(), [])
        # The recorder does see what a page asks for.
        try:
            self.driver.get("http://songconv-probe.invalid/")
        except WebDriverException:
            pass  # the recorder answers nothing
        self.wait_for(lambda: any("songconv-probe.invalid" in c for c in self.recorder.connections), 10,
                      "the recorder to see the probe")


if __name__ == "__main__":
    page_support.run(__doc__, globals())
