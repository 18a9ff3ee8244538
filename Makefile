# Entry points for people and CI. Every target that builds first makes sure the
# Debian packages it needs are installed (scripts/install-deps.sh): `make run`
# and `make demo` only what building and running the programs needs, `make
# test` the rest.

BUILD       ?= build
SAN_BUILD   ?= build-sanitize
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
PROGRAMS    := dalmora dalmora-cli dalmora-sim

.PHONY: all deps deps-run deps-package configure configure-run build programs run test bench demo fuzz test-sanitize test-sanitize-core memcheck package install format check-rules clean ansible-collection

all: build

deps:
	@scripts/install-deps.sh --for test

deps-run:
	@scripts/install-deps.sh --for run

deps-package:
	@scripts/install-deps.sh --for package

# The build folder for the programs alone: configured without the suites and
# the benchmarks when it is new (an existing one is kept as it is).
configure-run: deps-run
	@[ -f $(BUILD)/CMakeCache.txt ] || \
	    cmake -S . -B $(BUILD) -DDALMORA_BUILD_TESTS=OFF -DDALMORA_BUILD_BENCH=OFF $(CMAKE_FLAGS)

# The build folder for everything: the suites and the benchmarks turned on if
# make run made it without them.
configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ] || \
	    grep -qE '^DALMORA_BUILD_(TESTS|BENCH):BOOL=OFF$$' $(BUILD)/CMakeCache.txt; then \
	    cmake -S . -B $(BUILD) -DDALMORA_BUILD_TESTS=ON -DDALMORA_BUILD_BENCH=ON $(CMAKE_FLAGS); \
	fi

# Everything: the programs, the suites, the benchmarks.
build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The three programs alone (what the package and make install need), the
# window first.
programs: configure-run
	cmake --build $(BUILD) -j $(JOBS) --target dalmora
	cmake --build $(BUILD) -j $(JOBS) --target dalmora-cli dalmora-sim dalmora_compressed_docs

# The window as soon as it is built; `make programs` builds the command line
# and the simulator too.
run: configure-run
	cmake --build $(BUILD) -j $(JOBS) --target dalmora
	exec $(BUILD)/app/dalmora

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

package: deps-package programs
	cd $(BUILD) && cpack -G DEB -B packages
	@ls -1 $(BUILD)/packages/*.deb

# The Ansible collection dalmora.rooms as a tarball for ansible-galaxy
# collection install (the package installs the collection itself).
ansible-collection:
	@scripts/install-deps.sh --for none ansible-core
	mkdir -p $(BUILD)/packages
	ansible-galaxy collection build --force --output-path $(BUILD)/packages integrations/ansible
	@ls -1 $(BUILD)/packages/dalmora-rooms-*.tar.gz

# make install [PREFIX=/usr/local] [DESTDIR=/tmp/stage]
PREFIX ?= /usr/local
install: programs
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The simulator and the window wired together: what make run installs, and
# the two programs alone. make demo NETWORK=1: the same through ser2net (a
# serial-over-IP gateway), which it installs then.
demo: configure-run
	cmake --build $(BUILD) -j $(JOBS) --target dalmora dalmora-sim
	$(if $(filter 1,$(NETWORK)),@scripts/install-deps.sh --for none ser2net)
	@NETWORK=$(NETWORK) scripts/demo.sh $(BUILD)

# The core suites (protocol, serial, settings, the conversation) under the
# sanitizers, without the windows: what CI runs beside the plain suite.
test-sanitize-core: deps
	cmake -S . -B $(SAN_BUILD)-core -DDALMORA_SANITIZE=ON -DDALMORA_BUILD_APP=OFF -DDALMORA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(SAN_BUILD)-core -j $(JOBS)
	cd $(SAN_BUILD)-core && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --output-on-failure -j $(JOBS) --timeout 600

format:
	@scripts/install-deps.sh --for none clang-format
	scripts/code-files.sh | xargs clang-format -i

# The rules checked by machine: formatting, and the layers (CONTRIBUTING.md).
check-rules:
	@scripts/install-deps.sh --for none clang-format
	scripts/check-format.sh
	scripts/check-layers.sh

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(SAN_BUILD)-core
