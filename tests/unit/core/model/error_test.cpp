/*
 * Checks CoreError's messages and causes, and the UTF-8 validation of `read_utf8_file`. Each
 * CoreError variant's message is compared with an exact string. `source()` is checked to give an
 * IoError pointer, a CoreError pointer, or monostate, depending on the variant. File reads cover
 * valid, empty, invalid, missing and directory paths, plus four-byte characters placed across the
 * 1 MiB and 2 MiB offsets.
 */
#include "core/model/error.hpp"

#include <gtest/gtest.h>

#include "core/model/ids.hpp"
#include "core/model/read_file.hpp"
#include "support/testing.hpp"

namespace qel {
namespace {

TEST(CoreError, Messages) {
  // An id with no digit fails with the InvalidSpecId error. The Markdown case wraps that error as
  // its cause, so its message ends with the cause's own text after the path and line.
  auto invalid = std::make_shared<const CoreError>(spec_id_new("AUTH-X").error());
  const std::pair<CoreError, std::string> cases[] = {
      {CoreError::Io{"/r/a.md", IoError::invalid_utf8()},
       "io error at /r/a.md: stream did not contain valid UTF-8"},
      {CoreError::Yaml{"/r/index.yaml", YamlError{"missing field `schema_version`"}},
       "YAML parse error in /r/index.yaml: missing field `schema_version`"},
      {CoreError::Markdown{"/r/x-specs.md", 12, invalid},
       "/r/x-specs.md:12: invalid spec id AUTH-X: must contain at least one digit"},
      {CoreError::NotAQelRepo{"/tmp/x"}, "no QEL repository found at or above /tmp/x"},
      {CoreError::UnsupportedSchemaVersion{3, {2}}, "schema_version 3 is not supported (supported: [2])"},
      {CoreError::Io{std::string("/r/\xFF.md"), IoError::invalid_utf8()},
       "io error at /r/\xEF\xBF\xBD.md: stream did not contain valid UTF-8"},
  };
  for (const auto& [error, message] : cases) {
    EXPECT_EQ(error.message(), message);
    EXPECT_FALSE(error.debug().empty());
  }
}

TEST(CoreError, Source) {
  CoreError io = CoreError::Io{"/a", IoError::invalid_utf8()};
  ASSERT_TRUE(std::holds_alternative<const IoError*>(io.source()));
  EXPECT_EQ(std::get<const IoError*>(io.source())->message, "stream did not contain valid UTF-8");

  auto cause = std::make_shared<const CoreError>(spec_id_new("AUTH-X").error());
  CoreError md = CoreError::Markdown{"/a", 1, cause};
  ASSERT_TRUE(std::holds_alternative<const CoreError*>(md.source()));
  // The pointer compared here must be the shared cause object itself, so the test compares
  // addresses rather than contents.
  EXPECT_EQ(std::get<const CoreError*>(md.source()), cause.get());

  for (const CoreError& none : {CoreError(CoreError::NotAQelRepo{"/"}),
                                CoreError(CoreError::UnsupportedSchemaVersion{3, {2}}),
                                spec_id_new("x").error(), git_sha_new("x").error(),
                                segment_id_new("X").error()}) {
    // Variants that wrap no cause report monostate; so do the errors of all three id constructors
    // listed here.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(none.source()));
  }
}

TEST(ReadUtf8File, ReadsValidAndRejectsInvalid) {
  testing::TempDir dir;
  EXPECT_EQ(read_utf8_file(dir.write("ok.txt", "h\xC3\xA9llo")).value(), "h\xC3\xA9llo");
  EXPECT_EQ(read_utf8_file(dir.write("empty.txt", "")).value(), "");
  EXPECT_EQ(read_utf8_file(dir.write("bad.txt", "a\xFF")).error().message,
            "stream did not contain valid UTF-8");
  EXPECT_FALSE(read_utf8_file(dir.path() / "missing").has_value());
  // A directory fails just as a missing file does. Only the presence of an error is checked here,
  // not its text.
  EXPECT_FALSE(read_utf8_file(dir.path()).has_value());
}

// Files are read and checked a piece at a time: a character may straddle any boundary between
// pieces, and a bad byte fails the read wherever it stands.
TEST(ReadUtf8File, LargeFilesAcrossPieceBoundaries) {
  testing::TempDir dir;
  const std::string four = "\xF0\x9F\x98\x80";
  for (const std::size_t megabytes : {1u, 2u}) {
    // `megabytes << 20` puts the boundary at 1 MiB or 2 MiB. `at` runs from 4 bytes before it to 1
    // byte after, so the four-byte character starts before, on and past the boundary. For example,
    // at = boundary − 2 leaves two of its bytes on each side.
    const std::size_t boundary = megabytes << 20;
    for (std::size_t at = boundary - 4; at <= boundary + 1; ++at) {
      SCOPED_TRACE(at);
      const std::string good = std::string(at, 'a') + four + "z";
      EXPECT_EQ(read_utf8_file(dir.write("good.txt", good)).value(), good);
      // There are three bad forms: a truncated character followed by a plain letter, a lone 0xFF
      // byte, and a character cut off at the end of the file. Each must fail with the same
      // message.
      for (const std::string& bad : {std::string(at, 'a') + four.substr(0, 3) + "z", std::string(at, 'a') + "\xFF",
                                     std::string(at, 'a') + four.substr(0, 2)}) {
        auto read = read_utf8_file(dir.write("bad.txt", bad));
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message, "stream did not contain valid UTF-8");
      }
    }
  }
}

}  // namespace
}  // namespace qel
