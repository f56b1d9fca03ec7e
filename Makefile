# The two commands that do everything on a fresh Debian machine:
#   make demo   runs a calibration on the built-in simulated room, files in out/demo/
#   make test   installs what is missing, builds, and runs every test
#   make fuzz   builds the clang fuzz preset and runs each fuzz harness for FUZZ_SECONDS (60)
# Under CI (CI=true) warnings are errors.

PRESET ?= $(if $(filter true,$(CI)),ci,default)
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build test test-asan fuzz check-format format demo bench install clean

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

# libFuzzer harnesses under AddressSanitizer and UndefinedBehaviorSanitizer (scripts/fuzz
# lists its variables: FUZZ_SECONDS, FUZZ_HARNESSES, FUZZ_RSS_MB, FUZZ_INPUT_TIMEOUT, ...).
fuzz: deps
	@JOBS=$(JOBS) bash scripts/fuzz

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
	@rm -rf build build-asan build-fuzz out
