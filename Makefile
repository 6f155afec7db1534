# Two commands matter: `make run` and `make test`. Both install what is
# missing, configure once, and rebuild only what changed.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: run test test-sanitized deps build bench hostile clean format format-check \
	screenshots package fuzz fuzz-deps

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

# The whole suite again, built apart with AddressSanitizer and UndefinedBehaviorSanitizer;
# the first finding fails the run. Its loopback pairs start at 127.0.101.x, clear of make
# test's (from 127.0.1.x), so the two can run at once; TEST_NET_BASE moves them, so that it
# can run beside another checkout's tests too.
SANITIZED_BUILD ?= build-sanitized
TEST_NET_BASE   ?= 101
SANITIZE = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

test-sanitized: deps
	cmake -S . -B $(SANITIZED_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_CXX_FLAGS="$(SANITIZE)" -DTOLCHAT_TEST_NET_BASE=$(TEST_NET_BASE)
	cmake --build $(SANITIZED_BUILD) -j $(JOBS)
	cd $(SANITIZED_BUILD) && QT_QPA_PLATFORM=offscreen \
	    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --output-on-failure -j $(JOBS)

# The sources must read as clang-format writes them; `make format` rewrites them so.
SOURCES = $(shell find src tests bench tools -name '*.cpp' -o -name '*.h')

format-check: deps
	@clang-format --dry-run --Werror $(SOURCES) && echo "clang-format: all sources formatted"

format: deps
	clang-format -i $(SOURCES)

bench: build
	./$(BUILD)/bench/bench_stream
	./$(BUILD)/bench/bench_startup
	./$(BUILD)/bench/bench_tennis
	./$(BUILD)/bench/bench_filesend
	./$(BUILD)/bench/bench_digest
	./$(BUILD)/bench/bench_flood
	./$(BUILD)/bench/bench_flood --pranks --xvfb any
	./$(BUILD)/bench/bench_bigfiles

# The README's pictures: two copies under Xvfb, photographed into docs/screenshots/.
screenshots: build
	@sh scripts/install-deps.sh screenshots
	sh scripts/screenshots.sh $(BUILD)/src/app/tolchat

# A .deb of the program in this folder, once the desktop's own tools have passed its
# desktop entry, metainfo and manual page. `apt install ./tolchat_*.deb` installs it.
package: build
	@sh scripts/install-deps.sh package
	cmake --build $(BUILD) --target validate_desktop_files
	cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/package
	cp $(BUILD)/package/tolchat_*.deb .

# A hostile peer and a foreign computer against a running copy, for HOSTILE_SECONDS (120).
HOSTILE_SECONDS ?= 120
hostile: build
	./$(BUILD)/tools/hostile/hostile --seconds $(HOSTILE_SECONDS) $(HOSTILE_ARGS)

# Every parser of peer bytes and stored files under libFuzzer, ASan and UBSan, in a clang build
# of its own (Debug, so Qt's bounds assertions stay on), each target for FUZZ_SECONDS.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=

fuzz-deps:
	@sh scripts/install-deps.sh fuzz

$(FUZZ_BUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLCHAT_FUZZ=ON

fuzz: fuzz-deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz
	sh scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
