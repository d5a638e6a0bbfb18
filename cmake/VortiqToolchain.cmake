# Build-speed settings that change no behaviour: a fast linker and a compiler cache when the machine has them.

include(CheckLinkerFlag)

# mold links the test executables several times faster than the default linker.
check_linker_flag(CXX "-fuse-ld=mold" VORTIQ_HAS_MOLD)
if(VORTIQ_HAS_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# A compiler cache helps repeated local builds; a clean machine builds the same without one.
if(NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(VORTIQ_CCACHE ccache)
  if(VORTIQ_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER ${VORTIQ_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${VORTIQ_CCACHE})
  endif()
endif()
