/*
 * Reads an arrow index, a YAML document, into an ArrowIndex. read_arrow_index loads the file as
 * UTF-8 text and parse_arrow_index hands it to yaml::read_document, whose root goes to read_index.
 * read_index and the other record readers dispatch on a field's position in their FIELDS table to
 * small helpers that fill the output in place and return a Result, stopping at the first failure.
 * An optional field that is empty or null leaves its member untouched, and any YAML failure
 * becomes a CoreError::Yaml carrying the file's path.
 */
#include "core/parse/index.hpp"

#include <string>
#include <utility>

#include "core/model/ids.hpp"
#include "core/model/read_file.hpp"
#include "platform/yaml/yaml.hpp"

namespace qel {
namespace {

using yaml::Result;
using yaml::Value;

// read_status casts the index read_variant returns straight to Status, so the order of names fixes
// the enumerator each word maps to: "AUDITED" at position 2 becomes static_cast<Status>(2).
constexpr std::string_view STATUS_NAMES[] = {"UNMAPPED", "MAPPED",  "AUDITED",  "OK",    "PARTIAL",
                                             "BROKEN",   "STALE",   "OBSOLETE", "MERGED"};

std::unexpected<yaml::Error> fail(yaml::Error e) { return std::unexpected(std::move(e)); }

// Texts in the file are UTF-8 on every platform.
std::filesystem::path utf8_path(std::string_view text) {
  // Building the path from a char8_t string makes the bytes count as UTF-8, not as the platform's
  // narrow encoding.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Year, month and day joined by hyphens. Months and days may have one digit and the year one
// to four; nothing else is allowed around or between them.
std::expected<Date, std::string_view> parse_date(std::string_view s) {
  constexpr std::string_view OUT_OF_RANGE = "input is out of range";
  constexpr std::string_view INVALID = "input contains invalid characters";
  constexpr std::string_view TOO_SHORT = "premature end of input";
  std::size_t i = 0;
  std::string_view problem;
  // Takes at most max_digits digits and leaves the next character unread, so with "12345-1-1" the
  // year stops at 1234 and the hyphen check then meets '5' and reports invalid characters.
  auto number = [&](std::size_t max_digits, unsigned& value) {
    if (i >= s.size()) return problem = TOO_SHORT, false;
    const std::size_t start = i;
    value = 0;
    while (i < s.size() && i - start < max_digits && s[i] >= '0' && s[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      ++i;
    }
    if (i == start) return problem = INVALID, false;
    return true;
  };
  auto hyphen = [&] {
    if (i >= s.size()) return problem = TOO_SHORT, false;
    if (s[i] != '-') return problem = INVALID, false;
    ++i;
    return true;
  };
  unsigned y = 0, m = 0, d = 0;
  // Four digits at most keep the year below 10000, so the unsigned value cannot overflow.
  if (!number(4, y) || !hyphen()) return std::unexpected(problem);
  if (!number(2, m)) return std::unexpected(problem);
  if (m < 1 || m > 12) return std::unexpected(OUT_OF_RANGE);
  if (!hyphen() || !number(2, d)) return std::unexpected(problem);
  if (d < 1 || d > 31) return std::unexpected(OUT_OF_RANGE);
  // Input such as "1-1-1x" gets past both ranges and fails here on its last character.
  if (i != s.size()) return std::unexpected("trailing input");
  const Date date{std::chrono::year(static_cast<int>(y)), std::chrono::month(m), std::chrono::day(d)};
  // The 1 to 31 check ignores the month, so day 30 of month 2 gets this far and only ok() rejects
  // it as out of range.
  if (!date.ok()) return std::unexpected(OUT_OF_RANGE);
  return date;
}

// A null leaves `out` as it was, so a field that is absent or null keeps its default; a malformed
// date is reported against this value.
Result read_optional_date(Value& v, std::optional<Date>& out) {
  auto null = v.is_null();  // an optional value is absent when empty or a plain null word
  if (!null) return fail(null.error());
  if (*null) return {};
  auto text = v.read_text("a formatted date string");
  if (!text) return fail(text.error());
  auto date = parse_date(*text);
  if (!date) return fail(v.error(date.error()));
  out = *date;
  return {};
}

Result read_optional_text(Value& v, std::optional<std::string>& out) {
  auto null = v.is_null();
  if (!null) return fail(null.error());
  if (*null) return {};
  auto text = v.read_text("a string");
  if (!text) return fail(text.error());
  out = std::move(*text);
  return {};
}

// An identifier that fails validation is blamed on `owner`, the record around it.
template <class Id, class Make>
Result read_optional_id(Value& v, const Value& owner, Make make, std::optional<Id>& out) {
  auto null = v.is_null();
  if (!null) return fail(null.error());
  if (*null) return {};
  auto text = v.read_text("a string");
  if (!text) return fail(text.error());
  auto id = make(*text);
  // Blaming `owner` points the error at the enclosing record rather than at the scalar.
  if (!id) return fail(owner.error(id.error().message()));
  out = std::move(*id);
  return {};
}

Result read_path(Value& v, std::filesystem::path& out) {
  auto text = v.read_text("path string");
  if (!text) return fail(text.error());
  out = utf8_path(*text);
  return {};
}

// A failing element is blamed on the list.
Result read_segment_ids(Value& list, std::vector<SegmentId>& out) {
  // Elements read before a failing one stay appended to `out`.
  return list.read_seq("a sequence", [&](Value& element) -> Result {
    auto text = element.read_text("a string");
    if (!text) return fail(text.error());
    auto id = segment_id_new(*text);
    if (!id) return fail(list.error(id.error().message()));
    out.push_back(std::move(*id));
    return {};
  });
}

Result read_paths(Value& list, std::vector<std::filesystem::path>& out) {
  return list.read_seq("a sequence", [&](Value& element) -> Result {
    std::filesystem::path p;
    if (auto r = read_path(element, p); !r) return r;
    out.push_back(std::move(p));
    return {};
  });
}

Result read_status(Value& v, Status& out) {
  auto index = v.read_variant(STATUS_NAMES);
  if (!index) return fail(index.error());
  out = static_cast<Status>(*index);
  return {};
}

Result read_segment(Value& v, Segment& out) {
  // The callback gets a field's position in this array, so the switch below must follow this
  // order; its default case is the last entry, merged_into.
  static constexpr Value::Field FIELDS[] = {
      {"status", true}, {"sampled"}, {"audited"}, {"audited_sha"}, {"parent"}, {"detail", true},
      {"blocks"},       {"blockedBy"}, {"children"}, {"next"},     {"drift"},  {"merged_into"},
  };
  return v.read_record("struct Segment", FIELDS, [&](std::size_t field, Value& value) -> Result {
    switch (field) {
      case 0: return read_status(value, out.status);
      case 1: return read_optional_date(value, out.sampled);
      case 2: return read_optional_date(value, out.audited);
      // Passing `v` as owner makes an invalid sha or id point at the whole segment.
      case 3: return read_optional_id(value, v, git_sha_new, out.audited_sha);
      case 4: return read_optional_id(value, v, segment_id_new, out.parent);
      case 5: return read_path(value, out.detail);
      case 6: return read_segment_ids(value, out.blocks);
      case 7: return read_segment_ids(value, out.blockedBy);
      case 8: return read_segment_ids(value, out.children);
      case 9: return read_optional_text(value, out.next);
      case 10: return read_optional_text(value, out.drift);
      default: return read_optional_id(value, v, segment_id_new, out.merged_into);
    }
  });
}

Result read_unmapped_docs(Value& v, UnmappedDocs& out) {
  static constexpr Value::Field FIELDS[] = {{"llds"}, {"specs"}, {"intent"}};
  return v.read_record("struct UnmappedDocs", FIELDS, [&](std::size_t field, Value& value) -> Result {
    switch (field) {
      case 0: return read_paths(value, out.llds);
      case 1: return read_paths(value, out.specs);
      default: return read_paths(value, out.intent);
    }
  });
}

Result read_unmapped(Value& v, Unmapped& out) {
  static constexpr Value::Field FIELDS[] = {{"docs"}};
  return v.read_record("struct Unmapped", FIELDS,
                       [&](std::size_t, Value& value) -> Result { return read_unmapped_docs(value, out.docs); });
}

// A repeated name keeps the later list.
Result read_taxonomy(Value& v, std::map<std::string, std::vector<SegmentId>>& out) {
  // insert_or_assign rather than insert is what lets a later duplicate name replace the earlier
  // list.
  return v.read_map("a map", "a string", [&](std::string_view name, Value& value) -> Result {
    std::vector<SegmentId> ids;
    if (auto r = read_segment_ids(value, ids); !r) return r;
    out.insert_or_assign(std::string(name), std::move(ids));
    return {};
  });
}

// A repeated id keeps the later segment; an invalid id is blamed on the map.
Result read_arrows(Value& v, std::map<SegmentId, Segment>& out) {
  // The key is checked before its value is read, so a bad id fails without reading its segment.
  return v.read_map("a map", "a string", [&](std::string_view key, Value& value) -> Result {
    auto id = segment_id_new(key);
    if (!id) return fail(v.error(id.error().message()));
    // A fresh Segment for each key stops fields of an earlier duplicate from leaking into the
    // later one.
    Segment segment{};
    if (auto r = read_segment(value, segment); !r) return r;
    out.insert_or_assign(std::move(*id), std::move(segment));
    return {};
  });
}

Result read_index(Value& v, ArrowIndex& out) {
  static constexpr Value::Field FIELDS[] = {
      {"schema_version", true}, {"last_updated"}, {"taxonomy"}, {"arrows"}, {"unmapped"},
  };
  return v.read_record("struct ArrowIndex", FIELDS, [&](std::size_t field, Value& value) -> Result {
    switch (field) {
      // The version is only read as a u32 here and is not compared against any expected value.
      case 0: {
        auto version = value.read_u32();
        if (!version) return fail(version.error());
        out.schema_version = *version;
        return {};
      }
      case 1: return read_optional_date(value, out.last_updated);
      case 2: return read_taxonomy(value, out.taxonomy);
      case 3: return read_arrows(value, out.arrows);
      default: return read_unmapped(value, out.unmapped);
    }
  });
}

}  // namespace

std::expected<ArrowIndex, CoreError> parse_arrow_index(std::string_view text, const std::filesystem::path& path) {
  ArrowIndex index;
  // read_index fills `index` by reference; the result is returned only if the whole document was
  // read.
  auto read = yaml::read_document(text, [&](Value& root) { return read_index(root, index); });
  // Only the YAML error's message is kept, wrapped with the file's path.
  if (!read) return std::unexpected(CoreError::Yaml{path, YamlError{std::move(read.error().message)}});
  return index;
}

std::expected<ArrowIndex, CoreError> read_arrow_index(const std::filesystem::path& path) {
  // A file that cannot be read is reported as an I/O error and never reaches the YAML reader.
  auto text = read_utf8_file(path);
  if (!text) return std::unexpected(CoreError::Io{path, std::move(text.error())});
  return parse_arrow_index(*text, path);
}

}  // namespace qel
