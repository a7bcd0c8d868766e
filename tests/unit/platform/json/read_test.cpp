/*
 * Tests JSON reading: a Parser turns text into a Value, and per-type decode overloads built on
 * ObjectReader fill structs from it, driven by decode_value with a root path label. `read` chains
 * the two steps and prefixes parse failures with "parse: ". The cases check that unknown members
 * are ignored, that null leaves an optional empty, that errors name the first problem along with
 * its dotted and indexed path, and that values survive a round trip exactly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/read.hpp"

namespace qel::json {
namespace {

struct Inner {
  std::uint32_t n = 0;
};

// Each element of Outer::items is decoded through this overload, which is why errors point to
// paths like `params.items[1].n`.
bool decode(Value v, const Path& p, Context& cx, Inner& out) {
  ObjectReader o(v, p, cx);
  return o.required("n", out.n);
}

struct Outer {
  std::string name;
  std::optional<std::int32_t> count;
  std::vector<Inner> items;
  std::optional<Raw> extra;
};

bool decode(Value v, const Path& p, Context& cx, Outer& out) {
  ObjectReader o(v, p, cx);
  // The && chain stops at the first failing member, so only the first problem is reported.
  return o.required("name", out.name) && o.optional("count", out.count) &&
         o.required("items", out.items) && o.optional("extra", out.extra);
}

std::expected<Outer, std::string> read(std::string_view text) {
  Parser parser;
  auto value = parser.parse(text);
  if (!value) return std::unexpected("parse: " + value.error());
  Outer out;
  if (auto ok = decode_value(*value, "params", out); !ok) return std::unexpected(ok.error());
  return out;
}

TEST(Decode, RecordsWithUnknownMembersAndNulls) {
  // "z" and "unknown" are not fields of either struct and are ignored; null for count leaves the
  // optional empty; 4294967295 is the largest unsigned 32-bit value.
  const auto out = read(R"({"name":"x","count":null,"items":[{"n":1,"z":0},{"n":4294967295}],)"
                        R"("extra":{"a":[1,"\u00e9",true,null,2.5]},"unknown":{"deep":[]}})");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->name, "x");
  EXPECT_FALSE(out->count);
  ASSERT_EQ(out->items.size(), 2u);
  EXPECT_EQ(out->items[1].n, 4294967295u);
  ASSERT_TRUE(out->extra);
  EXPECT_EQ(out->extra->json, R"({"a":[1,"é",true,null,2.5]})");
}

TEST(Decode, FailuresNameTheFirstProblemAndWhereItSits) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"([])", "invalid type: expected object, found array at `params`"},
      {R"({"items":[]})", "missing field `name` at `params`"},
      {R"({"name":1,"items":[]})", "invalid type: expected string, found integer at `params.name`"},
      {R"({"name":"x","items":[{"n":1},{}]})", "missing field `n` at `params.items[1]`"},
      {R"({"name":"x","items":[{"n":4294967296}]})",
       "invalid value: 4294967296 is out of range for an unsigned 32-bit integer at `params.items[0].n`"},
      {R"({"name":"x","items":[{"n":1.0}]})",
       "invalid type: expected an unsigned 32-bit integer, found number at `params.items[0].n`"},
      {R"({"name":"x","count":2147483648,"items":[]})",
       "invalid value: 2147483648 is out of range for a 32-bit integer at `params.count`"},
      {R"({"name":"x","items":{}})", "invalid type: expected array, found object at `params.items`"},
      {R"({"name":"x")", "parse: "},
  };
  for (const auto& c : cases) {
    const auto out = read(c.text);
    ASSERT_FALSE(out) << c.text;
    // Only the prefix is compared, so the detail after "parse: " is left open.
    EXPECT_EQ(out.error().substr(0, c.error.size()), c.error) << c.text;
  }
}

TEST(Decode, NullIsOnlyNull) {
  Parser parser;
  std::nullptr_t unit;
  // Decoding into std::nullptr_t accepts null and nothing else.
  EXPECT_TRUE(decode_value(*parser.parse("null"), "result", unit));
  const auto not_null = decode_value(*parser.parse("42"), "result", unit);
  ASSERT_FALSE(not_null);
  EXPECT_EQ(not_null.error(), "invalid type: expected null, found integer at `result`");
}

TEST(Parse, RejectsInvalidUtf8AndKeepsValuesExact) {
  Parser parser;
  EXPECT_FALSE(parser.parse("\"\xC3\x28\""));
  auto value = parser.parse(R"({"s":"a\"\\\n\u0001","big":18446744073709551615,"neg":-1})");
  ASSERT_TRUE(value);
  // 18446744073709551615 is the largest unsigned 64-bit value; writing it back unchanged shows
  // that integers are kept exactly rather than rounded.
  EXPECT_EQ(to_json(*value), R"({"s":"a\"\\\n\u0001","big":18446744073709551615,"neg":-1})");
}

}  // namespace
}  // namespace qel::json
