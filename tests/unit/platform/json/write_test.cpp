#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "platform/json/write.hpp"

namespace qel::json {
namespace {

TEST(Writer, EscapesExactlyWhatJsonRequires) {
  struct Case {
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"— é 😀", "\"— é 😀\""},
      {"a\xC3(b", "\"a\xEF\xBF\xBD(b\""},  // invalid UTF-8: written lossy so the output parses
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.text), c.json) << c.text;
}

TEST(Writer, NumbersAndLiterals) {
  Writer w;
  w.begin_array()
      .number(std::numeric_limits<std::int64_t>::min())
      .number(std::numeric_limits<std::uint64_t>::max())
      .number(0.5)
      .number(std::numeric_limits<double>::infinity())
      .boolean(true)
      .boolean(false)
      .null()
      .raw(R"({"x":[]})")
      .end_array();
  EXPECT_EQ(w.text(), R"([-9223372036854775808,18446744073709551615,0.5,null,true,false,null,{"x":[]}])");
}

TEST(Writer, NestedContainersAndOptionalMembers) {
  Writer w;
  const std::optional<std::int32_t> absent;
  const std::optional<std::int32_t> present = 3;
  const std::map<std::string, std::vector<std::uint32_t>> map = {{"b", {}}, {"a", {1, 2}}};
  w.begin_object()
      .member("empty", std::vector<std::string>{})
      .optional_member("absent", absent)
      .optional_member("present", present)
      .member("null", absent)
      .member("map", map)
      .begin_object()  // a value without a key only appears inside arrays; kept simple here
      .end_object()
      .end_object();
  EXPECT_EQ(w.text(), R"({"empty":[],"present":3,"null":null,"map":{"a":[1,2],"b":[]},{}})");
}

}  // namespace
}  // namespace qel::json
