/*
 * Checks the diagnostics for `@spec` citations of undefined ids in source files, and for spec-file
 * status markers that disagree with citation counts. The expected values are built by `orphan` and
 * checked against `SPEC_FILES`. `SourceDiagnostics` is the incremental form: a randomized edit
 * sequence and a line-shift case require each `update` to equal a fresh `source_file_diagnostics`
 * scan of the same text.
 */
#include "server/diagnostics.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixtures.hpp"

namespace qel::server {
namespace {

using namespace qel::server::testing;

// Builds the one diagnostic expected for an undefined citation: an error with code
// "reverse-orphan", spanning `start` to `end` on a single line.
Diagnostic orphan(std::uint32_t line, std::uint32_t start, std::uint32_t end, std::string_view spec_id) {
  return Diagnostic{{{line, start}, {line, end}},
                    DiagnosticSeverity::Error,
                    "reverse-orphan",
                    "qel-lsp",
                    "`@spec " + std::string(spec_id) + "` references a spec ID that is not defined in any spec file"};
}

// Defines AB-1 (in both files) and AB-2, so every other id cited below is undefined.
const std::vector<SpecFile> SPEC_FILES = {
    spec_file("/r/docs/intent/a-specs.md", {entry("AB-1", 1)}),
    spec_file("/r/docs/intent/b-specs.md", {entry("AB-2", 1), entry("AB-1", 2)}),
};

// Each occurrence is reported on its own, so the repeated XY-9 gives two entries at 14..18 and
// 19..23. The `**ZZ-7**` line has no `@spec` keyword and gives none. ZZ-1 sits after "x @spec
// AB-2, " at 14..18.
TEST(SourceFileDiagnostics, ReportsUndefinedCitationsByLineAndPosition) {
  const std::string_view text =
      "// @spec AB-1 XY-9 XY-9\n"
      "\n"
      "- [ ] **ZZ-7**: a spec line is not a citation\n"
      "x @spec AB-2, ZZ-1\n";
  EXPECT_EQ(source_file_diagnostics(text, SPEC_FILES),
            (std::vector<Diagnostic>{orphan(0, 14, 18, "XY-9"), orphan(0, 19, 23, "XY-9"), orphan(3, 14, 18, "ZZ-1")}));
}

TEST(SourceFileDiagnostics, LineEndsEmptyTextsAndEmptyRepositories) {
  EXPECT_TRUE(source_file_diagnostics("", SPEC_FILES).empty());
  const std::string_view lf = "a\n\n@spec XY-1\n";
  const std::string_view crlf = "a\r\n\r\n@spec XY-1\r\n";
  EXPECT_EQ(source_file_diagnostics(lf, SPEC_FILES), (std::vector<Diagnostic>{orphan(2, 6, 10, "XY-1")}));
  EXPECT_EQ(source_file_diagnostics(crlf, SPEC_FILES), source_file_diagnostics(lf, SPEC_FILES));
  // Without any spec entry every cited id is undefined.
  EXPECT_EQ(source_file_diagnostics("@spec AB-1", {}), (std::vector<Diagnostic>{orphan(0, 6, 10, "AB-1")}));
}

// Before XY-9 there are 1+1+1+1+2+1 = 7 units, and "@spec " adds 6, so it starts at 13.
TEST(SourceFileDiagnostics, RangesCountUtf16Units) {
  // "é" is one unit in two bytes, "—" one unit in three, "😀" two units in four.
  const std::string_view text = "\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 @spec XY-9";
  EXPECT_EQ(source_file_diagnostics(text, SPEC_FILES), (std::vector<Diagnostic>{orphan(0, 13, 17, "XY-9")}));
}

// A document typed into version after version must get exactly the diagnostics a fresh scan of
// each version gives, whatever the edit: inside a line, across lines, at either end, with CRLF
// line ends, non-ASCII text, keyword look-alikes, a last line without its line end.
TEST(SourceDiagnostics, EveryVersionAsAFreshScanSeesIt) {
  // The defined ids are built once and shared by every memo in every run.
  const DefinedIds defined(SPEC_FILES);
  const std::vector<std::string> pieces = {
      "// @spec AB-1 XY-9\n", "x @spec ZZ-1, AB-2\n", "plain words\n", "\xC3\xA9 \xF0\x9F\x98\x80 @spec XY-9\n",
      "@specs XY-1\n", "\n", "@spec AB-2 QQ-3\r\n", "\r\n", "@spec", " XY-7", "\n@spec WW-1", "AB-1",
      "-", "\xE2\x80\x94", "@spec_v2 XY-5\n", "\r",
  };
  // The fixed seed makes each failing run and version reproducible.
  std::mt19937 random(20240611);
  // The bound is inclusive, so `pick(text.size())` may choose the end of the text.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(random); };
  for (int run = 0; run < 40; ++run) {
    // Each run starts from an empty text and a fresh memo.
    SourceDiagnostics memo(defined);
    std::string text;
    for (int version = 0; version < 60; ++version) {
      // Values 0..5 give six outcomes, with insertion drawn twice as often as the others.
      switch (pick(5)) {
        case 0:
        case 1:  // typing: a piece inserted anywhere
          // Offsets are bytes, so a piece can land inside a multi-byte character or between
          // "@spec" and a following id.
          text.insert(pick(text.size()), pieces[pick(pieces.size() - 1)]);
          break;
        case 2: {  // a selection deleted
          const std::size_t at = pick(text.size());
          // The length is capped at what remains after `at`, so the erase stays in bounds. Zero is
          // allowed.
          text.erase(at, pick(std::min<std::size_t>(text.size() - at, 40)));
          break;
        }
        case 3:  // one character replaced
          // Index 6 is the last of the seven characters, never the terminator.
          if (!text.empty()) text[pick(text.size() - 1)] = "\nA9-@ x"[pick(6)];
          break;
        // An unchanged text must still give the same result as a fresh scan.
        case 4:  // the same text again
          break;
        default:  // a paste over a range
          const std::size_t at = pick(text.size());
          text.replace(at, pick(std::min<std::size_t>(text.size() - at, 20)), pieces[pick(pieces.size() - 1)]);
      }
      SCOPED_TRACE(::testing::Message() << "run " << run << ", version " << version << ": " << text);
      // Each version arrives in a newly allocated string, even when its text is unchanged. ASSERT
      // stops the run at the first mismatch.
      ASSERT_EQ(memo.update(std::make_shared<const std::string>(text)), source_file_diagnostics(text, defined));
    }
  }
}

TEST(SourceDiagnostics, LinesMovedByAnEditKeepTheirDiagnosticsOnTheirNewLines) {
  const DefinedIds defined(SPEC_FILES);
  SourceDiagnostics memo(defined);
  EXPECT_EQ(memo.update(std::make_shared<const std::string>("a\n@spec XY-9\nb\n@spec AB-1 ZZ-2")),
            (std::vector<Diagnostic>{orphan(1, 6, 10, "XY-9"), orphan(3, 11, 15, "ZZ-2")}));
  // Two blank lines inserted above move both diagnostics down by two, with their columns
  // unchanged.
  EXPECT_EQ(memo.update(std::make_shared<const std::string>("a\n\n\n@spec XY-9\nb\n@spec AB-1 ZZ-2")),
            (std::vector<Diagnostic>{orphan(3, 6, 10, "XY-9"), orphan(5, 11, 15, "ZZ-2")}));
  EXPECT_EQ(memo.update(std::make_shared<const std::string>("@spec XY-9\nb\n@spec AB-1 ZZ-2")),
            (std::vector<Diagnostic>{orphan(0, 6, 10, "XY-9"), orphan(2, 11, 15, "ZZ-2")}));
  // An empty text clears every diagnostic.
  EXPECT_TRUE(memo.update(std::make_shared<const std::string>("")).empty());
}

TEST(SpecFileDiagnostics, MarkersAgainstCitationCounts) {
  const std::vector<Citation> citations = {
      citation("AB-2", "/r/src/a.cpp", 3),  citation("AB-3", "/r/src/a.cpp", 4),
      citation("AB-3", "/r/docs/x.md", 1),  citation("AB-4", "/r/tests/t.cpp", 2),
      citation("AB-5", "/r/src/b.cpp", 9),
  };
  const std::string_view text =
      "---\n"
      "- [x] **FM-1**: frontmatter lines are read too\n"
      "---\n"
      "- [x] **AB-1**: implemented, no citation\n"
      "- [x] **AB-2**: implemented, cited\n"
      "- [ ] **AB-3**: open, cited twice\n"
      "- [D] **AB-4**: deferred, cited once\n"
      "- [ ] **AB-6**: open, not cited\n"
      "- [x] **AB-X**: no digit, not a spec line\n"
      "  - [x] **AB-7**: indented\n";
  // "- [x] **" is eight bytes, so each four-character id spans 8..12.
  const auto range = [](std::uint32_t line) { return Range{{line, 8}, {line, 12}}; };
  // Only `[x]` with no citations is an error. `[ ]` or `[D]` with citations is a warning that
  // counts them across files, singular for one. AB-2, AB-6, AB-X, the indented AB-7 and the
  // entry-less AB-5 citation yield nothing.
  EXPECT_EQ(spec_file_diagnostics(text, citations),
            (std::vector<Diagnostic>{
                {range(1), DiagnosticSeverity::Error, "coverage", "qel-lsp",
                 "`FM-1` is marked implemented (`[x]`) but has no `@spec` citations in any source or test file"},
                {range(3), DiagnosticSeverity::Error, "coverage", "qel-lsp",
                 "`AB-1` is marked implemented (`[x]`) but has no `@spec` citations in any source or test file"},
                {range(5), DiagnosticSeverity::Warning, "spec-status", "qel-lsp",
                 "`AB-3` is marked `[ ]` but has 2 `@spec` citations \u2014 mark it `[x]` or remove the annotations"},
                {range(6), DiagnosticSeverity::Warning, "spec-status", "qel-lsp",
                 "`AB-4` is marked `[D]` but has 1 `@spec` citation \u2014 mark it `[x]` or remove the annotations"},
            }));
  EXPECT_TRUE(spec_file_diagnostics("", citations).empty());
  EXPECT_EQ(spec_file_diagnostics("x\r\n- [x] **AB-9**: t\r\n", {}).at(0).range, (Range{{1, 8}, {1, 12}}));
  // Citations of undefined ids are not this rule's business.
  EXPECT_TRUE(spec_file_diagnostics("@spec ZZ-1\n", {}).empty());
}

}  // namespace
}  // namespace qel::server
