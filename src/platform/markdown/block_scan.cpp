/*
 * Scanners that the block parser runs on one line, from its first non-blank character, to learn
 * which block the line opens or closes; none reads past the line. Small helpers count runs of a
 * character, test for trailing blanks and fold ASCII case. HTML block kinds are tried in order:
 * raw-text tags, then fixed prefixes, then a name from a fixed block-tag list, then any whole tag
 * alone on the line. Table rows are split by for_each_cell, and a delimiter row must match the
 * header's cell count, which the caller checks.
 */
#include "platform/markdown/block_scan.hpp"

#include "platform/markdown/html_tags.hpp"

#include <array>

namespace qel::markdown::detail {
namespace {

// Folds only ASCII capitals, so every `word` compared against it must already be lower case.
char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Counts copies of `c` from `i` on; 0 when `i` is at or past the end.
std::size_t run_of(std::string_view s, std::size_t i, char c) noexcept {
  std::size_t n = 0;
  while (i + n < s.size() && s[i + n] == c) ++n;
  return n;
}

bool only_blanks_from(std::string_view s, std::size_t i) noexcept {
  for (; i < s.size(); ++i) {
    if (!is_space_or_tab(s[i])) return false;
  }
  return true;
}

// Whether `s` starts with `word`, ASCII letters compared without case.
bool starts_with_nocase(std::string_view s, std::string_view word) noexcept {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Only `s` is folded, so "SCRIPT" matches "script", but an upper-case `word` could never
    // match.
    if (lower(s[i]) != word[i]) return false;
  }
  return true;
}

// Block-level tag names of kind 6, sorted.
constexpr std::string_view BLOCK_TAGS[] = {
    "address", "article",  "aside",    "base",     "basefont", "blockquote", "body",     "caption", "center",
    "col",     "colgroup", "dd",       "details",  "dialog",   "dir",        "div",      "dl",      "dt",
    "fieldset", "figcaption", "figure", "footer",  "form",     "frame",      "frameset", "h1",      "h2",
    "h3",      "h4",       "h5",       "h6",       "head",     "header",     "hr",       "html",    "iframe",
    "legend",  "li",       "link",     "main",     "menu",     "menuitem",   "nav",      "noframes", "ol",
    "optgroup", "option",  "p",        "param",    "search",   "section",    "summary",  "table",   "tbody",
    "td",      "tfoot",    "th",       "thead",    "title",    "tr",         "track",    "ul",
};

bool is_block_tag(std::string_view name) noexcept {
  // No listed name is longer than 10 characters, so a longer one is refused before it is folded
  // into the fixed buffer.
  if (name.empty() || name.size() > 10) return false;
  std::array<char, 10> folded{};
  for (std::size_t i = 0; i < name.size(); ++i) folded[i] = lower(name[i]);
  const std::string_view key(folded.data(), name.size());
  // A linear scan of the list; its sort order is not used here.
  for (std::string_view tag : BLOCK_TAGS) {
    if (tag == key) return true;
  }
  return false;
}

}  // namespace

std::string_view trim_end(std::string_view s) noexcept {
  std::size_t n = s.size();
  while (n > 0 && is_space_or_tab(s[n - 1])) --n;
  return s.substr(0, n);
}

std::string_view trim(std::string_view s) noexcept {
  std::size_t b = 0;
  while (b < s.size() && is_space_or_tab(s[b])) ++b;
  return trim_end(s.substr(b));
}

int atx_heading(std::string_view s, std::string_view& content) noexcept {
  const std::size_t level = run_of(s, 0, '#');
  if (level == 0 || level > 6) return 0;
  // "#" alone is a level-1 heading with empty content; "#5" is no heading.
  if (level < s.size() && !is_space_or_tab(s[level])) return 0;
  std::string_view rest = trim_end(s.substr(level));
  // A closing sequence is a run of "#" that is the whole rest or follows a blank.
  std::size_t end = rest.size();
  while (end > 0 && rest[end - 1] == '#') --end;
  // "## Title ##" keeps " Title " and trims it to "Title"; "# foo#" keeps "foo#", since no blank
  // precedes the run; "# ###" leaves empty content.
  if (end < rest.size() && (end == 0 || is_space_or_tab(rest[end - 1]))) rest = rest.substr(0, end);
  content = trim(rest);
  return static_cast<int>(level);
}

int setext_underline(std::string_view s) noexcept {
  if (s.empty() || (s[0] != '=' && s[0] != '-')) return 0;
  const std::size_t n = run_of(s, 0, s[0]);
  // "= =" is no underline: only blanks may follow the first run.
  if (!only_blanks_from(s, n)) return 0;
  return s[0] == '=' ? 1 : 2;
}

std::size_t opening_fence(std::string_view s) noexcept {
  if (s.empty() || (s[0] != '`' && s[0] != '~')) return 0;
  const std::size_t n = run_of(s, 0, s[0]);
  if (n < 3) return 0;
  // The search starts after the run, so "``` a`b" opens no fence while "~~~ a`b" does.
  if (s[0] == '`' && s.find('`', n) != std::string_view::npos) return 0;
  return n;
}

bool closing_fence(std::string_view s, char fence, std::size_t length) noexcept {
  const std::size_t n = run_of(s, 0, fence);
  // "````" closes a "```" fence, but "``" never closes any fence.
  return n >= 3 && n >= length && only_blanks_from(s, n);
}

int html_block_start(std::string_view s) noexcept {
  if (s.size() < 2 || s[0] != '<') return 0;
  // kind 1: raw text elements, whose content may hold blank lines
  for (std::string_view name : {"script", "pre", "textarea", "style"}) {
    if (starts_with_nocase(s.substr(1), name)) {
      const std::size_t after = 1 + name.size();
      // The name must end at a blank, at ">" or at the line's end, so "<preface>" is not kind 1.
      if (after == s.size() || is_space_or_tab(s[after]) || s[after] == '>') return 1;
    }
  }
  if (s.starts_with("<!--")) return 2;
  if (s[1] == '?') return 3;
  // "<!D" is kind 4; "<!-" fails because "-" is no letter.
  if (s[1] == '!' && s.size() > 2 && is_ascii_letter(s[2])) return 4;
  if (s.starts_with("<![CDATA[")) return 5;
  const std::size_t name_start = s[1] == '/' ? 2 : 1;
  const std::size_t name_end = scan_tag_name(s, name_start);
  if (name_end != std::string_view::npos && is_block_tag(s.substr(name_start, name_end - name_start))) {
    // "<div", "<div>" and "<div/>" are kind 6; "<divx>" falls through to the kind 7 test.
    if (name_end == s.size() || is_space_or_tab(s[name_end]) || s[name_end] == '>' ||
        s.substr(name_end).starts_with("/>")) {
      return 6;
    }
  }
  const std::size_t tag_end = s[1] == '/' ? scan_closing_tag(s, 0) : scan_open_tag(s, 0);
  // Kind 7 needs a complete opening or closing tag followed by blanks only.
  return tag_end != std::string_view::npos && only_blanks_from(s, tag_end) ? 7 : 0;
}

bool html_block_ends(int kind, std::string_view s) noexcept {
  switch (kind) {
    case 1:
      for (std::size_t at = s.find("</"); at != std::string_view::npos; at = s.find("</", at + 2)) {
        for (std::string_view name : {"script", "pre", "textarea", "style"}) {
          // The name must be followed by ">" on the same line; a line ending in "</pre" ends
          // nothing. The comparison ignores case.
          if (starts_with_nocase(s.substr(at + 2), name) && at + 2 + name.size() < s.size() &&
              s[at + 2 + name.size()] == '>') {
            return true;
          }
        }
      }
      return false;
    case 2:
      return s.find("-->") != std::string_view::npos;
    case 3:
      return s.find("?>") != std::string_view::npos;
    case 4:
      return s.find('>') != std::string_view::npos;
    case 5:
      return s.find("]]>") != std::string_view::npos;
    default:
      return false;
  }
}

ListMarker list_marker(std::string_view s) noexcept {
  ListMarker m;
  if (s.empty()) return m;
  std::size_t n = 0;
  if (s[0] == '-' || s[0] == '*' || s[0] == '+') {
    n = 1;
  } else {
    while (n < s.size() && n < 10 && is_ascii_digit(s[n])) ++n;
    // The digit loop stops at 10 digits, so n > 9 refuses a 10-digit number.
    if (n == 0 || n > 9 || n == s.size() || (s[n] != '.' && s[n] != ')')) return m;
    m.ordered = true;
    // True when every digit before the last is "0" and the last is "1": "1." and "001." give true,
    // "10." and "0." give false.
    m.starts_at_one = s.substr(0, n).find_first_not_of('0') == n - 1 && s[n - 1] == '1';
    ++n;
  }
  // "-foo" and "1.x" give no marker; "-" alone gives length 1.
  if (n < s.size() && !is_space_or_tab(s[n])) return ListMarker{};
  m.length = n;
  return m;
}

std::size_t delimiter_row_cells(std::string_view s) noexcept {
  bool any_pipe = false;
  bool fine = true;
  const std::size_t cells = for_each_cell(s, [&](std::string_view raw) {
    const std::string_view cell = trim(raw);
    std::size_t i = 0;
    if (i < cell.size() && cell[i] == ':') ++i;
    const std::size_t dashes = run_of(cell, i, '-');
    i += dashes;
    if (i < cell.size() && cell[i] == ':') ++i;
    // Each trimmed cell must be an optional ":", at least one "-", then an optional ":". So "| :--
    // | --: |" gives 2 cells, and an empty cell fails.
    fine = fine && dashes > 0 && i == cell.size();
  });
  for (char c : s) any_pipe = any_pipe || c == '|';
  // "---" splits cleanly but holds no pipe, so it gives 0 and is left to other block tests.
  return fine && any_pipe ? cells : 0;
}

std::size_t row_cells(std::string_view row) noexcept {
  // The cells are counted with the same split used for sending, so a header and its delimiter row
  // are compared alike.
  return for_each_cell(row, [](std::string_view) {});
}

}  // namespace qel::markdown::detail
