# Shared flags for everything we compile.
add_library(qel_flags INTERFACE)
target_compile_options(qel_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports std::string concatenation as overlapping memcpy at -O2 (a known false positive).
  target_compile_options(qel_flags INTERFACE -Wno-restrict)
endif()
if(QEL_WERROR)
  target_compile_options(qel_flags INTERFACE -Werror)
endif()
if(QEL_SANITIZE)
  target_compile_options(qel_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                              -fno-sanitize-recover=undefined)
  target_link_options(qel_flags INTERFACE -fsanitize=address,undefined)
endif()
if(QEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QEL_FUZZ needs clang (libFuzzer)")
  endif()
  # libstdc++ 12 hides std::expected from clang's older concepts level although clang compiles it.
  target_compile_options(qel_flags INTERFACE -Wno-macro-redefined -D__cpp_concepts=202002L
                                              -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(qel_flags INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(qel_flags INTERFACE ${PROJECT_SOURCE_DIR}/src)

# Folder of the shared test vectors; tests read QEL_TESTDATA first.
set(QEL_TESTDATA_DIR ${PROJECT_SOURCE_DIR}/../shared/testdata CACHE PATH "External test vectors")

# qel_module([SOURCES a.cpp ...] DEPS target ...)
# The library's name follows its folder: src/core/model -> qel_core_model.
# Without SOURCES every .cpp of the folder is compiled; a folder without any is an interface.
function(qel_module)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "qel_${rel}")
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC qel_flags ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE qel_flags ${ARG_DEPS})
  endif()
endfunction()

# qel_test([SOURCES a_test.cpp ...] DEPS target ...)
# One test binary per folder under tests/: tests/unit/core/model -> test_unit_core_model.
# Without SOURCES every .cpp of the folder is compiled.
function(qel_test)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "test_${rel}")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qel_flags qel_testing ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "QEL_TESTDATA_DEFAULT=${QEL_TESTDATA_DIR}"
                                  TIMEOUT 300)
endfunction()

# qel_fuzz(DEPS target ...) in fuzz/<name>/: every .cpp of the folder becomes fuzz_<name>.
function(qel_fuzz)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(fuzz_${name} ${sources})
  target_link_libraries(fuzz_${name} PRIVATE qel_flags ${ARG_DEPS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()
