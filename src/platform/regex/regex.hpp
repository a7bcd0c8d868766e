#pragma once
// Fixed regular expressions on PCRE2 with JIT, compiled once per process.
//
// Settings for every pattern: UTF-8 and Unicode properties on; `$` matches only at the very end
// of the subject (never before a final "\n"); `.` matches anything but "\n"; matching is
// leftmost-first as a backtracking engine does it. A subject that is not valid UTF-8 matches
// nothing.
//
// An answer is always the pattern's answer. A search that runs into one of the engine's limits
// (the JIT's 32 KiB stack, the match, depth or heap limit) runs again in the interpreter, which
// keeps its backtracking state on the heap, with the match and depth limits raised in proportion
// to the subject's length: enough for any linear pattern on any subject. What still stops it (a
// pattern that backtracks without end, a limit the pattern sets itself with "(*LIMIT_MATCH=...)"
// and the like), like any other engine error, throws qel::Panic("NAME matches: <reason>"): an
// error is never "no match". So a pattern that must answer on any input has to be linear.
//
// Declare a static with QEL_REGEX_STATIC(NAME, "pattern"); NAME() returns the compiled
// expression. The first caller compiles it, concurrent first callers wait for that one, and a
// pattern that does not compile throws qel::Panic("NAME compiles: <reason>").
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

// What the caller knows of a subject's encoding. The engine checks an `Unchecked` subject itself,
// reading all of it on every call; a caller that searches one subject many times, or already
// knows it to be well-formed, checks it once (utf8::is_valid) and passes `Valid`. A `Valid`
// subject that is not well-formed UTF-8 is undefined behaviour.
enum class Utf8 : std::uint8_t { Unchecked, Valid };

class Regex {
 public:
  // Throws qel::Panic("<name> compiles: <reason>") when the pattern is invalid.
  Regex(std::string_view name, std::string_view pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // True when the pattern matches somewhere in `subject` (anchors in the pattern still apply).
  // Stops at the first match and records no groups. Throws qel::Panic on an engine error.
  [[nodiscard]] bool is_match(std::string_view subject, Utf8 utf8 = Utf8::Unchecked) const;

  // The first match that starts at or after `start`; lookbehinds may see bytes before `start`.
  // Throws qel::Panic on an engine error.
  [[nodiscard]] std::optional<Match> find(std::string_view subject, std::size_t start = 0,
                                          Utf8 utf8 = Utf8::Unchecked) const;

 private:
  // True for a match, whose groups go to `groups` when given; false for none. Throws qel::Panic
  // on an engine error.
  bool search(std::string_view subject, std::size_t start, Utf8 utf8, Match* groups) const;

  std::string name_;
  void* code_ = nullptr;  // pcre2_code_8*
  unsigned group_count_ = 0;
  bool jit_ = false;  // compiled to machine code
};

}  // namespace qel::regex

#define QEL_REGEX_STATIC(NAME, PATTERN)                         \
  inline const ::qel::regex::Regex& NAME() {                    \
    static const ::qel::regex::Regex compiled(#NAME, PATTERN);  \
    return compiled;                                            \
  }
