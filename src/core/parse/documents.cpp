// Design and arrow documents: cmark-gfm parses, and its node iterator is walked as one ordered
// stream of enter/exit events. Each reader keeps only a few flags and text buffers.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/parse/markdown.hpp"
#include "core/parse/white_space.hpp"
#include "platform/base/panic.hpp"

namespace qel {
namespace {

// ---- the event stream ----

enum class Ev : std::uint8_t {
  HeadingStart,
  HeadingEnd,
  ItemStart,
  ItemEnd,
  TableStart,
  TableEnd,
  HeadStart,
  HeadEnd,
  RowStart,
  RowEnd,
  CellStart,
  CellEnd,
  Text,       // literal text, entities and escapes resolved; code block contents arrive here too
  Code,       // a code span's content, without backticks
  LineBreak,  // soft or hard
};

struct Event {
  explicit Event(Ev k, int l = 0, std::string_view t = {}) : kind(k), level(l), text(t) {}
  Ev kind;
  int level;              // headings only
  std::string_view text;  // Text and Code only
};

enum class Extensions : std::uint8_t { None, Tables };

// Registration mutates the library's global registry, so it happens once, before any parse.
// Only block extensions are ever attached: inline ones would toggle the library's global
// special-character table on every parse, which is not safe across threads.
cmark_syntax_extension* table_extension() {
  static cmark_syntax_extension* const table = [] {
    cmark_gfm_core_extensions_ensure_registered();
    cmark_syntax_extension* ext = cmark_find_syntax_extension("table");
    if (ext == nullptr) throw Panic("cmark-gfm table extension registered");
    return ext;
  }();
  return table;
}

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

std::string_view literal_of(cmark_node* node) {
  const char* lit = cmark_node_get_literal(node);
  return lit == nullptr ? std::string_view{} : std::string_view(lit);
}

// Table nodes are the only ones an attached extension creates; the header row is a row of its
// own kind, which we report as the table head.
std::optional<std::pair<Ev, Ev>> table_events(cmark_node* node) {
  const std::string_view type = cmark_node_get_type_string(node);
  if (type == "table") return std::pair{Ev::TableStart, Ev::TableEnd};
  if (type == "table_header") return std::pair{Ev::HeadStart, Ev::HeadEnd};
  if (type == "table_row") return std::pair{Ev::RowStart, Ev::RowEnd};
  if (type == "table_cell") return std::pair{Ev::CellStart, Ev::CellEnd};
  return std::nullopt;
}

// Calls on(Event) for every event of `text` that the readers care about, in document order.
template <class F>
void for_each_event(std::string_view text, Extensions extensions, F&& on) {
  cmark_syntax_extension* tables = extensions == Extensions::Tables ? table_extension() : nullptr;
  std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
  if (tables != nullptr) cmark_parser_attach_syntax_extension(parser.get(), tables);
  cmark_parser_feed(parser.get(), text.data(), text.size());
  std::unique_ptr<cmark_node, NodeFree> root(cmark_parser_finish(parser.get()));
  std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(root.get()));

  cmark_event_type ev = CMARK_EVENT_NONE;
  while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    const bool enter = ev == CMARK_EVENT_ENTER;
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HEADING:
        on(Event{enter ? Ev::HeadingStart : Ev::HeadingEnd, cmark_node_get_heading_level(node), {}});
        break;
      case CMARK_NODE_ITEM:
        on(Event{enter ? Ev::ItemStart : Ev::ItemEnd});
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE_BLOCK:  // leaves: entered only, never exited
        on(Event{Ev::Text, 0, literal_of(node)});
        break;
      case CMARK_NODE_CODE:
        on(Event{Ev::Code, 0, literal_of(node)});
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        on(Event{Ev::LineBreak});
        break;
      default:
        if (tables != nullptr && cmark_node_get_syntax_extension(node) == tables) {
          if (auto kinds = table_events(node)) on(Event{enter ? kinds->first : kinds->second});
        }
        break;
    }
  }
}

bool is_decisions_title(std::string_view t) {
  return t == "Decisions and Alternatives" || t == "Decisions & Alternatives";
}

}  // namespace

// ---- design documents ----

DesignDoc parse_decisions_table(std::string_view text, const std::filesystem::path& path) {
  DesignDoc doc{.path = path, .rows = {}};
  bool in_section = false, in_table = false, in_head = false, in_cell = false, in_title = false;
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
        break;
      case Ev::HeadEnd:
        in_head = false;
        break;
      case Ev::RowStart:
        cells.clear();
        break;
      case Ev::CellStart:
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
      case Ev::LineBreak:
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
