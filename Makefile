# The two commands of the README, each with its own set-up: `make run` and
# `make test`. PRESET picks the build of `make test` and `make build` (test,
# tsan, release), RUN_PRESET that of `make run` (release); JOBS how many
# compilers and tests run at once. With the test preset, `make test` also
# builds the board's code for 32-bit ARM (arm preset: the NAND layer as a
# kernel module, and the nand and sim tests run under qemu-arm).
PRESET ?= test
# `make run` builds the program folder as it ships: optimised, no sanitizers.
RUN_PRESET ?= release
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
# The automatic MOC step announces itself on every build, even one with
# nothing to do: that line is left out.
QUIET_MOC := sed -u '/Automatic MOC for target/d'

.PHONY: all deps configure build test run clean

all: build

deps:
	@bash scripts/deps

# Configured once, and again only when the presets change; after that the
# build itself reruns CMake when a CMakeLists.txt changes.
configure: deps build/$(PRESET)/.configured

build/%/.configured: CMakePresets.json
	@echo "Configuring build/$*"
	@cmake --preset $* >/dev/null
	@touch $@

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) | $(QUIET_MOC)

# Every check and test (scripts/test builds what they need); the last lines
# are the summary of them all.
test:
	@PRESET=$(PRESET) JOBS=$(JOBS) bash scripts/test

# Builds the program folder, the page picture program and the board's
# self-test program, not the tests; the run's logs and picture are kept in
# build/$(RUN_PRESET)/runs/. The program folder is built alone first: a build
# that reruns CMake knows a target added since only in the next build.
run:
	@$(MAKE) configure PRESET=$(RUN_PRESET)
	@cmake --build --preset $(RUN_PRESET) -j $(JOBS) --target program_folder | $(QUIET_MOC)
	@cmake --build --preset $(RUN_PRESET) -j $(JOBS) --target page_pictures board_selftest | $(QUIET_MOC)
	@bash scripts/run build/$(RUN_PRESET)/dist

clean:
	rm -rf build
