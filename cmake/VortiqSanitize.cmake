# Sanitizer builds: -DVORTIQ_SANITIZE=address,undefined or -DVORTIQ_SANITIZE=thread instruments every target,
# the program, its libraries and the tests alike. `make asan` and `make tsan` configure such a build in a folder
# of its own and run the tests through it; the options the runs need come from scripts/sanitizer-env.

set(VORTIQ_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread (empty: none)")

if(VORTIQ_SANITIZE)
  if(VORTIQ_SANITIZE MATCHES "thread" AND VORTIQ_SANITIZE MATCHES "address")
    message(FATAL_ERROR "VORTIQ_SANITIZE: thread cannot be combined with address")
  endif()
  # Frame pointers and line tables keep the reports' stacks whole and readable at the build's -O1.
  # An undefined-behaviour finding stops the test at once, so it fails instead of scrolling past.
  set(flags -fsanitize=${VORTIQ_SANITIZE} -fno-omit-frame-pointer -g1)
  if(VORTIQ_SANITIZE MATCHES "undefined")
    list(APPEND flags -fno-sanitize-recover=all)
  endif()
  add_compile_options(${flags})
  add_link_options(-fsanitize=${VORTIQ_SANITIZE})
endif()
