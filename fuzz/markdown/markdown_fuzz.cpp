// Every markdown reader on arbitrary valid UTF-8: none may crash, the spec-file reader must agree
// with the one-line reader on every entry it returns, the one-line reader with the pattern that
// defines a spec line on every line, and every text the design- and arrow-document readers return
// is valid UTF-8 (character references resolved, cells trimmed, nothing cut inside a character).
//
// Under them, the event reader keeps every promise of markdown.hpp's stream with and without
// tables: events nest as blocks do, texts stay UTF-8, and a text without a pipe reads the same
// both ways, since no table can start without one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/parse/lines.hpp"
#include "core/parse/markdown.hpp"
#include "core/parse/spec_line_patterns.hpp"
#include "platform/base/panic.hpp"
#include "platform/base/utf8.hpp"
#include "platform/markdown/markdown.hpp"

namespace {

using qel::markdown::Ev;
using qel::markdown::Event;
using qel::markdown::Extensions;

// Checks each event against the blocks still open, and keeps the stream (adjacent texts joined,
// since one visible text may come in pieces) for comparing two reads.
class EventChecker {
 public:
  explicit EventChecker(Extensions extensions) : tables_(extensions == Extensions::Tables) {}

  void operator()(const Event& e) {
    if (e.level != 0 && e.kind != Ev::HeadingStart && e.kind != Ev::HeadingEnd) fail("a level outside a heading");
    if (!e.text.empty() && e.kind != Ev::Text && e.kind != Ev::Code) fail("text on an event that carries none");
    switch (e.kind) {
      case Ev::HeadingStart:
        if (e.level < 1 || e.level > 6) fail("a heading level outside 1 to 6");
        open_block(e);
        break;
      case Ev::ItemStart:
        open_block(e);
        break;
      case Ev::TableStart:
        if (!tables_) fail("a table read without tables");
        open_block(e);
        break;
      case Ev::HeadStart:
        if (!inside(Ev::TableStart) || open_.back().children != 0) fail("a head that is not its table's first part");
        open(e);
        break;
      case Ev::RowStart:
        if (!inside(Ev::TableStart) || open_.back().children == 0) fail("a row outside a table or before its head");
        open(e);
        break;
      case Ev::CellStart:
        if (!inside(Ev::HeadStart) && !inside(Ev::RowStart)) fail("a cell outside a head or row");
        open(e);
        break;
      case Ev::HeadingEnd:
      case Ev::ItemEnd:
      case Ev::TableEnd:
      case Ev::HeadEnd:
      case Ev::RowEnd:
      case Ev::CellEnd:
        close(e);
        break;
      case Ev::Text:
      case Ev::Code:
        if (!qel::utf8::is_valid(e.text)) fail("a text that is not UTF-8");
        if (e.kind == Ev::Code && e.text.find('\n') != std::string_view::npos) fail("a line end inside a code span");
        [[fallthrough]];
      case Ev::SoftBreak:
      case Ev::HardBreak:
        if (!open_.empty() && !inside(Ev::ItemStart) && !inside(Ev::HeadingStart) && !inside(Ev::CellStart)) {
          fail("inline content directly inside a table, head or row");
        }
        break;
      default:
        fail("an event of no known kind");
    }
    record(e);
  }

  // Every start must have had its end.
  void finish() const {
    if (!open_.empty()) fail("a block left open at the end");
  }

  [[nodiscard]] const std::vector<std::string>& stream() const noexcept { return stream_; }

 private:
  struct Open {
    Ev kind;
    int level;
    std::size_t children = 0;  // heads and rows of a table, cells of a head or row
  };

  [[noreturn]] static void fail(const char* what) { throw qel::Panic(std::string("event reader: ") + what); }

  // Whether the innermost open block is the one `start` opened.
  [[nodiscard]] bool inside(Ev start) const noexcept { return !open_.empty() && open_.back().kind == start; }

  // Headings, items and tables: at the top level or inside an item, never inside a heading or table.
  void open_block(const Event& e) {
    if (!open_.empty() && !inside(Ev::ItemStart)) fail("a block inside a heading or table");
    open(e);
  }

  void open(const Event& e) {
    if (!open_.empty()) {
      Open& up = open_.back();
      ++up.children;
      // A body row is cut to the header's width.
      if (e.kind == Ev::CellStart && up.kind == Ev::RowStart && up.children > header_cells_) fail("a row wider than its head");
    }
    open_.push_back(Open{e.kind, e.level});
  }

  void close(const Event& e) {
    static constexpr auto start_of = [](Ev end) {
      switch (end) {
        case Ev::HeadingEnd: return Ev::HeadingStart;
        case Ev::ItemEnd: return Ev::ItemStart;
        case Ev::TableEnd: return Ev::TableStart;
        case Ev::HeadEnd: return Ev::HeadStart;
        case Ev::RowEnd: return Ev::RowStart;
        default: return Ev::CellStart;
      }
    };
    if (open_.empty() || open_.back().kind != start_of(e.kind)) fail("an end that closes no start");
    if (e.kind == Ev::HeadingEnd && open_.back().level != e.level) fail("a heading that ends at another level");
    if (e.kind == Ev::HeadEnd) {
      if (open_.back().children == 0) fail("a head without cells");
      header_cells_ = open_.back().children;
    }
    if (e.kind == Ev::TableEnd && open_.back().children == 0) fail("a table without a head");
    open_.pop_back();
  }

  void record(const Event& e) {
    if (e.kind == Ev::Text && joining_text_) {
      stream_.back() += e.text;
      return;
    }
    joining_text_ = e.kind == Ev::Text;
    std::string entry{static_cast<char>('A' + static_cast<int>(e.kind)), static_cast<char>('0' + e.level)};
    entry += e.text;
    stream_.push_back(std::move(entry));
  }

  bool tables_;
  std::vector<Open> open_;
  std::size_t header_cells_ = 0;  // of the innermost table: tables never nest
  std::vector<std::string> stream_;
  bool joining_text_ = false;
};

std::vector<std::string> checked_events(std::string_view text, Extensions extensions) {
  EventChecker checker(extensions);
  qel::markdown::for_each_event(text, extensions, checker);
  checker.finish();
  return checker.stream();
}

void check_event_reader(std::string_view text) {
  const auto with_tables = checked_events(text, Extensions::Tables);
  const auto without = checked_events(text, Extensions::None);
  if (text.find('|') == std::string_view::npos && with_tables != without) {
    throw qel::Panic("event reader: a text without a pipe reads differently with tables");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!qel::utf8::is_valid(text)) return -1;  // the readers are only ever given checked text
  const std::filesystem::path path = "fuzz.md";

  check_event_reader(text);

  if (auto spec = qel::parse_spec_markdown(text, path)) {
    std::vector<std::string_view> lines;
    for (auto line : qel::Lines(text)) lines.push_back(line);
    for (const auto& entry : spec->entries) {
      if (entry.line == 0 || entry.line > lines.size()) throw qel::Panic("entry line out of range");
      auto line = qel::parse_spec_line(lines[entry.line - 1]);
      if (!line || line->id != entry.id || line->text != entry.text || line->status != entry.status) {
        throw qel::Panic("spec entry and spec line disagree");
      }
    }
  }
  for (auto line : qel::Lines(text)) {
    const auto m = qel::SPEC_LINE_RE().find(line);
    const auto spec_line = qel::parse_spec_line(line);
    const bool digit = m && m->group(2, line)->find_first_of("0123456789") != std::string_view::npos;
    if (spec_line.has_value() != digit) throw qel::Panic("spec line and its pattern disagree");
    if (spec_line && (spec_line->id_end != m->groups[2]->end || spec_line->text != *m->group(3, line))) {
      throw qel::Panic("spec line and its pattern disagree on its parts");
    }
  }
  auto check = [](const std::string& s) {
    if (!qel::utf8::is_valid(s)) throw qel::Panic("a reader returned text that is not UTF-8");
  };
  for (const auto& row : qel::parse_decisions_table(text, path).rows) {
    for (const std::string* cell : {&row.cell1, &row.cell2, &row.cell3, &row.cell4}) check(*cell);
  }
  const auto arrow = qel::parse_arrow_doc(text, path);
  for (const auto* list : {&arrow.hld_refs, &arrow.lld_refs, &arrow.ears_refs, &arrow.tests_refs, &arrow.code_refs,
                           &arrow.unknown_headings}) {
    for (const auto& item : *list) check(item);
  }
  (void)qel::parse_decision(text, path, std::nullopt);
  return 0;
}
