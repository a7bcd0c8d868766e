#pragma once
// Small fixtures for tests: the shared test-vector folder and throw-away folders.
#include <filesystem>
#include <string_view>

namespace qel::testing {

// Folder of the external test vectors: $QEL_TESTDATA, else the build's default (../shared/testdata).
[[nodiscard]] std::filesystem::path testdata_dir();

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

}  // namespace qel::testing
