/*
 * Scans HTML tag syntax in a string view without keeping any state. Each scanner returns the index
 * just past what it matched, or npos. The open-tag and closing-tag scanners read the name with
 * scan_tag_name. They then step over white space, and for open tags over attributes, until they
 * reach ">" or "/>".
 */
#include "platform/markdown/html_tags.hpp"

#include "platform/markdown/unicode.hpp"

namespace qel::markdown::detail {
namespace {

constexpr std::size_t NPOS = std::string_view::npos;

bool is_html_white_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n'; }

// Returns s.size() when only white space remains.
std::size_t skip_html_white_space(std::string_view s, std::size_t i) noexcept {
  while (i < s.size() && is_html_white_space(s[i])) ++i;
  return i;
}

}  // namespace

std::size_t scan_tag_name(std::string_view s, std::size_t i) noexcept {
  // A name is an ASCII letter followed by letters, digits and hyphens, so "h1" passes and "1h"
  // fails.
  if (i >= s.size() || !is_ascii_letter(s[i])) return NPOS;
  ++i;
  while (i < s.size() && (is_ascii_alnum(s[i]) || s[i] == '-')) ++i;
  return i;
}

std::size_t scan_open_tag(std::string_view s, std::size_t i) noexcept {
  // `i + 1` steps past the "<" that the caller guarantees is there.
  std::size_t j = scan_tag_name(s, i + 1);
  if (j == NPOS) return NPOS;
  const std::size_t n = s.size();
  while (true) {
    const std::size_t after_blanks = skip_html_white_space(s, j);
    // Input that ends inside the tag gives npos.
    if (after_blanks >= n) return NPOS;
    if (s[after_blanks] == '>') return after_blanks + 1;
    if (s[after_blanks] == '/') return after_blanks + 1 < n && s[after_blanks + 1] == '>' ? after_blanks + 2 : NPOS;
    // An attribute needs the blanks before it.
    const char first = s[after_blanks];
    // In "<a x='1'y>", y follows the quote with no blank between them, so the tag is rejected.
    if (after_blanks == j || !(is_ascii_letter(first) || first == '_' || first == ':')) return NPOS;
    j = after_blanks + 1;
    while (j < n && (is_ascii_alnum(s[j]) || s[j] == '_' || s[j] == '.' || s[j] == ':' || s[j] == '-')) ++j;
    const std::size_t before_value = skip_html_white_space(s, j);
    // An attribute without a value leaves `j` before its trailing blanks, so the next pass sees
    // them as the separator, as in "<a b c>".
    if (before_value >= n || s[before_value] != '=') continue;
    std::size_t v = skip_html_white_space(s, before_value + 1);
    if (v >= n) return NPOS;
    if (s[v] == '"' || s[v] == '\'') {
      // A quoted value may hold ">" and line ends; it ends at the next quote of the same kind.
      const std::size_t close = s.find(s[v], v + 1);
      if (close == NPOS) return NPOS;
      j = close + 1;
    } else {
      const std::size_t value_start = v;
      while (v < n && !is_html_white_space(s[v]) && std::string_view("\"'=<>`").find(s[v]) == NPOS) ++v;
      if (v == value_start) return NPOS;
      j = v;
    }
  }
}

std::size_t scan_closing_tag(std::string_view s, std::size_t i) noexcept {
  // "</ a>" fails because a letter must follow "/" directly.
  if (i + 1 >= s.size() || s[i + 1] != '/') return NPOS;
  const std::size_t j = scan_tag_name(s, i + 2);
  if (j == NPOS) return NPOS;
  const std::size_t k = skip_html_white_space(s, j);
  return k < s.size() && s[k] == '>' ? k + 1 : NPOS;
}

}  // namespace qel::markdown::detail
