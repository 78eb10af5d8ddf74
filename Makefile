# Front door. `make` only configures and builds; `make deps`, `make demo`,
# `make test`, `make bench` and `make deb` first install the Debian packages
# that are missing.
BUILD ?= build
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all deps configure build test demo bench deb install fuzz clean

all: build

deps:
	@scripts/install-deps

configure:
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

test: deps
	@$(MAKE) --no-print-directory build
	@ctest --test-dir $(BUILD) --output-on-failure

# The demo runs the program and the mock gateway only, so it builds only those.
demo: deps
	@$(MAKE) --no-print-directory configure
	@cmake --build $(BUILD) --target gatesync mock-gateway
	@scripts/demo $(BUILD)

bench: deps
	@$(MAKE) --no-print-directory build
	@bench/run $(BUILD)

# The Debian package, built into $(BUILD)/package.
deb: deps
	@$(MAKE) --no-print-directory build
	@cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/package >/dev/null
	@ls $(BUILD)/package/gatesync_*.deb

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# Every fuzz target for FUZZ_SECONDS each, in its own clang build (build-fuzz).
fuzz: deps
	@scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-fuzz demo
