# Wrapper around CMake.  `make` builds the program at build/kelo_filter with
# its tools, libraries, manual page and Python module; the packages a step
# needs are installed first when missing (.ci/install-deps).
#
#   make              build (needs no test libraries)
#   make demo         build, make a sample series and filter it
#   make test         build and run all tests (GoogleTest, pytest, ...)
#   make test-san     the tests under AddressSanitizer and UBSan
#   make bench        build and run the benchmarks (Google Benchmark)
#   make install      install into PREFIX (/usr/local), below DESTDIR if set
#   make package      a Debian package in build/ (CPack)
#   make fuzz         libFuzzer targets (clang)
BUILD_DIR ?= build
SAN_DIR   ?= build-san
FUZZ_DIR  ?= build-fuzz
PREFIX    ?= /usr/local
DESTDIR   ?=
# Seconds of fuzzing per target for `make fuzz` (0: replay the seeds only);
# FUZZ_TARGETS narrows the run to some targets (fuzz_numio ...).
FUZZ_SECONDS ?= 0
FUZZ_TARGETS ?=
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE     ?= cmake
DEPS      ?= .ci/install-deps

.PHONY: all configure deps-build deps-test test test-san bench demo install package fuzz clean

all: configure
	$(CMAKE) --build $(BUILD_DIR) -j $(JOBS)

deps-build:
	@$(DEPS) build

deps-test:
	@$(DEPS) test

configure: deps-build
	$(CMAKE) -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX)

# The test programs are built by the target kelo_tests only.
test: deps-test
	@$(MAKE) --no-print-directory all
	$(CMAKE) --build $(BUILD_DIR) -j $(JOBS) --target kelo_tests
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-san: deps-test
	$(CMAKE) -S . -B $(SAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_SANITIZE=ON -DKELO_BUILD_TESTS=ON
	$(CMAKE) --build $(SAN_DIR) -j $(JOBS) --target all kelo_tests
	cd $(SAN_DIR) && ctest --output-on-failure -j $(JOBS)

bench: deps-test
	$(CMAKE) -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DKELO_BUILD_BENCH=ON
	$(CMAKE) --build $(BUILD_DIR) -j $(JOBS) --target all kelo_benchmarks
	@for b in $(BUILD_DIR)/bench/*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done
	@if ls $(BUILD_DIR)/python/kelo.*.so >/dev/null 2>&1; then echo "== bench/kelo_python_bench.py"; \
	  $$(sed -n 's/^KELO_PYTHON_EXECUTABLE:INTERNAL=//p' $(BUILD_DIR)/CMakeCache.txt) \
	    bench/kelo_python_bench.py $(BUILD_DIR) || exit 1; fi

demo: all
	@tools/demo.sh $(BUILD_DIR)

install: all
	DESTDIR=$(DESTDIR) $(CMAKE) --install $(BUILD_DIR)

# kelo-filter_<version>_<arch>.deb in $(BUILD_DIR), for the prefix /usr.
package:
	@$(DEPS) package
	@$(MAKE) --no-print-directory all
	cd $(BUILD_DIR) && cpack -G DEB

# libFuzzer targets of tests/fuzz, built with clang in $(FUZZ_DIR).
fuzz:
	$(CMAKE) -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DKELO_FUZZ=ON -DKELO_BUILD_TESTS=OFF -DKELO_INSTALL=OFF
	$(CMAKE) --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	tests/fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD_DIR) $(SAN_DIR) $(FUZZ_DIR)
