#pragma once
// The process-wide log: one text line per event on standard error.
//
// Line: "<UTC time> <LEVEL> <target>: <message>[ <name>=<value>]...\n", with the level as a
// five-character word ("TRACE", "DEBUG", " INFO", " WARN", "ERROR") and ANSI styles unless
// colours are off. A line is formatted whole and written with one write, so lines never mix.
//
// Use the QEL_LOG macro: it tests the filter before any field is formatted.
//   QEL_LOG(Info, "qel_lsp::server", "QEL repo discovered", log::text("root", root.native()));
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qel::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// One field of an event; `value` is already in its written form.
struct Field {
  std::string_view name;
  std::string value;
};

// A text value, written in its quoted debug form ("..." with backslash escapes).
[[nodiscard]] Field text(std::string_view name, std::string_view value);
// A value written as displayed, without quotes (URIs, error messages).
[[nodiscard]] Field display(std::string_view name, std::string_view value);
// A number, written plainly.
[[nodiscard]] Field number(std::string_view name, long long value);

struct Config {
  std::string filter = "info";  // directives, see filter.hpp
  bool colour = true;
};

// Installs the process-wide configuration. Until called, nothing is logged.
void install(const Config& config);

// The configuration an unconfigured process gets from its environment:
// filter from QEL_LSP_LOG (unset, not UTF-8 or invalid: "info"), colour unless NO_COLOR is a
// non-empty valid UTF-8 value.
[[nodiscard]] Config config_from_environment();

[[nodiscard]] bool enabled(Level level, std::string_view target) noexcept;

// Formats and writes one line; call through QEL_LOG so disabled events cost nothing.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

}  // namespace qel::log

#define QEL_LOG(LEVEL, TARGET, MESSAGE, ...)                                               \
  do {                                                                                     \
    if (::qel::log::enabled(::qel::log::Level::LEVEL, TARGET)) {                           \
      ::qel::log::emit(::qel::log::Level::LEVEL, TARGET, MESSAGE __VA_OPT__(, { __VA_ARGS__ })); \
    }                                                                                      \
  } while (false)
