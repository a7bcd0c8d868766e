#pragma once
// Message framing: header blocks and bodies on a byte stream, nothing of what a body means.
//
// A frame is at most two header lines ("Name: value\r\n"), an empty line, then exactly
// Content-Length bytes. Content-Length is required; Content-Type is accepted only with a
// "charset=utf-8" or "charset=utf8" parameter; any other header is logged and ignored.
// Header names compare without regard to ASCII case, as in HTTP.
//
// The reader keeps only the bytes that arrived: a large Content-Length reserves nothing, so a
// peer cannot make us allocate memory it never sends.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qel::lsp {

class FrameReader {
 public:
  // Appends bytes read from the stream.
  void feed(std::string_view bytes);

  // The next complete body, nothing while more bytes are needed, or the reason the stream is
  // broken ("failed to parse headers: too many headers", "missing required `Content-Length`
  // header", ...). After an error the reader must not be used again. The returned view is
  // valid until the next call of feed() or next().
  [[nodiscard]] std::expected<std::optional<std::string_view>, std::string> next();

  // True while bytes of an unfinished frame are buffered (the stream must not end here).
  [[nodiscard]] bool mid_frame() const noexcept { return start_ < buffer_.size(); }

  // How many bytes the body being read still lacks; 0 while its header is not complete (next()
  // reads the header) or when the body is all there.
  [[nodiscard]] std::size_t body_missing() const noexcept {
    if (!body_length_) return 0;
    const std::size_t have = buffer_.size() - body_start_;
    return have >= *body_length_ ? 0 : *body_length_ - have;
  }

 private:
  // Parses the header lines buffer_[start_, end), each ending in CRLF; returns the body length.
  [[nodiscard]] std::expected<std::size_t, std::string> parse_headers(std::size_t end) const;

  std::string buffer_;
  std::size_t start_ = 0;                    // first byte not yet consumed
  std::size_t scan_ = 0;                     // header bytes before this were scanned
  std::size_t line_start_ = 0;               // start of the header line being scanned
  std::size_t lines_ = 0;                    // complete header lines of the current block
  std::optional<std::size_t> body_length_;  // known once the current header block is parsed
  std::size_t body_start_ = 0;
};

// The frame of one outgoing message: "Content-Length: {n}\r\n\r\n{body}".
[[nodiscard]] std::string frame(std::string_view body);

}  // namespace qel::lsp
