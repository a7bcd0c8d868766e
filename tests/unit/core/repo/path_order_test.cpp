#include "core/repo/path_order.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

TEST(PathOrder, ComparesComponentByComponent) {
  struct Case {
    std::string a, b;
    int expected;  // sign of a <=> b
  };
  const Case cases[] = {
      // "-" is below "/" as a byte, but the component "a" is a prefix of "a-b".
      {"/r/a/z-specs.md", "/r/a-b/y-specs.md", -1},
      {"/r/a/x", "/r/a.b", -1},
      {"/r/a", "/r/a/b", -1},                 // prefix first
      {"/r/decisions/x.md", "/r/intent/a.md", -1},
      {"/r/B", "/r/a", -1},                   // bytes, not case-folded
      {"/r/z", "/r/\xC3\xA9", -1},            // bytes compare unsigned
      {"/r/a//b", "/r/a/b", 0},               // repeated separators are one
      {"/r/ab", "/r/a/b", 1},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " <=> " + c.b);
    const auto ab = path_order(c.a, c.b);
    const auto ba = path_order(c.b, c.a);
    EXPECT_EQ(ab < 0 ? -1 : ab > 0 ? 1 : 0, c.expected);
    EXPECT_EQ(ba < 0 ? -1 : ba > 0 ? 1 : 0, -c.expected);
    EXPECT_EQ(path_less(c.a, c.b), c.expected < 0);
  }
}

TEST(PathOrder, SortIsStableAndOrdersByKey) {
  struct Item {
    std::filesystem::path path;
    int tag;
  };
  std::vector<Item> items{{"/r/b/x.md", 0}, {"/r/a-b/y.md", 1}, {"/r/a/z.md", 2}, {"/r/a//z.md", 3}};
  sort_in_path_order(items, [](const Item& i) -> const std::filesystem::path& { return i.path; });
  std::vector<int> tags;
  for (const auto& i : items) tags.push_back(i.tag);
  EXPECT_EQ(tags, (std::vector<int>{2, 3, 1, 0}));

  std::vector<std::filesystem::path> paths{"/r/a-b", "/r/a/c", "/r/a"};
  sort_in_path_order(paths);
  EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"/r/a", "/r/a/c", "/r/a-b"}));
}

}  // namespace
}  // namespace qel
