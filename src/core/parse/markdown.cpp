// Line-based readers (spec files, decision records) and the file entry point of every document kind.
#include "core/parse/markdown.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/model/ids.hpp"
#include "core/model/read_file.hpp"
#include "core/parse/lines.hpp"
#include "core/parse/white_space.hpp"
#include "platform/base/utf8.hpp"

namespace qel {
namespace {

constexpr std::string_view SPEC_LINE_START = "- [";
constexpr std::string_view SPEC_LINE_ID_END = "**: ";
constexpr std::size_t SPEC_LINE_ID_START = 8;  // after "- [", the marker and "] **"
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

// ---- the four line shapes, read by hand ----
//
// Each function reads a line exactly as its pattern in spec_line_patterns.hpp does, in one pass.
// A backtracking engine keeps state for every repeat of the id's hyphen group, so an id of a few
// thousand groups outgrows its stack; and a lazy item before trailing white space makes it try
// every blank of a run once for every blank before it. Lines are well-formed UTF-8; those cut by
// the line rule hold no "\n", and only a spec line is ever read from other hands.

// The character that starts `s` (not empty).
std::string_view first_character(std::string_view s) {
  const auto c = utf8::decode(s, 0);
  return s.substr(0, c ? c->length : 1);
}

// The character that ends `s` (not empty).
std::string_view last_character(std::string_view s) {
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return s.substr(start);
}

struct SpecLineParts {
  std::string_view id;  // starts at SPEC_LINE_ID_START
  std::string_view text;
  char marker;
};

// SPEC_LINE_RE: the id is the run of id characters and hyphens after "**", since "*" is none.
std::optional<SpecLineParts> match_spec_line(std::string_view line) {
  if (!line.starts_with(SPEC_LINE_START) || line.size() < SPEC_LINE_ID_START) return std::nullopt;
  const char marker = line[3];
  if ((marker != ' ' && marker != 'x' && marker != 'D') || line.substr(4, 4) != "] **") return std::nullopt;
  const std::size_t end = std::min(line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-", SPEC_LINE_ID_START),
                                   line.size());
  const std::string_view id = line.substr(SPEC_LINE_ID_START, end - SPEC_LINE_ID_START);
  const std::string_view rest = line.substr(end);
  if (!rest.starts_with(SPEC_LINE_ID_END) || rest.size() == SPEC_LINE_ID_END.size()) return std::nullopt;
  const std::string_view text = rest.substr(SPEC_LINE_ID_END.size());
  if (text.find('\n') != std::string_view::npos || !is_spec_id_shaped(id)) return std::nullopt;  // "." is no "\n"
  return SpecLineParts{id, text, marker};
}

// LLD_HEADER_RE: the path. The greedy run of white space takes all there is; only when nothing
// else follows must it leave the path one character, its last.
std::optional<std::string_view> match_lld_line(std::string_view line) {
  if (!line.starts_with(LLD_START)) return std::nullopt;
  const std::string_view rest = line.substr(LLD_START.size());
  const std::string_view path = trim_start_white_space(rest);
  if (path.size() == rest.size()) return std::nullopt;
  if (!path.empty()) return trim_end_white_space(path);
  const std::string_view last = last_character(rest);
  if (last.size() == rest.size()) return std::nullopt;
  return last;
}

// IMPL_ARTIFACTS_HEADER_RE
bool is_artifacts_header(std::string_view line) {
  return line.starts_with(ARTIFACTS_START) && trim_start_white_space(line.substr(ARTIFACTS_START.size())).empty();
}

// BULLET_LINE_RE: the item. The lazy item takes at least one character, white space or not.
std::optional<std::string_view> match_bullet_line(std::string_view line) {
  if (!line.starts_with(BULLET_START) || line.size() == BULLET_START.size()) return std::nullopt;
  const std::string_view rest = line.substr(BULLET_START.size());
  const std::string_view item = trim_end_white_space(rest);
  return item.empty() ? first_character(rest) : item;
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
  // Checked once for the whole text; only a text that fails needs a check line by line.
  const bool text_is_utf8 = utf8::is_valid(text);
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
    // The patterns match nothing in a line that is not UTF-8.
    const bool matchable = text_is_utf8 || utf8::is_valid(line);
    if (auto m = matchable ? match_spec_line(line) : std::nullopt) {
      auto id = spec_id_new(m->id);
      if (!id) {
        return std::unexpected(CoreError{CoreError::Markdown{
            path, n, std::make_shared<const CoreError>(std::move(id.error()))}});
      }
      out.entries.push_back(
          SpecEntry{.id = std::move(*id), .text = std::string(m->text), .line = n, .status = status_of(m->marker)});
      in_artifacts = false;
      continue;
    }
    if (auto lld = matchable ? match_lld_line(line) : std::nullopt) {
      out.lld = std::filesystem::path(*lld);
      in_artifacts = false;
      continue;
    }
    if (matchable && is_artifacts_header(line)) {
      in_artifacts = true;
      continue;
    }
    if (in_artifacts) {
      if (auto item = matchable ? match_bullet_line(line) : std::nullopt) {
        out.artifacts.emplace_back(*item);
      } else if (!trim_white_space(line).empty()) {
        in_artifacts = false;
      }
    }
  }
  return out;
}

std::optional<SpecLine> parse_spec_line(std::string_view line) {
  if (!utf8::is_valid(line)) return std::nullopt;
  auto m = match_spec_line(line);
  if (!m) return std::nullopt;
  auto id = spec_id_new(m->id);
  if (!id) return std::nullopt;
  return SpecLine{.id = std::move(*id),
                  .text = std::string(m->text),
                  .id_start = SPEC_LINE_ID_START,
                  .id_end = SPEC_LINE_ID_START + m->id.size(),
                  .status = status_of(m->marker)};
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
