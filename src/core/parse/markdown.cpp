// Line-based readers (spec files, decision records) and the file entry points of all four kinds.
#include "core/parse/markdown.hpp"

#include <memory>
#include <utility>

#include "core/model/ids.hpp"
#include "core/model/read_file.hpp"
#include "core/parse/lines.hpp"
#include "core/parse/white_space.hpp"
#include "platform/base/utf8.hpp"
#include "platform/regex/regex.hpp"

namespace qel {
namespace {

// `\s` is written as [\p{White_Space}] because PCRE2's `\s` is not quite that set in every mode
// (U+0085 is the odd one out), and trims elsewhere use exactly White_Space.
QEL_REGEX_STATIC(SPEC_LINE_RE, R"(^- \[([ xD])\] \*\*([A-Z][A-Z0-9]*(?:-[A-Z0-9]+)+)\*\*: (.+)$)")
QEL_REGEX_STATIC(LLD_HEADER_RE, R"(^\*\*LLD\*\*:[\p{White_Space}]+(.+?)[\p{White_Space}]*$)")
QEL_REGEX_STATIC(IMPL_ARTIFACTS_HEADER_RE, R"(^\*\*Implementing artifacts\*\*:[\p{White_Space}]*$)")
QEL_REGEX_STATIC(BULLET_LINE_RE, R"(^- (.+?)[\p{White_Space}]*$)")

// Each pattern is anchored on a literal prefix; testing it first keeps ordinary prose lines
// away from the regex engine without changing what matches.
constexpr std::string_view SPEC_LINE_START = "- [";
constexpr std::string_view LLD_START = "**LLD**:";
constexpr std::string_view ARTIFACTS_START = "**Implementing artifacts**:";
constexpr std::string_view BULLET_START = "- ";
constexpr std::string_view PREFIX_KEY = "prefix:";

SpecStatus status_of(char marker) {
  switch (marker) {
    case 'x':
      return SpecStatus::Implemented;
    case 'D':
      return SpecStatus::Deferred;
    default:
      return SpecStatus::Open;
  }
}

// A line in spec-line shape: its match, or nothing.
std::optional<regex::Match> match_spec_line(std::string_view line, regex::Utf8 encoding) {
  if (!line.starts_with(SPEC_LINE_START)) return std::nullopt;
  return SPEC_LINE_RE().find(line, 0, encoding);
}

template <class T>
std::expected<T, CoreError> read_then(const std::filesystem::path& path, auto&& parse) {
  auto text = read_utf8_file(path);
  if (!text) return std::unexpected(CoreError{CoreError::Io{path, std::move(text.error())}});
  return parse(*text);
}

}  // namespace

// ---- spec files ----

std::expected<SpecFile, CoreError> parse_spec_file(const std::filesystem::path& path) {
  return read_then<SpecFile>(path, [&](const std::string& text) { return parse_spec_markdown(text, path); });
}

std::expected<SpecFile, CoreError> parse_spec_markdown(std::string_view text,
                                                       const std::filesystem::path& path) {
  SpecFile out{.path = path, .prefix = {}, .entries = {}, .lld = {}, .artifacts = {}};
  // Checked once for the whole text rather than by the engine on every line it searches.
  const regex::Utf8 encoding = utf8::is_valid(text) ? regex::Utf8::Valid : regex::Utf8::Unchecked;
  bool in_frontmatter = false;
  bool in_artifacts = false;
  std::size_t n = 0;
  for (std::string_view line : Lines(text)) {
    ++n;
    if (n == 1 && trim_white_space(line) == "---") {
      in_frontmatter = true;
      continue;
    }
    if (in_frontmatter) {
      if (trim_white_space(line) == "---") {
        in_frontmatter = false;
      } else if (line.starts_with(PREFIX_KEY)) {
        out.prefix = std::string(trim_white_space(line.substr(PREFIX_KEY.size())));
      }
      continue;
    }
    if (auto m = match_spec_line(line, encoding)) {
      const std::string_view id_text = *m->group(2, line);
      auto id = spec_id_new(id_text);
      if (!id) {
        return std::unexpected(CoreError{CoreError::Markdown{
            path, n, std::make_shared<const CoreError>(std::move(id.error()))}});
      }
      out.entries.push_back(SpecEntry{.id = std::move(*id),
                                      .text = std::string(*m->group(3, line)),
                                      .line = n,
                                      .status = status_of(line[3])});
      in_artifacts = false;
      continue;
    }
    if (line.starts_with(LLD_START)) {
      if (auto m = LLD_HEADER_RE().find(line, 0, encoding)) {
        out.lld = std::filesystem::path(*m->group(1, line));
        in_artifacts = false;
        continue;
      }
    }
    if (line.starts_with(ARTIFACTS_START) && IMPL_ARTIFACTS_HEADER_RE().is_match(line, encoding)) {
      in_artifacts = true;
      continue;
    }
    if (in_artifacts) {
      std::optional<regex::Match> bullet;
      if (line.starts_with(BULLET_START)) bullet = BULLET_LINE_RE().find(line, 0, encoding);
      if (bullet) {
        out.artifacts.emplace_back(*bullet->group(1, line));
      } else if (!trim_white_space(line).empty()) {
        in_artifacts = false;
      }
    }
  }
  return out;
}

std::optional<SpecLine> parse_spec_line(std::string_view line) {
  if (!utf8::is_valid(line)) return std::nullopt;
  auto m = match_spec_line(line, regex::Utf8::Valid);
  if (!m) return std::nullopt;
  const regex::Span span = *m->groups[2];
  auto id = spec_id_new(span.in(line));
  if (!id) return std::nullopt;
  return SpecLine{.id = std::move(*id),
                  .text = std::string(*m->group(3, line)),
                  .id_start = span.start,
                  .id_end = span.end,
                  .status = status_of(line[3])};
}

// ---- the other documents: file entry points ----

std::expected<DesignDoc, CoreError> parse_design_file(const std::filesystem::path& path) {
  return read_then<DesignDoc>(path, [&](const std::string& text) { return parse_decisions_table(text, path); });
}

std::expected<ArrowDoc, CoreError> parse_arrow_doc_file(const std::filesystem::path& path) {
  return read_then<ArrowDoc>(path, [&](const std::string& text) { return parse_arrow_doc(text, path); });
}

std::expected<Decision, CoreError> parse_decision_file(const std::filesystem::path& path,
                                                       std::optional<std::string> area) {
  return read_then<Decision>(
      path, [&](const std::string& text) { return parse_decision(text, path, std::move(area)); });
}

// ---- decision records ----

Decision parse_decision(std::string_view text, const std::filesystem::path& path,
                        std::optional<std::string> area) {
  std::string title;
  for (std::string_view line : Lines(text)) {
    if (line.starts_with("# ")) {
      title = trim_white_space(line.substr(2));
      break;
    }
  }
  return Decision{.path = path, .title = std::move(title), .area = std::move(area)};
}

}  // namespace qel
