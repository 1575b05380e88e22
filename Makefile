# The two entry points of the README: `make run` and `make test`.
BUILD      ?= build
# CI sets QM_WERROR=ON: a warning fails its build.
QM_WERROR  ?= OFF
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs under libFuzzer, and how many run at once.
FUZZ_SECONDS ?= 300
FUZZ_JOBS  ?= 1
JOBS       ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ $$n -gt 8 ] && n=8; echo $$n)
CMAKE_GEN  := -G Ninja
DISCS      := $(abspath $(BUILD))/testdiscs

.PHONY: all deps build asan run test test-main test-asan faults bench fuzz format clean

all: build

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR=$(QM_WERROR)
	cmake --build $(BUILD) -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON \
	    -DQM_WERROR=$(QM_WERROR) -DQM_BUILD_BENCH=OFF -DQM_TESTDISCS_DIR=$(DISCS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# Build, generate the sample disc and run the main job on it.
run: build
	cmake --build $(BUILD) --target sample_disc
	scripts/run-sample $(BUILD)

# Build, generate the test discs, run every test, then the sanitizer build's tests.
test: test-main test-asan

test-main: build
	cmake --build $(BUILD) --target testdiscs
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: asan
	cmake --build $(BUILD) --target testdiscs
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Every write of every save killed, failed with EIO and with ENOSPC, one trial each.
faults: build
	cmake --build $(BUILD) --target testdiscs
	tests/faults/run-faults --cli $(BUILD)/bin/quillmarch-cli --discs $(DISCS) \
	    --work $(abspath $(BUILD))/faults --jobs $(JOBS)

# The film-sized sets are built once (a few minutes, about 6 GB) and kept.
bench: build
	cmake --build $(BUILD) --target testdiscs filmdiscs bench
	scripts/run-benchmarks $(BUILD)

# The fuzz targets under libFuzzer (a clang build of its own), each for FUZZ_SECONDS,
# from the seeds cut out of the test discs and the kept reproducers.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DQM_FUZZ=ON -DQM_BUILD_GUI=OFF -DQM_BUILD_BENCH=OFF -DQM_WERROR=$(QM_WERROR) \
	    -DQM_TESTDISCS_DIR=$(DISCS)
	cmake --build $(FUZZ_BUILD) --target testdiscs
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets fuzz_seeds
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) scripts/run-fuzz $(FUZZ_BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
