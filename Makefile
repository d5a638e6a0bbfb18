# The README's two commands: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build run test bench asan tsan fuzz clean

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DVORTIQ_BUILD_TESTS=ON

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./scripts/run-vortiq $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

bench: deps
	cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORTIQ_BUILD_TESTS=OFF -DVORTIQ_BUILD_BENCH=ON
	cmake --build $(BUILD_DIR)-bench -j $(JOBS)

# Sanitizer runs, each in a build folder of its own; not part of `make test` (they do not fit CI's time).
# asan: every GoogleTest executable (each labelled with its name) under AddressSanitizer, with leak checks,
# and UndefinedBehaviorSanitizer; the node-driven page tests are left out, and so is the one test that fills
# the descriptor table: the undefined-behaviour checks probe memory through a pipe they then cannot open.
asan: deps
	cmake -S . -B $(BUILD_DIR)-asan -G Ninja -DVORTIQ_BUILD_TESTS=ON -DVORTIQ_SANITIZE=address,undefined
	cmake --build $(BUILD_DIR)-asan -j $(JOBS)
	cd $(BUILD_DIR)-asan && $(CURDIR)/scripts/sanitizer-env ctest --output-on-failure -j $(JOBS) --timeout 600 -L '_tests$$' \
	  -E '^BrowserMode.AFullDescriptorTableDoesNotSpinTheAcceptLoop$$'

# tsan: every GoogleTest executable under ThreadSanitizer, built with clang 14. Neither compiler's runtime
# models the atomic fences of Asio's reference counts, but g++'s reports them at every use of Asio, clang's
# only in the type-erased executors, which scripts/sanitizers/tsan.supp names.
TSAN_COMPILERS := -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14

tsan:
	./scripts/install-deps --clang
	cmake -S . -B $(BUILD_DIR)-tsan -G Ninja -DVORTIQ_BUILD_TESTS=ON -DVORTIQ_SANITIZE=thread $(TSAN_COMPILERS)
	cmake --build $(BUILD_DIR)-tsan -j $(JOBS)
	cd $(BUILD_DIR)-tsan && $(CURDIR)/scripts/sanitizer-env ctest --output-on-failure -j $(JOBS) --timeout 600 -L '_tests$$'

# fuzz: every libFuzzer target under fuzz/, built with clang (ASan and UBSan) in build-fuzz, each run for
# FUZZ_SECONDS (default 60), FUZZ_JOBS at once (default 4). Not part of `make test`.
fuzz:
	./scripts/install-deps --clang
	./fuzz/run

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(BUILD_DIR)-asan $(BUILD_DIR)-tsan build-fuzz
