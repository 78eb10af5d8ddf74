# Front door. `make` only configures and builds. `make demo`, `make test`,
# `make bench`, `make deb` and `make fuzz` first install the Debian packages
# that they need and are missing (scripts/install-deps, one set each);
# `make deps` installs those of the sets in DEPS (default: build).
BUILD ?= build
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DEPS ?= build

.PHONY: all deps configure build test demo bench deb install fuzz clean

all: build

deps:
	@scripts/install-deps $(DEPS)

configure:
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

test:
	@scripts/install-deps test
	@$(MAKE) --no-print-directory build
	@ctest --test-dir $(BUILD) --output-on-failure

# The demo runs the program and the mock gateway only, so it builds only those.
demo:
	@scripts/install-deps build
	@$(MAKE) --no-print-directory configure
	@cmake --build $(BUILD) --target gatesync mock-gateway
	@scripts/demo $(BUILD)

bench:
	@scripts/install-deps bench
	@$(MAKE) --no-print-directory build
	@bench/run $(BUILD)

# The Debian package, built into $(BUILD)/package.
deb:
	@scripts/install-deps deb
	@$(MAKE) --no-print-directory build
	@cpack --config $(BUILD)/CPackConfig.cmake -B $(BUILD)/package >/dev/null
	@ls $(BUILD)/package/gatesync_*.deb

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# Every fuzz target for FUZZ_SECONDS each, in its own clang build (build-fuzz).
fuzz:
	@scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-fuzz demo
