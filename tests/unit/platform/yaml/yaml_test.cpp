#include "platform/yaml/yaml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/yaml/scalar.hpp"

namespace qel::yaml {
namespace {

// The error of reading `text` with `fn`, or "" when it succeeds.
std::string error_of(std::string_view text, const std::function<Result(Value&)>& fn) {
  auto r = read_document(text, fn);
  return r ? std::string() : r.error().message;
}

// Reads any document as texts, maps and sequences, writing down what it saw.
Result read_any(Value& v, std::string& out) {
  auto kind = v.kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == NodeKind::Mapping) {
    return v.read_map("a map", "a string", [&](std::string_view key, Value& value) -> Result {
      out += std::string(key) + "=";
      return read_any(value, out);
    });
  }
  if (*kind == NodeKind::Sequence) {
    return v.read_seq("a sequence", [&](Value& element) { return read_any(element, out); });
  }
  auto text = v.read_text("a string");
  if (!text) return std::unexpected(text.error());
  out += *text + ";";
  return {};
}

TEST(Document, GathersNodesWithMarksStylesTagsAndAnchors) {
  const Document doc = Document::parse("a: &x plain\nb: 'quoted'\nc: !!str 5\nd: [*x, !local v]\n");
  ASSERT_FALSE(doc.error());
  EXPECT_FALSE(doc.more_documents());
  const auto& n = doc.nodes();
  // mapping, 4 keys with values (the sequence holds two nodes and its end), mapping end
  ASSERT_EQ(n.size(), 13U);
  EXPECT_EQ(n[0].kind, NodeKind::Mapping);
  EXPECT_EQ(n[0].link, 12U);
  EXPECT_EQ(n[12].kind, NodeKind::End);

  EXPECT_EQ(n[2].value, "plain");
  EXPECT_TRUE(n[2].plain);
  EXPECT_EQ(n[2].anchor, "x");
  EXPECT_EQ(n[2].mark.line, 0U);
  EXPECT_EQ(n[2].mark.column, 3U);  // the anchor begins the node

  EXPECT_EQ(n[4].value, "quoted");
  EXPECT_FALSE(n[4].plain);

  EXPECT_EQ(n[6].value, "5");
  EXPECT_EQ(n[6].tag, STR_TAG);
  EXPECT_FALSE(n[6].resolved_by_content());

  EXPECT_EQ(n[8].kind, NodeKind::Sequence);
  EXPECT_EQ(n[8].link, 11U);
  EXPECT_EQ(n[9].kind, NodeKind::Alias);
  EXPECT_EQ(n[9].link, 2U);
  EXPECT_EQ(n[10].tag, "!local");
  EXPECT_EQ(n[10].mark.line, 3U);
}

TEST(Document, StreamWithoutDocumentIsOneEmptyValue) {
  for (std::string_view text : {"", "# comment\n", "   \n\n"}) {
    SCOPED_TRACE(text);
    const Document doc = Document::parse(text);
    ASSERT_FALSE(doc.error());
    ASSERT_EQ(doc.nodes().size(), 1U);
    EXPECT_TRUE(doc.nodes()[0].is_empty());
  }
}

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
  EXPECT_EQ(doc.nodes().size(), 2 * ok);
}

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
      {"-0", "integer `0`"},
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
      {"1e400", "string \"1e400\""},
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
    EXPECT_EQ(describe(doc.nodes().front()), c.found);
  }
}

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
      {"-1", 0, "invalid type: integer `-1`, expected u32"},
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
      if (*text == "bad") return std::unexpected(element.error("bad tag"));
      out.tags.push_back(*text);
      return {};
    });
  });
}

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    std::vector<Item> items;
    EXPECT_EQ(error_of(c.yaml, [&](Value& v) { return read_items(v, items); }), c.error);
  }
}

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

std::string billion_laughs() {
  std::string text = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    text += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) text += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    text += "]\n";
  }
  return text;
}

TEST(ReplayBudget, StopsExponentialDocumentsWhereverTheyAre) {
  const std::string laughs = billion_laughs();
  // Skipped as an unknown key of a record ...
  static constexpr Value::Field NONE[] = {{"other"}};
  EXPECT_EQ(error_of(laughs, [](Value& v) { return v.read_record("struct R", NONE, [](std::size_t, Value&) -> Result { return {}; }); }),
            "repetition limit exceeded");
  // ... or read value by value.
  std::string seen;
  EXPECT_EQ(error_of(laughs, [&](Value& v) { return read_any(v, seen); }), "repetition limit exceeded");
  EXPECT_LT(seen.size(), 100U * laughs.size());
  // An alias inside the collection it names would replay forever.
  EXPECT_EQ(error_of("a: &a [x, *a]\n", [](Value& v) { return v.read_record("struct R", NONE, [](std::size_t, Value&) -> Result { return {}; }); }),
            "repetition limit exceeded");
}

TEST(ReplayBudget, CountsReplayedNodesNotJustAliases) {
  // One big list named by many aliases: few aliases, but each replays the whole list.
  auto document = [](int aliases) {
    std::string text = "list: &l [";
    for (int i = 0; i < 1000; ++i) text += i ? ", x" : "x";
    text += "]\nuses:\n";
    for (int i = 0; i < aliases; ++i) text += "  k" + std::to_string(i) + ": *l\n";
    return text;
  };
  std::string seen;
  auto read = [&](Value& v) {
    seen.clear();
    return read_any(v, seen);
  };
  EXPECT_EQ(error_of(document(50), read), "");
  EXPECT_EQ(error_of(document(200), read), "repetition limit exceeded");
}

}  // namespace
}  // namespace qel::yaml
