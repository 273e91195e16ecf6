# The two commands of the README, `make test` and `make demo`, and the
# Debian package, `make package`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The order of `make shuffle`; SEED=n runs an order again.
ifndef SEED
SEED := $(shell echo $$(( $$(date +%s) % 99999 + 1 )))
endif

.PHONY: all deps build test shuffle release asan demo package clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# CTest runs each test in a process of its own; here the in-process tests
# run all in one process, in a shuffled order, so that a test leaning on
# what another left behind fails.
shuffle: build
	@echo "make shuffle SEED=$(SEED)"
	cd $(BUILD)/tests && ../bin/unit_tests --gtest_shuffle --gtest_random_seed=$(SEED) --gtest_brief=1
	cd $(BUILD)/tests && ../bin/window_tests --gtest_shuffle --gtest_random_seed=$(SEED) --gtest_brief=1

release: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS)
	cd build-release && ctest --output-on-failure -j $(JOBS)

asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPEBBLE_SANITIZE=ON -DPEBBLE_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

demo: build
	@bash scripts/demo $(BUILD)

package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) build-release build-asan
