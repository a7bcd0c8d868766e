// Any bytes must parse or fail cleanly, and every URL must read back from its href as itself.
// Input: the bytes up to the first newline are a base URL, the rest the URL to parse against it
// (a newline inside a URL is dropped by the parser anyway, so the split loses no case).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/url/url.hpp"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

void check_round_trip(const qel::url::Url& url) {
  const auto again = qel::url::parse(url.href());
  require(again.has_value());
  require(again->href() == url.href());
  require(again->scheme() == url.scheme());
  require(again->username() == url.username());
  require(again->password() == url.password());
  require(again->host().has_value() == url.host().has_value());
  if (url.host()) {
    require(again->host()->kind == url.host()->kind);
    require(again->host()->text == url.host()->text);
  }
  require(again->port() == url.port());
  require(again->has_opaque_path() == url.has_opaque_path());
  require(again->path_component() == url.path_component());
  require(again->query() == url.query());
  require(again->fragment() == url.fragment());

  // A file path taken from a URL converts back, and converting that path again changes nothing.
  if (const auto path = qel::url::to_file_path(url)) {
    const auto file_url = qel::url::from_file_path(*path);
    require(file_url.has_value());
    const auto path_again = qel::url::to_file_path(*file_url);
    require(path_again.has_value());
    const auto file_url_again = qel::url::from_file_path(*path_again);
    require(file_url_again.has_value() && file_url_again->href() == file_url->href());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = bytes.find('\n');
  std::optional<qel::url::Url> base;
  std::string_view input = bytes;
  if (newline != std::string_view::npos) {
    if (auto parsed = qel::url::parse(bytes.substr(0, newline))) {
      check_round_trip(*parsed);
      base = std::move(*parsed);
    }
    input = bytes.substr(newline + 1);
  }
  if (const auto url = qel::url::parse(input, base ? &*base : nullptr)) check_round_trip(*url);
  return 0;
}
