# The two commands of the README, each with its own set-up: `make run` and
# `make test`. PRESET picks the build (test, tsan, release); JOBS how many
# compilers and tests run at once. With the test preset, `make test` also
# builds the board's code for 32-bit ARM (arm preset: the NAND layer as a
# kernel module, and the nand and sim tests run under qemu-arm).
PRESET ?= test
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory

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
	@cmake --build --preset $(PRESET) -j $(JOBS)

# Every check and test (scripts/test builds what they need); the last lines
# are the summary of them all.
test:
	@PRESET=$(PRESET) JOBS=$(JOBS) bash scripts/test

# Builds the program folder only, not the tests.
run: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) --target program_folder
	@bash scripts/run build/$(PRESET)/dist

clean:
	rm -rf build
