#pragma once
// Internal to the url module (parser, host parser and path conversions); not for other modules.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace qel::url {

// A URL while it is being built. The path is kept serialised ("/a/b" is the list [a, b], "" the
// empty list, "/" the list [""]) so that the common case never allocates a string per segment.
struct Record {
  std::string scheme;
  bool special = false;
  std::string username;
  std::string password;
  bool has_host = false;
  HostKind host_kind = HostKind::Empty;
  std::string host;  // serialised
  std::int32_t port = -1;
  bool opaque_path = false;
  std::string path;
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;

  void clear() noexcept;
};

// The only way to make a Url: serialises the record once and remembers where each part landed.
class Builder {
 public:
  [[nodiscard]] static Url build(const Record& record);
};

namespace detail {

// Byte classes that percent-encoding consults, one bit per encode set.
enum EncodeSet : std::uint8_t {
  C0_CONTROL_SET = 1,
  FRAGMENT_SET = 2,
  QUERY_SET = 4,
  SPECIAL_QUERY_SET = 8,
  PATH_SET = 16,
  USERINFO_SET = 32,
  FILE_PATH_SET = 64,  // what from_file_path escapes
};

void percent_encode_byte(unsigned char byte, EncodeSet set, std::string& out);
void percent_encode(std::string_view bytes, EncodeSet set, std::string& out);
// "%" followed by two hex digits becomes that byte; anything else is copied as it is.
void percent_decode(std::string_view text, std::string& out);

// The host parser: writes the host's serialisation to `out` (cleared first) and returns its kind.
[[nodiscard]] std::expected<HostKind, ParseError> parse_host(std::string_view input, bool special,
                                                             std::string& out);

// The platform-neutral halves of the path conversions, as UTF-8 (Windows) or byte (POSIX) texts,
// so that both rule sets can be exercised on either platform.
[[nodiscard]] std::optional<std::string> posix_path_from_url(const Url& url);
[[nodiscard]] std::optional<std::string> windows_path_from_url(const Url& url);
[[nodiscard]] std::optional<Url> url_from_posix_path(std::string_view path);
[[nodiscard]] std::optional<Url> url_from_windows_path(std::string_view path);

}  // namespace detail
}  // namespace qel::url
