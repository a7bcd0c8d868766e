/*
 * Tests FrameReader, which splits a byte stream into bodies framed by Content-Length headers, and
 * frame, which builds an outgoing frame. run feeds the input in fixed-size chunks and drains next
 * after each chunk until next reports that nothing is ready or returns an error. It records the
 * bodies, the first error text, and whether the reader ended mid-frame. next returns an expected:
 * an error ends the stream, an empty optional asks for more bytes, and otherwise it holds a view
 * of the body. The tests cover independence from chunk size, malformed headers, huge declared
 * lengths, truncated input, body_missing counts, and reading straight into prepare's room, with
 * padding after each body.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/lsp/framing.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace qel::lsp {
namespace {

using ::testing::ElementsAre;

// Feeds `input` cut into pieces of `chunk` bytes; returns the bodies and the error that ended
// the stream, if any.
struct Transcript {
  // Bodies are copied into strings so the transcript still holds them after the reader local to
  // run is gone.
  std::vector<std::string> bodies;
  std::string error;
  // Read after the last chunk, so it reflects the state in which the input ended.
  bool mid_frame = false;
};

Transcript run(std::string_view input, std::size_t chunk) {
  FrameReader reader;
  Transcript t;
  // Feeding stops after the first error. substr clamps, so the last chunk may be shorter than
  // chunk.
  for (std::size_t at = 0; at < input.size() && t.error.empty(); at += chunk) {
    reader.feed(input.substr(at, chunk));
    while (true) {
      auto next = reader.next();
      if (!next) {
        t.error = message(next.error());
        break;
      }
      // An empty optional means the reader needs more bytes, so control goes back to feeding the
      // next chunk.
      if (!*next) break;
      t.bodies.emplace_back(**next);
    }
  }
  t.mid_frame = reader.mid_frame();
  return t;
}

TEST(Framing, SameBodiesHoweverTheInputIsCut) {
  // The input holds an empty body; an extra header with surrounding spaces; a body containing
  // CRLF, which must not be taken as a header end; and mixed-case header names with a content type
  // listed before the length.
  const std::string input = "Content-Length: 2\r\n\r\n{}"
                            "Content-Length: 0\r\n\r\n"
                            "Content-Length: 6\r\nX-Other:  v \r\n\r\n[\"\r\n\"]"
                            "content-type: a;charset=utf-8\r\nCONTENT-LENGTH: 4\r\n\r\nnull";
  // A chunk of 1 splits every header and every blank line; 4096 delivers all of the input at once.
  for (const std::size_t chunk : {1u, 2u, 3u, 7u, 4096u}) {
    SCOPED_TRACE(chunk);
    const auto t = run(input, chunk);
    EXPECT_EQ(t.error, "");
    EXPECT_THAT(t.bodies, ElementsAre("{}", "", "[\"\r\n\"]", "null"));
    EXPECT_FALSE(t.mid_frame);
  }
}

TEST(Framing, BrokenHeaders) {
  struct Case {
    std::string input;
    std::string error;
  };
  // Of the content types, an uppercase UTF-8 charset, a type with no charset and a charset with no
  // type are refused. The 23-digit length cannot fit the target type, and 9000 digits with no line
  // end exceed the header block limit.
  const std::vector<Case> cases = {
      {"\r\n", "missing required `Content-Length` header"},
      {"Content-Type: x; charset=utf-8\r\n\r\n", "missing required `Content-Length` header"},
      {"Content-Length: \r\n\r\n", "unable to parse content length: cannot parse integer from empty string"},
      {"Content-Length: -1\r\n\r\n", "unable to parse content length: invalid digit found in string"},
      {"Content-Length: 99999999999999999999999\r\n\r\n",
       "unable to parse content length: number too large to fit in target type"},
      {"Content-Length: 2\r\nContent-Type: application/json\r\n\r\n", "unable to parse content type"},
      {"Content-Length: 2\r\nContent-Type: a; charset=UTF-8\r\n\r\n", "unable to parse content type"},
      {"Content-Length: 2\r\nContent-Type: charset=utf-8\r\n\r\n", "unable to parse content type"},
      // Three lines fail as soon as the third is complete, before the block ends.
      {"A: 1\r\nB: 2\r\nC: 3\r\n", "failed to parse headers: too many headers"},
      {"Content-Length: 2\n\n{}", "failed to parse headers: invalid new line"},
      {": 2\r\n\r\n", "failed to parse headers: invalid header name"},
      {"Content Length: 2\r\n\r\n", "failed to parse headers: invalid header name"},
      {"Content-Length: 2\x01\r\n\r\n", "failed to parse headers: invalid header value"},
      {"Content-Length: 2" + std::string(9000, '0'), "failed to parse headers: header block too large"},
  };
  for (const auto& c : cases) {
    // Each case must give the same error whether it arrives byte by byte or all at once.
    for (const std::size_t chunk : {1u, 4096u}) {
      EXPECT_EQ(run(c.input, chunk).error, c.error) << c.input << " chunk " << chunk;
    }
  }
}

TEST(Framing, UntrustedLengthReservesNothing) {
  FrameReader reader;
  // 2^64−1 bytes are declared; next reports no body and no error, and the reader waits for more
  // bytes.
  reader.feed("Content-Length: 18446744073709551615\r\n\r\n{\"a\":");
  const auto next = reader.next();
  ASSERT_TRUE(next);
  EXPECT_FALSE(*next);
  EXPECT_TRUE(reader.mid_frame());
}

TEST(Framing, TruncatedFrameIsStillPending) {
  // The input is cut inside a header name, after a header line, and inside a body; none of these
  // is an error, none yields a body, and each leaves the reader mid-frame.
  for (const std::string_view cut : {"C", "Content-Length: 5\r\n", "Content-Length: 5\r\n\r\n{}"}) {
    const auto t = run(cut, 1);
    EXPECT_EQ(t.error, "") << cut;
    EXPECT_TRUE(t.bodies.empty()) << cut;
    EXPECT_TRUE(t.mid_frame) << cut;
  }
}

TEST(Framing, BodyMissingCountsWhatTheBodyStillLacks) {
  FrameReader reader;
  // body_missing after each drain: 0 while the header is incomplete, 10 − 4 = 6 after the blank
  // line and four bytes, then 1 after nine bytes. The tenth byte completes the first body, and the
  // next header declares 3 with none yet present, so 3.
  const std::pair<std::string_view, std::size_t> steps[] = {
      {"Content-Length: 10\r\n", 0},  // the header is not complete: nothing known yet
      {"\r\n1234", 6},
      {"56789", 1},
      {"0Content-Length: 3\r\n\r\n", 3},  // the first body is taken; the second lacks all
  };
  for (const auto& [bytes, missing] : steps) {
    reader.feed(bytes);
    while (true) {
      auto next = reader.next();
      ASSERT_TRUE(next.has_value());
      if (!*next) break;
    }
    EXPECT_EQ(reader.body_missing(), missing) << bytes;
  }
}

// Bytes read straight into the reader's room make the same bodies as bytes fed to it, and every
// body is followed by readable padding (a parser may read that far; the sanitizers watch).
TEST(Framing, ReadingIntoTheRoomItOffers) {
  const std::string big(100000, 'x');
  const std::string input = "Content-Length: 2\r\n\r\n{}Content-Length: 100000\r\n\r\n" + big +
                            "Content-Length: 1\r\n\r\n1Content-Length: 0\r\n\r\n";
  for (const std::size_t piece : {1u, 5u, 4096u, 200000u}) {
    SCOPED_TRACE(piece);
    FrameReader reader;
    std::vector<std::string> bodies;
    for (std::size_t at = 0; at < input.size();) {
      // prepare offers at least piece writable bytes, and commit(n) marks the first n as received;
      // n shrinks only at the end of input.
      const auto room = reader.prepare(piece);
      ASSERT_GE(room.size(), piece);
      const std::size_t n = std::min(piece, input.size() - at);
      std::copy_n(input.data() + at, n, room.data());
      reader.commit(n);
      at += n;
      while (true) {
        auto next = reader.next();
        ASSERT_TRUE(next.has_value()) << message(next.error());
        if (!*next) break;
        const std::string_view body = **next;
        bodies.emplace_back(body);
        // What follows is the input that has come after the body, then zeros.
        std::size_t end = 0;
        // Finds where the latest body ends in input by walking every body so far: the next blank
        // line, plus 4, plus the body size. For the first body, "Content-Length: 2" is 17 bytes,
        // so the end is 17 + 4 + 2 = 23.
        for (const auto& b : bodies) end = input.find("\r\n\r\n", end) + 4 + b.size();
        // Reads PADDING bytes past the body's end, which the reader promises are readable.
        const std::string_view padding(body.data() + body.size(), FrameReader::PADDING);
        const std::string_view after = std::string_view(input).substr(end, FrameReader::PADDING);
        // The padding must match the input that followed the body, up to the first difference, and
        // be all zeros from there on.
        const auto [mismatch, unused] = std::ranges::mismatch(padding, after);
        EXPECT_TRUE(std::all_of(mismatch, padding.end(), [](char c) { return c == 0; }));
      }
    }
    EXPECT_THAT(bodies, ElementsAre("{}", big, "1", ""));
    EXPECT_FALSE(reader.mid_frame());
  }
}

TEST(Framing, OutgoingFrame) {
  // The length counts bytes: é is two bytes in UTF-8, so {"a":"é"} is 10 bytes but 9 characters.
  EXPECT_EQ(frame(R"({"a":"é"})"), "Content-Length: 10\r\n\r\n{\"a\":\"é\"}");
}

}  // namespace
}  // namespace qel::lsp
