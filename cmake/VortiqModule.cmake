# Helpers shared by every module: one library target per module, one test executable per module.

set(VORTIQ_WARNINGS -Wall -Wextra)

# Test code itself is compiled without optimisation in the Check build: it runs once, and optimising its large,
# macro-made functions cost more build time than anything else. The code under test keeps the build's -O1.
set(VORTIQ_TEST_CODE_OPTIONS ${VORTIQ_WARNINGS} -pthread $<$<CONFIG:Check>:-O0>)

# -pthread on every module (some get it from pkg-config anyway), so that _REENTRANT agrees with their shared
# precompiled header.
set(VORTIQ_MODULE_CODE_OPTIONS ${VORTIQ_WARNINGS} -pthread)

# vortiq_module(<target> SOURCES <files...> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
function(vortiq_module target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_compile_options(${target} PRIVATE ${VORTIQ_MODULE_CODE_OPTIONS})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    vortiq_module_pch()
    target_precompile_headers(${target} REUSE_FROM vortiq_module_pch)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vortiq_shared_pch(<target> OPTIONS <...> DEFINITIONS <...> LIBRARIES <...> HEADERS <...>)
# A precompiled header that other targets take with REUSE_FROM. Its flags must match theirs, or g++ ignores it.
function(vortiq_shared_pch target)
  if(TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "OPTIONS;DEFINITIONS;LIBRARIES;HEADERS" ${ARGN})
  set(source ${PROJECT_BINARY_DIR}/${target}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "")
  endif()
  add_library(${target} OBJECT ${source})
  target_compile_options(${target} PRIVATE ${ARG_OPTIONS})
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
  target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()

# One precompiled header shared by every module: nlohmann/json, which most modules include, and the common
# standard headers are parsed once per build instead of once per source file. It holds no Asio header: Asio's
# headers add static objects that need vortiq_asio linked, which not every module is.
function(vortiq_module_pch)
  vortiq_shared_pch(vortiq_module_pch
    OPTIONS ${VORTIQ_MODULE_CODE_OPTIONS}
    LIBRARIES nlohmann_json::nlohmann_json
    HEADERS <nlohmann/json.hpp>
      <algorithm> <array> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional> <string>
      <string_view> <system_error> <utility> <vector>)
endfunction()

# One precompiled header shared by every test executable: GoogleTest, GoogleMock and nlohmann/json are
# parsed once per build instead of once per test file. Its flags match the test targets' own.
function(vortiq_test_pch)
  # -pthread on every test target (some get it from pkg-config anyway), so that _REENTRANT agrees with the header.
  vortiq_shared_pch(vortiq_test_pch
    OPTIONS ${VORTIQ_TEST_CODE_OPTIONS}
    DEFINITIONS VORTIQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VORTIQ_BINARY_DIR="${PROJECT_BINARY_DIR}"
    LIBRARIES GTest::gtest GTest::gmock nlohmann_json::nlohmann_json
    HEADERS <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
      <algorithm> <chrono> <filesystem> <functional> <map> <memory> <optional> <string> <string_view> <thread>
      <vector>)
endfunction()

# vortiq_test(<target> SOURCES <files...> DEPS <targets...> [LABELS <labels...>] [XVFB] [LOCK <resource>])
# Registers every GoogleTest case with CTest. XVFB runs the executable under a display of its own; LOCK
# keeps its cases from running beside other tests that take the same resource (the program's fixed ports).
function(vortiq_test target)
  cmake_parse_arguments(ARG "XVFB" "LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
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
  if(ARG_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_LOCK})
  endif()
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
