# The two commands of the README. Each does its own set-up.
PRESET ?= test
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run clean

all: build

deps:
	@bash scripts/deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

run: build
	@bash scripts/run build/$(PRESET)/dist

clean:
	rm -rf build
