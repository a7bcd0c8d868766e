/*
 * Renders each CoreError variant as text in two forms, a message for users and a debug string
 * showing its fields, and hands out the error's cause. message(), source() and debug() each
 * dispatch with std::visit over the one Variant, through an Overloaded set of lambdas, one per
 * alternative. A Markdown error wraps another CoreError, so message() and debug() recurse into it
 * and source() returns it.
 */
#include "core/model/error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/base/utf8.hpp"

namespace qel {
namespace {

// Merges several lambdas into one callable whose call operator is chosen by argument type, so
// std::visit gets one handler per alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Quotes the native bytes, so debug output shows the path exactly rather than in its lossy display
// form.
std::string debug_path(const std::filesystem::path& p) { return utf8::quoted(p.native()); }

std::string debug_io(const IoError& e) {
  return fmt::format("IoError {{ code: {}, message: {} }}", e.code.value(), utf8::quoted(e.message));
}

}  // namespace

IoError IoError::from(std::error_code ec) { return IoError{ec, ec.message()}; }

IoError IoError::invalid_utf8() {
  return IoError{std::make_error_code(std::errc::illegal_byte_sequence),
                 "stream did not contain valid UTF-8"};
}

std::string path_display(const std::filesystem::path& p) { return utf8::lossy(p.native()); }

std::string CoreError::message() const {
  return std::visit(
      Overloaded{
          [](const Io& e) { return fmt::format("io error at {}: {}", path_display(e.path), e.source.message); },
          [](const Yaml& e) {
            return fmt::format("YAML parse error in {}: {}", path_display(e.path), e.source.message);
          },
          [](const Markdown& e) {
            // Recurses into the wrapped error, giving for example "docs/a.md:12: " followed by the
            // inner message.
            return fmt::format("{}:{}: {}", path_display(e.path), e.line, e.source->message());
          },
          [](const InvalidSpecId& e) { return fmt::format("invalid spec id {}: {}", e.value, e.reason); },
          [](const InvalidGitSha& e) { return fmt::format("invalid git sha {}: {}", e.value, e.reason); },
          [](const InvalidSegmentId& e) {
            return fmt::format("invalid segment id {}: {}", e.value, e.reason);
          },
          [](const NotAQelRepo& e) {
            return fmt::format("no QEL repository found at or above {}", path_display(e.start));
          },
          [](const UnsupportedSchemaVersion& e) {
            // With found 3 and supported {1, 2}, this reads "schema_version 3 is not supported
            // (supported: [1, 2])".
            return fmt::format("schema_version {} is not supported (supported: [{}])", e.found,
                               fmt::join(e.supported, ", "));
          },
      },
      value);
}

// The pointers point into this error's own variant, so they stay valid only while this CoreError
// lives; the generic lambda gives no cause for the five variants that hold none.
ErrorSource CoreError::source() const {
  return std::visit(Overloaded{
                        [](const Io& e) -> ErrorSource { return &e.source; },
                        [](const Yaml& e) -> ErrorSource { return &e.source; },
                        [](const Markdown& e) -> ErrorSource { return e.source.get(); },
                        [](const auto&) -> ErrorSource { return std::monostate{}; },
                    },
                    value);
}

// Quotes every text field, and shows a Markdown cause through its own debug(), nested to any
// depth.
std::string CoreError::debug() const {
  return std::visit(
      Overloaded{
          [](const Io& e) {
            return fmt::format("Io {{ path: {}, source: {} }}", debug_path(e.path), debug_io(e.source));
          },
          [](const Yaml& e) {
            return fmt::format("Yaml {{ path: {}, source: {} }}", debug_path(e.path),
                               utf8::quoted(e.source.message));
          },
          [](const Markdown& e) {
            return fmt::format("Markdown {{ path: {}, line: {}, source: {} }}", debug_path(e.path), e.line,
                               e.source->debug());
          },
          [](const InvalidSpecId& e) {
            return fmt::format("InvalidSpecId {{ value: {}, reason: {} }}", utf8::quoted(e.value),
                               utf8::quoted(e.reason));
          },
          [](const InvalidGitSha& e) {
            return fmt::format("InvalidGitSha {{ value: {}, reason: {} }}", utf8::quoted(e.value),
                               utf8::quoted(e.reason));
          },
          [](const InvalidSegmentId& e) {
            return fmt::format("InvalidSegmentId {{ value: {}, reason: {} }}", utf8::quoted(e.value),
                               utf8::quoted(e.reason));
          },
          [](const NotAQelRepo& e) { return fmt::format("NotAQelRepo {{ start: {} }}", debug_path(e.start)); },
          [](const UnsupportedSchemaVersion& e) {
            return fmt::format("UnsupportedSchemaVersion {{ found: {}, supported: [{}] }}", e.found,
                               fmt::join(e.supported, ", "));
          },
      },
      value);
}

}  // namespace qel
