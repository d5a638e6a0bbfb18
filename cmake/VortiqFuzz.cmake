# Fuzzing build: -DVORTIQ_BUILD_FUZZ=ON with clang builds the libFuzzer targets under fuzz/. Every target is
# instrumented for the fuzzer's coverage and built with AddressSanitizer and UndefinedBehaviorSanitizer; the
# fuzz executables alone link libFuzzer's main. `make fuzz` configures such a build in build-fuzz and runs it.

option(VORTIQ_BUILD_FUZZ "Build the libFuzzer targets under fuzz/ (clang only)" OFF)

if(VORTIQ_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VORTIQ_BUILD_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++-14)")
  endif()
  # The function-type check mistakes the coroutine frames' resume calls for calls through a wrong type.
  set(VORTIQ_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=all)
  add_compile_options(-fsanitize=fuzzer-no-link ${VORTIQ_FUZZ_SANITIZERS} -fno-omit-frame-pointer -g1)
  add_link_options(${VORTIQ_FUZZ_SANITIZERS})
endif()
