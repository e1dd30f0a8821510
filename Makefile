# The two commands of the README. Each does its own set-up. `make test` also
# runs the threaded tests labelled tsan under ThreadSanitizer.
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
ifeq ($(PRESET),test)
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target tsan_tests
	ctest --preset tsan -L tsan -j $(JOBS)
endif

run: build
	@bash scripts/run build/$(PRESET)/dist

clean:
	rm -rf build
