// Hosts: IPv6 in brackets, opaque hosts of non-special schemes, and domains of special schemes,
// which may turn out to be IPv4 addresses in any of the number forms browsers accept.
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/panic.hpp"
#include "platform/url/record.hpp"

namespace qel::url::detail {
namespace {

// Callers pass bytes as unsigned char, so a byte of 0x80 or above is never mistaken for a digit or
// a letter.
constexpr bool is_ascii_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex(unsigned char c) noexcept {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr int hex_value(unsigned char c) noexcept {
  if (is_ascii_digit(c)) return c - '0';
  // Only valid for a byte that passed is_ascii_hex: setting bit 0x20 lowercases 'A'–'F', so 'B'
  // and 'b' both give 11.
  return (c | 0x20) - 'a' + 10;
}

constexpr bool is_forbidden_host_byte(unsigned char c) noexcept {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

constexpr bool is_forbidden_domain_byte(unsigned char c) noexcept {
  // A domain forbids the host bytes plus every C0 control, '%' and DEL; it is checked only after
  // percent-decoding and IDNA mapping, so escapes and mapping cannot bring these bytes in.
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 -----------------------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Parses the text between the brackets into eight 16-bit pieces: pieces are filled left to right,
// and a "::" is recorded as `compress`, the piece where the zero run starts, so the pieces after
// it can be shifted to the end afterwards.
std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };

  // A leading colon must be part of "::"; ":1" alone fails. For "::1", compress becomes 1 and the
  // 1 is stored in address[1] before the shift at the end.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits per piece; a fifth digit stops the loop, and the check below then
    // fails on it.
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The hex digits just read were really the first decimal number of an embedded IPv4 address,
      // so the cursor steps back and reads them again in base 10.
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A piece may not end in a single trailing colon; "1:" fails here, while "1::" reaches the
      // compress branch on the next pass.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

void serialise_ipv6(const Ipv6& address, std::string& out) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  out += '[';
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // A piece other than the last already wrote its trailing ':', so a run in the middle adds
      // just one; [1::2] comes from 1,0,0,0,0,0,0,2.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    const std::uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      // Leading zero digits are dropped, but a zero piece still prints "0" because shift 0 always
      // writes.
      if (digit != 0 || started || shift == 0) {
        out += HEX[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
}

// ---- IPv4 -----------------------------------------------------------------------------------

// Numbers may be arbitrarily long; anything past 2^32 fails anyway, so the value saturates.
constexpr std::uint64_t IPV4_NUMBER_CAP = std::uint64_t{1} << 40;

// "0x"/"0X" selects hex and any other leading "0" followed by more selects octal, so "010" is 8. A
// bare "0x" leaves no digits and gives 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit = 0;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // With value capped at 2^40, value * 16 stays below 2^44, so the product cannot overflow 64
    // bits.
    value = std::min(value * radix + digit, IPV4_NUMBER_CAP);
  }
  return value;
}

// Decides whether a domain must be read as IPv4: its last label, ignoring one trailing dot, is all
// decimal digits or a valid hex/octal number. "example.0x1f" qualifies; "a.." does not, because
// its last label is empty.
bool ends_in_a_number(std::string_view s) {
  if (s.empty()) return false;
  if (s.back() == '.') s.remove_suffix(1);
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (std::size_t start = 0;;) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // A fifth part fails before it is parsed, so "1.2.3.4.5" is rejected.
    if (count == 4) return std::nullopt;
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last number fills every byte not taken by the earlier ones: it must be below
  // 2^(8*(5-count)). "192.168.1" has count 3, so the 1 may be up to 65535, and the address is
  // 192.168.0.1.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

void serialise_ipv4(std::uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
}

// ---- domains --------------------------------------------------------------------------------

const UIDNA* uts46() {
  // Opened once on first use; C++ static initialisation makes concurrent first calls wait for it.
  // Failure to open is a Panic, not a parse error.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
            UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    if (U_FAILURE(status)) throw Panic(std::string("cannot open UTS #46 IDNA: ") + u_errorName(status));
    return idna;
  }();
  return instance;
}

// The URL rules leave hyphen placement and DNS lengths to DNS, so those findings do not count.
constexpr std::uint32_t IGNORED_IDNA_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                              UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool domain_to_ascii(std::string_view domain, std::string& out) {
  // This bound keeps domain.size() * 2 + 16 and the int32_t casts below from overflowing.
  if (domain.size() > INT32_MAX / 8) return false;
  out.resize(std::max<std::size_t>(64, domain.size() * 2 + 16));
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uidna_nameToASCII_UTF8(uts46(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    // ICU reports the needed length on overflow; the buffer grows to it and the second attempt
    // must then fit.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    // An empty result is a failure even when ICU reports no error.
    if (U_FAILURE(status) || (info.errors & ~IGNORED_IDNA_ERRORS) != 0 || length <= 0) return false;
    out.resize(static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

}  // namespace

std::expected<HostKind, ParseError> parse_host(std::string_view input, bool special, std::string& out) {
  out.clear();
  if (!input.empty() && input.front() == '[') {
    // The size check keeps the substr below in range.
    if (input.back() != ']' || input.size() < 2) return std::unexpected(ParseError::InvalidIpv6);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(ParseError::InvalidIpv6);
    serialise_ipv6(*address, out);
    return HostKind::Ipv6;
  }

  if (!special) {
    for (const char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
        return std::unexpected(ParseError::ForbiddenHostCodePoint);
      }
    }
    // Hosts of non-special schemes keep their case and escapes; only C0 controls (and whatever
    // else C0_CONTROL_SET holds) are percent-encoded.
    percent_encode(input, C0_CONTROL_SET, out);
    return input.empty() ? HostKind::Empty : HostKind::Opaque;
  }

  // Special hosts are decoded first, so "EX%41MPLE.com" is read as a domain and lowercased to
  // "example.com".
  percent_decode(input, out);
  bool ascii = true;
  for (const char c : out) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Pure ASCII needs only lowercasing; IDNA runs only when a byte is 0x80 or above.
  if (ascii) {
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
  } else {
    // domain_to_ascii writes into `out`, so its input must be a separate copy.
    const std::string decoded = out;
    if (!domain_to_ascii(decoded, out)) return std::unexpected(ParseError::InvalidDomain);
  }
  if (out.empty()) return std::unexpected(ParseError::InvalidDomain);
  for (const char c : out) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return std::unexpected(ParseError::ForbiddenHostCodePoint);
    }
  }
  if (ends_in_a_number(out)) {
    const auto address = parse_ipv4(out);
    if (!address) return std::unexpected(ParseError::InvalidIpv4);
    out.clear();
    serialise_ipv4(*address, out);
    return HostKind::Ipv4;
  }
  return HostKind::Domain;
}

}  // namespace qel::url::detail
