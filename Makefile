# Thin wrapper so the README's two commands are one word each.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# kemtrova alone, configured without the tests and benchmarks, so that starting
# it needs neither GoogleTest nor Google Benchmark.
RUN_BUILD ?= build-run
# Each target first makes sure the Debian packages it needs are there: as root
# it installs what is missing, otherwise it stops with the command to run.
ENSURE_PACKAGES = scripts/ensure-packages.sh

.PHONY: run test sanitize bench bench-growth fuzz clean crash-sweep

# Build and start kemtrova in the current directory.
run:
	@$(ENSURE_PACKAGES) run
	cmake -S . -B $(RUN_BUILD) -DVEXA_TESTS=OFF -DVEXA_BENCH=OFF >/dev/null
	cmake --build $(RUN_BUILD) -j $(JOBS) --target kemtrova
	$(RUN_BUILD)/tutorial/kemtrova

# Build everything and run every test.
test:
	@$(ENSURE_PACKAGES) test
	cmake -S . -B $(BUILD) -DVEXA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DVEXA_SANITIZE=ON -DVEXA_WERROR=ON -DVEXA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug"

# The benchmarks (built by the normal build).
bench:
	@$(ENSURE_PACKAGES) bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

# Cost per operation at 10^4 to 10^7 records and 10^4 to 10^6 keys, beside
# the raw baselines, in $(GROWTH_DIR) (a tmpfs keeps the disk out of it).
GROWTH_DIR ?= $(shell [ -d /dev/shm ] && echo /dev/shm || echo /tmp)
GROWTH_POWER ?= 7
bench-growth:
	@$(ENSURE_PACKAGES) bench
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target cost_growth
	TMPDIR=$(GROWTH_DIR) $(BUILD)/bench/cost_growth $(GROWTH_POWER)

# The libFuzzer targets, each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	@$(ENSURE_PACKAGES) fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVEXA_FUZZ=ON -DVEXA_TESTS=OFF -DVEXA_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS)
	fuzz/run_all.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-sanitize build-fuzz $(RUN_BUILD)

# Kills a writer at many of its writes and checks what each kill left
# (measures crash safety; POINTS kill points spread over the run).
POINTS ?= 400
crash-sweep:
	@$(ENSURE_PACKAGES) test
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target crash_writer crash_check kill_at_write
	tests/crash/kill_sweep.sh $(abspath $(BUILD)) $(POINTS)
