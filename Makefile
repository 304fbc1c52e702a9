# zil: `make demo` shows it working, `make test` runs every test. Both install what is missing first.
SHELL := /bin/bash
JOBS ?= 2
RELEASE_DIR := build/release
DEBUG_DIR := build/debug
BENCH_DIR := build/bench
ARGS ?=

.PHONY: all deps build build-debug test run demo bench clean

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

test: build-debug
	@cd $(DEBUG_DIR) && ctest --output-on-failure -j$(JOBS) --timeout 600

run: build
	@$(RELEASE_DIR)/bin/zil $(ARGS)

demo: build
	@scripts/demo.sh $(RELEASE_DIR)/bin/zil

bench: deps
	@cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZIL_TESTS=OFF -DZIL_BENCH=ON >/dev/null
	@ninja --quiet -C $(BENCH_DIR) -j$(JOBS)
	@bench/run.sh $(BENCH_DIR)

clean:
	@rm -rf build
