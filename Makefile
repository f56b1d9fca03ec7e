# The two commands that do everything on a fresh Debian machine:
#   make demo   runs a calibration on the built-in simulated room, files in out/demo/
#   make test   installs what is missing, builds, and runs every test
# Under CI (CI=true) warnings are errors.

PRESET ?= $(if $(filter true,$(CI)),ci,default)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build test test-asan check-format format demo bench install clean

all: build

deps:
	@bash scripts/setup

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@ctest --preset $(PRESET) -j $(JOBS) --label-exclude stress

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --preset asan -j $(JOBS) --label-exclude stress

check-format: deps
	@bash scripts/check-format

format: deps
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

demo: build
	@bash scripts/demo

bench: build
	@for b in build/bench/bench_*; do [ -x "$$b" ] && "$$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; done

install: build
	@cmake --install build

clean:
	@rm -rf build build-asan out
