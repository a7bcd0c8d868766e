/*
 * Tests a YAML layer over libyaml. Document::parse flattens one document into a node list: each
 * collection links to its End node and each alias to its anchored node, and the document records
 * an error and whether more text follows. Value reads that list in typed steps (text, u32, maps,
 * sequences, records, unit variants), and errors carry a path such as items[0].tags[1] plus a
 * 1-based line and column. read_document also reports a syntax cut or a second document after a
 * reading succeeds. A replay budget caps how much alias expansion any reading may cause, counted
 * both by aliases per event and by volume.
 */
#include "platform/yaml/yaml.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/yaml/scalar.hpp"

namespace qel::yaml {
namespace {

// The error of reading `text` with `fn`, or "" when it succeeds.
std::string error_of(std::string_view text, const std::function<Result(Value&)>& fn) {
  // read_document hands the root Value to fn and returns an expected; only the message of a
  // failure is kept.
  auto r = read_document(text, fn);
  return r ? std::string() : r.error().message;
}

// Reads any document as texts, maps and sequences, showing `see` what it meets: "key=", "text;".
Result read_any(Value& v, const std::function<void(std::string_view)>& see) {
  // Recurses through the whole tree. For example, "a: [x, y]" is shown "a", "=", "x", ";", "y",
  // ";", so a string collector holds "a=x;y;". Any failure from kind(), a key or a value ends the
  // reading and is passed up unchanged.
  auto kind = v.kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == NodeKind::Mapping) {
    return v.read_map("a map", "a string", [&](std::string_view key, Value& value) -> Result {
      see(key);
      see("=");
      return read_any(value, see);
    });
  }
  if (*kind == NodeKind::Sequence) {
    // A sequence adds nothing of its own, only its elements.
    return v.read_seq("a sequence", [&](Value& element) { return read_any(element, see); });
  }
  auto text = v.read_text("a string");
  if (!text) return std::unexpected(text.error());
  see(*text);
  see(";");
  return {};
}

// The same, writing down what it saw.
Result read_any(Value& v, std::string& out) {
  // Appends each piece in order, so out holds the "key=" and "text;" trail of the whole document.
  return read_any(v, [&](std::string_view seen) { out += seen; });
}

TEST(Document, GathersNodesWithMarksStylesTagsAndAnchors) {
  // The nodes come out in document order: 0 is the mapping, the keys are at 1, 3, 5 and 7, and
  // their values at 2, 4, 6 and 8. The sequence at 8 holds the alias at 9 and !local v at 10, then
  // its End at 11, and the mapping's End is at 12.
  const Document doc = Document::parse("a: &x plain\nb: 'quoted'\nc: !!str 5\nd: [*x, !local v]\n");
  ASSERT_FALSE(doc.error());
  EXPECT_FALSE(doc.more_documents());
  const auto& n = doc.nodes();
  // mapping, 4 keys with values (the sequence holds two nodes and its end), mapping end
  ASSERT_EQ(n.size(), 13U);
  EXPECT_EQ(n[0].kind, NodeKind::Mapping);
  // A collection's link is the index of its own End node.
  EXPECT_EQ(n[0].link, 12U);
  EXPECT_EQ(n[12].kind, NodeKind::End);

  EXPECT_EQ(n[2].value, "plain");
  EXPECT_TRUE(n[2].plain);
  EXPECT_EQ(n[2].anchor, "x");
  EXPECT_EQ(n[2].mark.line, 0U);
  // Node marks are 0-based: in "a: &x plain", the "&" is the fourth character, so its column is 3.
  EXPECT_EQ(n[2].mark.column, 3U);  // the anchor begins the node

  EXPECT_EQ(n[4].value, "quoted");
  EXPECT_FALSE(n[4].plain);

  EXPECT_EQ(n[6].value, "5");
  EXPECT_EQ(n[6].tag, STR_TAG);
  // The explicit !!str tag decides the type, not the content, so "5" stays a string.
  EXPECT_FALSE(n[6].resolved_by_content());

  EXPECT_EQ(n[8].kind, NodeKind::Sequence);
  EXPECT_EQ(n[8].link, 11U);
  EXPECT_EQ(n[9].kind, NodeKind::Alias);
  // An alias links to the index of the node its anchor was set on.
  EXPECT_EQ(n[9].link, 2U);
  EXPECT_EQ(n[10].tag, "!local");
  EXPECT_EQ(n[10].mark.line, 3U);
}

// Empty text, a comment or blank lines all give one empty node, not zero nodes and not an error.
TEST(Document, StreamWithoutDocumentIsOneEmptyValue) {
  for (std::string_view text : {"", "# comment\n", "   \n\n"}) {
    SCOPED_TRACE(text);
    const Document doc = Document::parse(text);
    ASSERT_FALSE(doc.error());
    ASSERT_EQ(doc.nodes().size(), 1U);
    EXPECT_TRUE(doc.nodes()[0].is_empty());
  }
}

// A "..." end marker followed only by comments does not count as more. A "---" after the first
// document does, even if nothing follows it.
TEST(Document, DetectsWhatFollowsTheFirstDocument) {
  struct Case {
    std::string_view text;
    bool more;
  };
  const Case cases[] = {
      {"a: 1\n", false},
      {"---\na: 1\n...\n", false},
      {"a: 1\n...\n# trailing comment\n", false},
      {"a: 1\n---\nb: 2\n", true},
      {"a: 1\n---\n", true},           // an empty second document is still one
      {"{a: 1} extra\n", true},        // text libyaml cannot take as part of the first
      {"a: 1\n...\n---\n...\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Document doc = Document::parse(c.text);
    EXPECT_FALSE(doc.error());
    EXPECT_EQ(doc.more_documents(), c.more);
  }
}

// Error messages use 1-based positions. In "a: b: c", the second ":" sits at 0-based column 4,
// which is reported as column 5. A document with an error is cut short at that point.
TEST(Document, ErrorsCutTheDocumentShort) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case cases[] = {
      {"a: [\n", "did not find expected node content at line 2 column 1, while parsing a flow node"},
      {"a: \"open\n",
       "found unexpected end of stream at line 2 column 1, while scanning a quoted scalar at line 1 column 4"},
      {"a: b: c\n", "mapping values are not allowed in this context at line 1 column 5"},
      {"a: 1\n\x01", "control characters are not allowed at line 2 column 1"},
      {"a: 1\nb: *nope\n", "unknown anchor at line 2 column 4"},
      {"*nope", "unknown anchor"},
      // The anchor must come first.
      {"a: *x\nb: &x 1\n", "unknown anchor at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Document doc = Document::parse(c.text);
    ASSERT_TRUE(doc.error());
    EXPECT_EQ(doc.error()->message, c.error);
  }
}

// Each text nests 100,000 levels: flow sequences, block "- " entries on one line, and flow maps.
// All three must stop with the depth error rather than recurse that far.
TEST(Document, DeepNestingStopsWithAClearErrorAndLeavesTheStackAlone) {
  const std::size_t depth = 100'000;
  std::string flow = std::string(depth, '[') + std::string(depth, ']');
  std::string block;
  for (std::size_t i = 0; i < depth; ++i) block += "- ";
  block += "x\n";
  std::string flow_maps;
  for (std::size_t i = 0; i < depth; ++i) flow_maps += "{a: ";
  flow_maps += "1" + std::string(depth, '}');
  for (const std::string* text : {&flow, &block, &flow_maps}) {
    const Document doc = Document::parse(*text);
    ASSERT_TRUE(doc.error());
    EXPECT_TRUE(doc.error()->message.starts_with("nesting deeper than 1000 levels at line 1 column "))
        << doc.error()->message;
  }
  // Up to the limit all is well.
  const std::size_t ok = Document::MAX_DEPTH;
  const Document doc = Document::parse(std::string(ok, '[') + std::string(ok, ']'));
  EXPECT_FALSE(doc.error());
  // Each "[" gives a Sequence node and each "]" its End node, so MAX_DEPTH levels give twice that
  // many nodes.
  EXPECT_EQ(doc.nodes().size(), 2 * ok);
}

// describe names a node's value as reads report it. Only null, Null and NULL (and "~" or empty)
// are unit; yes is a string. A leading zero or an uppercase 0X makes a string. Integers print in
// decimal with their written sign, and floats keep a ".0" when whole. A quoted or !!str scalar is
// always a string.
TEST(Scalar, DescribesWhatWasFound) {
  struct Case {
    std::string_view yaml;
    std::string_view found;
  };
  const Case cases[] = {
      {"", "unit value"},
      {"~", "unit value"},
      {"null", "unit value"},
      {"Null", "unit value"},
      {"NULL", "unit value"},
      {"nULL", "string \"nULL\""},
      {"'~'", "string \"~\""},
      {"''", "string \"\""},
      {"true", "boolean `true`"},
      {"True", "boolean `true`"},
      {"FALSE", "boolean `false`"},
      {"yes", "string \"yes\""},
      {"2", "integer `2`"},
      {"+2", "integer `2`"},
      {"-2", "integer `-2`"},
      // The sign stays as written: "-0" is a negative number.
      {"-0", "integer `-0`"},
      {"-0x0", "integer `-0`"},
      {"-0o00", "integer `-0`"},
      {"-0b0", "integer `-0`"},
      {"+0", "integer `0`"},
      {"0x1F", "integer `31`"},
      {"0x1f", "integer `31`"},
      {"0o17", "integer `15`"},
      {"0b101", "integer `5`"},
      {"-0x10", "integer `-16`"},
      {"0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "integer `340282366920938463463374607431768211455`"},
      {"123456789012345678901234567890", "integer `123456789012345678901234567890`"},
      {"012", "string \"012\""},
      {"-012", "string \"-012\""},
      {"0X10", "string \"0X10\""},
      {"0x", "string \"0x\""},
      {"+-1", "string \"+-1\""},
      {"1_000", "string \"1_000\""},
      {"2.0", "floating point `2.0`"},
      {"1.50", "floating point `1.5`"},
      {"1e3", "floating point `1000.0`"},
      {"-2.5E-3", "floating point `-0.0025`"},
      {".5", "floating point `0.5`"},
      {"5.", "floating point `5.0`"},
      {"1e22", "floating point `10000000000000000000000.0`"},
      {"+.inf", "floating point `inf`"},
      {"-.Inf", "floating point `-inf`"},
      {".NaN", "floating point `NaN`"},
      {"inf", "string \"inf\""},
      // Too large for a double, still a floating point number.
      {"1e400", "floating point `inf`"},
      {"-1e400", "floating point `-inf`"},
      {"1E+999", "floating point `inf`"},
      {"1e-400", "floating point `0.0`"},
      {"1e", "string \"1e\""},
      {".", "string \".\""},
      {"!!str 2", "string \"2\""},
      {"\"2\"", "string \"2\""},
      {"\"a\\\"b\\tc\"", "string \"a\\\"b\\tc\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const Document doc = Document::parse(c.yaml);
    ASSERT_FALSE(doc.error());
    // The front node stands for the whole document, so a flow collection is described as sequence
    // or map.
    EXPECT_EQ(describe(doc.nodes().front()), c.found);
  }
}

// 2^n in decimal, by doubling a decimal text: slow, but plainly right.
std::string power_of_two(std::size_t n) {
  std::string digits = "1";
  for (std::size_t i = 0; i < n; ++i) {
    int carry = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
      const int d = (*it - '0') * 2 + carry;
      *it = static_cast<char>('0' + d % 10);
      carry = d / 10;
    }
    // The carry is at most 1, so one new leading digit is enough.
    if (carry != 0) digits.insert(digits.begin(), '1');
  }
  return digits;
}

std::string repeated(std::size_t n, char c) { return std::string(n, c); }

TEST(Scalar, NamesLongIntegersByTheirValue) {
  const std::string two_1200 = power_of_two(1200);
  std::string two_1200_less_one = two_1200;
  two_1200_less_one.back() = static_cast<char>(two_1200_less_one.back() - 1);  // 2^n ends in 2, 4, 6 or 8
  // 2^65532 spelled in each base: the largest hexadecimal and octal spellings still converted.
  const std::string hex_max = "0x1" + repeated(16383, '0');
  // Its decimal value comes from describe itself. substr(9, size - 10) strips the 9-character
  // "integer `" and the closing "`" to leave only the digits.
  const std::string hex_decimal = describe(Document::parse(hex_max).nodes().front());
  struct Case {
    std::string label;
    std::string yaml;
    std::string found;  // after "integer `"
  };
  // 16^300, 8^400 and 2^1200 are the same number. 0xF followed by 299 f's has 300 hex digits, all
  // F, so it is 16^300 - 1. Past the conversion bound, a leading "+" and leading zeros are
  // dropped, but the sign and base prefix remain.
  const Case cases[] = {
      {"16^300", "0x1" + repeated(300, '0'), two_1200},
      {"8^400", "0o1" + repeated(400, '0'), two_1200},
      {"2^1200", "0b1" + repeated(1200, '0'), two_1200},
      {"-(16^300 - 1)", "-0xF" + repeated(299, 'f'), "-" + two_1200_less_one},
      {"leading zeros do not count", "+0x" + repeated(1000, '0') + "1" + repeated(300, '0'), two_1200},
      {"decimal digits stay as written", "1" + repeated(5000, '0'), "1" + repeated(5000, '0')},
      {"2^65532 in octal", "0o1" + repeated(21844, '0'), hex_decimal.substr(9, hex_decimal.size() - 10)},
      {"2^65532 in binary", "0b1" + repeated(65532, '0'), hex_decimal.substr(9, hex_decimal.size() - 10)},
      // Past the conversion bound the value keeps its base, which still names it exactly.
      {"2^65536 in hexadecimal", "0x1" + repeated(16384, '0'), "0x1" + repeated(16384, '0')},
      {"-2^65535 in octal", "-0o001" + repeated(21845, '0'), "-0o1" + repeated(21845, '0')},
      {"2^65536 in binary", "+0b1" + repeated(65536, '0'), "0b1" + repeated(65536, '0')},
  };
  // 2^65532 has 19,728 decimal digits.
  ASSERT_EQ(hex_decimal.size(), std::string("integer ``").size() + 19728);
  // The value is a digit string starting with 1, not a spelling that kept its base.
  EXPECT_TRUE(hex_decimal.starts_with("integer `1")) << hex_decimal.substr(0, 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Document doc = Document::parse(c.yaml);
    ASSERT_FALSE(doc.error());
    EXPECT_EQ(describe(doc.nodes().front()), "integer `" + c.found + "`");
  }
}

// Plain decimal, hex, octal or binary integers from 0 to 4294967295 are read. Larger values give
// "invalid value" with the value in decimal. Any negative, even -0, gives "invalid type", as do
// quoted text, floats, leading-zero strings, unit and collections.
TEST(Value, ReadsU32FromPlainIntegersOnly) {
  struct Case {
    std::string_view yaml;
    std::uint32_t value;
    std::string_view error;  // empty: reads `value`
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"4294967295", 4294967295U, ""},
      {"+7", 7, ""},
      {"0xff", 255, ""},
      {"0o17", 15, ""},
      {"0b11", 3, ""},
      {"4294967296", 0, "invalid value: integer `4294967296`, expected u32"},
      {"0x100000000", 0, "invalid value: integer `4294967296`, expected u32"},
      {"99999999999999999999999", 0, "invalid value: integer `99999999999999999999999`, expected u32"},
      {"0x10000000000000000000000000000000000000000", 0,
       "invalid value: integer `1461501637330902918203684832716283019655932542976`, expected u32"},
      {"-1", 0, "invalid type: integer `-1`, expected u32"},
      {"-0", 0, "invalid type: integer `-0`, expected u32"},
      {"-0x0", 0, "invalid type: integer `-0`, expected u32"},
      {"-0o0", 0, "invalid type: integer `-0`, expected u32"},
      {"-0b0", 0, "invalid type: integer `-0`, expected u32"},
      {"+0", 0, ""},
      {"0x00000000000000000000000000000000000000000000000000000000000000000000000000000001", 1, ""},
      {"1e400", 0, "invalid type: floating point `inf`, expected u32"},
      {"-1e400", 0, "invalid type: floating point `-inf`, expected u32"},
      {"'5'", 0, "invalid type: string \"5\", expected u32"},
      {"5.0", 0, "invalid type: floating point `5.0`, expected u32"},
      {"012", 0, "invalid type: string \"012\", expected u32"},
      {"", 0, "invalid type: unit value, expected u32"},
      {"~", 0, "invalid type: unit value, expected u32"},
      {"true", 0, "invalid type: boolean `true`, expected u32"},
      {"[1]", 0, "invalid type: sequence, expected u32"},
      {"{a: 1}", 0, "invalid type: map, expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    // got starts at a value no case expects, so a successful reading that never stored anything
    // would show.
    std::uint32_t got = 12345;
    const auto error = error_of(c.yaml, [&](Value& v) -> Result {
      auto n = v.read_u32();
      if (!n) return std::unexpected(n.error());
      got = *n;
      return {};
    });
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(got, c.value);
    }
  }
}

// A record with one required and one optional field, holding a list of records.
struct Item {
  std::string name;
  std::vector<std::string> tags;
};

Result read_item(Value& v, Item& out) {
  // Field indices follow this array: 0 is name, marked required, and 1 is tags. The callback
  // receives the index of the field that matched.
  static constexpr Value::Field FIELDS[] = {{"name", true}, {"tags"}};
  return v.read_record("struct Item", FIELDS, [&](std::size_t field, Value& value) -> Result {
    if (field == 0) {
      auto text = value.read_text("a string");
      if (!text) return std::unexpected(text.error());
      out.name = *text;
      return {};
    }
    return value.read_seq("a sequence", [&](Value& element) -> Result {
      auto text = element.read_text("a string");
      if (!text) return std::unexpected(text.error());
      // element.error builds an error at the element's own path and position, as the "bad tag"
      // cases show.
      if (*text == "bad") return std::unexpected(element.error("bad tag"));
      out.tags.push_back(*text);
      return {};
    });
  });
}

// Root has one optional field, items, so the callback ignores the index. Each element becomes an
// Item through read_item and is appended only if it reads whole.
Result read_items(Value& root, std::vector<Item>& out) {
  static constexpr Value::Field FIELDS[] = {{"items"}};
  return root.read_record("struct Root", FIELDS, [&](std::size_t, Value& list) -> Result {
    return list.read_seq("a sequence", [&](Value& element) -> Result {
      Item item;
      if (auto r = read_item(element, item); !r) return r;
      out.push_back(std::move(item));
      return {};
    });
  });
}

// Error paths join record keys with "." and sequence indices with [n]. An empty document and
// "items:" with no value both read, while "~" as the root is refused. Unknown keys such as other
// are skipped however deep their values, and a key that is not a scalar fails as a field
// identifier.
TEST(Value, RecordsSeqsAndTheirErrorPaths) {
  struct Case {
    std::string_view yaml;
    std::string_view error;  // empty: reads
  };
  const Case cases[] = {
      {"", ""},
      {"items:\n", ""},
      {"items:\n  - name: a\n    other: {deep: [1, 2, {x: y}]}\n", ""},
      {"~", "invalid type: unit value, expected struct Root"},
      {"items: {}\n", "items: invalid type: map, expected a sequence at line 1 column 8"},
      {"items:\n  - tags: []\n", "items[0]: missing field `name` at line 2 column 5"},
      {"items:\n  - name: a\n  - name: b\n    name: c\n", "items[1]: duplicate field `name` at line 3 column 5"},
      // A repeated unknown key is no concern of the record.
      {"x: 1\nx: 2\n", ""},
      {"items:\n  - name: a\n    tags: [x, bad]\n", "items[0].tags[1]: bad tag at line 3 column 15"},
      {"items:\n  - name: [a]\n", "items[0].name: invalid type: sequence, expected a string at line 2 column 11"},
      {"items:\n  - {? [k] : v}\n",
       "items[0]: invalid type: sequence, expected field identifier at line 2 column 8"},
      {"? {k: v}\n: 1\n", "invalid type: map, expected field identifier at line 1 column 3"},
      // Through an alias: the path of the alias's place, the place of the anchored node.
      {"defs: &t [ok, bad]\nitems:\n  - name: a\n    tags: *t\n", "items[0].tags[1]: bad tag at line 1 column 15"},
      {"items:\n  - &n {name: a}\n  - *n\n", ""},
  };
  // items is rebuilt on each iteration; only the error text is compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    std::vector<Item> items;
    EXPECT_EQ(error_of(c.yaml, [&](Value& v) { return read_items(v, items); }), c.error);
  }
}

// Reading *b as an element gives the anchored map itself, and *t, though anchored inside b, reads
// as the [x, y] list wherever it is used.
TEST(Value, ReadsThroughAliasesAsIfTheNodeStoodThere) {
  std::vector<Item> items;
  const auto error = error_of("base: &b {name: one, tags: &t [x, y]}\nitems:\n  - *b\n  - name: two\n    tags: *t\n",
                              [&](Value& v) { return read_items(v, items); });
  ASSERT_EQ(error, "");
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(items[0].name, "one");
  EXPECT_EQ(items[0].tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(items[1].tags, (std::vector<std::string>{"x", "y"}));
}

// read_map passes every key as text, in order, including repeats: "" for the empty quoted key and
// "~" for the null one. A collection as a key is an error. An empty document reads as an empty
// map.
TEST(Value, MapKeysMustBeScalarsAndRepeatsAreTheCallersChoice) {
  std::string seen;
  auto read = [&](Value& v) -> Result {
    seen.clear();
    return v.read_map("a map", "a string", [&](std::string_view key, Value& value) -> Result {
      seen += std::string(key) + "=";
      auto text = value.read_text("a string");
      if (!text) return std::unexpected(text.error());
      seen += *text + ";";
      return {};
    });
  };
  EXPECT_EQ(error_of("a: 1\nb: 2\na: 3\n'': x\n~: y\n", read), "");
  EXPECT_EQ(seen, "a=1;b=2;a=3;=x;~=y;");
  EXPECT_EQ(error_of("a: 1\n[k]: 2\n", read), "invalid type: sequence, expected a string at line 2 column 1");
  EXPECT_EQ(error_of("'x'", read), "invalid type: string \"x\", expected a map");
  EXPECT_EQ(error_of("", read), "");
}

// A name is matched exactly, quoted or plain, or given as a local tag such as !ONE with an empty
// or null value. A tag with any other value gives "expected unit", and a map or sequence asks for
// a tag. The result is the index in NAMES.
TEST(Value, ReadsUnitVariantsByNameOrLocalTag) {
  static constexpr std::string_view NAMES[] = {"ONE", "TWO", "THREE"};
  struct Case {
    std::string_view yaml;
    std::size_t index;
    std::string_view error;
  };
  const Case cases[] = {
      {"TWO", 1, ""},
      {"'THREE'", 2, ""},
      {"!ONE", 0, ""},
      {"!TWO ~", 1, ""},
      {"two", 0, "unknown variant `two`, expected one of `ONE`, `TWO`, `THREE`"},
      {"", 0, "unknown variant ``, expected one of `ONE`, `TWO`, `THREE`"},
      {"~", 0, "unknown variant `~`, expected one of `ONE`, `TWO`, `THREE`"},
      {"!FOUR", 0, "unknown variant `FOUR`, expected one of `ONE`, `TWO`, `THREE`"},
      {"!ONE x", 0, "invalid type: string \"x\", expected unit"},
      {"{ONE: ~}", 0, "invalid type: map, expected a YAML tag starting with '!'"},
      {"[ONE]", 0, "invalid type: sequence, expected a YAML tag starting with '!'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    std::size_t got = 99;
    const auto error = error_of(c.yaml, [&](Value& v) -> Result {
      auto index = v.read_variant(NAMES);
      if (!index) return std::unexpected(index.error());
      got = *index;
      return {};
    });
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(got, c.index);
    }
  }
  // The list of names reads as the count asks.
  static constexpr std::string_view TWO[] = {"A", "B"};
  static constexpr std::string_view ONE[] = {"A"};
  auto variant_error = [](std::span<const std::string_view> names) {
    return error_of("X", [&](Value& v) -> Result {
      auto index = v.read_variant(names);
      return index ? Result{} : std::unexpected(index.error());
    });
  };
  EXPECT_EQ(variant_error(TWO), "unknown variant `X`, expected `A` or `B`");
  EXPECT_EQ(variant_error(ONE), "unknown variant `X`, expected `A`");
  EXPECT_EQ(variant_error({}), "unknown variant `X`, there are no variants");
}

// The stream rules are applied after the reader returns. A syntax cut reached by the reading, or
// one after a successful reading, is reported, and so is a second document. An unknown anchor is
// reported only when no second document is found.
TEST(ReadDocument, AppliesTheStreamRulesAfterReading) {
  std::string seen;
  auto read = [&](Value& v) {
    seen.clear();
    return read_any(v, seen);
  };
  // A node needed beyond the cut gives the cut's error.
  EXPECT_EQ(error_of("a: 1\nb: [\n", read),
            "did not find expected node content at line 3 column 1, while parsing a flow node");
  // The reading fails first on what it can see.
  EXPECT_EQ(error_of("- [x]\n- {y: z}\n- [\n", [](Value& v) -> Result {
              return v.read_seq("a sequence", [](Value& e) -> Result {
                auto text = e.read_text("a string");
                return text ? Result{} : std::unexpected(text.error());
              });
            }),
            "[0]: invalid type: sequence, expected a string at line 1 column 3");
  // A reading that succeeds still reports a cut after the root, and a second document.
  EXPECT_EQ(error_of("{a: 1}\n'open", read),
            "found unexpected end of stream at line 2 column 6, while scanning a quoted scalar at line 2 column 1");
  EXPECT_EQ(error_of("a: 1\n---\nb: 2\n", read),
            "deserializing from YAML containing more than one document is not supported");
  EXPECT_EQ(error_of("{a: 1}\nb: *x\n", read), "deserializing from YAML containing more than one document is not supported");
  EXPECT_EQ(error_of("a: 1\nb: *x\n", read), "unknown anchor at line 2 column 4");
  EXPECT_EQ(error_of("---\na: 1\n...\n", read), "");
  EXPECT_EQ(seen, "a=1;");
}

// a holds 10 lol, b holds 10 aliases of a (100 lol), and each following letter multiplies by 10,
// so j stands for 10^10 lol.
std::string billion_laughs() {
  std::string text = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    text += std::string(1, c) + ": &" + c + " [";
    // The first element is written without a comma.
    for (int i = 0; i < 10; ++i) text += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    text += "]\n";
  }
  return text;
}

TEST(ReplayBudget, StopsExponentialDocumentsWhereverTheyAre) {
  const std::string laughs = billion_laughs();
  // Skipped as an unknown key of a record ...
  static constexpr Value::Field NONE[] = {{"other"}};
  // Even a record that skips every key without reading it must stop: skipping still walks through
  // the aliases.
  EXPECT_EQ(error_of(laughs, [](Value& v) { return v.read_record("struct R", NONE, [](std::size_t, Value&) -> Result { return {}; }); }),
            "repetition limit exceeded");
  // ... or read value by value.
  std::string seen;
  EXPECT_EQ(error_of(laughs, [&](Value& v) { return read_any(v, seen); }), "repetition limit exceeded");
  // It stopped at the alias count: each alias followed replays at most ten "lol;".
  const std::uint64_t events = Document::parse(laughs).nodes().size();
  EXPECT_LE(seen.size(), (ALIASES_PER_EVENT * events + 2) * 40);
  // An alias inside the collection it names would replay forever.
  EXPECT_EQ(error_of("a: &a [x, *a]\n", [](Value& v) { return v.read_record("struct R", NONE, [](std::size_t, Value&) -> Result { return {}; }); }),
            "repetition limit exceeded");
}

// Reads `text` twice, once skipping every value and once reading each one, and gives the error
// of each reading.
std::pair<std::string, std::string> skipped_and_read(std::string_view text) {
  static constexpr Value::Field NONE[] = {{"other"}};
  const auto skip_all = [](Value& v) {
    return v.read_record("struct R", NONE, [](std::size_t, Value&) -> Result { return {}; });
  };
  return {error_of(text, skip_all), error_of(text, [](Value& v) { return read_any(v, [](std::string_view) {}); })};
}

// The outer list never closes, so the document has a syntax error. Both readings still give the
// budget error, because the anchors before the cut are charged first.
TEST(ReplayBudget, ChargesWhatAValueHoldsBeforeItIsCutShort) {
  // Exponential anchors inside a list that a syntax error cuts short.
  std::string laughs = "x: [&a [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]";
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string(", &") + c + " [";
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    laughs += "]";
  }
  // Column 4 is the "[" that opens x's list, 1-based.
  const std::string cut =
      "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 column 4";
  EXPECT_EQ(skipped_and_read(laughs + "\n"), std::make_pair(std::string("repetition limit exceeded"),
                                                           std::string("repetition limit exceeded")));
  // A small aliased value before the cut stays within budget, so both readings report the syntax
  // cut instead.
  EXPECT_EQ(skipped_and_read("x: [&a [lol], *a, *a\n"), std::make_pair(cut, cut));
}

// Worked through: case 1 follows 200 + 300 × 201 = 60,500 aliases over 605 events, exactly 100 per
// event. Case 2 follows 60,701 against a limit of 60,700. Case 3 follows 1,000 + 1,001 = 2,001
// against a limit of 101,700.
TEST(ReplayBudget, FollowsAHundredAliasesPerEvent) {
  // `pads` scalars, a list [x], a list of `inner` aliases of it and `outer` aliases of that list:
  // the document has 15 + inner + outer + pads events, and reading it follows
  // inner + outer * (1 + inner) aliases.
  struct Case {
    std::size_t pads, inner, outer;
    bool accepted;
  };
  const Case cases[] = {
      {90, 200, 300, true},   // 60,500 aliases for 605 events: exactly the limit
      {91, 200, 301, false},  // 60,701 for 607: one alias too many
      {1, 1000, 1, true},     // more aliases than events, well within a hundred times
  };
  for (const auto& c : cases) {
    // The pads pad the event count without adding any aliases.
    std::string text = "pad: [p";
    for (std::size_t i = 1; i < c.pads; ++i) text += ", p";
    text += "]\na: &a [x]\nb: &b [*a";
    for (std::size_t i = 1; i < c.inner; ++i) text += ", *a";
    text += "]\nuses: [*b";
    for (std::size_t i = 1; i < c.outer; ++i) text += ", *b";
    text += "]\n";
    SCOPED_TRACE(testing::Message() << c.pads << " " << c.inner << " " << c.outer);
    // The event-count formula the cases rely on is checked before each reading.
    ASSERT_EQ(Document::parse(text).nodes().size(), 15 + c.inner + c.outer + c.pads);
    const std::string expected = c.accepted ? "" : "repetition limit exceeded";
    EXPECT_EQ(skipped_and_read(text), std::make_pair(expected, expected));
  }
}

TEST(ReplayBudget, BoundsTheVolumeReplayedThroughFewAliases) {
  // `aliases` aliases of one scalar of `length` bytes.
  auto document = [](std::uint64_t length, std::size_t aliases) {
    std::string text = "s: &s " + std::string(length, 'x') + "\nuses: [*s";
    for (std::size_t i = 1; i < aliases; ++i) text += ", *s";
    return text + "]\n";
  };
  // Each of the 128 aliases replays the scalar's length plus REPLAY_NODE_VOLUME, so at_limit is
  // the longest scalar whose 128 replays still fit in MAX_REPLAY_VOLUME.
  const std::uint64_t at_limit = MAX_REPLAY_VOLUME / 128 - REPLAY_NODE_VOLUME;
  struct Case {
    std::uint64_t length;
    std::size_t aliases;
    bool accepted;
  };
  const Case cases[] = {
      {at_limit, 128, true},       // exactly the limit
      {at_limit + 1, 128, false},  // a byte more for each alias
      {at_limit, 129, false},      // one node more
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " x " << c.aliases);
    const std::string expected = c.accepted ? "" : "repetition limit exceeded";
    EXPECT_EQ(skipped_and_read(document(c.length, c.aliases)), std::make_pair(expected, expected));
  }

  // A long list replayed by a few hundred aliases is well within both limits.
  std::string text = "list: &l [";
  for (int i = 0; i < 1000; ++i) text += i ? ", x" : "x";
  text += "]\nuses:\n";
  for (int i = 0; i < 200; ++i) text += "  k" + std::to_string(i) + ": *l\n";
  std::string seen;
  EXPECT_EQ(error_of(text, [&](Value& v) { return read_any(v, seen); }), "");
  // The anchored list is read once where it stands, then once for each of the 200 aliases: 201 ×
  // 1000 x's.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 'x'), 201 * 1000);
}

}  // namespace
}  // namespace qel::yaml
