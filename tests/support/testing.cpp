/*
 * Provides three test fixtures: a lookup of the external test-vector folder from the environment,
 * a uniquely named temporary folder that removes itself, and a builder of folder chains too deep
 * for a path to reach. The TempDir constructor fixes the canonical path that `write` and `mkdir`
 * then resolve relative names against. The destructor gives owner permissions back before removal,
 * so `remove_all` can descend into folders a test locked.
 */
#include "support/testing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace qel::testing {

std::filesystem::path testdata_dir() {
  // An empty variable counts as unset, so `QEL_TESTDATA=` falls through to the build default. The
  // final fallback is relative and resolves against the working directory.
  if (const char* env = std::getenv("QEL_TESTDATA"); env != nullptr && *env != '\0') return env;
  if (const char* env = std::getenv("QEL_TESTDATA_DEFAULT"); env != nullptr && *env != '\0') return env;
  return "../shared/testdata";
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The random number and the process-wide counter keep names apart across processes and within
    // one. `create_directory` returns false when the name already exists, so a clash simply tries
    // again, up to 100 times before throwing.
    auto candidate = base / ("qel-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) {
      // `canonical` resolves any links in the temporary base, so every path built from `path_` is
      // already resolved.
      path_ = std::filesystem::canonical(candidate);
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave unreadable folders behind; give permissions back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinked folders are skipped, so permissions are never changed outside the temporary
    // folder. All errors go into `ec`, so the destructor never throws.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const {
  const auto p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
  return p;
}

std::filesystem::path TempDir::mkdir(std::string_view relative) const {
  const auto p = path_ / relative;
  std::filesystem::create_directories(p);
  return p;
}

std::filesystem::path nested_folders(const std::filesystem::path& below, std::size_t length) {
  const std::string name(200, 'n');
  // Each folder is made and opened relative to its parent's descriptor, since past 4 095 bytes
  // no path reaches it.
  int parent = ::open(below.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) throw std::runtime_error("cannot open " + below.string());
  std::filesystem::path innermost = below;
  // Each step adds 201 bytes: a 200-byte name plus a separator. From a 20-byte base, reaching 4
  // 096 bytes takes 21 folders, since 20 + 21 × 201 = 4 241. A failing `mkdirat` or `openat` ends
  // the loop early, and the check after the loop turns a short chain into an exception.
  while (innermost.native().size() < length) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0) break;
    const int child = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(parent);
    parent = child;
    innermost /= name;
    // The old parent is closed before the child's result is checked. A failed `openat` therefore
    // leaves no descriptor open, and the close after the loop is skipped.
    if (parent < 0) break;
  }
  if (parent >= 0) ::close(parent);
  if (innermost.native().size() < length) throw std::runtime_error("cannot nest folders below " + below.string());
  return innermost;
}

}  // namespace qel::testing
