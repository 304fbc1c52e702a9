# zil: `make demo` shows it working, `make test` runs every test. Both install what is missing first.
SHELL := /bin/bash
JOBS ?= 2
RELEASE_DIR := build/release
DEBUG_DIR := build/debug
BENCH_DIR := build/bench
TSAN_DIR := build/tsan
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
ARGS ?=

.PHONY: all deps build build-debug test run demo bench tsan fuzz clean

all: build

deps:
	@scripts/install-deps.sh

$(RELEASE_DIR)/build.ninja: | deps
	@cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIL_TESTS=OFF >/dev/null

$(DEBUG_DIR)/build.ninja: | deps
	@cmake -S . -B $(DEBUG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZIL_SANITIZE=ON >/dev/null

build: deps $(RELEASE_DIR)/build.ninja
	@ninja --quiet -C $(RELEASE_DIR) -j$(JOBS)

build-debug: deps $(DEBUG_DIR)/build.ninja
	@ninja --quiet -C $(DEBUG_DIR) -j$(JOBS)

# Every test of the debug build (sanitizers on), then the checks that need the release build.
test: build-debug build
	@cd $(DEBUG_DIR) && ctest --output-on-failure -j$(JOBS) --timeout 600
	@scripts/check-hot-text.sh $(RELEASE_DIR)

run: build
	@$(RELEASE_DIR)/bin/zil $(ARGS)

demo: build
	@scripts/demo.sh $(RELEASE_DIR)/bin/zil

bench: deps
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIL_TESTS=OFF -DZIL_BENCH=ON >/dev/null
	@ninja --quiet -C $(BENCH_DIR) -j$(JOBS)
	@bench/run.sh $(BENCH_DIR)

# The listing pipeline (pages fetched on a background thread while the last one is decoded, spools,
# list sinks) and the tests that drive it, under ThreadSanitizer; fails on any report.
tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZIL_SANITIZE=thread >/dev/null
	@ninja --quiet -C $(TSAN_DIR) -j$(JOBS) $(shell scripts/tsan.sh --targets)
	@scripts/tsan.sh $(TSAN_DIR)

# Every libFuzzer target in fuzz/ (clang), each for FUZZ_SECONDS from its seed corpus; prints the
# executions, coverage and findings of each, and fails when one found something.
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIL_FUZZ=ON \
	  -DZIL_TESTS=OFF >/dev/null
	@ninja --quiet -C $(FUZZ_DIR) -j$(JOBS) zil_fuzzers
	@fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	@rm -rf build
