#pragma once
// Which file a path names, found with one look at the path.
//
// Two paths name the same file when their identities are equal, whether they reach it through a
// linked folder, a link to the file, a hard link or another spelling. Only files and folders have
// an identity: a path that names neither, or cannot be looked at, equals no other path, not even
// itself. Where the system offers no file numbers (Windows) the identity is the canonical path,
// which sees through links but takes hard links for different files.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

namespace qel::server {

class FileIdentity {
 public:
  explicit FileIdentity(const std::filesystem::path& path);

  [[nodiscard]] bool known() const noexcept { return key_.has_value(); }

  friend bool operator==(const FileIdentity& a, const FileIdentity& b) noexcept {
    return a.key_ && a.key_ == b.key_;
  }
  // An order among identities, so that they can key a map; meaningful between known ones.
  friend std::strong_ordering operator<=>(const FileIdentity& a, const FileIdentity& b) noexcept {
    return a.key_ <=> b.key_;
  }

 private:
#if defined(_WIN32)
  std::optional<std::filesystem::path> key_;
#else
  std::optional<std::pair<std::uint64_t, std::uint64_t>> key_;  // device, file number
#endif
};

}  // namespace qel::server
