# Helpers shared by every module: one library target per module, one test executable per module.

set(VORTIQ_WARNINGS -Wall -Wextra)

# Test code itself is compiled without optimisation in the Check build: it runs once, and optimising its large,
# macro-made functions cost more build time than anything else. The code under test keeps the build's -O1.
set(VORTIQ_TEST_CODE_OPTIONS ${VORTIQ_WARNINGS} -pthread $<$<CONFIG:Check>:-O0>)

# vortiq_module(<target> SOURCES <files...> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
function(vortiq_module target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${VORTIQ_WARNINGS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# One precompiled header shared by every test executable: GoogleTest, GoogleMock and nlohmann/json are
# parsed once per build instead of once per test file. Its flags match the test targets' own.
function(vortiq_test_pch)
  if(TARGET vortiq_test_pch)
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/vortiq_test_pch.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "")
  endif()
  add_library(vortiq_test_pch OBJECT ${source})
  # -pthread on every test target (some get it from pkg-config anyway), so that _REENTRANT agrees with the header.
  target_compile_options(vortiq_test_pch PRIVATE ${VORTIQ_TEST_CODE_OPTIONS})
  target_link_libraries(vortiq_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
  target_compile_definitions(vortiq_test_pch PRIVATE
    VORTIQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VORTIQ_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_precompile_headers(vortiq_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
    <algorithm> <chrono> <filesystem> <functional> <map> <memory> <optional> <string> <string_view> <thread>
    <vector>)
endfunction()

# vortiq_test(<target> SOURCES <files...> DEPS <targets...> [LABELS <labels...>] [XVFB])
# Registers every GoogleTest case with CTest. XVFB runs the executable under a display of its own.
function(vortiq_test target)
  cmake_parse_arguments(ARG "XVFB" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${VORTIQ_TEST_CODE_OPTIONS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    VORTIQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VORTIQ_BINARY_DIR="${PROJECT_BINARY_DIR}")
  vortiq_test_pch()
  target_precompile_headers(${target} REUSE_FROM vortiq_test_pch)
  if(ARG_XVFB)
    set_target_properties(${target} PROPERTIES
      CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/with-display")
  endif()
  # Every case carries its executable's name as a label, so a run can pick whole modules (`ctest -L`).
  set(labels ${target} ${ARG_LABELS})
  set(props TIMEOUT 300 LABELS "${labels}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# vortiq_test_support(<target> SOURCES <files...> [DEPS <targets...>])
# Code shared by several test executables (loopback servers, observers), compiled once like test code.
function(vortiq_test_support target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${VORTIQ_TEST_CODE_OPTIONS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt, in name order.
function(vortiq_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
