# System libraries, all from Debian packages installed by scripts/setup.
#
# Start-up is dominated by what the kernel does per page and per mapping, and here every shared
# library costs its own mappings and relocated pages. So every library with an archive in its
# -dev package goes in statically; simdjson ships none and stays shared, which also keeps
# libstdc++ shared: linking it statically next to a libstdc++.so that simdjson loads anyway
# would only add a second copy.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
find_package(simdjson REQUIRED)
find_package(Threads REQUIRED)

# qel_prefer_archive(TARGET archive...): links the pkg-config target TARGET through the given
# archives instead of its shared library when they are all installed.
function(qel_prefer_archive target)
  set(archives)
  foreach(name IN LISTS ARGN)
    find_library(QEL_ARCHIVE_${name} NAMES ${name})
    if(NOT QEL_ARCHIVE_${name})
      return()
    endif()
    list(APPEND archives ${QEL_ARCHIVE_${name}})
  endforeach()
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${archives})
endfunction()
qel_prefer_archive(PkgConfig::PCRE2 libpcre2-8.a)
qel_prefer_archive(PkgConfig::YAML libyaml.a)

# ICU: we call one function of it, for hosts that are not ASCII. Its data then sits, unread
# until used, in the binary.
find_library(ICU_UC_ARCHIVE NAMES libicuuc.a)
find_library(ICU_DATA_ARCHIVE NAMES libicudata.a)
add_library(qel_icu INTERFACE)
if(ICU_UC_ARCHIVE AND ICU_DATA_ARCHIVE)
  target_include_directories(qel_icu INTERFACE ${ICU_INCLUDE_DIRS})
  target_link_libraries(qel_icu INTERFACE ${ICU_UC_ARCHIVE} ${ICU_DATA_ARCHIVE} ${CMAKE_DL_LIBS} Threads::Threads)
else()
  target_link_libraries(qel_icu INTERFACE PkgConfig::ICU)
endif()

# fmt in its header-only mode, compiled into each user: Debian ships no archive of it. Defined
# here under the package's own target name, in place of its shared library.
find_path(FMT_INCLUDE_DIR fmt/format-inl.h REQUIRED)
add_library(fmt::fmt INTERFACE IMPORTED)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)
target_include_directories(fmt::fmt INTERFACE ${FMT_INCLUDE_DIR})

find_package(GTest REQUIRED)
find_package(benchmark QUIET)

# Asio is header-only; standalone mode, no Boost.
add_library(qel_asio INTERFACE)
target_compile_definitions(qel_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(qel_asio INTERFACE Threads::Threads)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Asio only detects coroutine support for clang with libc++; libstdc++'s <coroutine> serves as well.
  target_compile_definitions(qel_asio INTERFACE ASIO_HAS_CO_AWAIT=1)
endif()
