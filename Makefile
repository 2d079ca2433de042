# Korvane: make run | make test | make bench | make install
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps configure build run test test-sanitize bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Until the app exists: render every instrument of the "Default" kit into ./renders/.
run: build
	@mkdir -p renders
	@for inst in kick snare clap tom chat ohat; do \
	  $(BUILD)/cli/korvane-cli render --inst $$inst --kit Default -o renders/$$inst.wav || exit 1; \
	done
	@echo "Rendered the Default kit to $(CURDIR)/renders/:"
	@ls -1 renders/*.wav

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-sanitize

# The engine tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=ON \
	  -DKORVANE_JUCE=OFF -DKORVANE_BENCHMARKS=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) --target korvane_engine_tests
	@ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: build
	@$(BUILD)/bench/korvane_bench --benchmark_counters_tabular=true

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD)
