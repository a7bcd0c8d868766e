// File paths to URLs and back. Both platforms' rules are compiled everywhere so that each can be
// tested anywhere; the public functions pick the one of the platform they run on.
#include <algorithm>
#include <exception>

#include "platform/base/utf8.hpp"
#include "platform/url/record.hpp"

namespace qel::url {
namespace detail {
namespace {

constexpr bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_local_host(const Url& url) {
  const auto host = url.host();
  return !host || host->text.empty() || host->text == "localhost";
}

// Appends the decoded segments of `path` ("/a/b..."), each after `separator`. A segment whose
// escapes decode to a separator or a NUL names no file: "a%2Fb" is one name, not two, and a NUL
// would silently cut the path short at the system call.
bool append_decoded_segments(std::string_view path, char separator, std::string_view forbidden,
                             std::string& out) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/') {
      out += separator;
      continue;
    }
    if (forbidden.find(c) != std::string_view::npos) return false;
    if (c == '%' && i + 2 < path.size() && hex_digit(path[i + 1]) >= 0 && hex_digit(path[i + 2]) >= 0) {
      const char byte = static_cast<char>(hex_digit(path[i + 1]) * 16 + hex_digit(path[i + 2]));
      if (byte == '/' || forbidden.find(byte) != std::string_view::npos) return false;
      out += byte;
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

// `path` split on any of `separators`, skipping empty and "." components, each appended to the
// record's path as a segment.
void append_components(std::string_view path, std::string_view separators, Record& record) {
  bool first = record.path.empty();
  while (!path.empty()) {
    const std::size_t end = std::min(path.find_first_of(separators), path.size());
    const std::string_view component = path.substr(0, end);
    path.remove_prefix(std::min(end + 1, path.size()));
    if (component.empty() || component == ".") continue;
    record.path += '/';
    if (first && component.size() == 2 && is_alpha(component[0]) && component[1] == '|') {
      // "C|" as first segment would read back as the drive "C:".
      record.path += component[0];
      record.path += "%7C";
    } else {
      percent_encode(component, FILE_PATH_SET, record.path);
    }
    first = false;
  }
}

Url file_url(Record& record) {
  record.scheme = "file";
  record.special = true;
  record.has_host = true;
  if (record.path.empty()) record.path = "/";
  return Builder::build(record);
}

}  // namespace

std::optional<std::string> posix_path_from_url(const Url& url) {
  const std::string_view path = url.path_component();
  if (url.has_opaque_path() || path.empty() || path.front() != '/') return std::nullopt;
  // POSIX has no network paths, so any other host names nothing here.
  if (!is_local_host(url)) return std::nullopt;
  std::string out;
  out.reserve(path.size());
  if (!append_decoded_segments(path, '/', std::string_view("\0", 1), out)) return std::nullopt;
  return out;
}

std::optional<std::string> windows_path_from_url(const Url& url) {
  std::string_view path = url.path_component();
  if (url.has_opaque_path() || path.empty() || path.front() != '/') return std::nullopt;
  std::string out;
  if (is_local_host(url)) {
    const std::string_view drive = path.substr(1, path.find('/', 1) - 1);
    const bool colon = drive.size() == 2 && drive[1] == ':';
    const bool escaped_colon = drive.size() == 4 && drive[1] == '%' && drive[2] == '3' && (drive[3] == 'a' || drive[3] == 'A');
    if (!is_alpha(drive.empty() ? '\0' : drive[0]) || !(colon || escaped_colon)) return std::nullopt;
    out += drive[0];
    out += ':';
    path.remove_prefix(1 + drive.size());
    if (path.empty()) {
      out += '\\';  // "C:" alone is relative to the drive's current folder; the URL meant its root
      return out;
    }
  } else {
    if (url.scheme() != "file") return std::nullopt;
    out += "\\\\";
    out += url.host()->text;
  }
  if (!append_decoded_segments(path, '\\', std::string_view("\\\0", 2), out)) return std::nullopt;
  if (!utf8::is_valid(out)) return std::nullopt;
  return out;
}

std::optional<Url> url_from_posix_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  Record record;
  append_components(path, "/", record);
  return file_url(record);
}

std::optional<Url> url_from_windows_path(std::string_view path) {
  constexpr std::string_view SEPARATORS = "\\/";
  const auto is_separator = [&](std::size_t i) { return i < path.size() && SEPARATORS.find(path[i]) != SEPARATORS.npos; };
  Record record;
  bool unc = false;
  if (path.starts_with("\\\\?\\")) {
    path.remove_prefix(4);
    if (path.size() >= 4 && (path[0] | 0x20) == 'u' && (path[1] | 0x20) == 'n' && (path[2] | 0x20) == 'c' && path[3] == '\\') {
      path.remove_prefix(4);
      unc = true;
    }
  } else if (is_separator(0) && is_separator(1)) {
    path.remove_prefix(2);
    unc = true;
  }
  if (unc) {
    const std::size_t end = std::min(path.find_first_of(SEPARATORS), path.size());
    if (end == 0) return std::nullopt;
    const auto kind = parse_host(path.substr(0, end), true, record.host);
    if (!kind) return std::nullopt;
    record.host_kind = *kind;
    if (record.host == "localhost") {
      // The parser drops it from file URLs; doing the same keeps the href stable when read back.
      record.host.clear();
      record.host_kind = HostKind::Empty;
    }
    path.remove_prefix(end);
  } else {
    if (path.size() < 3 || !is_alpha(path[0]) || path[1] != ':' || !is_separator(2)) return std::nullopt;
    record.path += '/';
    record.path += path.substr(0, 2);
    path.remove_prefix(2);
  }
  append_components(path, SEPARATORS, record);
  if (!unc && record.path.size() == 3) record.path += '/';  // "C:\" is the drive's root: "/C:/"
  return file_url(record);
}

}  // namespace detail

std::optional<std::filesystem::path> to_file_path(const Url& url) {
#ifdef _WIN32
  const auto text = detail::windows_path_from_url(url);
  if (!text) return std::nullopt;
  return std::filesystem::path(std::u8string(text->begin(), text->end()));
#else
  auto text = detail::posix_path_from_url(url);
  if (!text) return std::nullopt;
  return std::filesystem::path(std::move(*text));
#endif
}

std::optional<Url> from_file_path(const std::filesystem::path& path) {
#ifdef _WIN32
  std::u8string text;
  try {
    text = path.u8string();
  } catch (const std::exception&) {
    return std::nullopt;  // a name that is not valid UTF-16 has no UTF-8 form to put in a URL
  }
  return detail::url_from_windows_path(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
#else
  return detail::url_from_posix_path(path.native());
#endif
}

}  // namespace qel::url
