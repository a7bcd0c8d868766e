#pragma once
// Fixed regular expressions on PCRE2 with JIT, compiled once per process.
//
// Settings for every pattern: UTF-8 and Unicode properties on; `$` matches only at the very end
// of the subject (never before a final "\n"); `.` matches anything but "\n"; matching is
// leftmost-first as a backtracking engine does it. Subjects must be valid UTF-8.
//
// Declare a static with QEL_REGEX_STATIC(NAME, "pattern"); NAME() returns the compiled
// expression. The first caller compiles it, concurrent first callers wait for that one, and a
// pattern that does not compile throws qel::Panic("NAME compiles: <reason>").
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qel::regex {

// A byte span [start, end) inside the subject.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  [[nodiscard]] std::string_view in(std::string_view subject) const {
    return subject.substr(start, end - start);
  }
};

// The result of one successful match: group 0 is the whole match.
// Groups that did not take part are nullopt.
struct Match {
  static constexpr std::size_t MAX_GROUPS = 8;
  std::array<std::optional<Span>, MAX_GROUPS> groups{};
  [[nodiscard]] const Span& whole() const { return *groups[0]; }
  [[nodiscard]] std::optional<std::string_view> group(std::size_t i, std::string_view subject) const {
    if (i >= MAX_GROUPS || !groups[i]) return std::nullopt;
    return groups[i]->in(subject);
  }
};

class Regex {
 public:
  // Throws qel::Panic("<name> compiles: <reason>") when the pattern is invalid.
  Regex(std::string_view name, std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // True when the pattern matches somewhere in `subject` (anchors in the pattern still apply).
  // Stops at the first match and records no groups.
  [[nodiscard]] bool is_match(std::string_view subject) const;

  // The first match that starts at or after `start`; lookbehinds may see bytes before `start`.
  // A search from 0 checks the subject's UTF-8 (an invalid subject never matches); a search from
  // a later offset continues one from 0 and trusts its check, so walking every match of a long
  // subject stays linear. Start at 0 before anything else on a subject not yet checked.
  [[nodiscard]] std::optional<Match> find(std::string_view subject, std::size_t start = 0) const;

 private:
  void* code_ = nullptr;  // pcre2_code_8*
  unsigned group_count_ = 0;
};

}  // namespace qel::regex

#define QEL_REGEX_STATIC(NAME, PATTERN)                         \
  inline const ::qel::regex::Regex& NAME() {                    \
    static const ::qel::regex::Regex compiled(#NAME, PATTERN);  \
    return compiled;                                            \
  }
