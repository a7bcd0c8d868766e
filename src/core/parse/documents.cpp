// Design and arrow documents, each read in one pass over its event stream (markdown_events.hpp)
// with a few flags and text buffers.
#include <string>
#include <utility>
#include <vector>

#include "core/parse/markdown.hpp"
#include "core/parse/white_space.hpp"
#include "platform/markdown/markdown.hpp"

namespace qel {
namespace {

using markdown::Ev;
using markdown::Event;
using markdown::Extensions;
using markdown::for_each_event;

// A decisions table wider than this gives no rows, as it always has. No decisions table people
// write comes near this width; one in a repository nobody here wrote is most likely hostile, and
// its rows are records that the server holds and rebuilds on every reload.
constexpr std::size_t MAX_TABLE_COLUMNS = 128;

bool is_decisions_title(std::string_view t) {
  return t == "Decisions and Alternatives" || t == "Decisions & Alternatives";
}

}  // namespace

// ---- design documents ----

DesignDoc parse_decisions_table(std::string_view text, const std::filesystem::path& path) {
  DesignDoc doc{.path = path, .rows = {}};
  bool in_section = false, in_table = false, in_head = false, in_cell = false, in_title = false;
  std::size_t head_cells = 0;
  std::string heading, cell;
  std::vector<std::string> cells;

  for_each_event(text, Extensions::Tables, [&](const Event& e) {
    switch (e.kind) {
      case Ev::HeadingStart:
        if (e.level == 2) {
          heading.clear();
          in_title = true;
          in_table = false;
        }
        break;
      case Ev::HeadingEnd:
        // The section opens only when its heading is complete, and runs to the next level-2
        // heading whatever that one says.
        if (e.level == 2) {
          in_section = is_decisions_title(trim_white_space(heading));
          in_title = false;
        }
        break;
      case Ev::Text:
        if (in_title) {
          heading += e.text;
        } else if (in_cell && !in_head) {
          cell += e.text;
        }
        break;
      case Ev::Code:
        // A code span never makes a section title.
        if (in_cell && !in_head) cell += e.text;
        break;
      case Ev::TableStart:
        if (in_section) in_table = true;
        break;
      case Ev::TableEnd:
        in_table = false;
        break;
      case Ev::HeadStart:
        in_head = true;
        head_cells = 0;
        break;
      case Ev::HeadEnd:
        in_head = false;
        if (head_cells > MAX_TABLE_COLUMNS) in_table = false;
        break;
      case Ev::RowStart:
        cells.clear();
        break;
      case Ev::CellStart:
        if (in_head) ++head_cells;
        if (in_table) {
          cell.clear();
          in_cell = true;
        }
        break;
      case Ev::CellEnd:
        if (in_table) {
          // Empty cells are kept too, so every cell stays in its column.
          if (!in_head) cells.emplace_back(trim_white_space(cell));
          in_cell = false;
        }
        break;
      case Ev::RowEnd:
        if (in_table && !in_head) {
          DecisionRow row;
          for (const std::string& c : cells) {
            if (c.find("[inferred]") != std::string::npos) row.inferred = true;
          }
          std::string* slots[] = {&row.cell1, &row.cell2, &row.cell3, &row.cell4};
          for (std::size_t i = 0; i < 4 && i < cells.size(); ++i) *slots[i] = std::move(cells[i]);
          doc.rows.push_back(std::move(row));
          cells.clear();
        }
        break;
      default:
        break;
    }
  });
  return doc;
}

// ---- arrow documents ----

ArrowDoc parse_arrow_doc(std::string_view text, const std::filesystem::path& path) {
  ArrowDoc doc{.path = path, .hld_refs = {}, .lld_refs = {}, .ears_refs = {}, .tests_refs = {},
               .code_refs = {}, .unknown_headings = {}};
  bool in_references = false, collecting = false;
  int heading_level = 0;  // 0: not inside a heading
  std::string title, heading, item;

  auto list_for = [&](std::string_view t) -> std::vector<std::string>* {
    if (t == "HLD") return &doc.hld_refs;
    if (t == "LLD") return &doc.lld_refs;
    if (t == "EARS") return &doc.ears_refs;
    if (t == "Tests") return &doc.tests_refs;
    if (t == "Code") return &doc.code_refs;
    return nullptr;
  };

  for_each_event(text, Extensions::None, [&](const Event& e) {
    switch (e.kind) {
      case Ev::HeadingStart:
        heading_level = e.level;
        heading.clear();
        collecting = false;
        break;
      case Ev::HeadingEnd: {
        const std::string_view t = trim_white_space(heading);
        if (heading_level == 2) {
          in_references = t == "References";
          title.clear();
        } else if (heading_level == 3) {
          if (in_references) {
            title = t;
            if (list_for(t) == nullptr) doc.unknown_headings.emplace_back(t);
          } else {
            title.clear();
          }
        }
        heading_level = 0;
        break;
      }
      case Ev::Text:
        if (heading_level != 0) {
          heading += e.text;
        } else if (collecting) {
          item += e.text;
        }
        break;
      case Ev::Code:
        if (heading_level != 0) {
          heading += e.text;
        } else if (collecting) {
          item += '`';
          item += e.text;
          item += '`';
        }
        break;
      case Ev::SoftBreak:
      case Ev::HardBreak:
        if (collecting) item += ' ';
        break;
      case Ev::ItemStart:
        // An inner item starts afresh, so a nested list records its leaves only.
        if (in_references) {
          item.clear();
          collecting = true;
        }
        break;
      case Ev::ItemEnd:
        if (collecting) {
          const std::string_view t = trim_white_space(item);
          if (auto* list = list_for(title); list != nullptr && !t.empty()) list->emplace_back(t);
        }
        collecting = false;
        break;
      default:
        break;
    }
  });
  return doc;
}

}  // namespace qel
