// The inline parser: one forward scan over the content that finds code spans, escapes, references,
// autolinks, raw HTML, breaks, delimiter runs and brackets, forming links as their closing bracket
// comes and emphasis once a link or the content ends (the delimiter-stack algorithm of CommonMark's
// appendix), then one pass that sends the events.
//
// Nothing is built per inline. The content stays where it is; what the scan learns is kept as
//  - a bit per byte saying "hidden": consumed emphasis delimiters, brackets, link tails, the
//    backslash of an escape, an autolink's angle brackets, raw HTML, the spaces before a line end;
//  - "marks" in content order for what is not sent as written: code spans, character references
//    and line ends (soft or hard breaks). Text is the visible bytes between marks;
//  - the delimiter runs (12 bytes each) and open brackets (8 bytes each) while they are pending.
// Every scan that looks ahead is bounded so that no byte is looked at more than a fixed number of
// times, whatever the input: see the comments at each.
#include "platform/markdown/inlines.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "platform/markdown/entities.hpp"
#include "platform/markdown/html_tags.hpp"
#include "platform/markdown/unicode.hpp"

namespace qel::markdown::detail {
namespace {

constexpr std::size_t NPOS = std::string_view::npos;
constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// CommonMark allows a limit on parentheses nested in a bare destination; 32 keeps a destination
// scan from crossing more than 32 other unclosed "](" whatever the input, so lines of them stay
// linear.
constexpr int MAX_DESTINATION_NESTING = 32;
constexpr std::size_t MAX_LABEL_CHARACTERS = 999;

bool is_ascii_punctuation(char c) noexcept { return is_punctuation(static_cast<unsigned char>(c)); }
bool is_hex_digit(char c) noexcept { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// --- Link syntax, shared by links and reference definitions. Each takes the position where the
// --- construct would start and returns the position after it, or NPOS.

// Spaces and tabs, at most one line end, spaces and tabs.
std::size_t skip_blanks_and_one_line_end(std::string_view s, std::size_t i) noexcept {
  while (i < s.size() && is_space_or_tab(s[i])) ++i;
  if (i < s.size() && s[i] == '\n') {
    ++i;
    while (i < s.size() && is_space_or_tab(s[i])) ++i;
  }
  return i;
}

// "[" label "]": at most 999 characters, no unescaped bracket. Scans no further than the next
// bracket, so labels looked for at successive brackets cover each byte at most twice.
std::size_t scan_link_label(std::string_view s, std::size_t i) noexcept {
  if (i >= s.size() || s[i] != '[') return NPOS;
  std::size_t characters = 0;
  for (std::size_t j = i + 1; j < s.size();) {
    const char c = s[j];
    if (c == ']') return j + 1;
    if (c == '[') return NPOS;
    if (c == '\\' && j + 1 < s.size() && is_ascii_punctuation(s[j + 1])) {
      j += 2;
      characters += 2;
    } else {
      ++j;
      if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    }
    if (characters > MAX_LABEL_CHARACTERS) return NPOS;
  }
  return NPOS;
}

// "<...>" (no line end, no unescaped "<" or ">"), or a bare destination: no space or control
// character, parentheses balanced. A bare destination may be empty only before ")".
std::size_t scan_destination(std::string_view s, std::size_t i) noexcept {
  const std::size_t n = s.size();
  if (i < n && s[i] == '<') {
    for (std::size_t j = i + 1; j < n;) {
      const char c = s[j];
      if (c == '>') return j + 1;
      if (c == '<' || c == '\n') return NPOS;
      j += c == '\\' && j + 1 < n && is_ascii_punctuation(s[j + 1]) ? 2 : 1;
    }
    return NPOS;
  }
  int depth = 0;
  std::size_t j = i;
  while (j < n) {
    const auto c = static_cast<unsigned char>(s[j]);
    if (c == '\\' && j + 1 < n && is_ascii_punctuation(s[j + 1])) {
      j += 2;
      continue;
    }
    if (c == '(') {
      if (++depth > MAX_DESTINATION_NESTING) return NPOS;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
    } else if (c <= 0x20 || c == 0x7F) {
      break;
    }
    ++j;
  }
  if (depth != 0) return NPOS;
  if (j == i && (j >= n || s[j] != ')')) return NPOS;
  return j;
}

// '"..."', "'...'" or "(...)" (no unescaped "(" inside the last). Each scan ends at the next
// quote of its kind, so titles looked for at successive links overlap by a bounded amount.
std::size_t scan_title(std::string_view s, std::size_t i) noexcept {
  if (i >= s.size()) return NPOS;
  const char open = s[i];
  if (open != '"' && open != '\'' && open != '(') return NPOS;
  const char close = open == '(' ? ')' : open;
  for (std::size_t j = i + 1; j < s.size();) {
    const char c = s[j];
    if (c == close) return j + 1;
    if (open == '(' && c == '(') return NPOS;
    j += c == '\\' && j + 1 < s.size() && is_ascii_punctuation(s[j + 1]) ? 2 : 1;
  }
  return NPOS;
}

// Blanks to the end of the line: the position after its line end (or the content's end), or NPOS.
std::size_t end_of_blank_line(std::string_view s, std::size_t i) noexcept {
  while (i < s.size() && is_space_or_tab(s[i])) ++i;
  if (i == s.size()) return i;
  return s[i] == '\n' ? i + 1 : NPOS;
}

// "(" destination title ")" after a link's text: `i` is at the "(".
std::size_t scan_inline_link_tail(std::string_view s, std::size_t i) noexcept {
  const std::size_t start = skip_blanks_and_one_line_end(s, i + 1);
  const std::size_t destination_end = scan_destination(s, start);
  if (destination_end == NPOS) return NPOS;
  std::size_t j = skip_blanks_and_one_line_end(s, destination_end);
  if (j > destination_end) {
    const std::size_t title_end = scan_title(s, j);
    if (title_end != NPOS) j = skip_blanks_and_one_line_end(s, title_end);
  }
  return j < s.size() && s[j] == ')' ? j + 1 : NPOS;
}

// --- Autolinks and raw HTML: `i` is at the "<". ---

std::size_t scan_uri_autolink(std::string_view s, std::size_t i) noexcept {
  std::size_t j = i + 1;
  if (j >= s.size() || !is_ascii_letter(s[j])) return NPOS;
  const std::size_t scheme_start = j;
  while (j < s.size() && (is_ascii_alnum(s[j]) || s[j] == '+' || s[j] == '.' || s[j] == '-')) ++j;
  const std::size_t scheme_length = j - scheme_start;
  if (scheme_length < 2 || scheme_length > 32 || j >= s.size() || s[j] != ':') return NPOS;
  // Ends at the first "<", ">", space or control character: no two scans share a byte.
  for (++j; j < s.size(); ++j) {
    const auto c = static_cast<unsigned char>(s[j]);
    if (c == '>') return j + 1;
    if (c == '<' || c <= 0x20 || c == 0x7F) return NPOS;
  }
  return NPOS;
}

bool is_email_local_char(char c) noexcept {
  return is_ascii_alnum(c) || (c != '\0' && std::string_view(".!#$%&'*+/=?^_`{|}~-").find(c) != NPOS);
}

std::size_t scan_email_autolink(std::string_view s, std::size_t i) noexcept {
  std::size_t j = i + 1;
  while (j < s.size() && is_email_local_char(s[j])) ++j;
  if (j == i + 1 || j >= s.size() || s[j] != '@') return NPOS;
  ++j;
  while (true) {
    const std::size_t label_start = j;
    while (j < s.size() && (is_ascii_alnum(s[j]) || s[j] == '-') && j - label_start < 63) ++j;
    if (j == label_start || s[label_start] == '-' || s[j - 1] == '-') return NPOS;
    if (j >= s.size()) return NPOS;
    if (s[j] == '>') return j + 1;
    if (s[j] != '.') return NPOS;
    ++j;
  }
}

// Where a fixed terminator ("-->", "?>", ">", "]]>") next occurs at or after a position. The
// scan asks at increasing positions, so one answer serves every question up to it and each
// terminator's search crosses the content once.
class TerminatorSearch {
 public:
  explicit TerminatorSearch(std::string_view terminator) : terminator_(terminator) {}

  std::size_t find(std::string_view s, std::size_t from) {
    if (from < from_ || (found_ != NPOS && from > found_)) {
      from_ = from;
      found_ = s.find(terminator_, from);
    }
    return found_;
  }

 private:
  std::string_view terminator_;
  std::size_t from_ = NPOS;
  std::size_t found_ = NPOS;
};

struct HtmlSearches {
  TerminatorSearch comment_end{"-->"};
  TerminatorSearch instruction_end{"?>"};
  TerminatorSearch angle{">"};
  TerminatorSearch declaration_end{">"};
  TerminatorSearch cdata_end{"]]>"};
};

std::size_t scan_raw_html(std::string_view s, std::size_t i, HtmlSearches& searches) {
  // Every form ends with ">": with none ahead, nothing here is HTML.
  if (searches.angle.find(s, i) == NPOS) return NPOS;
  const std::size_t n = s.size();
  if (i + 1 >= n) return NPOS;
  const char c = s[i + 1];
  if (c == '/') return scan_closing_tag(s, i);
  if (c == '?') {
    const std::size_t end = searches.instruction_end.find(s, i + 2);
    return end == NPOS ? NPOS : end + 2;
  }
  if (c == '!') {
    const std::string_view rest = s.substr(i + 2);
    if (rest.starts_with("--")) {
      if (rest.substr(2).starts_with(">")) return i + 5;
      if (rest.substr(2).starts_with("->")) return i + 6;
      const std::size_t end = searches.comment_end.find(s, i + 4);
      return end == NPOS ? NPOS : end + 3;
    }
    if (rest.starts_with("[CDATA[")) {
      const std::size_t end = searches.cdata_end.find(s, i + 9);
      return end == NPOS ? NPOS : end + 3;
    }
    if (!rest.empty() && is_ascii_letter(rest.front())) {
      const std::size_t end = searches.declaration_end.find(s, i + 3);
      return end == NPOS ? NPOS : end + 1;
    }
    return NPOS;
  }
  return scan_open_tag(s, i);
}

// "&name;", "&#digits;" (1 to 7) or "&#xhex;" (1 to 6): the position after it, or NPOS.
std::size_t scan_character_reference(std::string_view s, std::size_t i) noexcept {
  std::size_t j = i + 1;
  const std::size_t n = s.size();
  if (j < n && s[j] == '#') {
    ++j;
    const bool hex = j < n && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    const std::size_t digits_start = j;
    const std::size_t max_digits = hex ? 6 : 7;
    while (j < n && j - digits_start <= max_digits && (hex ? is_hex_digit(s[j]) : is_ascii_digit(s[j]))) ++j;
    const std::size_t digits = j - digits_start;
    if (digits == 0 || digits > max_digits) return NPOS;
  } else {
    const std::size_t name_start = j;
    if (j >= n || !is_ascii_letter(s[j])) return NPOS;
    while (j < n && j - name_start <= 32 && is_ascii_alnum(s[j])) ++j;
    if (j - name_start < 2 || j - name_start > 32) return NPOS;
  }
  return j < n && s[j] == ';' ? j + 1 : NPOS;
}

enum class MarkKind : std::uint32_t { Code, Reference, SoftBreak, HardBreak };

// Bytes that start something; everything else is text the scan steps over.
constexpr std::array<bool, 256> SPECIAL = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view("\\`*_[]!<&\n")) table[c] = true;
  return table;
}();

}  // namespace

// The state of one parse(). The vectors are the parser's, reused from call to call; each record
// is a few 32-bit words in one of them:
//  - delimiter runs, 3 words: start and end of the delimiters still unused (an opener loses them
//    from its end, a closer from its start), then the previous live run's index + 1 (0: none) in
//    the low 28 bits, can-open, can-close, and the run's original length mod 3 above;
//  - brackets, 2 words: the position of "[" or "![", the number of delimiter runs before it with
//    the top bit set for an image;
//  - marks, 2 words: position, length << 2 | kind;
//  - hidden bytes, a bit each;
//  - backtick runs, 2 words (position, length), their indices ordered by length, and per length
//    the next candidate closer, so that each closing run is found without scanning ahead.
struct InlineParser::Work {
  static constexpr std::uint32_t PREV_MASK = (1U << 28) - 1;
  static constexpr std::uint32_t CAN_OPEN = 1U << 28;
  static constexpr std::uint32_t CAN_CLOSE = 1U << 29;
  static constexpr int MOD3_SHIFT = 30;
  static constexpr std::uint32_t IMAGE = 1U << 31;

  std::string_view s;
  const LinkLabels& labels;
  std::vector<std::uint32_t>& delims;
  std::vector<std::uint32_t>& brackets;
  std::vector<std::uint32_t>& marks;
  std::vector<std::uint32_t>& hidden;
  std::vector<std::uint32_t>& tick_runs;
  std::vector<std::uint32_t>& ticks_by_length;
  std::vector<std::uint32_t>& tick_cursor;
  std::string& scratch;
  // Brackets below this index are "[" openers that a link formed after: they open no link.
  std::uint32_t link_barrier = 0;
  // The most recent bracket pushed: an opener older than it has a bracket in its text, so its
  // text is no label (checked before any label is normalised).
  std::uint32_t last_bracket = 0;
  HtmlSearches html;

  // --- records ---
  std::uint32_t delim_count() const { return static_cast<std::uint32_t>(delims.size() / 3); }
  std::uint32_t& d_start(std::uint32_t d) { return delims[3 * d]; }
  std::uint32_t& d_end(std::uint32_t d) { return delims[3 * d + 1]; }
  std::uint32_t& d_meta(std::uint32_t d) { return delims[3 * d + 2]; }
  std::uint32_t d_size(std::uint32_t d) { return d_end(d) - d_start(d); }
  std::uint32_t d_prev(std::uint32_t d) { return (d_meta(d) & PREV_MASK) - 1; }  // NONE when none
  void set_prev(std::uint32_t d, std::uint32_t prev) { d_meta(d) = (d_meta(d) & ~PREV_MASK) | (prev + 1); }
  char d_char(std::uint32_t d) { return s[d_start(d)]; }

  void hide(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) hidden[i >> 5] |= 1U << (i & 31);
  }

  void add_mark(std::size_t pos, std::size_t length, MarkKind kind) {
    marks.push_back(static_cast<std::uint32_t>(pos));
    marks.push_back(static_cast<std::uint32_t>(length << 2) | static_cast<std::uint32_t>(kind));
  }

  // --- preparation ---

  // Sizes every record vector for this content exactly, so no growth doubles memory on a
  // hostile input, and indexes the backtick runs.
  void prepare() {
    std::size_t line_ends = 0, ampersands = 0, runs = 0, ticks = 0, open_brackets = 0, max_ticks = 0;
    char previous = '\0';
    char before_previous = '\0';
    std::size_t tick_run = 0;
    for (const char c : s) {
      // An escape splits a run in two, so a run also starts after an escaped delimiter.
      const bool starts_run = c != previous || before_previous == '\\';
      switch (c) {
        case '\n': ++line_ends; break;
        case '&': ++ampersands; break;
        case '[': ++open_brackets; break;
        case '*':
        case '_': runs += starts_run; break;
        case '`': ticks += starts_run; break;
        default: break;
      }
      tick_run = c == '`' ? tick_run + 1 : 0;
      max_ticks = std::max(max_ticks, tick_run);
      before_previous = previous;
      previous = c;
    }
    delims.clear();
    delims.reserve(3 * runs);
    brackets.clear();
    brackets.reserve(2 * open_brackets);
    marks.clear();
    marks.reserve(2 * (line_ends + ampersands + ticks / 2));
    hidden.assign((s.size() + 31) / 32, 0);
    tick_runs.clear();
    ticks_by_length.clear();
    tick_cursor.clear();
    if (ticks > 0) index_backtick_runs(ticks, max_ticks);
  }

  // `runs` is at least the number of maximal runs.
  void index_backtick_runs(std::size_t runs, std::size_t max_length) {
    tick_runs.reserve(2 * runs);
    tick_cursor.assign(max_length + 1, 0);
    for (std::size_t i = 0; i < s.size();) {
      if (s[i] != '`') {
        ++i;
        continue;
      }
      const std::size_t start = i;
      while (i < s.size() && s[i] == '`') ++i;
      tick_runs.push_back(static_cast<std::uint32_t>(start));
      tick_runs.push_back(static_cast<std::uint32_t>(i - start));
      ++tick_cursor[i - start];
    }
    // Counting sort by length; afterwards tick_cursor[L] is where runs of length L begin.
    std::uint32_t total = 0;
    for (auto& count : tick_cursor) {
      const std::uint32_t here = count;
      count = total;
      total += here;
    }
    const auto found = static_cast<std::uint32_t>(tick_runs.size() / 2);
    ticks_by_length.resize(found);
    std::vector<std::uint32_t>& next = tick_cursor;
    for (std::uint32_t r = 0; r < found; ++r) ticks_by_length[next[tick_runs[2 * r + 1]]++] = r;
    for (std::size_t length = max_length; length >= 1; --length) next[length] = next[length - 1];
    next[0] = 0;
  }

  // The start of the first backtick run of exactly `length` that starts at or after `from`.
  // Questions come at increasing positions, so each length's cursor only moves forward.
  std::size_t closing_backticks(std::size_t from, std::size_t length) {
    if (length >= tick_cursor.size()) return NPOS;
    std::uint32_t c = tick_cursor[length];
    while (c < ticks_by_length.size()) {
      const std::uint32_t run = ticks_by_length[c];
      if (tick_runs[2 * run + 1] != length) break;
      if (tick_runs[2 * run] >= from) {
        tick_cursor[length] = c;
        return tick_runs[2 * run];
      }
      ++c;
    }
    tick_cursor[length] = c;
    return NPOS;
  }

  // --- the scan ---

  void scan() {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
      const char c = s[i];
      if (!SPECIAL[static_cast<unsigned char>(c)]) {
        ++i;
        continue;
      }
      switch (c) {
        case '\\':
          if (i + 1 < n && s[i + 1] == '\n') {
            hide(i, i + 1);
            add_mark(i + 1, 1, MarkKind::HardBreak);
            i += 2;
          } else if (i + 1 < n && is_ascii_punctuation(s[i + 1])) {
            hide(i, i + 1);
            i += 2;
          } else {
            ++i;
          }
          break;
        case '`': i = code_span(i); break;
        case '*':
        case '_': i = delimiter_run(i); break;
        case '[':
          push_bracket(i, false);
          ++i;
          break;
        case '!':
          if (i + 1 < n && s[i + 1] == '[') {
            push_bracket(i, true);
            i += 2;
          } else {
            ++i;
          }
          break;
        case ']': i = close_bracket(i); break;
        case '<': i = angle(i); break;
        case '&': {
          const std::size_t end = scan_character_reference(s, i);
          std::array<char, 4> buffer{};
          if (end != NPOS && resolve_character_reference(s.substr(i, end - i), buffer).data() != s.data() + i) {
            add_mark(i, end - i, MarkKind::Reference);
            i = end;
          } else {
            ++i;
          }
          break;
        }
        case '\n': {
          std::size_t spaces = 0;
          while (spaces < i && s[i - spaces - 1] == ' ') ++spaces;
          hide(i - spaces, i);
          add_mark(i, 1, spaces >= 2 ? MarkKind::HardBreak : MarkKind::SoftBreak);
          ++i;
          break;
        }
        default: ++i; break;
      }
    }
    process_emphasis(0);
  }

  std::size_t code_span(std::size_t i) {
    std::size_t e = i;
    while (e < s.size() && s[e] == '`') ++e;
    const std::size_t close = closing_backticks(e, e - i);
    if (close == NPOS) return e;
    const std::size_t end = close + (e - i);
    add_mark(i, end - i, MarkKind::Code);
    return end;
  }

  std::size_t delimiter_run(std::size_t i) {
    const char c = s[i];
    std::size_t e = i;
    while (e < s.size() && s[e] == c) ++e;
    const char32_t before = character_before(s, i);
    const char32_t after = character_at(s, e);
    const bool space_before = is_white_space(before);
    const bool space_after = is_white_space(after);
    const bool punct_before = is_punctuation(before);
    const bool punct_after = is_punctuation(after);
    const bool left = !space_after && (!punct_after || space_before || punct_before);
    const bool right = !space_before && (!punct_before || space_after || punct_after);
    const bool can_open = c == '*' ? left : left && (!right || punct_before);
    const bool can_close = c == '*' ? right : right && (!left || punct_after);
    if (can_open || can_close) {
      delims.push_back(static_cast<std::uint32_t>(i));
      delims.push_back(static_cast<std::uint32_t>(e));
      delims.push_back((can_open ? CAN_OPEN : 0) | (can_close ? CAN_CLOSE : 0) |
                       static_cast<std::uint32_t>((e - i) % 3) << MOD3_SHIFT);
    }
    return e;
  }

  void push_bracket(std::size_t i, bool image) {
    brackets.push_back(static_cast<std::uint32_t>(i));
    brackets.push_back(delim_count() | (image ? IMAGE : 0));
    last_bracket = static_cast<std::uint32_t>(i);
  }

  void pop_bracket() {
    brackets.resize(brackets.size() - 2);
    link_barrier = std::min(link_barrier, static_cast<std::uint32_t>(brackets.size() / 2));
  }

  // `i` is at a "]": forms a link or image with the innermost open bracket when one follows, and
  // returns where the scan goes on.
  std::size_t close_bracket(std::size_t i) {
    if (brackets.empty()) return i + 1;
    const auto index = static_cast<std::uint32_t>(brackets.size() / 2 - 1);
    const std::uint32_t opener = brackets[2 * index];
    const bool image = (brackets[2 * index + 1] & IMAGE) != 0;
    const std::uint32_t delim_bottom = brackets[2 * index + 1] & ~IMAGE;
    if (!image && index < link_barrier) {
      pop_bracket();
      return i + 1;
    }
    const std::size_t text_start = opener + (image ? 2 : 1);
    std::size_t end = NPOS;
    if (i + 1 < s.size() && s[i + 1] == '(') end = scan_inline_link_tail(s, i + 1);
    if (end == NPOS && !labels.empty()) end = reference_tail(i, text_start, opener);
    if (end == NPOS) {
      pop_bracket();
      return i + 1;
    }
    hide(opener, text_start);
    hide(i, end);
    process_emphasis(delim_bottom);
    pop_bracket();
    // A link holds no link: every "[" still open is text from now on (images stay).
    if (!image) link_barrier = static_cast<std::uint32_t>(brackets.size() / 2);
    return end;
  }

  // A full, collapsed or shortcut reference after the "]" at `i`: where it ends, or NPOS.
  std::size_t reference_tail(std::size_t i, std::size_t text_start, std::uint32_t opener) {
    const std::size_t label_end = scan_link_label(s, i + 1);
    if (label_end != NPOS && label_end - (i + 1) > 2) {
      return labels.contains(s.substr(i + 2, label_end - i - 3)) ? label_end : NPOS;
    }
    // The link text is the label: only when no bracket was opened inside it (so it holds none:
    // a "]" inside would have closed this opener) and it is short enough to be one.
    if (last_bracket != opener) return NPOS;
    const std::string_view text = s.substr(text_start, i - text_start);
    if (text.size() > 4 * MAX_LABEL_CHARACTERS) return NPOS;
    const auto characters =
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    if (static_cast<std::size_t>(characters) > MAX_LABEL_CHARACTERS || !labels.contains(text)) return NPOS;
    return label_end == i + 3 ? label_end : i + 1;
  }

  std::size_t angle(std::size_t i) {
    std::size_t end = scan_uri_autolink(s, i);
    if (end == NPOS) end = scan_email_autolink(s, i);
    if (end != NPOS) {
      hide(i, i + 1);
      hide(end - 1, end);
      return end;
    }
    end = scan_raw_html(s, i, html);
    if (end == NPOS) return i + 1;
    hide(i, end);
    return end;
  }

  // CommonMark's "process emphasis" over the delimiter runs from `bottom` up, which then leave
  // the stack. Closers are visited in order, so a run's link to the live run below it is set when
  // the walk reaches it; for each closer kind the search for openers never goes below where an
  // earlier search of that kind failed (the openers_bottom of the algorithm).
  void process_emphasis(std::uint32_t bottom) {
    const std::uint32_t count = delim_count();
    if (bottom >= count) return;
    std::array<std::uint32_t, 12> openers_bottom;
    openers_bottom.fill(bottom);
    set_prev(bottom, NONE);
    std::uint32_t closer = bottom;
    while (closer < count) {
      const std::uint32_t meta = d_meta(closer);
      if (!(meta & CAN_CLOSE) || d_size(closer) == 0) {
        closer = advance(closer, count);
        continue;
      }
      const char c = d_char(closer);
      const std::uint32_t closer_mod3 = meta >> MOD3_SHIFT;
      const bool closer_can_open = (meta & CAN_OPEN) != 0;
      const std::size_t kind = (c == '_' ? 6 : 0) + (closer_can_open ? 3 : 0) + closer_mod3;
      std::uint32_t opener = d_prev(closer);
      bool found = false;
      while (opener != NONE && opener >= openers_bottom[kind]) {
        const std::uint32_t opener_meta = d_meta(opener);
        if (d_char(opener) == c && (opener_meta & CAN_OPEN)) {
          const std::uint32_t opener_mod3 = opener_meta >> MOD3_SHIFT;
          const bool odd_match = (closer_can_open || (opener_meta & CAN_CLOSE)) && closer_mod3 != 0 &&
                                 (opener_mod3 + closer_mod3) % 3 == 0;
          if (!odd_match) {
            found = true;
            break;
          }
        }
        opener = d_prev(opener);
      }
      if (!found) {
        const std::uint32_t below = d_prev(closer);
        if (below != NONE) openers_bottom[kind] = std::max(openers_bottom[kind], below + 1);
        // A closer that cannot open is of no further use: it leaves the stack, stays text.
        if (!closer_can_open) d_end(closer) = d_start(closer);
        closer = advance(closer, count);
        continue;
      }
      const std::uint32_t use = d_size(closer) >= 2 && d_size(opener) >= 2 ? 2 : 1;
      hide(d_end(opener) - use, d_end(opener));
      d_end(opener) -= use;
      hide(d_start(closer), d_start(closer) + use);
      d_start(closer) += use;
      set_prev(closer, d_size(opener) == 0 ? d_prev(opener) : opener);
      if (d_size(closer) == 0) closer = advance(closer, count);
    }
    delims.resize(3 * static_cast<std::size_t>(bottom));
  }

  std::uint32_t advance(std::uint32_t closer, std::uint32_t count) {
    const std::uint32_t next = closer + 1;
    if (next < count) set_prev(next, d_size(closer) > 0 ? closer : d_prev(closer));
    return next;
  }

  // --- the events ---

  void emit(EventSink sink, void* context) {
    std::size_t at = 0;
    for (std::size_t m = 0; m < marks.size(); m += 2) {
      const std::size_t pos = marks[m];
      const std::size_t length = marks[m + 1] >> 2;
      const auto kind = static_cast<MarkKind>(marks[m + 1] & 3);
      emit_text(at, pos, sink, context);
      switch (kind) {
        case MarkKind::Code: emit_code(pos, length, sink, context); break;
        case MarkKind::Reference: {
          std::array<char, 4> buffer{};
          sink(context, Event{Ev::Text, 0, resolve_character_reference(s.substr(pos, length), buffer)});
          break;
        }
        case MarkKind::SoftBreak: sink(context, Event{Ev::SoftBreak, 0, {}}); break;
        case MarkKind::HardBreak: sink(context, Event{Ev::HardBreak, 0, {}}); break;
      }
      at = pos + length;
    }
    emit_text(at, s.size(), sink, context);
  }

  // Sends the visible bytes of [from, to), a word of hidden bits at a time.
  void emit_text(std::size_t from, std::size_t to, EventSink sink, void* context) {
    std::size_t i = from;
    while (i < to) {
      // Skip hidden bytes.
      while (i < to) {
        const std::uint32_t visible = ~hidden[i >> 5] >> (i & 31);
        if (visible != 0) {
          i += static_cast<std::size_t>(std::countr_zero(visible));
          break;
        }
        i = (i | 31) + 1;
      }
      if (i >= to) return;
      std::size_t j = i;
      while (j < to) {
        const std::uint32_t hid = hidden[j >> 5] >> (j & 31);
        if (hid != 0) {
          j += static_cast<std::size_t>(std::countr_zero(hid));
          break;
        }
        j = (j | 31) + 1;
      }
      j = std::min(j, to);
      sink(context, Event{Ev::Text, 0, s.substr(i, j - i)});
      i = j;
    }
  }

  void emit_code(std::size_t pos, std::size_t length, EventSink sink, void* context) {
    std::size_t ticks = 0;
    while (s[pos + ticks] == '`') ++ticks;
    std::string_view inner = s.substr(pos + ticks, length - 2 * ticks);
    if (inner.find('\n') != NPOS) {
      scratch.assign(inner);
      std::ranges::replace(scratch, '\n', ' ');
      inner = scratch;
    }
    if (inner.size() >= 2 && inner.front() == ' ' && inner.back() == ' ' &&
        inner.find_first_not_of(' ') != NPOS) {
      inner = inner.substr(1, inner.size() - 2);
    }
    sink(context, Event{Ev::Code, 0, inner});
  }
};

void InlineParser::parse(std::string_view content, EventSink sink, void* context) {
  Work work{.s = content,
            .labels = labels_,
            .delims = work_[0],
            .brackets = work_[1],
            .marks = work_[2],
            .hidden = work_[3],
            .tick_runs = work_[4],
            .ticks_by_length = work_[5],
            .tick_cursor = work_[6],
            .scratch = text_,
            .html = {}};
  work.prepare();
  work.scan();
  work.emit(sink, context);
}

std::size_t parse_reference_definition(std::string_view content, LinkLabels& labels) {
  const std::string_view s = content;
  const std::size_t label_end = scan_link_label(s, 0);
  if (label_end == NPOS || label_end >= s.size() || s[label_end] != ':') return 0;
  const std::size_t start = skip_blanks_and_one_line_end(s, label_end + 1);
  const std::size_t destination_end = scan_destination(s, start);
  if (destination_end == NPOS || destination_end == start) return 0;
  std::size_t end = NPOS;
  const std::size_t title_start = skip_blanks_and_one_line_end(s, destination_end);
  if (title_start > destination_end) {
    const std::size_t title_end = scan_title(s, title_start);
    if (title_end != NPOS) end = end_of_blank_line(s, title_end);
  }
  // A title that leaves more on its line is no title; the definition may still end before it.
  if (end == NPOS) end = end_of_blank_line(s, destination_end);
  if (end == NPOS) return 0;
  return labels.add(s.substr(1, label_end - 2)) ? end : 0;
}

}  // namespace qel::markdown::detail
