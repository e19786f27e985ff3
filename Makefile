# Front door: `make` builds build/songconv, `make test` builds and runs every
# test. Every target that builds installs the Debian packages it needs when
# they are missing (tools/install-deps.sh; not root, it prints the apt-get
# line to run and stops).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
FUZZ_SECONDS ?= 60

PREFIX ?= /usr/local

.PHONY: all configure test test-scalar test-kernels demo install uninstall sanitize fuzz bench gbk-table clean windows windows-exe windows-test web web-test web-bench

all: configure
	cmake --build $(BUILD) -j $(JOBS)

# Configured every time, so that CMAKE_FLAGS given later still count; the
# base group first, which every build needs.
configure:
	tools/install-deps.sh base
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

test:
	$(MAKE) all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The tests again with only the portable conversion paths (SONGCONV_PORTABLE_ONLY:
# no SSE2 paths and no vector kernel), which must give the same bytes as the
# vector ones.
test-scalar:
	$(MAKE) test BUILD=$(BUILD)/portable-only CMAKE_FLAGS="$(CMAKE_FLAGS) -DSONGCONV_PORTABLE_ONLY=ON"

# The tests once per conversion kernel built in (songconv --kernels), each
# forced by SONGCONV_KERNEL; a kernel this CPU does not run is left out, and
# said so.
test-kernels:
	$(MAKE) all
	@kernels=$$($(BUILD)/songconv --kernels) || exit 1; \
	failed=""; for kernel in $$kernels; do \
	  if SONGCONV_KERNEL=$$kernel $(BUILD)/songconv --version >/dev/null 2>&1; then \
	    echo "== the tests with the $$kernel kernel"; \
	    (cd $(BUILD) && SONGCONV_KERNEL=$$kernel ctest --output-on-failure -j $(JOBS)) || failed="$$failed $$kernel"; \
	  else \
	    echo "== the $$kernel kernel does not run on this CPU: its tests left out"; \
	  fi; \
	done; \
	if [ -n "$$failed" ]; then echo "== tests failed with the kernels:$$failed"; exit 1; fi

# Builds a sample database, exports every list from it and shows the result.
demo: all
	BUILD=$(BUILD) tools/demo/demo.sh

# Installs the executable and the man page under PREFIX; the list of what was
# installed stays in $(BUILD)/install_manifest.txt for uninstall.
install: all
	cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	xargs -d '\n' rm -f -- < $(BUILD)/install_manifest.txt
	rm -f $(BUILD)/install_manifest.txt

# The tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	tools/install-deps.sh base
	cmake -S . -B $(BUILD)/sanitize -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS) \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(BUILD)/sanitize -j $(JOBS)
	cd $(BUILD)/sanitize && ctest --output-on-failure -j $(JOBS)

# Fuzzes the export for FUZZ_SECONDS with libFuzzer (clang).
fuzz:
	tools/install-deps.sh base fuzz
	cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DBUILD_TESTING=OFF -DSONGCONV_FUZZ=ON $(CMAKE_FLAGS) \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build $(BUILD)/fuzz --target fuzz_export make_fuzz_seeds -j $(JOBS)
	mkdir -p $(BUILD)/fuzz/seeds $(BUILD)/fuzz/corpus
	$(BUILD)/fuzz/make_fuzz_seeds $(BUILD)/fuzz/seeds
	$(BUILD)/fuzz/fuzz_export -max_total_time=$(FUZZ_SECONDS) -max_len=8192 \
	  -print_final_stats=1 -artifact_prefix=$(BUILD)/fuzz/ $(BUILD)/fuzz/corpus $(BUILD)/fuzz/seeds

# Times songconv beside iconv, cp, dd and the floor on generated databases
# (Release build), and each conversion kernel; BASELINE=path times another
# songconv beside it.
bench: all
	cmake --build $(BUILD) --target gen_bench_db peak_rss bench_floor kernel_bench -j $(JOBS)
	BUILD=$(BUILD) bench/run_bench.sh
	BUILD=$(BUILD) bench/workbook_bench.sh

# Regenerates the GBK table from glibc's iconv and the listed changes; builds
# only the generator.
gbk-table: configure
	cmake --build $(BUILD) --target gen_gbk_table -j $(JOBS)
	$(BUILD)/gen_gbk_table tools/gbk/gbk-changes.tsv > $(BUILD)/gbk_table.cpp && mv $(BUILD)/gbk_table.cpp src/text/tables/gbk_table.cpp

# The page: the library compiled to WebAssembly with emscripten and embedded
# with the page's HTML, CSS and JavaScript in one file, $(BUILD)/web/songconv.html.
# NODE_PATH lets emscripten's optimiser find Debian's acorn. The search's
# table of Chinese readings and variants is made from Unihan as Debian's
# unicode-data installs it (UNIHAN_DIR); the song book's table of words
# read as words from Debian's rime-data-luna-pinyin (WORDS_DICT) and tools/readings.
WEB_BUILD = $(BUILD)/web
UNIHAN_DIR ?= /usr/share/unicode
WORDS_DICT ?= /usr/share/rime-data/luna_pinyin.dict.yaml
web:
	tools/install-deps.sh base web
	tools/deps/build-zlib.sh $(BUILD)/deps-src $(WEB_BUILD)/zlib-build $(WEB_BUILD)/zlib
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WEB_BUILD)/cmake -DCMAKE_BUILD_TYPE=Release \
	  -DBUILD_TESTING=OFF -DSONGCONV_WERROR=ON -DSONGCONV_ZLIB_ROOT=$(abspath $(WEB_BUILD))/zlib $(CMAKE_FLAGS)
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD)/cmake --target songconv_web -j $(JOBS)
	UNICODE_DATA_VERSION="$$(dpkg-query -W -f='$${Version}' unicode-data)" \
	RIME_DATA_VERSION="$$(dpkg-query -W -f='$${Version}' rime-data-luna-pinyin)" \
	  python3 tools/readings/gen_han_table.py $(UNIHAN_DIR) $(WORDS_DICT) tools/readings $(WEB_BUILD)/han_table.js
	python3 web/build_page.py web $(WEB_BUILD)/cmake/songconv_web.js $(WEB_BUILD)/cmake/songconv_web.wasm \
	  $(WEB_BUILD)/han_table.js $(WEB_BUILD)/songconv.html

# The page's tests in headless Chromium, against the command line's files;
# screenshots land in $(BUILD)/web/.
web-test: web
	tools/install-deps.sh base web office
	$(MAKE) all
	cmake --build $(BUILD) --target make_web_test_dbs gen_bench_db -j $(JOBS)
	/usr/bin/python3 web/tests/test_han_table.py $(WEB_BUILD)/han_table.js $(WEB_BUILD)/songconv.html $(UNIHAN_DIR) $(WORDS_DICT)
	for concern in open table saving book order print keyboard network languages; do \
	  /usr/bin/python3 web/tests/test_page_$$concern.py $(BUILD) $(WEB_BUILD)/songconv.html || exit 1; \
	done
	/usr/bin/python3 web/tests/test_search.py $(BUILD) $(WEB_BUILD)/songconv.html
	/usr/bin/python3 web/tests/test_workbook.py $(BUILD) $(WEB_BUILD)/songconv.html

# Times the page in headless Chromium as its user works with it (open, sort,
# search, memory) on generated 5 MB and 50 MB C databases, beside the command
# line's export of the same lists; ROUNDS, SIZES and LARGEST as in
# bench/web_bench.py. Screenshots of the last round land in $(BUILD)/web-bench/shots.
web-bench: web
	tools/install-deps.sh base web
	$(MAKE) all
	cmake --build $(BUILD) --target gen_bench_db make_sample_db -j $(JOBS)
	/usr/bin/python3 bench/web_bench.py $(BUILD) $(WEB_BUILD)/songconv.html

clean:
	rm -rf $(BUILD)

# The native Windows console program, cross-built with mingw-w64:
# build/windows/songconv.exe and the ZIP beside it, which carries the page
# (make web) as songconv.html. `make windows-exe` builds the .exe alone,
# without emscripten.
WINDOWS_BUILD = $(BUILD)/windows
WINDOWS_TESTS ?= OFF
# The page the ZIP carries; empty for the .exe alone.
WINDOWS_PAGE ?=

windows-exe:
	tools/install-deps.sh base windows
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=$(WINDOWS_TESTS) \
	  -DGTest_DIR=$(abspath $(WINDOWS_BUILD))/gtest/lib/cmake/GTest \
	  -DSONGCONV_PAGE=$(WINDOWS_PAGE) $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@echo "built $(WINDOWS_BUILD)/songconv.exe"

windows: web
	$(MAKE) windows-exe WINDOWS_PAGE=$(abspath $(WEB_BUILD))/songconv.html
	cd $(WINDOWS_BUILD) && cpack -G ZIP -C Release >/dev/null
	python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).read("songconv.html") != \
	  open(sys.argv[2], "rb").read() and "the ZIP does not carry the page")' \
	  $(WINDOWS_BUILD)/songconv-*-win64.zip $(WEB_BUILD)/songconv.html
	@echo "built $(WINDOWS_BUILD)/songconv.exe and $$(cd $(WINDOWS_BUILD) && ls songconv-*-win64.zip)"

# The tests cross-built and run under Wine, then the .exe's runs compared
# with this machine's build on the sample and on random databases.
windows-test:
	tools/install-deps.sh base windows
	JOBS=$(JOBS) tools/deps/build-gtest-mingw.sh $(WINDOWS_BUILD)/gtest-build $(WINDOWS_BUILD)/gtest
	$(MAKE) windows WINDOWS_TESTS=ON
	$(MAKE) configure
	cmake --build $(BUILD) -j $(JOBS) --target songconv make_sample_db make_random_databases
	BUILD=$(BUILD) WINDOWS_BUILD=$(WINDOWS_BUILD) JOBS=$(JOBS) tests/windows/windows_test.sh
