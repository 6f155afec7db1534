# Two commands matter: `make run` and `make test`. Both install what is
# missing, configure once, and rebuild only what changed.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: run test deps build bench clean format format-check fuzz fuzz-deps

deps:
	@sh scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/src/app/tolchat $(ARGS)

test: build format-check
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The sources must read as clang-format writes them; `make format` rewrites them so.
SOURCES = $(shell find src tests bench -name '*.cpp' -o -name '*.h')

format-check: deps
	@clang-format --dry-run --Werror $(SOURCES) && echo "clang-format: all sources formatted"

format: deps
	clang-format -i $(SOURCES)

bench: build
	./$(BUILD)/bench/bench_stream
	./$(BUILD)/bench/bench_startup
	./$(BUILD)/bench/bench_tennis
	./$(BUILD)/bench/bench_filesend

# Every parser of peer bytes and stored files under libFuzzer, ASan and UBSan, in a clang build
# of its own (Debug, so Qt's bounds assertions stay on), each target for FUZZ_SECONDS.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=

fuzz-deps:
	@sh scripts/install-deps.sh fuzz

$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLCHAT_FUZZ=ON

fuzz: deps fuzz-deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz
	sh scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
