#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/utf8.hpp"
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

// Long texts are scanned a word at a time: every kind of byte that needs a look is tried at
// every place in and around a word, against the plain rule (lossy when not UTF-8, then escape
// byte by byte).
TEST(Writer, EscapesAnywhereInLongTexts) {
  auto expected = [](std::string text) {
    if (!utf8::is_valid(text)) text = utf8::lossy(text);
    std::string out = "\"";
    for (const char c : text) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\x1f': out += "\\u001f"; break;
        default: out += c;
      }
    }
    return out + "\"";
  };
  const std::string inserts[] = {
      "\"", "\\", "\n", "\x1f", "\x7f", " ", "\xC3\xA9", "\xF0\x9F\x98\x80",
      "\xC3",          // a lead byte alone
      "\xED\xA0\x80",  // a surrogate
      "\xC0\xAF",      // an overlong form
      "\xF4\x90\x80\x80",  // above U+10FFFF
  };
  for (std::size_t size = 0; size <= 20; ++size) {
    for (std::size_t at = 0; at <= size; ++at) {
      for (const auto& insert : inserts) {
        std::string text(size, 'a');
        text.insert(at, insert);
        EXPECT_EQ(quote(text), expected(text)) << utf8::quoted(text);
      }
    }
  }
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
