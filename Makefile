# Korvane: make run | make test | make validate | make install | make fuzz | make bench | make renders
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
# How long `make fuzz` runs each fuzzer; `make test` runs each for FUZZ_TEST_SECONDS.
FUZZ_SECONDS      ?= 300
FUZZ_TEST_SECONDS ?= 20
# The plug-in validator for `make validate`: pluginval's source folder (with
# its build.sh), beside the project as ../shared/tools/pluginval or else in this
# build machine's shared tools; the folder it is built in once and reused; the
# seeds of its random-order runs on the VST3 plug-in, each run repeated
# PLUGINVAL_REPEAT times (see scripts/validate-plugins.sh).
PLUGINVAL_SRC    ?= $(firstword $(wildcard $(abspath ../shared/tools/pluginval) /work/shared/tools/pluginval))
PLUGINVAL_BUILD  ?= $(BUILD)/pluginval
PLUGINVAL_SEEDS  ?= 0x16cf7bf 0x1 0x2a 0x5eed 0xc0ffee 0x7f3a91 0xdecade 0x1234567 0xbadf00d 0x600dcafe
PLUGINVAL_REPEAT ?= 5
# Where `make install` puts things.
VST3_DIR ?= $(HOME)/.vst3
LV2_DIR  ?= $(HOME)/.lv2
BIN_DIR  ?= $(HOME)/.local/bin
APPS_DIR ?= $(HOME)/.local/share/applications

ARTEFACTS = $(BUILD)/app/Korvane_artefacts/Release

.PHONY: all deps configure build run renders install uninstall test validate test-sanitize test-tsan fuzz fuzz-build bench golden clean \
        realset train listen

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds and starts the standalone app. It plays through JACK when a JACK server
# runs, otherwise through ALSA; the audio and MIDI devices are chosen in its
# Options menu.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target Korvane_Standalone
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: the app needs a desktop session (DISPLAY is not set)"; exit 1; fi
	@$(ARTEFACTS)/Standalone/Korvane

# Renders every instrument of the "Default" kit into ./renders/ with korvane-cli.
renders: build
	@mkdir -p renders
	@for inst in kick snare clap tom chat ohat; do \
	  $(BUILD)/cli/korvane-cli render --inst $$inst --kit Default -o renders/$$inst.wav || exit 1; \
	done
	@echo "Rendered the Default kit to $(CURDIR)/renders/:"
	@ls -1 renders/*.wav

# The app to ~/.local/bin/korvane with a desktop entry, korvane-cli beside it,
# the plug-ins to ~/.vst3 and ~/.lv2. No root needed.
install: configure
	@cmake --build $(BUILD) -j $(JOBS) --target Korvane_All korvane-cli
	@mkdir -p $(VST3_DIR) $(LV2_DIR) $(BIN_DIR) $(APPS_DIR)
	@rm -rf $(VST3_DIR)/Korvane.vst3 $(LV2_DIR)/Korvane.lv2
	@cp -R $(ARTEFACTS)/VST3/Korvane.vst3 $(VST3_DIR)/
	@cp -R $(ARTEFACTS)/LV2/Korvane.lv2 $(LV2_DIR)/
	@install -m 755 $(ARTEFACTS)/Standalone/Korvane $(BIN_DIR)/korvane
	@install -m 755 $(BUILD)/cli/korvane-cli $(BIN_DIR)/korvane-cli
	@sed 's|@BINDIR@|$(abspath $(BIN_DIR))|' app/korvane.desktop.in > $(APPS_DIR)/korvane.desktop
	@echo "Installed:"
	@echo "  $(VST3_DIR)/Korvane.vst3"
	@echo "  $(LV2_DIR)/Korvane.lv2"
	@echo "  $(BIN_DIR)/korvane, $(BIN_DIR)/korvane-cli"
	@echo "  $(APPS_DIR)/korvane.desktop"

uninstall:
	@rm -rf $(VST3_DIR)/Korvane.vst3 $(LV2_DIR)/Korvane.lv2
	@rm -f $(BIN_DIR)/korvane $(BIN_DIR)/korvane-cli $(APPS_DIR)/korvane.desktop

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory validate
	@$(MAKE) --no-print-directory test-sanitize
	@$(MAKE) --no-print-directory test-tsan
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(FUZZ_TEST_SECONDS)

# The plug-in validator pluginval at strictness level 10 (no editor tests) on
# the built plug-ins: VST3 in its own order, VST3 in random order once per seed
# in PLUGINVAL_SEEDS, LV2 in its own order. Each run with an empty HOME, under
# xvfb-run; logs in $(BUILD)/validate. pluginval is built once, from
# PLUGINVAL_SRC into PLUGINVAL_BUILD (a few minutes).
validate: configure
	@cmake --build $(BUILD) -j $(JOBS) --target Korvane_VST3 Korvane_LV2
	@PLUGINVAL_SRC="$(PLUGINVAL_SRC)" PLUGINVAL_BUILD="$(abspath $(PLUGINVAL_BUILD))" \
	  PLUGINVAL_SEEDS="$(PLUGINVAL_SEEDS)" PLUGINVAL_REPEAT="$(PLUGINVAL_REPEAT)" \
	  bash scripts/validate-plugins.sh $(ARTEFACTS)/VST3/Korvane.vst3 $(ARTEFACTS)/LV2/Korvane.lv2 \
	    "$$(sed -n 's/^KORVANE_LV2_URI:INTERNAL=//p' $(BUILD)/CMakeCache.txt)" $(BUILD)/validate

# The engine, support and matching tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=ON \
	  -DKORVANE_JUCE=OFF -DKORVANE_BENCHMARKS=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The processor tests again under ThreadSanitizer, among them the audio thread
# against program changes, state restores, generation and undo on another thread.
test-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_TSAN=ON \
	  -DKORVANE_BENCHMARKS=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target korvane_processor_tests
	@TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1" \
	  $(TSAN_BUILD)/tests/korvane_processor_tests --gtest_brief=1

# The fuzzers, built with clang, libFuzzer and AddressSanitizer in $(FUZZ_BUILD).
fuzz-build: deps
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DKORVANE_FUZZ=ON -DKORVANE_TESTS=OFF -DKORVANE_BENCHMARKS=OFF $(CMAKE_ARGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target korvane_fuzz_state korvane_fuzz_param_text korvane_fuzz_seeds

# Runs each fuzzer for FUZZ_SECONDS (FUZZ_SECONDS=600 make fuzz). The corpus
# grows in $(FUZZ_BUILD)/corpus; an input that fails is saved in $(FUZZ_BUILD).
fuzz: fuzz-build
	@rm -rf $(FUZZ_BUILD)/seeds && $(FUZZ_BUILD)/fuzz/korvane_fuzz_seeds $(FUZZ_BUILD)/seeds
	@failed=""; for f in state param_text; do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$f; \
	  dict="-dict=$(FUZZ_BUILD)/seeds/$$f.dict"; \
	  log=$(FUZZ_BUILD)/fuzz-$$f.log; \
	  echo "fuzz: $$f for $(FUZZ_SECONDS) s"; \
	  if UBSAN_OPTIONS=print_stacktrace=1 $(FUZZ_BUILD)/fuzz/korvane_fuzz_$$f $$dict \
	      -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
	      -artifact_prefix=$(FUZZ_BUILD)/failed-$$f- \
	      $(FUZZ_BUILD)/corpus/$$f $(FUZZ_BUILD)/seeds/$$f >$$log 2>&1; then \
	    echo "fuzz: $$f passed: $$(grep -E '^Done' $$log)"; \
	  else \
	    tail -n 60 $$log; echo "fuzz: $$f FAILED (log $$log)"; failed="$$failed $$f"; \
	  fi; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz: failed:$$failed"; exit 1; fi

# Draws the editor (kit "909", snare selected) into docs/screenshot.png, and
# at 70 % and 150 % into docs/screenshot-70.png and docs/screenshot-150.png, and with the
# Variations panel open into docs/variations.png; no display needed.
screenshot: configure
	@cmake --build $(BUILD) -j $(JOBS) --target korvane-screenshot
	@$(BUILD)/tools/screenshot/korvane-screenshot docs/screenshot.png
	@$(BUILD)/tools/screenshot/korvane-screenshot docs/screenshot-70.png 0.7
	@$(BUILD)/tools/screenshot/korvane-screenshot docs/screenshot-150.png 1.5
	@$(BUILD)/tools/screenshot/korvane-screenshot docs/variations.png 1 --variations
	@echo "Wrote $(CURDIR)/docs/screenshot.png, screenshot-70.png, screenshot-150.png and variations.png"

# The engine's benchmarks, then matching's: the cost of an evaluation and the
# figures of the search on self-made targets and the held-out real one-shots
# (long: KORVANE_MATCH_TARGETS and the other variables in
# bench/bench_match.cpp make it shorter).
bench: build realset
	@$(BUILD)/bench/korvane_bench --benchmark_counters_tabular=true
	@if [ -x $(BUILD)/bench/korvane_bench_export ]; then $(BUILD)/bench/korvane_bench_export --benchmark_counters_tabular=true; fi
	@$(BUILD)/bench/korvane_bench_match --benchmark_counters_tabular=true

# The held-out half's one-shots rendered from Debian's General MIDI soundfont
# (FluidSynth) into $(BUILD)/realset; files already there are kept.
realset: deps
	@/usr/bin/python3 tools/realset/soundfont_oneshots.py $(BUILD)/realset \
	  $$(grep -oE '"[0-9]+:[0-9]+"' bench/RealSet.cpp | tr -d '"')

# The learned guess: renders its own training data with a fixed seed
# ($(BUILD)/guess), trains the networks in NumPy and writes
# source/match/weights/guess.bin and the tiny run the weights test repeats
# (tests/match/data/guess-tiny.bin). About ten minutes on two idle cores.
train: configure
	@cmake --build $(BUILD) -j $(JOBS) --target korvane_guess_data
	@/usr/bin/python3 tools/guess/train.py --data-tool $(BUILD)/tools/guess/korvane_guess_data --work $(BUILD)/guess \
	  --out source/match/weights/guess.bin
	@/usr/bin/python3 tools/guess/train.py --data-tool $(BUILD)/tools/guess/korvane_guess_data --work $(BUILD)/guess-tiny \
	  --recipe tiny --out tests/match/data/guess-tiny.bin

# The listening page: for held-out one-shots (LISTEN_PER per instrument), the
# target, the match and the nearest factory sound to play, with spectrograms,
# in $(BUILD)/listen/index.html.
LISTEN_PER ?= 4
listen: build realset
	@$(BUILD)/bench/korvane_listen $(BUILD)/listen --per $(LISTEN_PER)

# Rewrites tests/engine/golden/hashes.txt from the current engine. Only for a
# change that is meant to alter the sound; review and commit the new file on its own.
golden: configure
	@cmake --build $(BUILD) -j $(JOBS) --target korvane_engine_tests
	@KORVANE_GOLDEN=1 $(BUILD)/tests/korvane_engine_tests --gtest_filter='GoldenRenders.*'

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
