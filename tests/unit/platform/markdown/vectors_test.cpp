// The shared markdown vectors: every CommonMark 0.31.2 example, GFM's tables and the reproducers of
// faults found in an earlier reader, each read whole and compared, event by event, with what the
// reference parsers read.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cctype>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/utf8.hpp"
#include "platform/markdown/markdown.hpp"
#include "support/testing.hpp"

namespace {

using qel::markdown::Ev;
using qel::markdown::Event;
using qel::markdown::Extensions;

// One event as the vectors write it: its name and, for text, code and headings, its argument.
struct Projected {
  // The event's name as the vectors spell it, such as "heading", "/cell" or "softbreak"; the
  // vectors' first element and project's add calls produce these alike.
  std::string name;
  std::string argument;
  bool operator==(const Projected&) const = default;
};

// Renders a sequence one event per indented line, the argument quoted after the name only when
// non-empty, so a failure message shows expected and read events side by side.
std::string shown(const std::vector<Projected>& events) {
  std::string out;
  for (const auto& e : events) {
    out += "  " + e.name;
    if (!e.argument.empty()) out += " " + qel::utf8::quoted(e.argument);
    out += "\n";
  }
  return out;
}

// The reader's events as the vectors project them: adjacent texts merged, empty ones dropped, and
// a body row's missing cells, which the stream leaves implied, spelled out as empty cells.
std::vector<Projected> project(std::string_view markdown, bool tables) {
  std::vector<Projected> out;
  // Cell counts of the table's head and of the current body row; RowEnd compares them to fill in
  // cells the stream leaves out.
  std::size_t head_cells = 0;
  std::size_t row_cells = 0;
  bool in_head = false;
  auto add = [&](std::string name, std::string argument = {}) { out.push_back({std::move(name), std::move(argument)}); };
  qel::markdown::for_each_event(markdown, tables ? Extensions::Tables : Extensions::None, [&](const Event& e) {
    switch (e.kind) {
      case Ev::HeadingStart: add("heading", std::to_string(e.level)); break;
      case Ev::HeadingEnd: add("/heading", std::to_string(e.level)); break;
      case Ev::ItemStart: add("item"); break;
      case Ev::ItemEnd: add("/item"); break;
      case Ev::TableStart: add("table"); break;
      case Ev::TableEnd: add("/table"); break;
      // Resetting here makes each table's padding follow its own head, not an earlier table's.
      case Ev::HeadStart: add("head"); in_head = true; head_cells = 0; break;
      case Ev::HeadEnd: add("/head"); in_head = false; break;
      case Ev::RowStart: add("row"); row_cells = 0; break;
      // Pads a short body row with empty cell pairs: a head of 3 cells and a row that emitted 1
      // gets two "cell", "/cell" pairs before "/row". A row with as many cells as the head, or
      // more, is left alone.
      case Ev::RowEnd:
        for (; row_cells < head_cells; ++row_cells) {
          add("cell");
          add("/cell");
        }
        add("/row");
        break;
      case Ev::CellStart:
        add("cell");
        // Counts into the head or the row depending on whether HeadStart has been seen without its
        // HeadEnd.
        ++(in_head ? head_cells : row_cells);
        break;
      case Ev::CellEnd: add("/cell"); break;
      case Ev::Text:
        if (e.text.empty()) break;
        // Merges runs of text: "a" then "b" become one text "ab", while any other event in between
        // starts a new entry. Empty texts are dropped above so they never add an entry.
        if (!out.empty() && out.back().name == "text") {
          out.back().argument += e.text;
        } else {
          add("text", std::string(e.text));
        }
        break;
      case Ev::Code: add("code", std::string(e.text)); break;
      case Ev::SoftBreak: add("softbreak"); break;
      case Ev::HardBreak: add("hardbreak"); break;
    }
  });
  return out;
}

std::vector<Projected> expected_events(simdjson::dom::array events) {
  std::vector<Projected> out;
  for (simdjson::dom::array event : events) {
    // The first element is the name. A second one, when present, becomes the argument; an integer,
    // the heading level, is turned into decimal text to compare equal with std::to_string(e.level)
    // from project.
    Projected p{std::string(std::string_view(event.at(0))), {}};
    if (event.size() > 1) {
      simdjson::dom::element arg = event.at(1);
      if (arg.is_int64()) {
        p.argument = std::to_string(int64_t(arg));
      } else {
        p.argument = std::string(std::string_view(arg));
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

class MarkdownVectors : public ::testing::TestWithParam<const char*> {};

TEST_P(MarkdownVectors, EveryVectorReadsAsTheReferenceParsersRead) {
  // The whole test is skipped when the markdown test data directory is absent.
  QEL_SKIP_WITHOUT_TESTDATA("markdown");
  const auto file = qel::testing::testdata_dir() / "markdown" / GetParam();
  simdjson::padded_string json;
  ASSERT_EQ(simdjson::padded_string::load(file.string()).get(json), simdjson::SUCCESS) << file;
  simdjson::dom::parser parser;
  simdjson::dom::array vectors = parser.parse(json).get_array();
  std::size_t failures = 0;
  std::size_t count = 0;
  // Every vector is checked even after one differs, each difference reported with both event
  // lists, and the count of differing vectors printed once at the end.
  for (simdjson::dom::object vector : vectors) {
    ++count;
    const std::string_view name = vector["name"];
    const std::string_view markdown = vector["markdown"];
    const bool tables = vector["tables"];
    const auto expected = expected_events(vector["events"]);
    const auto actual = project(markdown, tables);
    if (actual != expected) {
      ++failures;
      ADD_FAILURE() << name << "\n markdown: " << qel::utf8::quoted(markdown) << "\n expected:\n"
                    << shown(expected) << " read:\n"
                    << shown(actual);
    }
  }
  // Keeps a file with no vectors from passing with nothing compared.
  EXPECT_GT(count, 0u);
  if (failures != 0) std::cerr << GetParam() << ": " << failures << " of " << count << " vectors differ\n";
}

INSTANTIATE_TEST_SUITE_P(Files, MarkdownVectors,
                         ::testing::Values("commonmark-0.31.2.json", "gfm-tables.json", "regressions.json"),
                         [](const auto& param_info) {
                           std::string name = param_info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
