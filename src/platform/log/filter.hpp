#pragma once
// Which events the log lets through, from the directive list of QEL_LSP_LOG.
//
// Directives are separated by ","; empty pieces are skipped. Each is one of
//   level            applies to every target
//   target           every level of that target
//   target=level     that target up to that level
// with levels off, error, warn, info, debug, trace (ASCII case ignored). A directive's target
// matches every event target that begins with it; of the matching directives the one with the
// longest target decides (the later one on a tie), and an event no directive matches is dropped.
// So "" and "off" log nothing, and "warn,qel_lsp=debug" logs WARN and up everywhere and
// everything up to DEBUG under qel_lsp, qel_lsp::server, ...
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.hpp"

namespace qel::log {

// How much a directive lets through, from nothing to everything.
enum class LevelFilter : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

class Filter {
 public:
  // The filter of a directive list; nothing when any piece is not a valid directive, in which
  // case the caller falls back to "info" (the whole text is ignored, not just the bad piece).
  [[nodiscard]] static std::optional<Filter> parse(std::string_view text);

  [[nodiscard]] bool enabled(Level level, std::string_view target) const noexcept;

 private:
  struct Directive {
    std::string target;  // empty: every target
    LevelFilter level;
  };
  std::vector<Directive> directives_;  // longest target first, so the first match decides
};

}  // namespace qel::log
