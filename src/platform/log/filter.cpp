/*
 * Parses a comma-separated directive list into pairs of target and level, and decides for each
 * event whether it passes. parse classifies every piece as a bare level (empty target), a bare
 * target (Trace) or target=level, and refuses the whole list at the first piece that is none of
 * these. It then orders the directives longest target first, so enabled can stop at the first
 * prefix match. A list with no directives enables nothing.
 */
#include "platform/log/filter.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace qel::log {
namespace {

// Lengths must match, and only A–Z are folded, so non-ASCII bytes compare exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// "WARN" and "Warn" both give Warn; "warning" gives nothing.
std::optional<LevelFilter> level_named(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, LevelFilter>, 6> NAMES{{
      {"off", LevelFilter::Off},
      {"error", LevelFilter::Error},
      {"warn", LevelFilter::Warn},
      {"info", LevelFilter::Info},
      {"debug", LevelFilter::Debug},
      {"trace", LevelFilter::Trace},
  }};
  for (const auto& [text, level] : NAMES) {
    if (equals_ignoring_ascii_case(name, text)) return level;
  }
  return std::nullopt;
}

// Targets are module-path-like words. Anything that looks like a richer directive form (scopes
// in brackets, field filters in braces, blanks, quotes) is not one, so the whole list is refused
// rather than half-understood.
bool is_target(std::string_view text) {
  // An empty target is refused, so the piece "=debug" rejects the whole list.
  if (text.empty()) return false;
  return std::ranges::none_of(text, [](char c) {
    return c == '=' || c == '[' || c == ']' || c == '{' || c == '}' || c == '"' || c == ' ' ||
           c == '\t' || c == '\n' || c == '\r';
  });
}

// Maps the event level onto the filter's scale so that <= can compare them: a Debug event against
// an Info directive gives Debug > Info and is dropped.
LevelFilter verbosity(Level level) {
  switch (level) {
    case Level::Error: return LevelFilter::Error;
    case Level::Warn: return LevelFilter::Warn;
    case Level::Info: return LevelFilter::Info;
    case Level::Debug: return LevelFilter::Debug;
    case Level::Trace: return LevelFilter::Trace;
  }
  return LevelFilter::Trace;
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  while (true) {
    const auto comma = text.find(',');
    const auto piece = text.substr(0, comma);
    // Empty pieces, from ",," or a trailing comma, are skipped; "" yields a filter with no
    // directives.
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos) {
        // A bare level name is taken as a level, so a target spelled like one can only be given
        // as, e.g., "info=trace".
        if (auto level = level_named(piece)) {
          filter.directives_.push_back({"", *level});
        } else if (is_target(piece)) {
          filter.directives_.push_back({std::string(piece), LevelFilter::Trace});
        } else {
          return std::nullopt;
        }
      } else {
        const auto target = piece.substr(0, eq);
        const auto level = level_named(piece.substr(eq + 1));
        // The split is at the first '=', so "a=b=c" tries the level "b=c" and refuses the list.
        if (!is_target(target) || !level) return std::nullopt;
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Stable and reversed first, so that of two directives with the same target the later wins.
  std::ranges::reverse(filter.directives_);
  // "qel=debug,warn,qel=error" reverses to qel=error, warn, qel=debug and sorts to qel=error,
  // qel=debug, warn, so the later qel directive decides.
  std::ranges::stable_sort(filter.directives_, std::ranges::greater{},
                           [](const Directive& d) { return d.target.size(); });
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const noexcept {
  for (const auto& directive : directives_) {
    // The first match decides even when it denies, and matching is a plain prefix test: "qel" also
    // matches "qelx". Under an Off directive nothing passes, since every event level is at least
    // Error.
    if (target.starts_with(directive.target)) return verbosity(level) <= directive.level;
  }
  return false;
}

}  // namespace qel::log
