#pragma once
// URLs as browsers read them: parsing (with an optional base) into a normalised record whose
// serialisation is what every caller compares, stores and sends back; and the conversions
// between such URLs and file paths.
//
// A Url keeps one string, its serialisation, and the offsets of its components inside it, so
// copies are cheap and every accessor is a view into href(). The views live as long as the Url.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qel::url {

enum class HostKind : std::uint8_t {
  Domain,  // a special scheme's host, lower-cased ASCII (non-ASCII names in their xn-- form)
  Ipv4,    // dotted decimal, whatever number form the input used
  Ipv6,    // compressed lower-case hex, in brackets
  Opaque,  // a non-special scheme's host, percent-encoded, case kept
  Empty,   // "file:///x" or "sc:///x": present but empty
};

struct Host {
  HostKind kind;
  std::string_view text;  // as serialised
};

// Inputs longer than this are refused, so that every offset fits in 32 bits even when encoding
// triples each byte.
inline constexpr std::size_t MAX_INPUT_BYTES = std::size_t{1} << 30;

// Why a text is no URL. message() gives the short reason that error replies carry.
enum class ParseError : std::uint8_t {
  RelativeWithoutBase,    // no scheme and no base (or a base with an opaque path)
  MissingHost,            // a special scheme with an empty host, or credentials without a host
  InvalidPort,            // a port that is not digits or exceeds 65535
  InvalidIpv4,            // a host ending in a number that is no IPv4 address
  InvalidIpv6,            // bad bracketed address
  ForbiddenHostCodePoint, // a host holding a code point that no host may hold
  InvalidDomain,          // international domain name rejected by UTS #46
  TooLong,                // longer than MAX_INPUT_BYTES
};
[[nodiscard]] std::string_view message(ParseError error) noexcept;

class Url {
 public:
  // The serialisation: the normalised text of the URL.
  [[nodiscard]] std::string_view href() const noexcept { return href_; }
  // Lower-case, without the ":".
  [[nodiscard]] std::string_view scheme() const noexcept { return view(0, scheme_end_); }
  // http, https, ws, wss, ftp and file: the schemes with hosts, default ports and "\" as "/".
  [[nodiscard]] bool is_special() const noexcept;
  [[nodiscard]] std::string_view username() const noexcept { return view(username_start_, username_end_); }
  [[nodiscard]] std::string_view password() const noexcept { return view(password_start_, password_end_); }
  [[nodiscard]] std::optional<Host> host() const noexcept;
  // Absent when none is written or it is the scheme's default.
  [[nodiscard]] std::optional<std::uint16_t> port() const noexcept;
  // The path as serialised, percent escapes undecoded: "/a/b%20c" for a hierarchical path, the
  // text after "scheme:" up to "?" or "#" for an opaque one ("mailto:x@y" gives "x@y").
  [[nodiscard]] std::string_view path_component() const noexcept { return view(path_start_, path_end_); }
  // True for URLs such as "mailto:x" or "data:,x" whose path is a single opaque text.
  [[nodiscard]] bool has_opaque_path() const noexcept { return opaque_path_; }
  // Without the leading "?" / "#"; absent differs from present and empty ("x:/a?" has "").
  [[nodiscard]] std::optional<std::string_view> query() const noexcept;
  [[nodiscard]] std::optional<std::string_view> fragment() const noexcept;

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.href_ == b.href_; }

 private:
  friend class Builder;
  Url() = default;
  [[nodiscard]] std::string_view view(std::uint32_t from, std::uint32_t to) const noexcept {
    return std::string_view(href_).substr(from, to - from);
  }

  static constexpr std::uint32_t NONE = UINT32_MAX;

  std::string href_;
  std::uint32_t scheme_end_ = 0;
  std::uint32_t username_start_ = 0, username_end_ = 0;
  std::uint32_t password_start_ = 0, password_end_ = 0;
  std::uint32_t host_start_ = 0, host_end_ = 0;
  std::uint32_t path_start_ = 0, path_end_ = 0;
  std::uint32_t query_start_ = NONE;     // index of "?"
  std::uint32_t fragment_start_ = NONE;  // index of "#"
  std::int32_t port_ = -1;
  HostKind host_kind_ = HostKind::Empty;
  bool has_host_ = false;
  bool opaque_path_ = false;
};

// Parses `input` as a URL, relative to `base` when one is given. Leading and trailing C0 controls
// and spaces and every tab and newline are ignored; bytes that are not UTF-8 read as U+FFFD.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// The local file a URL names: a hierarchical path (beginning with "/") and a host that is absent,
// empty or exactly "localhost" (a non-special scheme's host keeps its case, so "LOCALHOST" fails),
// whatever the scheme. Segments are percent-decoded to bytes; query, fragment, credentials and
// port play no part. A `file` URL with another host is a network path on Windows and no path on
// POSIX. A segment that decodes to a separator or a NUL names no file, so it fails too.
[[nodiscard]] std::optional<std::filesystem::path> to_file_path(const Url& url);

// The `file` URL of an absolute path (a relative one has none): empty and "." components and a
// trailing separator are dropped, ".." is kept as written, and every byte that a URL would read
// differently (controls, space, "#", "?", "%", "\", non-ASCII, ...) is percent-encoded, so names
// that are not UTF-8 convert too and the conversion back restores each component.
[[nodiscard]] std::optional<Url> from_file_path(const std::filesystem::path& path);

}  // namespace qel::url
