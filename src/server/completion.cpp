#include "server/completion.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "core/parse/lines.hpp"
#include "core/parse/white_space.hpp"
#include "core/repo/path_order.hpp"
#include "platform/base/utf8.hpp"

namespace qel::server {
namespace {

// Decodes the character at `i` and moves past it. Document texts arrive as valid UTF-8; a stray
// byte still decodes, as U+FFFD, so a bad text can only fail to match.
char32_t next_char(std::string_view s, std::size_t& i) noexcept {
  const auto c = utf8::decode(s, i);
  if (!c) {
    ++i;
    return U'\uFFFD';
  }
  i += c->length;
  return c->code_point;
}

bool is_ascii_digit(char32_t c) noexcept { return c >= '0' && c <= '9'; }
bool is_ascii_upper(char32_t c) noexcept { return c >= 'A' && c <= 'Z'; }
bool is_ascii_letter(char32_t c) noexcept { return is_ascii_upper(c) || (c >= 'a' && c <= 'z'); }

// What follows the last "@spec" must look like ids being listed: not a longer word, and nothing
// but blanks, commas and the characters ids are made of.
bool is_id_list_rest(std::string_view rest) noexcept {
  if (rest.empty()) return true;
  const auto first = static_cast<unsigned char>(rest.front());
  if (first == '_' || is_ascii_digit(first) || is_ascii_letter(first)) return false;
  for (std::size_t i = 0; i < rest.size();) {
    const char32_t c = next_char(rest, i);
    if (!(is_white_space(c) || c == ',' || c == '-' || is_ascii_digit(c) || is_ascii_upper(c))) return false;
  }
  return true;
}

std::string_view status_label(SpecStatus status) noexcept {
  switch (status) {
    case SpecStatus::Implemented: return "[x] implemented";
    case SpecStatus::Open: return "[ ] open";
    case SpecStatus::Deferred: return "[D] deferred";
  }
  return "";
}

}  // namespace

std::string_view split_last_token(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_char(text, i);
    if (c == ',' || is_white_space(c)) start = i;
  }
  return text.substr(start);
}

namespace {

std::vector<const SpecEntry*> entries_with_prefix(std::span<const SpecFile> spec_files, std::string_view prefix) {
  std::vector<const SpecEntry*> entries;
  for (const SpecFile& file : spec_files) {
    for (const SpecEntry& entry : file.entries) {
      if (entry.id.text().starts_with(prefix)) entries.push_back(&entry);
    }
  }
  return entries;
}

// A completion may list every id of the repository, so an item's text is put together in place
// rather than formatted.
std::vector<CompletionItem> spec_id_items(std::span<const SpecEntry* const> entries) {
  constexpr std::string_view DASH = "`** \u2014 *";
  std::vector<CompletionItem> items;
  items.reserve(entries.size());
  for (const SpecEntry* entry : entries) {
    const std::string_view id = entry->id.text();
    const std::string_view label = status_label(entry->status);
    std::string documentation;  // **`{id}`** — *{label}*\n\n> {text}
    documentation.reserve(3 + id.size() + DASH.size() + label.size() + 5 + entry->text.size());
    documentation.append("**`").append(id).append(DASH).append(label).append("*\n\n> ").append(entry->text);
    items.push_back(CompletionItem{
        .label = std::string(id),
        .kind = CompletionItemKind::Reference,
        .detail = std::string(label),
        .documentation = std::move(documentation),
    });
  }
  return items;
}

}  // namespace

std::vector<CompletionItem> spec_id_completion_items(std::span<const SpecFile> spec_files,
                                                     std::string_view prefix) {
  return spec_id_items(entries_with_prefix(spec_files, prefix));
}

std::vector<CompletionItem> doc_kind_items() {
  struct Heading {
    std::string_view label;
    std::string_view documentation;
  };
  static constexpr Heading HEADINGS[] = {
      {"HLD", "High-level design \u2014 links to the architecture doc"},
      {"LLD", "Low-level design \u2014 links to the implementation intent doc"},
      {"EARS", "EARS spec file \u2014 links to the behavioural requirements"},
      {"Tests", "Test and eval fixtures"},
      {"Code", "Source files and skill prompts"},
  };
  std::vector<CompletionItem> items;
  items.reserve(std::size(HEADINGS));
  for (const auto& h : HEADINGS) {
    items.push_back(CompletionItem{.label = std::string(h.label),
                                   .kind = CompletionItemKind::Keyword,
                                   .detail = fmt::format("### {}", h.label),
                                   .documentation = std::string(h.documentation)});
  }
  return items;
}

bool doc_kind_applies(const std::filesystem::path& root, const std::optional<std::filesystem::path>& document_path,
                      std::string_view text, std::uint32_t line, std::string_view line_prefix) {
  if (!document_path) return false;
  if (!path_under(root / "docs" / "arrows", *document_path)) return false;
  if (document_path->extension() != ".md") return false;
  if (!line_prefix.starts_with("### ")) return false;
  if (line == 0) return false;
  // The nearest "## " line above the cursor is the last one met on the way down to it.
  std::optional<std::string_view> section;
  std::uint32_t index = 0;
  for (std::string_view l : Lines(text)) {
    if (index++ == line) break;
    if (l.starts_with("## ")) section = l.substr(3);
  }
  return section && trim_white_space(*section) == "References";
}

std::optional<std::vector<CompletionItem>> completion(const RepoSnapshot& snapshot, std::string_view text,
                                                      const std::optional<std::filesystem::path>& document_path,
                                                      Position position) {
  const auto cursor_line = line_at_index(text, position.line);
  if (!cursor_line) return std::nullopt;
  // A character boundary, or past the end of the line.
  const std::size_t column = utf16_to_byte(*cursor_line, position.character);
  const std::size_t cut = std::min(column, cursor_line->size());
  const std::string_view prefix = cursor_line->substr(0, cut);

  if (doc_kind_applies(snapshot.root, document_path, text, position.line, prefix)) return doc_kind_items();

  constexpr std::string_view KEYWORD = "@spec";
  const std::size_t at = prefix.rfind(KEYWORD);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = prefix.substr(at + KEYWORD.size());
  if (!is_id_list_rest(rest)) return std::nullopt;

  const std::string_view typed = split_last_token(rest);
  // The entries are put in label order before they become items: a swap then moves a pointer,
  // not an item's strings.
  auto entries = entries_with_prefix(snapshot.spec_files, typed);
  std::ranges::stable_sort(entries, {}, [](const SpecEntry* entry) { return entry->id.text(); });
  auto items = spec_id_items(entries);
  const Range replace = span_range(position.line, *cursor_line, cut - typed.size(), column);
  for (auto& item : items) item.replace = replace;
  return items;
}

}  // namespace qel::server
