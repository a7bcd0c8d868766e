/*
 * Tests for the arrow-index reader: parse_arrow_index turns YAML text into an ArrowIndex, and
 * read_arrow_index does the same for a file on disk. Three helpers wrap the parser. reader_error
 * keeps only the message and checks that each failure is a Yaml error tagged with INDEX_PATH;
 * parsed returns the index and records a failure otherwise; expect_errors runs tables of
 * text/message pairs through reader_error. The tests compare every message exactly, including its
 * dotted path prefix and its line and column, so a change to where an error is located or how it
 * is worded shows up here.
 */
#include "core/parse/index.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/yaml/yaml.hpp"
#include "support/testing.hpp"

namespace qel {
namespace {

using namespace std::chrono_literals;

// The path handed to the parser for every in-memory document; reader_error checks that it comes
// back both in the error value and in the message prefix.
constexpr std::string_view INDEX_PATH = "docs/arrows/index.yaml";
// Shared tail of every invalid segment id message, so the identifier cases can still compare whole
// messages.
constexpr std::string_view KEBAB = "expected kebab-case: ^[a-z]([a-z0-9-]*[a-z0-9])?$";
// Shared tail of every unknown status message; its order is the one EveryStatusName walks through.
constexpr std::string_view VARIANTS =
    "expected one of `UNMAPPED`, `MAPPED`, `AUDITED`, `OK`, `PARTIAL`, `BROKEN`, `STALE`, `OBSOLETE`, `MERGED`";

// The reader's error text for `text`, or "" when it parses.
std::string reader_error(std::string_view text) {
  auto index = parse_arrow_index(text, INDEX_PATH);
  if (index) return "";
  // Only the Yaml alternative carries the path and source message checked below; any other error
  // becomes a text that no case expects, so the comparison fails and prints the real message.
  const auto* yaml = std::get_if<CoreError::Yaml>(&index.error().value);
  if (yaml == nullptr) return "not a Yaml error: " + index.error().message();
  EXPECT_EQ(yaml->path, INDEX_PATH);
  // The full message is a fixed prefix, the path and the source message, so the tables only need
  // to spell out the source part.
  EXPECT_EQ(index.error().message(), "YAML parse error in docs/arrows/index.yaml: " + yaml->source.message);
  return yaml->source.message;
}

// On failure this records a non-fatal failure and returns a default ArrowIndex, so the calling
// test keeps running and its own checks fail on empty values rather than on a missing one.
ArrowIndex parsed(std::string_view text) {
  auto index = parse_arrow_index(text, INDEX_PATH);
  if (!index) {
    ADD_FAILURE() << index.error().message();
    return {};
  }
  return std::move(*index);
}

// Both texts overloads turn ids and paths into plain strings, so results compare against Strings
// literals and print readably when they differ.
std::vector<std::string> texts(const std::vector<SegmentId>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) out.push_back(id.str());
  return out;
}

std::vector<std::string> texts(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

using Strings = std::vector<std::string>;

// A document whose one segment `a` holds `lines` (indented by four) after a valid status and detail.
std::string with_segment(std::string_view lines) {
  return "schema_version: 2\narrows:\n  a:\n    status: OK\n    detail: d\n" + std::string(lines);
}

// Sets each key the reader knows once, mixing flow and block lists, a folded scalar, quoted text
// and a non-ASCII path, then checks every field and that left-out keys keep their defaults.
TEST(ParseArrowIndex, ReadsEveryKey) {
  const auto index = parsed(R"(schema_version: 2
last_updated: 2024-03-15
taxonomy:
  core: [index, parser]
  "edge cases": []
arrows:
  parser:
    status: AUDITED
    sampled: 2024-01-02
    audited: 2024-01-03
    audited_sha: 0123456789abcdef0123456789abcdef01234567
    parent: core
    detail: docs/arrows/parser.md
    blocks: [index]
    blockedBy:
      - walk
    children: [lexer, lexer]
    next: "Split the lexer out"
    drift: >
      folded
      text
    merged_into: core-two
  index:
    status: MERGED
    detail: 'docs/arrows/índice.md'
unmapped:
  docs:
    llds: [docs/llds/a.md]
    specs:
      - docs/intent/b-specs.md
    intent: []
)");
  EXPECT_EQ(index.schema_version, 2U);
  EXPECT_EQ(index.last_updated, Date{2024y / 3 / 15});
  ASSERT_EQ(index.taxonomy.size(), 2U);
  EXPECT_EQ(texts(index.taxonomy.at("core")), (Strings{"index", "parser"}));
  EXPECT_TRUE(index.taxonomy.at("edge cases").empty());

  ASSERT_EQ(index.arrows.size(), 2U);
  // arrows is keyed by id, so "index" sorts first even though "parser" is written first.
  EXPECT_EQ(index.arrows.begin()->first.str(), "index");  // ordered by id
  const Segment& p = index.arrows.at(*segment_id_new("parser"));
  EXPECT_EQ(p.status, Status::AUDITED);
  EXPECT_EQ(p.sampled, Date{2024y / 1 / 2});
  EXPECT_EQ(p.audited, Date{2024y / 1 / 3});
  ASSERT_TRUE(p.audited_sha);
  EXPECT_EQ(p.audited_sha->str(), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(p.parent, segment_id_new("core").value());
  EXPECT_EQ(p.detail, "docs/arrows/parser.md");
  EXPECT_EQ(texts(p.blocks), (Strings{"index"}));
  EXPECT_EQ(texts(p.blockedBy), (Strings{"walk"}));
  // Repeated children are kept as written; lists are not deduplicated.
  EXPECT_EQ(texts(p.children), (Strings{"lexer", "lexer"}));
  EXPECT_EQ(p.next, "Split the lexer out");
  // The `>` folded scalar joins its two lines with a space and keeps one trailing newline.
  EXPECT_EQ(p.drift, "folded text\n");
  EXPECT_EQ(p.merged_into, segment_id_new("core-two").value());

  const Segment& i = index.arrows.at(*segment_id_new("index"));
  EXPECT_EQ(i.status, Status::MERGED);
  // The single-quoted non-ASCII text equals a u8 path, so UTF-8 bytes reach the path unchanged.
  EXPECT_EQ(i.detail, std::filesystem::path(u8"docs/arrows/índice.md"));
  // Optional scalars that are not written stay empty, and list keys that are not written stay
  // empty lists.
  EXPECT_FALSE(i.sampled || i.audited || i.audited_sha || i.parent || i.next || i.drift || i.merged_into);
  EXPECT_TRUE(i.blocks.empty() && i.blockedBy.empty() && i.children.empty());

  EXPECT_EQ(texts(index.unmapped.docs.llds), (Strings{"docs/llds/a.md"}));
  EXPECT_EQ(texts(index.unmapped.docs.specs), (Strings{"docs/intent/b-specs.md"}));
  EXPECT_TRUE(index.unmapped.docs.intent.empty());
}

// Each status is written plain, single-quoted and as a bare tag such as `!OK`, and all three
// spellings must select the same Status value.
TEST(ParseArrowIndex, EveryStatusName) {
  const std::pair<std::string_view, Status> names[] = {
      {"UNMAPPED", Status::UNMAPPED}, {"MAPPED", Status::MAPPED}, {"AUDITED", Status::AUDITED},
      {"OK", Status::OK},             {"PARTIAL", Status::PARTIAL}, {"BROKEN", Status::BROKEN},
      {"STALE", Status::STALE},       {"OBSOLETE", Status::OBSOLETE}, {"MERGED", Status::MERGED},
  };
  for (const auto& [name, status] : names) {
    for (const std::string& written : {std::string(name), "'" + std::string(name) + "'", "!" + std::string(name)}) {
      SCOPED_TRACE(written);
      const auto index = parsed("schema_version: 2\narrows:\n  a: {status: " + written + ", detail: d}\n");
      ASSERT_EQ(index.arrows.size(), 1U);
      EXPECT_EQ(index.arrows.begin()->second.status, status);
    }
  }
}

// One input and the exact text reader_error must return for it; an empty error means the input
// must parse.
struct ErrorCase {
  std::string text;
  std::string error;
};

// Each case is traced with its input so a failure names it, and EXPECT lets the remaining cases
// still run.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reader_error(c.text), c.error);
  }
}

// An empty document reports the first missing required key, while `~` or a sequence at the top is
// a type mismatch for the whole index. A second document is refused, but a type error inside the
// first one is reported before the second is seen. A repeated schema_version is an error here,
// unlike repeated entries inside taxonomy or arrows, which RepeatedMapKeysKeepTheLaterEntry shows
// are accepted.
TEST(ParseArrowIndex, DocumentLevelErrors) {
  expect_errors({
      {"", "missing field `schema_version`"},
      {"~", "invalid type: unit value, expected struct ArrowIndex"},
      {"- 2\n", "invalid type: sequence, expected struct ArrowIndex"},
      {"last_updated: 2024-01-01\n", "missing field `schema_version`"},
      {"schema_version: 2\n---\nschema_version: 2\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"schema_version: two\n---\nschema_version: 2\n",
       "schema_version: invalid type: string \"two\", expected u32 at line 1 column 17"},
      {"schema_version: 2\nschema_version: 2\n", "duplicate field `schema_version`"},
      {"schema_version: 2\n[a]: 1\n", "invalid type: sequence, expected field identifier at line 2 column 1"},
      // Syntax errors: the parser's text, wherever the reading stands.
      {"schema_version: 2\narrows: {\n",
       "did not find expected node content at line 3 column 1, while parsing a flow node"},
      // The value is wrong before the cut is reached.
      {"schema_version: 2\narrows: [\n", "arrows: invalid type: sequence, expected a map at line 2 column 9"},
      {"schema_version: 2\nnotes: {a: [}\n",
       "did not find expected node content at line 2 column 13, while parsing a flow node"},
      {"{schema_version: 2}\n'open",
       "found unexpected end of stream at line 2 column 6, while scanning a quoted scalar at line 2 column 1"},
      {"schema_version: 2\narrows: *nope\n", "unknown anchor at line 2 column 9"},
      // What comes first in the document is reported first.
      {"schema_version: x\nnotes: [\n", "schema_version: invalid type: string \"x\", expected u32 at line 1 column 17"},
  });
}

// schema_version must be an unquoted integer that fits in u32. Quoted digits, floats written as
// 2.0 or 2e0, empty or `~`, and a leading zero as in 02 (read as a string) are all refused.
// 4294967296, one past the largest u32, is an invalid value rather than an invalid type. Values
// start at column 17, after the sixteen characters "schema_version: ", and an empty value is
// placed at column 16.
TEST(ParseArrowIndex, SchemaVersion) {
  expect_errors({
      {"schema_version: '2'\n", "schema_version: invalid type: string \"2\", expected u32 at line 1 column 17"},
      {"schema_version: -2\n", "schema_version: invalid type: integer `-2`, expected u32 at line 1 column 17"},
      {"schema_version: 2.0\n", "schema_version: invalid type: floating point `2.0`, expected u32 at line 1 column 17"},
      {"schema_version: 2e0\n", "schema_version: invalid type: floating point `2.0`, expected u32 at line 1 column 17"},
      {"schema_version:\n", "schema_version: invalid type: unit value, expected u32 at line 1 column 16"},
      {"schema_version: ~\n", "schema_version: invalid type: unit value, expected u32 at line 1 column 17"},
      {"schema_version: 02\n", "schema_version: invalid type: string \"02\", expected u32 at line 1 column 17"},
      {"schema_version: 4294967296\n",
       "schema_version: invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      // Only "+" may stand before the digits: minus zero is a negative number in every base.
      {"schema_version: -0\n", "schema_version: invalid type: integer `-0`, expected u32 at line 1 column 17"},
      {"schema_version: -0x0\n", "schema_version: invalid type: integer `-0`, expected u32 at line 1 column 17"},
      {"schema_version: -0o0\n", "schema_version: invalid type: integer `-0`, expected u32 at line 1 column 17"},
      {"schema_version: -0b0\n", "schema_version: invalid type: integer `-0`, expected u32 at line 1 column 17"},
      // A long hexadecimal number is named by its value in decimal, here 16^300.
      {"schema_version: 0x1" + std::string(300, '0') + "\n",
       "schema_version: invalid value: integer `"
       "1721847945638575061806737769605263548357992474544868992173323681640074069124174561939748453723604617"
       "3286370919031961587788584927290816661024991609882728717344659503471655990880884679896520055123906467"
       "0644190565262313456852682405692098925737660379665847351837757394339787145785877827013807972407724776"
       "47874555986712746271362892227516205318914435913511141036261376"
       "`, expected u32 at line 1 column 17"},
      // Too large for a double, a number with a fraction or an exponent is still a floating point one.
      {"schema_version: 1e400\n",
       "schema_version: invalid type: floating point `inf`, expected u32 at line 1 column 17"},
      {"schema_version: -1e400\n",
       "schema_version: invalid type: floating point `-inf`, expected u32 at line 1 column 17"},
      {"schema_version: 1" + std::string(400, '0') + ".0\n",
       "schema_version: invalid type: floating point `inf`, expected u32 at line 1 column 17"},
  });
  // Accepted spellings and the values they read as: a leading "+", hex, octal (0o10 is 8), binary
  // (0b10 is 2), and the u32 maximum 4294967295.
  const std::pair<std::string_view, std::uint32_t> accepted[] = {
      {"3", 3}, {"+2", 2}, {"0x2", 2}, {"0o10", 8}, {"0b10", 2}, {"4294967295", 4294967295U}, {"0", 0}, {"+0", 0},
  };
  for (const auto& [written, version] : accepted) {
    SCOPED_TRACE(written);
    EXPECT_EQ(parsed("schema_version: " + std::string(written) + "\n").schema_version, version);
  }
}

TEST(ParseArrowIndex, RecordErrorsNameTheRecord) {
  expect_errors({
      {"schema_version: 2\nunmapped: ~\n",
       "unmapped: invalid type: unit value, expected struct Unmapped at line 2 column 11"},
      {"schema_version: 2\nunmapped: ''\n",
       "unmapped: invalid type: string \"\", expected struct Unmapped at line 2 column 11"},
      {"schema_version: 2\nunmapped:\n  docs: null\n",
       "unmapped.docs: invalid type: unit value, expected struct UnmappedDocs at line 3 column 9"},
      {"schema_version: 2\nunmapped: {docs: [a]}\n",
       "unmapped.docs: invalid type: sequence, expected struct UnmappedDocs at line 2 column 18"},
      {"schema_version: 2\narrows:\n  a: ~\n", "arrows.a: invalid type: unit value, expected struct Segment at line 3 column 6"},
      // An empty segment lacks its first required key.
      {"schema_version: 2\narrows:\n  a:\n", "arrows.a: missing field `status` at line 3 column 5"},
      {"schema_version: 2\narrows:\n  a:\n    next: x\n", "arrows.a: missing field `status` at line 4 column 5"},
      {"schema_version: 2\narrows:\n  a: {status: OK}\n", "arrows.a: missing field `detail` at line 3 column 6"},
      // Keys are case-sensitive: "Status" is unknown, so status is missing.
      {"schema_version: 2\narrows:\n  a:\n    Status: OK\n    detail: d\n",
       "arrows.a: missing field `status` at line 4 column 5"},
      // A null optional value still counts as having had the key.
      {"schema_version: 2\narrows:\n  a:\n    parent: ~\n    status: OK\n    detail: d\n    parent: b\n",
       "arrows.a: duplicate field `parent` at line 4 column 5"},
      {with_segment("    detail: e\n"), "arrows.a: duplicate field `detail` at line 4 column 5"},
      {"schema_version: 2\narrows:\n  a:\n    {x: 1}: y\n",
       "arrows.a: invalid type: map, expected field identifier at line 4 column 5"},
      {"schema_version: 2\nunmapped:\n  docs:\n    ? [llds]\n    : []\n",
       "unmapped.docs: invalid type: sequence, expected field identifier at line 4 column 7"},
  });
}

// Map-typed keys report "expected a map" at their value, and non-string map keys report "expected
// a string" at the key. List items carry a zero-based index, as in `blocks[1]`. Items under
// unmapped expect a "path string". `1e999` overflows and is printed as `inf`.
TEST(ParseArrowIndex, MapAndListErrors) {
  expect_errors({
      {"schema_version: 2\ntaxonomy: ~\n", "taxonomy: invalid type: unit value, expected a map at line 2 column 11"},
      {"schema_version: 2\narrows: []\n", "arrows: invalid type: sequence, expected a map at line 2 column 9"},
      {"schema_version: 2\narrows: 7\n", "arrows: invalid type: integer `7`, expected a map at line 2 column 9"},
      {"schema_version: 2\ntaxonomy:\n  [a]: []\n", "taxonomy: invalid type: sequence, expected a string at line 3 column 3"},
      {"schema_version: 2\narrows:\n  {a: 1}: {}\n", "arrows: invalid type: map, expected a string at line 3 column 3"},
      {"schema_version: 2\ntaxonomy:\n  core: ~\n",
       "taxonomy.core: invalid type: unit value, expected a sequence at line 3 column 9"},
      {"schema_version: 2\ntaxonomy:\n  core: {a: b}\n",
       "taxonomy.core: invalid type: map, expected a sequence at line 3 column 9"},
      {with_segment("    blocks: ~\n"), "arrows.a.blocks: invalid type: unit value, expected a sequence at line 6 column 13"},
      {with_segment("    blocks: 1e999\n"),
       "arrows.a.blocks: invalid type: floating point `inf`, expected a sequence at line 6 column 13"},
      {with_segment("    children: x\n"),
       "arrows.a.children: invalid type: string \"x\", expected a sequence at line 6 column 15"},
      {with_segment("    blocks: [b, [c]]\n"),
       "arrows.a.blocks[1]: invalid type: sequence, expected a string at line 6 column 17"},
      {"schema_version: 2\nunmapped:\n  docs:\n    llds: [[x]]\n",
       "unmapped.docs.llds[0]: invalid type: sequence, expected path string at line 4 column 12"},
      {"schema_version: 2\nunmapped:\n  docs:\n    intent: ~\n",
       "unmapped.docs.intent: invalid type: unit value, expected a sequence at line 4 column 13"},
  });
}

// Plain status text is matched case-sensitively, so `ok` is unknown. An empty value and `~` are
// taken as literal text, giving unknown variants `` and `~`, not null. A sequence or map in place
// of a status asks for a tag. Each scalar field names the kind it expects: path string, string or
// formatted date string.
TEST(ParseArrowIndex, ValueErrors) {
  expect_errors({
      {"schema_version: 2\narrows:\n  a:\n    status: ok\n",
       "arrows.a.status: unknown variant `ok`, " + std::string(VARIANTS) + " at line 4 column 13"},
      {"schema_version: 2\narrows:\n  a:\n    status:\n    detail: d\n",
       "arrows.a.status: unknown variant ``, " + std::string(VARIANTS) + " at line 4 column 12"},
      {"schema_version: 2\narrows:\n  a:\n    status: ~\n",
       "arrows.a.status: unknown variant `~`, " + std::string(VARIANTS) + " at line 4 column 13"},
      {"schema_version: 2\narrows:\n  a:\n    status: [OK]\n",
       "arrows.a.status: invalid type: sequence, expected a YAML tag starting with '!' at line 4 column 13"},
      {"schema_version: 2\narrows:\n  a:\n    status: {OK: ~}\n",
       "arrows.a.status: invalid type: map, expected a YAML tag starting with '!' at line 4 column 13"},
      {"schema_version: 2\narrows:\n  a:\n    status: OK\n    detail: {x: 1}\n",
       "arrows.a.detail: invalid type: map, expected path string at line 5 column 13"},
      {with_segment("    next: [x]\n"), "arrows.a.next: invalid type: sequence, expected a string at line 6 column 11"},
      {with_segment("    drift: {}\n"), "arrows.a.drift: invalid type: map, expected a string at line 6 column 12"},
      {with_segment("    audited_sha: [x]\n"),
       "arrows.a.audited_sha: invalid type: sequence, expected a string at line 6 column 18"},
      {with_segment("    parent: {}\n"), "arrows.a.parent: invalid type: map, expected a string at line 6 column 13"},
      {with_segment("    sampled: [2024-01-01]\n"),
       "arrows.a.sampled: invalid type: sequence, expected a formatted date string at line 6 column 14"},
  });
}

TEST(ParseArrowIndex, IdentifierErrorsNameTheEnclosingListMapOrRecord) {
  expect_errors({
      {"schema_version: 2\narrows:\n  Core:\n    status: OK\n",
       "arrows: invalid segment id Core: " + std::string(KEBAB) + " at line 3 column 3"},
      {"schema_version: 2\narrows:\n  <<: {status: OK, detail: d}\n",
       "arrows: invalid segment id <<: " + std::string(KEBAB) + " at line 3 column 3"},
      {with_segment("    audited_sha: ABCDEF1\n"),
       "arrows.a: invalid git sha ABCDEF1: expected 7..=40 lowercase hexadecimal characters at line 4 column 5"},
      {with_segment("    audited_sha: 123\n"),
       "arrows.a: invalid git sha 123: expected 7..=40 lowercase hexadecimal characters at line 4 column 5"},
      {with_segment("    parent: Top\n"), "arrows.a: invalid segment id Top: " + std::string(KEBAB) + " at line 4 column 5"},
      {with_segment("    merged_into: 'x-'\n"),
       "arrows.a: invalid segment id x-: " + std::string(KEBAB) + " at line 4 column 5"},
      {with_segment("    blocks:\n      - b\n      - B\n"),
       "arrows.a.blocks: invalid segment id B: " + std::string(KEBAB) + " at line 7 column 7"},
      {with_segment("    blockedBy: [b, '']\n"),
       "arrows.a.blockedBy: invalid segment id : " + std::string(KEBAB) + " at line 6 column 16"},
      {"schema_version: 2\ntaxonomy:\n  core: [a_b]\n",
       "taxonomy.core: invalid segment id a_b: " + std::string(KEBAB) + " at line 3 column 9"},
  });
}

// last_updated values start at column 15, after the fourteen characters "last_updated: ". Out of
// range covers 2024-02-30, February 29 of the non-leap 2023, month 13 or 0, and day 32. A leading
// space or a five-digit year is an invalid character, while a trailing space or a time part is
// trailing input.
TEST(ParseArrowIndex, DateErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2024-02-30", "input is out of range"},
      {"2023-02-29", "input is out of range"},
      {"2024-13-01", "input is out of range"},
      {"2024-00-10", "input is out of range"},
      {"2024-01-32", "input is out of range"},
      {"2024/03/15", "input contains invalid characters"},
      {"March 1", "input contains invalid characters"},
      {"' 2024-03-15'", "input contains invalid characters"},
      {"2024-03", "premature end of input"},
      {"2024-03-", "premature end of input"},
      {"''", "premature end of input"},
      {"2024-03-15x", "trailing input"},
      {"'2024-03-15 '", "trailing input"},
      {"2024-03-15T10:00:00", "trailing input"},
      {"20240-01-01", "input contains invalid characters"},
  };
  for (const auto& [written, message] : cases) {
    SCOPED_TRACE(written);
    EXPECT_EQ(reader_error("schema_version: 2\nlast_updated: " + std::string(written) + "\n"),
              "last_updated: " + std::string(message) + " at line 2 column 15");
  }
  // `2024-1-32` gets a range error, not a character error, so a one-digit month is read; the value
  // starts at column 14 after "    audited: ".
  EXPECT_EQ(reader_error(with_segment("    audited: 2024-1-32\n")),
            "arrows.a.audited: input is out of range at line 6 column 14");
}

// Checks that empty values, `{}` and null words all leave records, maps, lists and optional fields
// at their defaults, and where written text is kept as it stands instead.
TEST(ParseArrowIndex, EmptyValuesAndNullWords) {
  // Empty records, maps and lists.
  for (std::string_view text : {"schema_version: 2\nunmapped:\n", "schema_version: 2\nunmapped: {}\n",
                                "schema_version: 2\nunmapped:\n  docs:\n", "schema_version: 2\nunmapped: {docs: {}}\n",
                                "schema_version: 2\nunmapped: {docs: {llds: , specs: [], intent: }}\n",
                                "schema_version: 2\ntaxonomy:\narrows:\nlast_updated:\n",
                                "schema_version: 2\ntaxonomy: {}\narrows: {}\nlast_updated: null\n"}) {
    SCOPED_TRACE(text);
    const auto index = parsed(text);
    // Every variant above must leave all three unmapped lists, both maps and last_updated empty.
    EXPECT_TRUE(index.unmapped.docs.llds.empty() && index.unmapped.docs.specs.empty() &&
                index.unmapped.docs.intent.empty());
    EXPECT_TRUE(index.taxonomy.empty() && index.arrows.empty());
    EXPECT_FALSE(index.last_updated);
  }

  // Returns a default Segment when parsing failed; parsed has already recorded that failure.
  auto segment = [](std::string_view lines) {
    const auto index = parsed(with_segment(lines));
    return index.arrows.empty() ? Segment{} : index.arrows.begin()->second;
  };
  EXPECT_TRUE(segment("    blocks:\n").blocks.empty());
  // Repeated ids in blocks are kept, as with children.
  EXPECT_EQ(texts(segment("    blocks: [b, b]\n").blocks), (Strings{"b", "b"}));
  // For optional fields, `~`, `null`, `Null`, `NULL` and an empty value all mean absent, including
  // for id, date and sha fields.
  for (std::string_view null : {"~", "null", "Null", "NULL", ""}) {
    SCOPED_TRACE(null);
    const Segment s = segment("    next: " + std::string(null) + "\n    parent: " + std::string(null) +
                              "\n    sampled: " + std::string(null) + "\n    audited_sha: " + std::string(null) + "\n");
    EXPECT_FALSE(s.next || s.parent || s.sampled || s.audited_sha);
  }
  // Quoted null words, and `!!str ~` below, are text rather than null.
  EXPECT_EQ(segment("    next: 'null'\n").next, "null");
  EXPECT_EQ(segment("    next: \"~\"\n").next, "~");
  // Numbers and booleans given to a string field keep their written form: `1.50` stays "1.50", not
  // "1.5".
  EXPECT_EQ(segment("    next: 42\n").next, "42");
  EXPECT_EQ(segment("    next: 1.50\n").next, "1.50");
  EXPECT_EQ(segment("    drift: true\n").drift, "true");
  EXPECT_EQ(segment("    next: !!str ~\n").next, "~");
  EXPECT_EQ(segment("    parent: 'b'\n").parent, segment_id_new("b").value());

  // A required text takes a null word as it stands.
  auto detail = [](std::string_view written) {
    const auto index = parsed("schema_version: 2\narrows:\n  a:\n    status: OK\n    detail: " + std::string(written) + "\n");
    return index.arrows.empty() ? std::filesystem::path("<none>") : index.arrows.begin()->second.detail;
  };
  EXPECT_EQ(detail("~"), "~");
  EXPECT_EQ(detail("null"), "null");
  EXPECT_EQ(detail(""), "");
}

// A repeated taxonomy or arrows key replaces the earlier entry whole: core ends as [b], not [a,
// b], and `a` takes STALE and `second` from its later entry.
TEST(ParseArrowIndex, RepeatedMapKeysKeepTheLaterEntry) {
  const auto index = parsed(R"(schema_version: 2
taxonomy:
  core: [a]
  other: [c]
  core: [b]
arrows:
  a: {status: OK, detail: first}
  a: {status: STALE, detail: second}
)");
  EXPECT_EQ(texts(index.taxonomy.at("core")), (Strings{"b"}));
  ASSERT_EQ(index.arrows.size(), 1U);
  EXPECT_EQ(index.arrows.begin()->second.status, Status::STALE);
  EXPECT_EQ(index.arrows.begin()->second.detail, "second");
}

// Unknown keys are skipped at every level whatever they hold, including anchors, tags, nested flow
// collections and aliases. This holds at the top, inside a segment, under unmapped and under docs.
TEST(ParseArrowIndex, UnknownKeysAreSkippedWhateverTheyHold) {
  const auto index = parsed(R"(schema_version: 2
extra: &x {deep: [1, {k: [[], {}]}], "q": !tag v}
<<: *x
arrows:
  a:
    status: OK
    detail: d
    notes: [a, *x]
    <<: {status: nope}
    blocks: []
unmapped:
  comment: |
    literal
  docs:
    llds: [x.md]
    other: {a: 1}
taxonomy:
  <<: [a]
)");
  // One segment parses, so the `{status: nope}` under `<<` never reached `status`; an unknown
  // variant would otherwise have failed the parse.
  EXPECT_EQ(index.arrows.size(), 1U);
  EXPECT_EQ(texts(index.unmapped.docs.llds), (Strings{"x.md"}));
  // "<<" has no special meaning: in taxonomy it is a name like any other.
  EXPECT_EQ(texts(index.taxonomy.at("<<")), (Strings{"a"}));
}

// Accepts the `---` and `...` markers, one-digit month and day, a four-digit year below 1000,
// anchors on both keys and values, and aliases to a list, to a key (so `named` reads [core]) and
// to a whole segment.
TEST(ParseArrowIndex, AcceptsMarkersDatesAndAliases) {
  const auto index = parsed(R"(---
schema_version: 2
last_updated: 2024-3-5
taxonomy:
  &name core: &ids [a, b]
  copy: *ids
  named: [*name]
arrows:
  a: &seg {status: OK, detail: d, sampled: 0024-12-31}
  b: *seg
...
)");
  EXPECT_EQ(index.last_updated, Date{2024y / 3 / 5});
  EXPECT_EQ(texts(index.taxonomy.at("copy")), (Strings{"a", "b"}));
  EXPECT_EQ(texts(index.taxonomy.at("named")), (Strings{"core"}));
  ASSERT_EQ(index.arrows.size(), 2U);
  // 0024-12-31 reads as year 24.
  EXPECT_EQ(index.arrows.at(*segment_id_new("b")).sampled, Date{24y / 12 / 31});
  // The bad anchored date is reported once, at last_updated where its anchor stands, before its
  // alias under arrows is read.
  EXPECT_EQ(reader_error("schema_version: 2\nlast_updated: &d 2024-02-30\nx: 1\narrows:\n  a: {status: OK, detail: d, audited: *d}\n"),
            "last_updated: input is out of range at line 2 column 15");
  // An error through an alias: the path where the alias stands, the place of the anchored node.
  EXPECT_EQ(reader_error("x: &v foo\nschema_version: *v\n"),
            "schema_version: invalid type: string \"foo\", expected u32 at line 1 column 4");
  EXPECT_EQ(reader_error("schema_version: *v\n"), "unknown anchor at line 1 column 17");
}

// Ten anchored levels, each a list of ten aliases to the level below. lol0 holds 10 scalars, lol1
// 100, and so on, so fully expanding lol9 would give 10^10 scalars.
std::string billion_laughs() {
  std::string text = "schema_version: 2\nlol0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int level = 1; level < 10; ++level) {
    text += "lol" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    // The first item goes without a leading comma: "*l0, *l0, ..." for level 1.
    for (int i = 0; i < 10; ++i) text += (i ? ", *l" : "*l") + std::to_string(level - 1);
    text += "]\n";
  }
  return text;
}

TEST(ParseArrowIndex, HostileDocumentsEndWithAClearError) {
  EXPECT_EQ(reader_error(billion_laughs()), "repetition limit exceeded");

  // The 100000 brackets start at column 8, after "extra: ". The error is placed at column 1007,
  // the 1000th bracket, far before the end of the line.
  const std::size_t depth = 100'000;
  const std::string nested = "schema_version: 2\nextra: " + std::string(depth, '[') + std::string(depth, ']') + "\n";
  EXPECT_EQ(reader_error(nested), "nesting deeper than 1000 levels at line 2 column 1007");
}

// `lists` taxonomy entries aliasing one anchored list of `ids` ids; the anchor stands under a key
// the index does not know.
std::string aliased_taxonomy(std::size_t ids, std::size_t lists) {
  // Example: aliased_taxonomy(3, 2) gives "ids: &ids [a, a, a]" followed by taxonomy entries t0
  // and t1, each `*ids`.
  std::string text = "schema_version: 2\nids: &ids [a";
  for (std::size_t i = 1; i < ids; ++i) text += ", a";
  text += "]\ntaxonomy:\n";
  for (std::size_t i = 0; i < lists; ++i) text += "  t" + std::to_string(i) + ": *ids\n";
  return text;
}

TEST(ParseArrowIndex, AliasesReplayAsOftenAsTheDocumentAllows) {
  // Few aliases, each replaying a long list: far fewer aliases than a hundred per event.
  const auto index = parsed(aliased_taxonomy(300, 2000));
  ASSERT_EQ(index.taxonomy.size(), 2000U);
  for (const auto& [name, ids] : index.taxonomy) {
    ASSERT_EQ(ids.size(), 300U) << name;
  }
  // The same list skipped under unknown keys.
  std::string skipped = aliased_taxonomy(300, 0) + "unmapped:\n";
  for (std::size_t i = 0; i < 2000; ++i) skipped += "  u" + std::to_string(i) + ": *ids\n";
  EXPECT_EQ(reader_error(skipped), "");
}

// The largest replay the reader accepts, made of the smallest nodes there are: one-letter ids
// read one by one into taxonomy lists, up to the replay limit exactly, and one byte beyond it.
TEST(ParseArrowIndex, LargestAcceptedAliasReplayReads) {
  constexpr std::size_t IDS = 300;
  // The volume of one aliased list as this test counts it: IDS + 2 node volumes plus one byte per
  // one-letter id.
  const std::uint64_t list_volume = (IDS + 2) * yaml::REPLAY_NODE_VOLUME + IDS;
  // The number of whole lists that fit within MAX_REPLAY_VOLUME, rounded down.
  const std::uint64_t lists = yaml::MAX_REPLAY_VOLUME / list_volume;
  // One more alias, of an id long enough to fill the rest.
  const std::uint64_t rest = yaml::MAX_REPLAY_VOLUME - lists * list_volume - yaml::REPLAY_NODE_VOLUME;
  auto document = [&](std::uint64_t last_id_length) {
    return aliased_taxonomy(IDS, lists) + "  long: [&long " + std::string(last_id_length, 'b') + "]\n  last: [*long]\n";
  };
  const auto index = parsed(document(rest));
  // The lists, plus `long` and `last`.
  ASSERT_EQ(index.taxonomy.size(), lists + 2);
  std::uint64_t ids = 0;
  for (const auto& entry : index.taxonomy) ids += entry.second.size();
  // Each list adds IDS ids, and `long` and `last` add one each.
  EXPECT_EQ(ids, lists * IDS + 2);
  EXPECT_EQ(index.taxonomy.at("last").at(0).str().size(), rest);

  // One more byte in the long id goes past the limit.
  EXPECT_EQ(reader_error(document(rest + 1)), "repetition limit exceeded");
}

// A valid file parses. Bytes that are not valid UTF-8 and a missing file are both Io errors, and
// the missing-file error carries that path. Bad content is a Yaml error whose message names the
// real file instead of INDEX_PATH.
TEST(ReadArrowIndex, ReadsTheFileOrReportsIo) {
  testing::TempDir dir;
  const auto good = dir.write("docs/arrows/index.yaml", "schema_version: 2\n");
  auto index = read_arrow_index(good);
  ASSERT_TRUE(index) << index.error().message();
  EXPECT_EQ(index->schema_version, 2U);

  const auto bad = dir.write("bad.yaml", "schema_version: 2\nnext: \xff\xfe\n");
  auto not_utf8 = read_arrow_index(bad);
  ASSERT_FALSE(not_utf8);
  // Invalid UTF-8 is reported as Io with the stream's message, not as a Yaml error.
  ASSERT_TRUE(std::holds_alternative<CoreError::Io>(not_utf8.error().value));
  EXPECT_EQ(not_utf8.error().message(), "io error at " + bad.string() + ": stream did not contain valid UTF-8");

  const auto missing = dir.path() / "missing.yaml";
  auto absent = read_arrow_index(missing);
  ASSERT_FALSE(absent);
  const auto* io = std::get_if<CoreError::Io>(&absent.error().value);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->path, missing);

  const auto invalid = dir.write("invalid.yaml", "schema_version: 2\narrows: x\n");
  auto yaml = read_arrow_index(invalid);
  ASSERT_FALSE(yaml);
  EXPECT_EQ(yaml.error().message(),
            "YAML parse error in " + invalid.string() + ": arrows: invalid type: string \"x\", expected a map at line 2 column 9");
}

}  // namespace
}  // namespace qel
