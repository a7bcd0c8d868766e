#pragma once
// Message framing: header blocks and bodies on a byte stream, nothing of what a body means.
//
// A frame is a block of header lines ("Name: value\r\n", at most FrameReader::MAX_HEADERS), an
// empty line, then exactly Content-Length bytes. Content-Length is required; Content-Type is
// accepted only with a "charset=utf-8" or "charset=utf8" parameter; any other header is logged
// and ignored.
// Header names compare without regard to ASCII case, as in HTTP.
//
// The reader keeps only the bytes that arrived: a large Content-Length reserves nothing, so a
// peer cannot make us allocate memory it never sends.
//
// Its buffer is reused from frame to frame, and bytes may be read straight into it (prepare(),
// commit()), so a large message is copied once on its way from the stream to the JSON parser.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel::lsp {

// Why a stream holds no further frame. message() gives the text the log shows after
// "failed to decode message: ".
enum class FrameError : std::uint8_t {
  InvalidNewLine,          // a header line that does not end in CRLF
  TooManyHeaders,          // more than FrameReader::MAX_HEADERS header lines
  HeaderBlockTooLarge,     // header bytes that go on without ending a line
  InvalidHeaderName,       // empty, or not an HTTP token
  InvalidHeaderValue,      // a control character
  EmptyContentLength,
  InvalidContentLength,    // not decimal digits
  ContentLengthTooLarge,   // beyond the range of std::size_t
  UnsupportedContentType,  // no "charset=utf-8" or "charset=utf8" parameter
  MissingContentLength,
  InputEndedInFrame,       // never from next(): the input ended while mid_frame()
};
[[nodiscard]] std::string_view message(FrameError error) noexcept;

class FrameReader {
 public:
  static constexpr std::size_t MAX_HEADERS = 2;

  // Readable bytes that follow every body next() returns (the next frame's or zeros), enough
  // for a parser that reads past the end of its input in wide steps.
  static constexpr std::size_t PADDING = 64;

  // Appends bytes read from the stream.
  void feed(std::string_view bytes);

  // Room for at least `n` more bytes, to read into; commit() then appends the first `count` of
  // them. The span is valid until the next call of any other member.
  [[nodiscard]] std::span<char> prepare(std::size_t n);
  void commit(std::size_t count);

  // The next complete body, nothing while more bytes are needed, or the reason the stream is
  // broken. After an error the reader must not be used again. The returned view is valid until
  // the next call of feed(), prepare() or next(), and followed by PADDING readable bytes.
  [[nodiscard]] std::expected<std::optional<std::string_view>, FrameError> next();

  // True once next() answers without more bytes: a whole body is there, or the stream is broken.
  [[nodiscard]] bool ready();

  // True while bytes of an unfinished frame are buffered (the stream must not end here).
  [[nodiscard]] bool mid_frame() const noexcept { return start_ < size_; }

  // How many bytes the body being read still lacks; 0 while its header is not complete (next()
  // reads the header) or when the body is all there.
  [[nodiscard]] std::size_t body_missing() const noexcept {
    if (!body_length_) return 0;
    const std::size_t have = size_ - body_start_;
    return have >= *body_length_ ? 0 : *body_length_ - have;
  }

 private:
  [[nodiscard]] std::string_view buffered() const noexcept { return {buffer_.get(), size_}; }
  // Reads the header lines that have come, up to the end of the block or a fault.
  void scan_header();
  // Parses the header lines [start_, end), each ending in CRLF; returns the body length.
  [[nodiscard]] std::expected<std::size_t, FrameError> parse_headers(std::size_t end) const;

  // buffer_[0, size_) holds the bytes; PADDING zeros follow them within capacity_.
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;                    // first byte not yet consumed
  std::size_t scan_ = 0;                     // header bytes before this were scanned
  std::size_t line_start_ = 0;               // start of the header line being scanned
  std::size_t lines_ = 0;                    // complete header lines of the current block
  std::optional<std::size_t> body_length_;  // known once the current header block is parsed
  std::optional<FrameError> error_;         // why the stream is broken, once it is
  std::size_t body_start_ = 0;
};

// The frame of one outgoing message: "Content-Length: {n}\r\n\r\n{body}".
[[nodiscard]] std::string frame(std::string_view body);

}  // namespace qel::lsp
