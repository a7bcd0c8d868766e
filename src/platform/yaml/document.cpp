// Gathering the first document from libyaml's events.
#include <yaml.h>

#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "platform/base/panic.hpp"
#include "platform/yaml/yaml.hpp"

namespace qel::yaml {
namespace {

// Owns libyaml's parser and its current event.
class Parser {
 public:
  // The parser reads the caller's bytes in place rather than from a copy, so `text` must outlive
  // this Parser.
  explicit Parser(std::string_view text) {
    if (yaml_parser_initialize(&parser_) == 0) throw Panic("libyaml parser could not be initialised");
    // The caller's text is UTF-8; without this a leading byte pair could switch libyaml to UTF-16.
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  // An event is freed only while one is held; after a failed parse `has_event_` is false and
  // nothing is freed twice.
  ~Parser() {
    if (has_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The next event, valid until the next call; nullptr on an error.
  const yaml_event_t* next() {
    // Each call frees the previous event before parsing the next, so at most one event is held and
    // the pointer from the previous call is no longer valid.
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = yaml_parser_parse(&parser_, &event_) != 0;
    return has_event_ ? &event_ : nullptr;
  }

  [[nodiscard]] const yaml_parser_t& raw() const noexcept { return parser_; }

 private:
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool has_event_ = false;
};

Mark to_mark(const yaml_mark_t& m) noexcept { return Mark{m.line, m.column}; }

std::string place(Mark m) { return fmt::format("line {} column {}", m.line + 1, m.column + 1); }

// libyaml's reader errors carry a byte offset only.
Mark mark_at_offset(std::string_view text, std::size_t offset) noexcept {
  // Counts newlines and characters up to `offset`. UTF-8 continuation bytes (10xxxxxx) do not
  // advance the column, so "é" (two bytes) moves it by one. An offset past the text stops at its
  // end.
  Mark m;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++m.line;
      m.column = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++m.column;
    }
  }
  return m;
}

// A memory error has no position. Reader errors give only a byte offset, which is converted here;
// other errors carry `problem_mark`.
Error syntax_error(const yaml_parser_t& p, std::string_view text) {
  if (p.error == YAML_MEMORY_ERROR) return Error{"out of memory while parsing YAML"};
  const Mark problem = p.error == YAML_READER_ERROR ? mark_at_offset(text, p.problem_offset) : to_mark(p.problem_mark);
  std::string message = p.problem != nullptr ? p.problem : "invalid YAML";
  message += " at " + place(problem);
  if (p.context != nullptr) {
    message += ", ";
    message += p.context;
    const Mark context = to_mark(p.context_mark);
    if ((context.line != 0 || context.column != 0) &&
        (context.line != problem.line || context.column != problem.column)) {
      message += " at " + place(context);
    }
  }
  return Error{std::move(message)};
}

std::string text_of(const yaml_char_t* s) { return s != nullptr ? reinterpret_cast<const char*>(s) : ""; }

// Flattens the event stream into `nodes_` in document order. A collection's start node links to
// its End node, and every node gets its volume; collections and aliases also get the replay of the
// aliases inside them.
class Builder {
 public:
  explicit Builder(std::vector<Node>& nodes) : nodes_(nodes) {}

  // Adds one node for `event`; an error when it names an unknown anchor or nests too deep.
  std::optional<Error> add(const yaml_event_t& event) {
    Node node;
    // Document and stream events fall to the default case and add nothing; parse() handles them.
    node.mark = to_mark(event.start_mark);
    switch (event.type) {
      case YAML_SCALAR_EVENT:
        node.kind = NodeKind::Scalar;
        // Kept so that reading can tell an unquoted scalar from a quoted one.
        node.plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        node.value.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        node.tag = text_of(event.data.scalar.tag);
        node.anchor = text_of(event.data.scalar.anchor);
        push(std::move(node));
        return std::nullopt;
      case YAML_ALIAS_EVENT:
        return add_alias(std::move(node), text_of(event.data.alias.anchor));
      case YAML_SEQUENCE_START_EVENT:
        node.kind = NodeKind::Sequence;
        node.tag = text_of(event.data.sequence_start.tag);
        node.anchor = text_of(event.data.sequence_start.anchor);
        return open(std::move(node));
      case YAML_MAPPING_START_EVENT:
        node.kind = NodeKind::Mapping;
        node.tag = text_of(event.data.mapping_start.tag);
        node.anchor = text_of(event.data.mapping_start.anchor);
        return open(std::move(node));
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        close(std::move(node));
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  // An empty plain scalar: the root of a stream that holds no document.
  void add_void(Mark mark) {
    Node node;
    node.plain = true;
    node.mark = mark;
    push(std::move(node));
  }

  // Collections still open when the document was cut short end with it.
  void finish() {
    while (!open_.empty()) close_innermost();
  }

 private:
  // `index` is where the start node sits in `nodes_`, `volume_before` is `volume_` just before it
  // was pushed, and `replay` sums the aliases found inside so far.
  struct Open {
    std::size_t index;
    std::uint64_t volume_before;  // of the nodes before this one
    Replay replay;
  };

  void push(Node node) {
    // A later node with the same anchor replaces the earlier one, so an alias names the nearest
    // anchor defined before it.
    if (!node.anchor.empty()) anchors_.insert_or_assign(node.anchor, nodes_.size());
    // A fixed cost per node plus a scalar's bytes: the scalar "abc" weighs REPLAY_NODE_VOLUME + 3.
    node.volume = REPLAY_NODE_VOLUME + (node.kind == NodeKind::Scalar ? node.value.size() : 0);
    volume_ += node.volume;
    nodes_.push_back(std::move(node));
  }

  std::optional<Error> open(Node node) {
    // The depth check comes before the push, so a collection that is too deep is never added.
    if (open_.size() >= Document::MAX_DEPTH) {
      return Error{fmt::format("nesting deeper than {} levels at {}", Document::MAX_DEPTH, place(node.mark))};
    }
    // NO_END marks the collection as still open until close() sets the real link; is_open() and
    // the reader depend on this.
    node.link = Node::NO_END;
    open_.push_back(Open{nodes_.size(), volume_, {}});
    push(std::move(node));
    return std::nullopt;
  }

  void close(Node end) {
    // Start and end events from libyaml are balanced, so an end with nothing open is treated as a
    // broken invariant.
    if (open_.empty()) throw Panic("libyaml closed a collection it never opened");
    end.kind = NodeKind::End;
    // nodes_.size() before the push is the index the End node will take.
    nodes_[open_.back().index].link = nodes_.size();
    push(std::move(end));
    // The End node is pushed first so that its own volume counts towards the collection's volume.
    close_innermost();
  }

  // The innermost open collection spans every node gathered since it opened.
  void close_innermost() {
    const Open done = open_.back();
    open_.pop_back();
    Node& node = nodes_[done.index];
    // Covers the start node, everything inside and the End node. For {a: b}: 4 ×
    // REPLAY_NODE_VOLUME + 2.
    node.volume = volume_ - done.volume_before;
    node.replay = done.replay;
    // Folding the child's replay into the parent makes each collection's replay total every alias
    // nested anywhere inside it.
    if (!open_.empty()) open_.back().replay += done.replay;
  }

  std::optional<Error> add_alias(Node node, const std::string& anchor) {
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) return Error{format_error("", "unknown anchor", node.mark)};
    const Node& target = nodes_[found->second];
    node.kind = NodeKind::Alias;
    node.link = found->second;
    // Following the alias replays the anchored node and whatever its own aliases replay. An
    // alias inside the very collection it names would replay forever.
    if (is_open(target)) {
      // The target's volume is not final yet, so the alias takes the cap on both counts instead of
      // a computed cost.
      node.replay = Replay{Replay::CAP, Replay::CAP};
    } else {
      // One alias plus the target's volume, plus what the target's own aliases replay: a target of
      // volume 10 and replay {2, 30} gives {3, 40}.
      node.replay = Replay{1, target.volume};
      node.replay += target.replay;
    }
    // The alias's cost is also added to its enclosing collection, which passes it up when it
    // closes.
    if (!open_.empty()) open_.back().replay += node.replay;
    push(std::move(node));
    return std::nullopt;
  }

  [[nodiscard]] static bool is_open(const Node& n) noexcept {
    return (n.kind == NodeKind::Sequence || n.kind == NodeKind::Mapping) && n.link == Node::NO_END;
  }

  std::vector<Node>& nodes_;
  std::vector<Open> open_;
  std::unordered_map<std::string, std::size_t> anchors_;
  std::uint64_t volume_ = 0;  // of all nodes so far
};

}  // namespace

std::string format_error(std::string_view path, std::string_view message, Mark mark) {
  std::string out;
  if (!path.empty()) {
    out += path;
    out += ": ";
  }
  out += message;
  if (mark.line != 0 || mark.column != 0) out += " at " + place(mark);
  return out;
}

Document Document::parse(std::string_view text) {
  Document doc;
  Parser parser(text);
  Builder builder(doc.nodes_);
  // Set at the document start. A stream that ends without ever starting a document still gets a
  // root: one empty plain scalar.
  bool in_document = false;
  const auto gather = [&] {
    for (;;) {
      const yaml_event_t* event = parser.next();
      if (event == nullptr) {
        doc.error_ = syntax_error(parser.raw(), text);
        return;
      }
      switch (event->type) {
        case YAML_DOCUMENT_START_EVENT:
          in_document = true;
          break;
        case YAML_STREAM_END_EVENT:
          if (!in_document) builder.add_void(to_mark(event->start_mark));
          return;
        case YAML_DOCUMENT_END_EVENT: {
          const yaml_event_t* after = parser.next();
          // Only an immediate stream end counts as a single document; another event, or a parse
          // error, sets `more_documents_`.
          doc.more_documents_ = after == nullptr || after->type != YAML_STREAM_END_EVENT;
          return;
        }
        default:
          // A builder error, such as an unknown anchor or too deep a nesting, stops gathering, as
          // a syntax error does.
          if (auto error = builder.add(*event)) {
            doc.error_ = std::move(error);
            return;
          }
      }
    }
  };
  gather();
  // Runs even after an error, so collections cut short still get their volume and replay; their
  // link stays NO_END.
  builder.finish();
  return doc;
}

}  // namespace qel::yaml
