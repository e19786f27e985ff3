#!/usr/bin/env python3
"""Every program and script in the tree (tools, benchmarks, the tests'
helpers, the page's build and tests, CI) answers as the others do:
--help prints its usage on standard output and exits 0; an unknown option,
a missing value, a bad number or a wrong argument exits 2 with the usage line
on standard error, having written nothing.

    tool_args_test.py SOURCE_DIR NAME=PROGRAM...

NAME=PROGRAM gives the built programs (make_sample_db=build/make_sample_db,
...); the scripts are found under SOURCE_DIR. Each run starts in an empty
folder, which must stay empty; the files the runs name lie in it.
"""
import os
import subprocess
import sys
import tempfile

# The interpreter the Python tools are run with (Debian's, as the Makefile).
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

# Each tool: how it is started (a program's NAME, a script's path), arguments
# it would take (its files in the run's folder, never run as given), and the
# bad numbers to try: (arguments, environment), or none when it reads no
# number. Arguments name files in the run's folder, relative to it. Those
# that need a build, a browser or root to do their work are given none: for
# them --help and --bogus must be answered before anything else happens.
TOOLS = [
    ("make_sample_db", ["songs.tsv", "out.db"], []),
    ("make_random_databases", ["dir", "3"],
     [(["dir", "abc"], {}), (["dir", "3x"], {}), (["dir", "-1"], {}), (["dir", "99999999999999999999"], {})]),
    ("gen_bench_db", ["--records", "10", "out.db"],
     [(["--records", "abc", "out.db"], {}), (["--records", "-1", "out.db"], {}),
      (["--records", "1e3", "out.db"], {}), (["--records", "", "out.db"], {})]),
    ("peak_rss", ["true"], []),
    ("kernel_bench", ["db", "C", "3"], [(["db", "C", "0"], {}), (["db", "C", "many"], {})]),
    ("bench_floor", ["db", "out", "100"],
     [(["db", "out", "abc"], {}), (["db", "out", "-1"], {}), (["db", "out", "18446744073709551617"], {})]),
    ("make_web_test_dbs", ["dir"], []),
    ("make_fuzz_seeds", ["dir"], []),
    ("gen_gbk_table", ["changes.tsv"], []),
    ("tools/readings/gen_han_table.py", ["unihan", "words.dict.yaml", "data", "table.js"], []),
    ("tools/install-deps.sh", ["base"], []),
    ("tools/deps/build-zlib.sh", ["src", "build", "prefix"], []),
    ("tools/deps/build-gtest-mingw.sh", ["build", "prefix"], [(["build", "prefix"], {"JOBS": "two"})]),
    ("tools/demo/demo.sh", [], []),
    ("bench/run_bench.sh", [], [([], {"ROUNDS": "abc"}), ([], {"RECORDS": "-5"}), ([], {"CPUS": "1,x"})]),
    ("bench/workbook_bench.sh", [],
     [([], {"XLSX_ROUNDS": "0"}), ([], {"RECORDS": "many"}), ([], {"ALL_MB": "-1"})]),
    ("bench/web_bench.py", ["build", "page.html"],
     [(["build", "page.html"], {"ROUNDS": "abc"}), (["build", "page.html"], {"SIZES": "100 x"}),
      (["build", "page.html"], {"LARGEST": "-3"})]),
    ("tests/read_back/read_back_csv.py", ["out.csv", "expected"], []),
    ("tests/read_back/read_back_xlsx.py", ["songconv", "a.db"], []),
    ("tests/read_back/read_sample_csv.py", ["songconv", "make_sample_db", "songs.tsv"], []),
    ("tests/tables/check_letter_code.py", ["letter-code.tsv"], []),
    ("tests/windows/windows_test.sh", [], [([], {"JOBS": "two"}), ([], {"RANDOM_DATABASES": "-1"})]),
    ("cmake/wine-run", ["prefix", "program.exe"], []),
    ("web/build_page.py", ["web", "module.js", "module.wasm", "han_table.js", "page.html"], []),
    ("web/tests/test_page_open.py", ["build", "page.html"],
     [(["build", "page.html"], {"WEB_TEST_BIG_RECORDS": "many"}),
      (["build", "page.html"], {"WEB_TEST_BIG_RECORDS": "0"})]),
    ("web/tests/test_page_table.py", ["build", "page.html"], []),
    ("web/tests/test_page_saving.py", ["build", "page.html"], []),
    ("web/tests/test_page_book.py", ["build", "page.html"], []),
    ("web/tests/test_page_order.py", ["build", "page.html"], []),
    ("web/tests/test_page_print.py", ["build", "page.html"], []),
    ("web/tests/test_page_keyboard.py", ["build", "page.html"], []),
    ("web/tests/test_page_network.py", ["build", "page.html"], []),
    ("web/tests/test_page_languages.py", ["build", "page.html"], []),
    ("web/tests/test_search.py", ["build", "page.html"], []),
    ("web/tests/test_workbook.py", ["build", "page.html"], []),
    ("web/tests/test_han_table.py", ["han_table.js", "page.html"], []),
    (".ci/check-tree.sh", [], []),
    (".ci/fresh-machine.sh", [], [([], {"JOBS": "0"})]),
    (".ci/run", [], []),
]

# Other wrong usage that once did harm: a dash-word taken for a file, a
# missing value, a wrong word, an unknown group that still exited 0.
MORE_WRONG = [
    ("gen_bench_db", ["--help-me", "out.db"]),
    ("gen_bench_db", ["--text", "bogus", "out.db"]),
    ("gen_bench_db", ["--list", "Q", "out.db"]),
    ("gen_bench_db", ["out.db", "--records"]),
    ("gen_bench_db", ["--records"]),
    ("gen_bench_db", ["a.db", "b.txt", "c"]),
    ("make_sample_db", ["songs.tsv"]),
    ("kernel_bench", ["db", "CC"]),
    ("peak_rss", []),
    ("tools/install-deps.sh", ["nosuch"]),
    ("tools/install-deps.sh", []),
    ("tools/deps/build-zlib.sh", ["src", "build", "prefix", "extra"]),
    ("tools/demo/demo.sh", ["extra"]),
    ("bench/run_bench.sh", ["--help-me"]),
    ("bench/web_bench.py", ["build"]),
    ("tools/readings/gen_han_table.py", ["unihan", "words.dict.yaml", "table.js"]),
    ("tests/read_back/read_back_csv.py", ["out.csv"]),
    ("tests/read_back/read_back_xlsx.py", ["--compare", "a.xlsx"]),
    ("tests/read_back/read_back_xlsx.py", ["--sheets", "a.xlsx", "ref.csv", "extra"]),
    ("tests/read_back/read_back_xlsx.py", ["--header", "songconv", "a.db"]),
    ("tests/read_back/read_back_xlsx.py", ["--compare", "--readers", "pandas", "a.xlsx", "b.xlsx"]),
    ("tests/read_back/read_back_xlsx.py", ["--readers", "excel", "songconv", "a.db"]),
    ("tests/tables/check_letter_code.py", ["a.tsv", "b.tsv"]),
    ("tests/windows/windows_test.sh", ["extra"]),
    ("cmake/wine-run", ["prefix"]),
    ("cmake/wine-run", ["prefix", "--program", "x"]),
    ("web/build_page.py", ["web", "module.js"]),
    ("web/tests/test_page_open.py", ["build"]),
    ("web/tests/test_page_open.py", ["build", "page.html", "-k", "sample"]),
    ("web/tests/test_page_saving.py", ["build"]),
    ("web/tests/test_han_table.py", ["han_table.js", "page.html", "unihan", "words.dict.yaml", "extra"]),
    (".ci/check-tree.sh", ["extra"]),
    (".ci/fresh-machine.sh", ["extra"]),
    (".ci/run", ["extra"]),
]


def command(source, programs, tool, args):
    if "/" not in tool:
        return [programs[tool]] + args
    path = os.path.join(source, tool)
    return ([PYTHON, path] if tool.endswith(".py") else [path]) + args


def run(source, programs, tool, args, env):
    with tempfile.TemporaryDirectory(prefix="tool-args-") as work:
        environment = dict(os.environ, BUILD=os.path.join(work, "build"), **env)
        # Whether a script leaves compiled caches in the tree is its own doing.
        environment.pop("PYTHONDONTWRITEBYTECODE", None)
        done = subprocess.run(command(source, programs, tool, args), cwd=work, env=environment,
                              capture_output=True, text=True, timeout=60)
        return done, sorted(os.listdir(work))


def caches(source):
    """The compiled Python caches under source (its build folder left out)."""
    found = set()
    for folder, folders, files in os.walk(source):
        folders[:] = [f for f in folders if f not in (".git", "build")]
        found.update(os.path.join(folder, f) for f in files if f.endswith((".pyc", ".pyo")))
    return found


def main():
    source = sys.argv[1]
    caches_before = caches(source)
    programs = dict(arg.split("=", 1) for arg in sys.argv[2:])
    failures = []

    def check(label, tool, args, env, status):
        done, left = run(source, programs, tool, args, env)
        what = f"{tool} {' '.join(args)}" + "".join(f" [{k}={v}]" for k, v in env.items())
        problems = []
        if done.returncode != status:
            problems.append(f"exit status {done.returncode}, not {status}")
        if status == 0:
            if not done.stdout.startswith("usage: ") or done.stderr:
                problems.append("no usage on standard output, or a message")
        else:
            if done.stdout or "usage: " not in done.stderr:
                problems.append("output on standard output, or no usage line on standard error")
        if left:
            problems.append(f"wrote {left}")
        if problems:
            failures.append(f"{label}: {what}: {'; '.join(problems)}\n  stdout: {done.stdout[:300]!r}"
                            f"\n  stderr: {done.stderr[:300]!r}")

    for tool, args, bad_numbers in TOOLS:
        if "/" not in tool and tool not in programs:
            failures.append(f"{tool}: not given")
            continue
        check("--help", tool, ["--help"], {}, 0)
        check("--bogus", tool, ["--bogus"] + args, {}, 2)
        for numbers, env in bad_numbers:
            check("bad number", tool, numbers, env, 2)
    for tool, args in MORE_WRONG:
        check("wrong usage", tool, args, {}, 2)

    # A command that cannot be started gets a message, not a memory figure.
    done, left = run(source, programs, "peak_rss", ["./no-such-command"], {})
    if done.returncode != 1 or done.stdout or "no-such-command" not in done.stderr or left:
        failures.append(f"peak_rss of a missing command: status {done.returncode}, stdout {done.stdout!r}, "
                        f"stderr {done.stderr!r}")

    # No script leaves a compiled cache in the tree (of a module it imports).
    written = sorted(caches(source) - caches_before)
    if written:
        failures.append(f"compiled caches written into the tree: {written}")

    for failure in failures:
        print(failure)
    print(f"tool arguments: {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
