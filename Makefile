# Two commands matter: `make run` and `make test`. Both install what is
# missing, configure once, and rebuild only what changed.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: run test deps build bench clean

deps:
	@sh scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/src/app/tolchat $(ARGS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: build
	./$(BUILD)/bench/bench_stream
	./$(BUILD)/bench/bench_startup

clean:
	rm -rf $(BUILD)
