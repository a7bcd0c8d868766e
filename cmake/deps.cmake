# System libraries, all from Debian packages installed by scripts/setup.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(CMARK REQUIRED IMPORTED_TARGET libcmark-gfm)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
find_package(simdjson REQUIRED)
find_package(fmt REQUIRED)
find_package(Threads REQUIRED)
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
