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

# tsan: under ThreadSanitizer, the test executables of the modules that share state between threads: the
# runtime, the stores, the servers (Socket.IO, web, page server) and what drives them from several threads.
TSAN_TESTS := vortiq_rt_tests vortiq_servers_socketio_tests vortiq_servers_web_tests vortiq_servers_start_tests \
  vortiq_platform_browser_tests vortiq_platform_framework_tests vortiq_profile_tests vortiq_widgets_store_tests \
  vortiq_settings_tests vortiq_assets_tests vortiq_auth_tests vortiq_integration_tests vortiq_triggers_tests \
  vortiq_actions_executor_tests vortiq_misc_watched_tests vortiq_misc_debouncer_tests vortiq_hub_handles_tests \
  vortiq_base_diag_tests vortiq_live_gifts_tests
empty :=
space := $(empty) $(empty)

tsan: deps
	cmake -S . -B $(BUILD_DIR)-tsan -G Ninja -DVORTIQ_BUILD_TESTS=ON -DVORTIQ_SANITIZE=thread
	cmake --build $(BUILD_DIR)-tsan -j $(JOBS) --target $(TSAN_TESTS)
	cd $(BUILD_DIR)-tsan && $(CURDIR)/scripts/sanitizer-env ctest --output-on-failure -j $(JOBS) --timeout 600 \
	  -L '^($(subst $(space),|,$(TSAN_TESTS)))$$'

# fuzz: every libFuzzer target under fuzz/, built with clang (ASan and UBSan) in build-fuzz, each run for
# FUZZ_SECONDS (default 60), FUZZ_JOBS at once (default 4). Not part of `make test`.
fuzz:
	./scripts/install-deps --fuzz
	./fuzz/run

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(BUILD_DIR)-asan $(BUILD_DIR)-tsan build-fuzz
