# The README's commands. Each one installs what is missing first.
#   make run     build, start the demo station on loopback, open the player
#   make test    every test layer: lint, host unit tests, UI unit tests, browser, end to end
#   make bench   the benchmarks of bench/
#   make build   leaves the executable at build/sunavella-fm
#   make fuzz    every fuzz target for a fixed time
#   make install / make package   install the player / build its Debian package in build/
BUILD_DIR ?= build
# Extra CMake settings, e.g. CMAKE_FLAGS=-DSUNAVELLA_WERROR=ON (as CI builds).
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all setup setup-test build run test test-lint test-host test-unit test-browser test-e2e test-desktops test-sanitize test-fuzz test-package bench fuzz install package clean

all: build

setup:
	@bash tools/setup.sh run

setup-test:
	@bash tools/setup.sh test

$(BUILD_DIR)/Makefile: CMakeLists.txt
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: setup $(BUILD_DIR)/Makefile
	cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	@bash tools/run.sh

test: setup-test build
	@bash tools/test.sh all

test-lint: setup-test
	@bash tools/lint.sh

test-host: build
	@bash tools/test.sh host

test-unit: setup-test
	@bash tools/test.sh unit

test-browser: setup-test build
	@bash tools/test.sh browser

test-e2e: setup-test build
	@bash tools/test.sh e2e

test-desktops: setup-test build
	@bash tools/test.sh desktops

test-sanitize: setup-test
	@bash tools/test.sh sanitize

test-fuzz: setup-test
	@bash tools/test.sh fuzz

test-package: setup-test build
	@bash tools/test.sh package

fuzz: setup-test
	@bash tools/fuzz.sh

install: build
	cmake --install $(BUILD_DIR)

package: build
	@bash tools/package.sh

bench: setup-test build
	@bash bench/run.sh

clean:
	rm -rf $(BUILD_DIR) dist
