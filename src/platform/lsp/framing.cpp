/*
 * Splits an incoming byte stream into message bodies framed by HTTP-style header blocks, and
 * frames outgoing bodies the same way. FrameReader gathers bytes in one growable buffer, through
 * feed or through prepare then commit. next scans only the new bytes for CRLF-ended header lines.
 * At the blank line parse_headers checks the block and yields the body length, and next returns
 * the body once that many bytes are buffered. The offsets start_, scan_, line_start_ and
 * body_start_ all index the same buffer and move together when consumed bytes are dropped. A
 * framing error is kept and returned by every later next.
 */
#include "platform/lsp/framing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include "platform/log/log.hpp"
#include "platform/lsp/log_target.hpp"

namespace qel::lsp {
namespace {

// A header block larger than this fails with HeaderBlockTooLarge even if no line has ended.
constexpr std::size_t MAX_HEADER_BLOCK = 8 * 1024;
constexpr std::string_view CRLF = "\r\n";

// Folds ASCII letters only; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Strips spaces and tabs only.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// RFC 9110 token characters.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Traces: "12" gives 12, "" gives EmptyContentLength, "12a" or "-1" gives InvalidContentLength,
// and a value past size_t gives ContentLengthTooLarge.
std::expected<std::size_t, FrameError> parse_content_length(std::string_view text) {
  if (text.empty()) return std::unexpected(FrameError::EmptyContentLength);
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return std::unexpected(FrameError::ContentLengthTooLarge);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(FrameError::InvalidContentLength);
  }
  return value;
}

// Skips the media type before the first ';' and tests each trimmed parameter.
// "application/vscode-jsonrpc; charset=utf-8" passes, while a value with no ';' fails.
bool has_utf8_charset(std::string_view content_type) {
  auto rest = content_type;
  const auto first = rest.find(';');
  if (first == std::string_view::npos) return false;
  rest.remove_prefix(first + 1);
  while (true) {
    const auto semi = rest.find(';');
    const auto param = trim(rest.substr(0, semi));
    if (param == "charset=utf-8" || param == "charset=utf8") return true;
    if (semi == std::string_view::npos) return false;
    rest.remove_prefix(semi + 1);
  }
}

}  // namespace

std::string_view message(FrameError error) noexcept {
  switch (error) {
    case FrameError::InvalidNewLine: return "failed to parse headers: invalid new line";
    case FrameError::TooManyHeaders: return "failed to parse headers: too many headers";
    case FrameError::HeaderBlockTooLarge: return "failed to parse headers: header block too large";
    case FrameError::InvalidHeaderName: return "failed to parse headers: invalid header name";
    case FrameError::InvalidHeaderValue: return "failed to parse headers: invalid header value";
    case FrameError::EmptyContentLength:
      return "unable to parse content length: cannot parse integer from empty string";
    case FrameError::InvalidContentLength: return "unable to parse content length: invalid digit found in string";
    case FrameError::ContentLengthTooLarge:
      return "unable to parse content length: number too large to fit in target type";
    case FrameError::UnsupportedContentType: return "unable to parse content type";
    case FrameError::MissingContentLength: return "missing required `Content-Length` header";
    // Kept as written, though nothing is encoded here: logs and tools match this text.
    case FrameError::InputEndedInFrame: return "failed to encode response: bytes remaining on stream";
  }
  // Reached only for a value outside the enumeration.
  return "invalid frame";
}

void FrameReader::feed(std::string_view bytes) {
  const auto room = prepare(bytes.size());
  if (!bytes.empty()) std::memcpy(room.data(), bytes.data(), bytes.size());
  commit(bytes.size());
}

// Compacts once the consumed prefix is at least half the data. With size_ 1000 and start_ 600, 400
// bytes move down and every offset drops by 600. Any view returned by next is invalid after this.
std::span<char> FrameReader::prepare(std::size_t n) {
  // Drop consumed bytes before growing, so the buffer holds about one frame at a time.
  if (start_ > 0 && start_ >= size_ / 2) {
    std::memmove(buffer_.get(), buffer_.get() + start_, size_ - start_);
    size_ -= start_;
    body_start_ -= std::min(body_start_, start_);
    scan_ -= start_;
    line_start_ -= start_;
    start_ = 0;
  }
  if (capacity_ - size_ < n + PADDING) {
    // Grows at least to double the capacity, so repeated feeds stay amortized linear; an empty
    // buffer starts at 4096 bytes or more.
    const std::size_t capacity = std::max({size_ + n + PADDING, 2 * capacity_, std::size_t{4096}});
    // Left unwritten: only the pages that bytes reach are ever touched.
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(bigger.get(), buffer_.get(), size_);
    buffer_ = std::move(bigger);
    capacity_ = capacity;
  }
  // The room offered always leaves PADDING bytes spare, so commit's memset stays inside the
  // capacity.
  return {buffer_.get() + size_, capacity_ - size_ - PADDING};
}

void FrameReader::commit(std::size_t count) {
  size_ += count;
  // Keeps the PADDING bytes just past the data zeroed.
  std::memset(buffer_.get() + size_, 0, PADDING);
}

void FrameReader::scan_header() {
  // Nothing to scan while a body is pending or after an error, which stays set.
  if (body_length_ || error_) return;
  // Scan only the bytes that arrived since the last call: a header block fed one byte at a
  // time stays linear.
  const std::string_view buffer = buffered();
  for (auto nl = buffer.find('\n', scan_); nl != std::string_view::npos; nl = buffer.find('\n', scan_)) {
    scan_ = nl + 1;
    // Every line must end in CRLF; a bare LF, or a LF as the first byte of a frame, is an error.
    if (nl == start_ || buffer[nl - 1] != '\r') {
      error_ = FrameError::InvalidNewLine;
      return;
    }
    // A line holding only "\r" closes the block. For "Content-Length: 2\r\n\r\n{}" the first LF is
    // at 18, line_start_ becomes 19, the next LF is at 20, and the body starts at 21 with length
    // 2.
    if (nl - 1 == line_start_) {  // the empty line that closes the block
      auto length = parse_headers(line_start_);
      if (!length) {
        error_ = length.error();
        return;
      }
      body_length_ = *length;
      body_start_ = scan_;
      return;
    }
    line_start_ = scan_;
    if (++lines_ > MAX_HEADERS) {
      error_ = FrameError::TooManyHeaders;
      return;
    }
  }
  // MAX_HEADERS lines never need this much; a peer that streams header bytes without ever
  // ending a line must not make the buffer grow without bound.
  if (size_ - start_ > MAX_HEADER_BLOCK) error_ = FrameError::HeaderBlockTooLarge;
}

bool FrameReader::ready() {
  scan_header();
  return error_ || (body_length_ && size_ - body_start_ >= *body_length_);
}

// Returns nullopt while more bytes are needed. The body view points into the buffer and is valid
// only until the next feed or prepare.
std::expected<std::optional<std::string_view>, FrameError> FrameReader::next() {
  if (!ready()) return std::nullopt;
  if (error_) return std::unexpected(*error_);
  const std::string_view body(buffer_.get() + body_start_, *body_length_);
  // Resets the scan state to just past the body, where the next header block begins.
  start_ = body_start_ + *body_length_;
  scan_ = line_start_ = start_;
  lines_ = 0;
  body_length_.reset();
  return body;
}

std::expected<std::size_t, FrameError> FrameReader::parse_headers(std::size_t end) const {
  // Every line here ends in CRLF, as scan_header checked, so each find succeeds.
  std::string_view block(buffer_.get() + start_, end - start_);  // lines, each with its CRLF
  std::optional<std::size_t> length;
  while (!block.empty()) {
    const auto eol = block.find(CRLF);
    const auto line = block.substr(0, eol);
    block.remove_prefix(eol + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return std::unexpected(FrameError::InvalidHeaderName);
    }
    const auto name = line.substr(0, colon);
    for (const char c : name) {
      if (!is_token_char(c)) return std::unexpected(FrameError::InvalidHeaderName);
    }
    const auto value = trim(line.substr(colon + 1));
    for (const char c : value) {
      const auto u = static_cast<unsigned char>(c);
      // Control characters other than tab, and DEL, are rejected.
      if ((u < 0x20 && c != '\t') || u == 0x7F) {
        return std::unexpected(FrameError::InvalidHeaderValue);
      }
    }
    if (iequals(name, "Content-Length")) {
      auto parsed = parse_content_length(value);
      if (!parsed) return std::unexpected(parsed.error());
      // A repeated Content-Length overwrites the earlier one, so the last wins.
      length = *parsed;
    } else if (iequals(name, "Content-Type")) {
      if (!has_utf8_charset(value)) return std::unexpected(FrameError::UnsupportedContentType);
    } else {
      // Other headers are logged and skipped, not rejected.
      QEL_LOG(Warn, LOG_TARGET, fmt::format("encountered unsupported header: {}", line));
    }
  }
  if (!length) return std::unexpected(FrameError::MissingContentLength);
  return *length;
}

// For "{}" the result is "Content-Length: 2\r\n\r\n{}".
std::string frame(std::string_view body) {
  // The body can run to megabytes: it is copied once, into room made for it.
  std::string out = fmt::format("Content-Length: {}\r\n\r\n", body.size());
  out.reserve(out.size() + body.size());
  out.append(body);
  return out;
}

}  // namespace qel::lsp
