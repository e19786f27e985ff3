# Front door: `make` builds build/songconv, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all test gbk-table clean

all: $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Regenerates the GBK table from glibc's iconv.
gbk-table: all
	$(BUILD)/gen_gbk_table > $(BUILD)/gbk_table.cpp && mv $(BUILD)/gbk_table.cpp src/text/tables/gbk_table.cpp

clean:
	rm -rf $(BUILD)
