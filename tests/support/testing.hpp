#pragma once
// Small fixtures for tests: the shared test-vector folder and throw-away folders.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

namespace qel::testing {

// Folder of the external test vectors: $QEL_TESTDATA, else the build's default (../shared/testdata).
[[nodiscard]] std::filesystem::path testdata_dir();

// Skips the running test, with a clear message, when `relative` is absent from the test-vector
// folder (a checkout without the shared vectors beside it).
#define QEL_SKIP_WITHOUT_TESTDATA(relative)                                               \
  do {                                                                                    \
    const auto qel_vectors_ = ::qel::testing::testdata_dir() / (relative);                \
    if (!std::filesystem::exists(qel_vectors_)) {                                         \
      GTEST_SKIP() << "test vectors not found at " << qel_vectors_                       \
                   << " (set QEL_TESTDATA to the shared testdata folder)";                \
    }                                                                                     \
  } while (false)

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  // Writes `content` to `relative` below the folder, creating parent folders; returns the path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  // Creates the folder `relative` (and its parents); returns the path.
  std::filesystem::path mkdir(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

// Creates folders of 200-byte names, each inside the last, below the existing folder `below` until
// the innermost one's path is at least `length` bytes long; returns that path. On POSIX a path of
// 4 096 bytes or more cannot be resolved: such a folder is listed in its parent, but its metadata
// cannot be read.
std::filesystem::path nested_folders(const std::filesystem::path& below, std::size_t length);

}  // namespace qel::testing
