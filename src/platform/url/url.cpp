// The URL parser: one pass over the input, a state per part of the URL, written to a Record that
// is then serialised once. Every document URI of every message passes through here, so the
// scratch record is per thread and keeps its capacity: a typical parse allocates only the href.
#include <array>
#include <charconv>
#include <cstddef>
#include <limits>

#include "platform/base/utf8.hpp"
#include "platform/url/record.hpp"

namespace qel::url {
namespace detail {
namespace {

// Builds at compile time one byte of set bits per input byte. The sets nest: a byte in
// C0_CONTROL_SET is also in QUERY_SET, and from there in PATH_SET and USERINFO_SET. FRAGMENT_SET
// and SPECIAL_QUERY_SET each add a few bytes to that chain, and FILE_PATH_SET is built on its own.
// For example '`' is in the fragment, path, userinfo and file-path sets but not in the query sets,
// and '\'' is only in SPECIAL_QUERY_SET.
constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> table{};
  const auto in = [](int c, std::string_view set) { return set.find(static_cast<char>(c)) != set.npos; };
  for (int c = 0; c < 256; ++c) {
    std::uint8_t bits = 0;
    // Counts DEL and every byte from 0x80 up as control, so each byte of a multi-byte UTF-8
    // sequence is escaped in every set.
    const bool c0 = c < 0x20 || c > 0x7E;
    const bool query = c0 || in(c, " \"#<>");
    const bool path = query || in(c, "?^`{}");
    if (c0) bits |= C0_CONTROL_SET;
    if (c0 || in(c, " \"<>`")) bits |= FRAGMENT_SET;
    if (query) bits |= QUERY_SET;
    if (query || c == '\'') bits |= SPECIAL_QUERY_SET;
    if (path) bits |= PATH_SET;
    if (path || in(c, "/:;=@[\\]|")) bits |= USERINFO_SET;
    if (c0 || in(c, " \"#<>?^`{}%\\")) bits |= FILE_PATH_SET;
    table[static_cast<std::size_t>(c)] = bits;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> ENCODE_TABLE = make_encode_table();
constexpr char HEX_UPPER[] = "0123456789ABCDEF";

// Returns the value of one hex digit in either case, or -1 so that callers can reject the byte.
int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A byte is escaped when its table bits meet `set`; otherwise it is appended unchanged. For
// example 0xE9 under PATH_SET becomes "%E9", and a space under QUERY_SET becomes "%20".
void percent_encode_byte(unsigned char byte, EncodeSet set, std::string& out) {
  if ((ENCODE_TABLE[byte] & set) != 0) {
    // The high nibble comes first, always upper-case: 0x3C gives '3' then 'C'.
    const char escape[3] = {'%', HEX_UPPER[byte >> 4], HEX_UPPER[byte & 0xF]};
    out.append(escape, 3);
  } else {
    out += static_cast<char>(byte);
  }
}

void percent_encode(std::string_view bytes, EncodeSet set, std::string& out) {
  for (const char c : bytes) percent_encode_byte(static_cast<unsigned char>(c), set, out);
}

// Appends to `out` without clearing it. A decoded byte is not scanned again, so "%2541" gives
// "%41", and "%zz" or a trailing "%4" is copied as it stands.
void percent_decode(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
}

}  // namespace detail

namespace {

using detail::percent_encode_byte;

bool is_special_scheme(std::string_view scheme) noexcept {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::int32_t default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

constexpr bool is_alpha(int c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }
// Folds ASCII A-Z only; other bytes, including those from 0x80 up, pass through unchanged.
constexpr char to_lower(int c) noexcept {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// Only `a` is folded, so `lower` must already be lower-case; "%2E" matches "%2e".
bool equals_ignore_case(std::string_view a, std::string_view lower) noexcept {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  }
  return true;
}

// Path segments reach here still percent-encoded ('%' is not in PATH_SET), so a typed "%2E" or
// "%2e" counts as a dot.
bool is_single_dot(std::string_view s) noexcept { return s == "." || equals_ignore_case(s, "%2e"); }
bool is_double_dot(std::string_view s) noexcept {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// True for "C:", "C:/x", "c|\\x" and "C:?q", but not for "C:x", where the letter is only the start
// of a longer segment.
bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// First segment of a serialised hierarchical path.
std::string_view first_segment(std::string_view path) noexcept {
  // Assumes a hierarchical path that is empty or starts with '/': "/C:/a" yields "C:", and ""
  // yields an empty view.
  if (path.empty()) return {};
  path.remove_prefix(1);
  return path.substr(0, path.find('/'));
}

void shorten_path(Record& url) {
  if (url.path.empty()) return;
  // Cuts the path at its last '/', dropping one segment: "/a/b" becomes "/a", and "/a" becomes the
  // empty list.
  const std::size_t last = url.path.rfind('/');
  // A lone drive letter of a file URL is never popped: "file:///C:/.." stays on C:.
  if (last == 0 && url.scheme == "file" && is_normalized_windows_drive_letter(first_segment(url.path))) return;
  url.path.resize(last);
}

// An absent base host leaves has_host false with empty text, so a null host is carried over as
// null rather than as empty.
void copy_host(const Url& base, Record& url) {
  const auto host = base.host();
  url.has_host = host.has_value();
  url.host_kind = host ? host->kind : HostKind::Empty;
  url.host.assign(host ? host->text : std::string_view{});
}

void copy_authority(const Url& base, Record& url) {
  url.username.assign(base.username());
  url.password.assign(base.password());
  copy_host(base, url);
  // A base without a port gives -1, the record's marker for no port.
  url.port = base.port() ? *base.port() : -1;
}

void copy_query(const Url& base, Record& url) {
  const auto query = base.query();
  url.has_query = query.has_value();
  url.query.assign(query ? *query : std::string_view{});
}

// Each scheme change goes through here, so `special` always matches the scheme in use.
void set_scheme(Record& url, std::string_view scheme) {
  url.scheme.assign(scheme);
  url.special = is_special_scheme(url.scheme);
}

// Per-thread working storage: the record being filled, the pending token of the state machine, and
// a rewritten copy of the input for when prepare has to change it.
struct Scratch {
  Record url;
  std::string buffer;
  std::string input;
};

// One instance per thread, reused by every parse on that thread. parse clears it before use, and
// the Url is built from it before the next parse can overwrite it.
Scratch& scratch() {
  thread_local Scratch instance;
  return instance;
}

// One huge URL should not pin its memory to the thread for good.
void release_if_large(std::string& s) {
  // Swapping with a fresh string frees buffers over 64 KiB; smaller ones keep their capacity for
  // the next parse.
  if (s.capacity() > 64 * 1024) std::string().swap(s);
}

// Leading and trailing C0 controls and spaces go, and tabs and newlines anywhere; bytes that are
// not UTF-8 become U+FFFD as they would in a browser's string.
std::string_view prepare(std::string_view raw, std::string& storage) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  // Other control bytes inside the input are kept here; the states percent-encode them later.
  const bool has_tab_or_newline = raw.find_first_of("\t\n\r") != std::string_view::npos;
  const bool valid = utf8::is_valid(raw);
  // Fast path: the result views the caller's input, with no copy.
  if (!has_tab_or_newline && valid) return raw;
  storage.clear();
  // The lossy copy is made only for invalid UTF-8; the loop then drops tabs and newlines from
  // whichever text is current.
  const std::string lossy = valid ? std::string() : utf8::lossy(raw);
  for (const char c : valid ? raw : std::string_view(lossy)) {
    if (c != '\t' && c != '\n' && c != '\r') storage += c;
  }
  return storage;
}

// Each state reads one byte or END. A state hands the same byte to the next state by stepping p
// back one, because the loop's ++p follows.
enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Sits outside 0..255, so after the last byte the loop runs once more with END and lets the
// current state finish its token.
constexpr int END = -1;

// Fills `url` in one pass, with `buffer` holding the token not yet committed. `base` may be null,
// and the first error found is returned.
std::expected<void, ParseError> run(std::string_view in, const Url* base, Record& url, std::string& buffer) {
  using enum State;
  State state = SchemeStart;
  // at_sign_seen marks credentials already taken; inside_brackets keeps ':' in an IPv6 literal
  // from starting a port; password_token_seen marks that the first credential ':' has been
  // consumed, across every '@' round.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  // Checks the byte just after p, not the one at p.
  const auto remaining_starts_with = [&](std::ptrdiff_t p, char c) { return p + 1 < n && in[static_cast<std::size_t>(p + 1)] == c; };
  const auto from = [&](std::ptrdiff_t p) { return in.substr(static_cast<std::size_t>(p)); };
  const auto begin_query = [&] {
    url.has_query = true;
    url.query.clear();
    state = Query;
  };
  const auto begin_fragment = [&] {
    url.has_fragment = true;
    url.fragment.clear();
    state = Fragment;
  };
  // The host parser writes straight into url.host; kind and has_host are set only on success.
  const auto set_host = [&](std::string_view text) -> std::expected<void, ParseError> {
    std::string& host = url.host;
    const auto kind = detail::parse_host(text, url.special, host);
    if (!kind) return std::unexpected(kind.error());
    url.has_host = true;
    url.host_kind = *kind;
    return {};
  };

  // States move p themselves: --p re-reads the current byte, ++p skips the next one, and p = -1
  // restarts from the beginning.
  for (std::ptrdiff_t p = 0;; ++p) {
    // Bytes are read as 0..255, so no input byte can equal END.
    const int c = p < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(p)]) : END;
    switch (state) {
      case SchemeStart:
        // "1abc" has no scheme, so the first byte is re-read in NoScheme.
        if (is_alpha(c)) {
          buffer += to_lower(c);
          state = Scheme;
        } else {
          state = NoScheme;
          --p;
        }
        break;

      case Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(c);
        } else if (c == ':') {
          // The scheme is already lower-case, because the buffer was folded byte by byte: "HTTP:"
          // gives "http".
          set_scheme(url, buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = File;
          } else if (url.special && base != nullptr && base->scheme() == url.scheme) {
            state = SpecialRelativeOrAuthority;
          } else if (url.special) {
            state = SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = PathOrAuthority;
            ++p;
          } else {
            // Anything else after a non-special scheme is opaque, as in "mailto:a@b".
            url.opaque_path = true;
            state = OpaquePath;
          }
        } else {
          // Not a scheme after all: read the whole input again as a relative reference.
          buffer.clear();
          state = NoScheme;
          // With the loop's ++p this restarts at byte 0; "ab/c" is then read as a relative
          // reference.
          p = -1;
        }
        break;

      case NoScheme:
        // Here c is always the first byte. Against an opaque base only a lone fragment is allowed:
        // "#f" against "mailto:x" keeps the base path and query.
        if (base == nullptr || (base->has_opaque_path() && c != '#')) {
          return std::unexpected(ParseError::RelativeWithoutBase);
        }
        if (base->has_opaque_path()) {
          set_scheme(url, base->scheme());
          url.opaque_path = true;
          url.path.assign(base->path_component());
          copy_query(*base, url);
          begin_fragment();
        } else if (base->scheme() != "file") {
          state = Relative;
          --p;
        } else {
          state = File;
          --p;
        }
        break;

      case SpecialRelativeOrAuthority:
        // "//" starts a new authority; anything else is relative to the base.
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = Relative;
          --p;
        }
        break;

      case PathOrAuthority:
        if (c == '/') {
          state = Authority;
        } else {
          state = Path;
          --p;
        }
        break;

      // Starts from a copy of the base. '?' replaces the query, '#' keeps the base query and
      // replaces the fragment, and at END only the fragment is dropped. Any other byte drops the
      // query and pops the last segment: "x" against "/a/b" gives "/a/x".
      case Relative:
        set_scheme(url, base->scheme());
        if (c == '/' || (url.special && c == '\\')) {
          state = RelativeSlash;
        } else {
          copy_authority(*base, url);
          url.path.assign(base->path_component());
          copy_query(*base, url);
          if (c == '?') {
            begin_query();
          } else if (c == '#') {
            begin_fragment();
          } else if (c != END) {
            url.has_query = false;
            url.query.clear();
            shorten_path(url);
            state = Path;
            --p;
          }
        }
        break;

      // A single "/x" keeps the base authority but not its path, which is rebuilt from this input.
      case RelativeSlash:
        if (url.special && (c == '/' || c == '\\')) {
          state = SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = Authority;
        } else {
          copy_authority(*base, url);
          state = Path;
          --p;
        }
        break;

      // "http:h/x" lacks the slashes, so 'h' is re-read; in either case extra slashes or
      // backslashes are then skipped.
      case SpecialAuthoritySlashes:
        state = SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = Authority;
          --p;
        }
        break;

      case Authority:
        if (c == '@') {
          // Only the last "@" ends the credentials; earlier ones belong to them.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char b : buffer) {
            // Only the first ':' splits; later ones are escaped, so "u:p:q@h" gives the password
            // "p%3Aq".
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_byte(static_cast<unsigned char>(b), detail::USERINFO_SET,
                                password_token_seen ? url.password : url.username);
          }
          buffer.clear();
        } else if (c == END || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::unexpected(ParseError::MissingHost);
          // Read the host from the start of what followed the credentials.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case Host:
        // In "[::1]:8080" only the ':' after ']' starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::unexpected(ParseError::MissingHost);
          if (auto r = set_host(buffer); !r) return r;
          buffer.clear();
          state = Port;
        } else if (c == END || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          --p;
          if (url.special && buffer.empty()) return std::unexpected(ParseError::MissingHost);
          if (auto r = set_host(buffer); !r) return r;
          buffer.clear();
          state = PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      // Checking after every digit keeps the value at most 65535, so the int never overflows.
      // "h:080" gives 80, which http then drops as its default; "h:" keeps no port; "h:8a" is an
      // error.
      case Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == END || c == '/' || c == '?' || c == '#' || (url.special && c == '\\')) {
          if (!buffer.empty()) {
            std::int32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + (d - '0');
              if (port > 65535) return std::unexpected(ParseError::InvalidPort);
            }
            url.port = port == default_port(url.scheme) ? -1 : port;
            buffer.clear();
          }
          state = PathStart;
          --p;
        } else {
          return std::unexpected(ParseError::InvalidPort);
        }
        break;

      // A file URL always has a host, empty unless one is read. Against a file base, "?q" replaces
      // the query, "x" pops the last segment, and "C:/y" starts a fresh path.
      case File:
        set_scheme(url, "file");
        url.has_host = true;
        url.host_kind = HostKind::Empty;
        url.host.clear();
        if (c == '/' || c == '\\') {
          state = FileSlash;
        } else if (base != nullptr && base->scheme() == "file") {
          copy_host(*base, url);
          url.path.assign(base->path_component());
          copy_query(*base, url);
          if (c == '?') {
            begin_query();
          } else if (c == '#') {
            begin_fragment();
          } else if (c != END) {
            url.has_query = false;
            url.query.clear();
            if (!starts_with_windows_drive_letter(from(p))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = Path;
            --p;
          }
        } else {
          state = Path;
          --p;
        }
        break;

      case FileSlash:
        if (c == '/' || c == '\\') {
          state = FileHost;
        } else {
          if (base != nullptr && base->scheme() == "file") {
            copy_host(*base, url);
            const std::string_view drive = first_segment(base->path_component());
            if (!starts_with_windows_drive_letter(from(p)) && is_normalized_windows_drive_letter(drive)) {
              url.path += '/';
              url.path += drive;
            }
          }
          state = Path;
          --p;
        }
        break;

      case FileHost:
        if (c == END || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C|/x": the drive is the first path segment, and the buffer carries it there.
            state = Path;
          } else if (buffer.empty()) {
            url.has_host = true;
            url.host_kind = HostKind::Empty;
            url.host.clear();
            state = PathStart;
          } else {
            if (auto r = set_host(buffer); !r) return r;
            // A "localhost" file host becomes the empty host.
            if (url.host == "localhost") {
              url.host.clear();
              url.host_kind = HostKind::Empty;
            }
            buffer.clear();
            state = PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      // A special scheme always goes on to a path, consuming one leading separator. A non-special
      // URL can go straight to a query or fragment, and at END it keeps the empty path.
      case PathStart:
        if (url.special) {
          state = Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          begin_query();
        } else if (c == '#') {
          begin_fragment();
        } else if (c != END) {
          state = Path;
          if (c != '/') --p;
        }
        break;

      // A segment is resolved at each separator or terminator. ".." pops a segment and "." is
      // dropped; if no slash follows, an empty last segment is kept: "/a/b/.." gives "/a/", while
      // "/a/../x" gives "/x".
      case Path:
        if (c == END || c == '/' || (url.special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path += '/';
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path += '/';
          } else {
            // A drive letter as the first segment of a file path is normalised: "C|" becomes "C:".
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path += '/';
            url.path += buffer;
          }
          buffer.clear();
          if (c == '?') begin_query();
          if (c == '#') begin_fragment();
        } else {
          // Bytes are escaped into the buffer before the dot checks run, so a segment is compared
          // in its encoded form.
          percent_encode_byte(static_cast<unsigned char>(c), detail::PATH_SET, buffer);
        }
        break;

      case OpaquePath:
        if (c == '?') {
          begin_query();
        } else if (c == '#') {
          begin_fragment();
        } else if (c == ' ') {
          // A space just before "?" or "#" is escaped, so that dropping the query or fragment
          // can never leave a trailing space that a reparse would strip.
          if (remaining_starts_with(p, '?') || remaining_starts_with(p, '#')) {
            url.path += "%20";
          } else {
            url.path += ' ';
          }
        } else if (c != END) {
          // Only control and non-ASCII bytes are escaped in an opaque path.
          percent_encode_byte(static_cast<unsigned char>(c), detail::C0_CONTROL_SET, url.path);
        }
        break;

      case Query:
        if (c == '#') {
          begin_fragment();
        } else if (c != END) {
          // Special schemes also escape '\'' in the query.
          percent_encode_byte(static_cast<unsigned char>(c),
                              url.special ? detail::SPECIAL_QUERY_SET : detail::QUERY_SET, url.query);
        }
        break;

      case Fragment:
        // The fragment runs to the end; a further '#' is not in FRAGMENT_SET and stays raw.
        if (c != END) percent_encode_byte(static_cast<unsigned char>(c), detail::FRAGMENT_SET, url.fragment);
        break;
    }
    // Exits only after END has been handled at p == n; a state that steps back at END processes
    // END once more.
    if (p >= n) break;
  }
  return {};
}

}  // namespace

// Resets each field while keeping each string's capacity, so the scratch record is reused without
// reallocating.
void Record::clear() noexcept {
  scheme.clear();
  special = false;
  username.clear();
  password.clear();
  has_host = false;
  host_kind = HostKind::Empty;
  host.clear();
  port = -1;
  opaque_path = false;
  path.clear();
  has_query = false;
  query.clear();
  has_fragment = false;
  fragment.clear();
}

// Lays out the href as scheme ':' then, with a host, "//" user [':' pass] ['@'] host [':' port],
// then path, ['?' query] and ['#' fragment]. The offset of each part is recorded as it is
// appended.
Url Builder::build(const Record& r) {
  Url url;
  std::string& h = url.href_;
  // The extra 16 bytes cover the separators plus up to five port digits, so the appends need no
  // reallocation.
  h.reserve(r.scheme.size() + r.username.size() + r.password.size() + r.host.size() + r.path.size() +
            r.query.size() + r.fragment.size() + 16);
  const auto here = [&h] { return static_cast<std::uint32_t>(h.size()); };
  h += r.scheme;
  url.scheme_end_ = here();
  h += ':';
  if (r.has_host) {
    h += "//";
    url.username_start_ = here();
    h += r.username;
    url.username_end_ = here();
    // The ':' appears only with a password, and the '@' with either credential: "u@h" and ":p@h".
    if (!r.password.empty()) h += ':';
    url.password_start_ = here();
    h += r.password;
    url.password_end_ = here();
    if (!r.username.empty() || !r.password.empty()) h += '@';
    url.host_start_ = here();
    h += r.host;
    url.host_end_ = here();
    // Ports are 0..65535, so at most five digits fit in the eight-byte buffer.
    if (r.port >= 0) {
      char digits[8];
      const auto end = std::to_chars(digits, digits + sizeof digits, r.port).ptr;
      h += ':';
      h.append(digits, end);
    }
  } else {
    // Without a host, every credential and host offset falls at the same point after ':', so each
    // yields an empty view.
    url.username_start_ = url.username_end_ = url.password_start_ = url.password_end_ = here();
    url.host_start_ = url.host_end_ = here();
    // Without "/." a path starting with an empty segment would read back as a host.
    if (!r.opaque_path && r.path.size() > 1 && r.path[0] == '/' && r.path[1] == '/') h += "/.";
  }
  url.path_start_ = here();
  h += r.path;
  url.path_end_ = here();
  // query_start_ and fragment_start_ point at the '?' and '#' themselves; query() and fragment()
  // skip that byte and treat NONE as absent.
  if (r.has_query) {
    url.query_start_ = here();
    h += '?';
    h += r.query;
  }
  if (r.has_fragment) {
    url.fragment_start_ = here();
    h += '#';
    h += r.fragment;
  }
  url.port_ = r.port;
  url.host_kind_ = r.host_kind;
  url.has_host_ = r.has_host;
  url.opaque_path_ = r.opaque_path;
  return url;
}

std::string_view message(ParseError error) noexcept {
  switch (error) {
    case ParseError::RelativeWithoutBase: return "relative URL without a base";
    case ParseError::MissingHost: return "empty host";
    case ParseError::InvalidPort: return "invalid port number";
    case ParseError::InvalidIpv4: return "invalid IPv4 address";
    case ParseError::InvalidIpv6: return "invalid IPv6 address";
    case ParseError::ForbiddenHostCodePoint: return "invalid host character";
    case ParseError::InvalidDomain: return "invalid international domain name";
    case ParseError::TooLong: return "URL too long";
  }
  // Reached only by a value outside the listed errors.
  return "invalid URL";
}

bool Url::is_special() const noexcept { return is_special_scheme(scheme()); }

std::optional<Host> Url::host() const noexcept {
  if (!has_host_) return std::nullopt;
  return Host{host_kind_, view(host_start_, host_end_)};
}

// The parser stores only -1 or 0..65535, so the cast is exact.
std::optional<std::uint16_t> Url::port() const noexcept {
  if (port_ < 0) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::optional<std::string_view> Url::query() const noexcept {
  if (query_start_ == NONE) return std::nullopt;
  // The query ends at '#' when there is a fragment, otherwise at the end of href.
  const auto end = fragment_start_ == NONE ? static_cast<std::uint32_t>(href_.size()) : fragment_start_;
  return view(query_start_ + 1, end);
}

std::optional<std::string_view> Url::fragment() const noexcept {
  if (fragment_start_ == NONE) return std::nullopt;
  return view(fragment_start_ + 1, static_cast<std::uint32_t>(href_.size()));
}

// The size limit is checked before any work. Build appends into the Url's own href, so the result
// does not depend on the scratch buffers trimmed afterwards.
std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  if (input.size() > MAX_INPUT_BYTES) return std::unexpected(ParseError::TooLong);
  Scratch& s = scratch();
  s.url.clear();
  s.buffer.clear();
  const std::string_view in = prepare(input, s.input);
  auto result = run(in, base, s.url, s.buffer);
  std::expected<Url, ParseError> url = result ? std::expected<Url, ParseError>(Builder::build(s.url))
                                              : std::unexpected(result.error());
  for (std::string* str : {&s.input, &s.buffer, &s.url.path, &s.url.query, &s.url.fragment, &s.url.host,
                           &s.url.username, &s.url.password}) {
    release_if_large(*str);
  }
  return url;
}

}  // namespace qel::url
