# System libraries, all from Debian packages installed by scripts/setup.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(CMARK REQUIRED IMPORTED_TARGET libcmark-gfm)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
find_package(simdjson REQUIRED)
find_package(fmt REQUIRED)
find_package(Threads REQUIRED)
# ICU goes in statically where its archives are installed: loading its shared libraries is most of
# what the server's start-up costs beyond any program's, and we call one function of it, for
# hosts that are not ASCII. The data it needs then sits, unread until used, in the binary.
find_library(ICU_UC_ARCHIVE NAMES libicuuc.a)
find_library(ICU_DATA_ARCHIVE NAMES libicudata.a)
add_library(qel_icu INTERFACE)
if(ICU_UC_ARCHIVE AND ICU_DATA_ARCHIVE)
  target_include_directories(qel_icu INTERFACE ${ICU_INCLUDE_DIRS})
  target_link_libraries(qel_icu INTERFACE ${ICU_UC_ARCHIVE} ${ICU_DATA_ARCHIVE} ${CMAKE_DL_LIBS} Threads::Threads)
else()
  target_link_libraries(qel_icu INTERFACE PkgConfig::ICU)
endif()
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

# The extensions library ships no pkg-config file.
find_library(CMARK_EXTENSIONS_LIB cmark-gfm-extensions REQUIRED)
add_library(qel_cmark_extensions INTERFACE)
target_link_libraries(qel_cmark_extensions INTERFACE ${CMARK_EXTENSIONS_LIB} PkgConfig::CMARK)

# Asio is header-only; standalone mode, no Boost.
add_library(qel_asio INTERFACE)
target_compile_definitions(qel_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(qel_asio INTERFACE Threads::Threads)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Asio only detects coroutine support for clang with libc++; libstdc++'s <coroutine> serves as well.
  target_compile_definitions(qel_asio INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()
