#pragma once
// Paths as the repository core compares them: the one order in which it lists them, and what
// lies below a folder.
//
// Two paths compare component by component from the start; two components compare by their
// bytes (unsigned); a path whose components are a prefix of the other's comes first. So
// "a/z-specs.md" sorts before "a-b/y-specs.md" although "-" is below "/" as a byte: "a" is a
// prefix of "a-b". Repeated separators count as one. Meant for paths of one kind: all absolute
// (as below a repository root) or all relative.
#include <algorithm>
#include <compare>
#include <filesystem>
#include <optional>
#include <vector>

namespace qel {

// std::filesystem::path compares exactly so: element by element, each by its native bytes
// (char_traits compares as unsigned char), a shorter element sequence first.
[[nodiscard]] inline std::strong_ordering path_order(const std::filesystem::path& a,
                                                     const std::filesystem::path& b) noexcept {
  return a.compare(b) <=> 0;
}

[[nodiscard]] inline bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  return path_order(a, b) < 0;
}

// The components of `path` that follow those of `folder` when it begins with all of them
// (compared as written, with no look at the disk; a trailing separator of `folder` counts for
// nothing), or nothing.
[[nodiscard]] inline std::optional<std::filesystem::path> path_under(const std::filesystem::path& folder,
                                                                     const std::filesystem::path& path) {
  auto it = path.begin();
  for (const auto& part : folder) {
    if (part.empty()) continue;  // a trailing separator adds an empty last component
    if (it == path.end() || *it != part) return std::nullopt;
    ++it;
  }
  std::filesystem::path rest;
  for (; it != path.end(); ++it) rest /= *it;
  return rest;
}

// Stable sort of `items` in path order of the path that `key` gives for each (a path member,
// or the item itself).
template <class T, class Key>
void sort_in_path_order(std::vector<T>& items, Key key) {
  std::ranges::stable_sort(items, [&](const T& a, const T& b) { return path_less(key(a), key(b)); });
}

inline void sort_in_path_order(std::vector<std::filesystem::path>& paths) {
  std::ranges::stable_sort(paths, path_less);
}

}  // namespace qel
