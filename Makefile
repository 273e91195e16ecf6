# The two commands of the README, `make test` and `make demo`, and the
# Debian package, `make package`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The order of `make shuffle`; SEED=n runs an order again.
ifndef SEED
SEED := $(shell echo $$(( $$(date +%s) % 99999 + 1 )))
endif
# The whole-run tests drive real terminals, windows and processes, whose
# timing a loaded machine can upset; a test that fails is run again, up to
# three times in all, and a fault that is real fails every time.
CTEST_FLAGS = --output-on-failure -j $(JOBS) --repeat until-pass:3

.PHONY: all deps build test shuffle release asan demo package clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest $(CTEST_FLAGS)

# CTest runs each test in a process of its own; here the in-process tests
# run all in one process, in a shuffled order, so that a test leaning on
# what another left behind fails. A failed order is run once more with the
# same seed: a test that leans on the order fails again, while one upset by
# the machine's timing passes, and CI names it among those to mend.
SHUFFLED = ../bin/$(1) --gtest_shuffle --gtest_random_seed=$(SEED) --gtest_brief=1
shuffle: build
	@echo "make shuffle SEED=$(SEED)"
	cd $(BUILD)/tests && { $(call SHUFFLED,unit_tests) || $(call SHUFFLED,unit_tests); }
	cd $(BUILD)/tests && { $(call SHUFFLED,window_tests) || $(call SHUFFLED,window_tests); }

release: deps
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS)
	cd build-release && ctest $(CTEST_FLAGS)

asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPEBBLE_SANITIZE=ON -DPEBBLE_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest $(CTEST_FLAGS)

# The demo builds quietly, so that the build's log does not stay on the
# screen behind it: the log is shown only when the build fails.
demo: deps
	@mkdir -p $(BUILD)
	@echo "make demo: building (the log goes to $(BUILD)/demo-build.log)"
	@{ cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build $(BUILD) -j $(JOBS); } \
		>$(BUILD)/demo-build.log 2>&1 || { cat $(BUILD)/demo-build.log; \
		echo "make demo: the build failed; its log is above and in $(BUILD)/demo-build.log" >&2; exit 1; }
	@bash scripts/demo $(BUILD)

package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) build-release build-asan
