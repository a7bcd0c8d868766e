#pragma once
// CoreError: the one error of the repository core, with one message per variant.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace qel {

// An operating-system I/O failure, or the invalid-data failure of a read as UTF-8 text.
struct IoError {
  std::error_code code;
  std::string message;  // shown in CoreError messages

  static IoError from(std::error_code ec);
  // "stream did not contain valid UTF-8", of the invalid-data kind.
  static IoError invalid_utf8();
};

// A failure of the YAML index reader; `message` is complete (value path, text, place).
struct YamlError {
  std::string message;
};

class CoreError;

// What error_source() hands back: nothing, or a borrowed cause.
using ErrorSource = std::variant<std::monostate, const IoError*, const YamlError*, const CoreError*>;

class CoreError {
 public:
  struct Io {
    std::filesystem::path path;
    IoError source;
  };
  struct Yaml {
    std::filesystem::path path;
    YamlError source;
  };
  struct Markdown {
    std::filesystem::path path;
    std::size_t line;
    std::shared_ptr<const CoreError> source;  // immutable, so sharing it is copying it
  };
  struct InvalidSpecId {
    std::string value;
    std::string reason;
  };
  struct InvalidGitSha {
    std::string value;
    std::string reason;
  };
  struct InvalidSegmentId {
    std::string value;
    std::string reason;
  };
  struct NotAQelRepo {
    std::filesystem::path start;
  };
  struct UnsupportedSchemaVersion {
    std::uint32_t found;
    std::vector<std::uint32_t> supported;
  };

  using Variant = std::variant<Io, Yaml, Markdown, InvalidSpecId, InvalidGitSha, InvalidSegmentId,
                               NotAQelRepo, UnsupportedSchemaVersion>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  CoreError(V&& v) : value(std::forward<V>(v)) {}  // NOLINT: implicit by design

  Variant value;

  [[nodiscard]] std::string message() const;
  [[nodiscard]] ErrorSource source() const;
  [[nodiscard]] std::string debug() const;
};

// The display form of a path: its bytes with invalid UTF-8 shown as U+FFFD.
[[nodiscard]] std::string path_display(const std::filesystem::path& p);

[[nodiscard]] inline std::string error_display(const CoreError& e) { return e.message(); }
[[nodiscard]] inline ErrorSource error_source(const CoreError& e) { return e.source(); }
[[nodiscard]] inline std::string error_debug(const CoreError& e) { return e.debug(); }

}  // namespace qel
