# Entry points for people and CI. Every target that builds first makes sure the
# Debian packages it needs are installed (scripts/install-deps.sh).

BUILD       ?= build
SAN_BUILD   ?= build-sanitize
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build run test bench demo fuzz test-sanitize test-sanitize-core memcheck package install format check-rules clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/app/dalmora ]; then \
	    exec $(BUILD)/app/dalmora; \
	else \
	    echo "Built everything; the desktop program is not part of this tree yet."; \
	fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

bench: build
	@scripts/run-bench.sh $(BUILD)

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DDALMORA_SANITIZE=ON -DDALMORA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --output-on-failure -j $(JOBS) --timeout 600

fuzz: deps
	@scripts/fuzz.sh $(FUZZ_SECONDS)

memcheck: build
	@scripts/memcheck.sh $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB -B packages
	@ls -1 $(BUILD)/packages/*.deb

# make install [PREFIX=/usr/local] [DESTDIR=/tmp/stage]
PREFIX ?= /usr/local
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# make demo NETWORK=1: the same through ser2net (a serial-over-IP gateway).
demo: build
	@NETWORK=$(NETWORK) scripts/demo.sh $(BUILD)

# The core suites (protocol, serial, settings, the conversation) under the
# sanitizers, without the windows: what CI runs beside the plain suite.
test-sanitize-core: deps
	cmake -S . -B $(SAN_BUILD)-core -DDALMORA_SANITIZE=ON -DDALMORA_BUILD_APP=OFF -DDALMORA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD)-core -j $(JOBS)
	cd $(SAN_BUILD)-core && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --output-on-failure -j $(JOBS) --timeout 600

format:
	@scripts/install-deps.sh clang-format
	scripts/code-files.sh | xargs clang-format -i

# The rules checked by machine: formatting, and the layers (CONTRIBUTING.md).
check-rules:
	@scripts/install-deps.sh clang-format
	scripts/check-format.sh
	scripts/check-layers.sh

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(SAN_BUILD)-core
