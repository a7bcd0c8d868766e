// Typed reading over the gathered nodes.
#include <limits>
#include <string>
#include <vector>

#include "platform/yaml/scalar.hpp"
#include "platform/yaml/yaml.hpp"

namespace qel::yaml {

// The document being read and what its aliases have replayed so far.
struct Reader {
  // The alias budget grows with the document: ALIASES_PER_EVENT per gathered node. The volume
  // limit, MAX_REPLAY_VOLUME, is fixed.
  explicit Reader(const Document& d)
      : doc(d), nodes(d.nodes()), alias_budget(ALIASES_PER_EVENT * static_cast<std::uint64_t>(nodes.size())) {}

  const Document& doc;
  const std::vector<Node>& nodes;
  std::uint64_t alias_budget;
  // A running total for the whole read, shared by every Value made over this Reader.
  Replay replayed;

  // When gathering stopped on an error, that error explains the missing node better than a generic
  // end of input.
  [[nodiscard]] Error past_end() const {
    // Only a document cut short ends before its collections do.
    return doc.error() ? *doc.error() : Error{"EOF while parsing a value"};
  }

  // The cost is added before the check and stays added when it fails, so a later charge fails too.
  Result charge(const Replay& cost) {
    replayed += cost;
    if (replayed.aliases > alias_budget || replayed.volume > MAX_REPLAY_VOLUME) {
      return std::unexpected(Error{"repetition limit exceeded"});
    }
    return {};
  }

  // Where the next sibling of the node at `pos` begins (nodes.size() when nothing follows).
  [[nodiscard]] std::size_t after(std::size_t pos) const {
    // A scalar or alias is one node. A collection ends at its End node; one still open runs to the
    // end of the nodes.
    const Node& n = nodes[pos];
    if (n.kind != NodeKind::Sequence && n.kind != NodeKind::Mapping) return pos + 1;
    return n.link == Node::NO_END ? nodes.size() : n.link + 1;
  }

  // Follows an alias at `pos`; gives the index of the node to read.
  std::expected<std::size_t, Error> follow(std::size_t pos) {
    // A position past the nodes, or on an End node, means the expected value is missing.
    if (pos >= nodes.size()) return std::unexpected(past_end());
    const Node& n = nodes[pos];
    if (n.kind == NodeKind::End) return std::unexpected(past_end());
    if (n.kind != NodeKind::Alias) return pos;
    // Only the alias and the anchored node's volume are charged here. Aliases inside the target
    // are charged when they are read, or through skip().
    if (auto r = charge(Replay{1, nodes[n.link].volume}); !r) return std::unexpected(r.error());
    // Anchors are recorded only on scalars and collections, so the target is never itself an alias
    // and one step is enough.
    return n.link;
  }
};

namespace {

// Examples: {a} gives "expected `a`"; {a, b} gives "expected `a` or `b`"; {a, b, c} gives
// "expected one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return "expected `" + std::string(names[0]) + "`";
  if (names.size() == 2) return "expected `" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

bool is_collection(const Node& n) noexcept { return n.kind == NodeKind::Sequence || n.kind == NodeKind::Mapping; }

}  // namespace

// The result is remembered, so an alias is charged once per Value however often it is read.
Result Value::resolve() {
  if (resolved_) return {};
  auto target = reader_->follow(pos_);
  if (!target) return std::unexpected(target.error());
  node_ = *target;
  resolved_ = true;
  return {};
}

const Node& Value::node() const { return reader_->nodes[node_]; }

// Built from the root down: key "a", then index 2, then key "b" gives "a[2].b". The root's path is
// empty, so a top-level key gets no leading dot.
std::string Value::path() const {
  if (parent_ == nullptr) return {};
  std::string out = parent_->path();
  if (step_ == Step::Key) {
    if (!out.empty()) out += '.';
    out += key_;
  } else {
    out += '[';
    out += std::to_string(index_);
    out += ']';
  }
  return out;
}

Error Value::error_at(std::string_view message, Mark mark) const {
  return Error{format_error(path(), message, mark)};
}

Error Value::error(std::string_view message) const {
  Mark mark;
  // When `node_` is not a valid index, the error carries no position.
  if (node_ < reader_->nodes.size()) mark = node().mark;
  return error_at(message, mark);
}

Error Value::invalid_type(const Node& found, std::string_view expectation) const {
  return error_at("invalid type: " + describe(found) + ", expected " + std::string(expectation), found.mark);
}

// A key may be an alias and is followed, with its cost charged; a key that is not a scalar is an
// invalid type.
std::expected<const Node*, Error> Value::key_node(std::size_t pos, std::string_view expectation) {
  auto target = reader_->follow(pos);
  if (!target) return std::unexpected(target.error());
  const Node& key = reader_->nodes[*target];
  // The key is attributed to the collection that holds it, at the key's own place.
  if (key.kind != NodeKind::Scalar) return std::unexpected(invalid_type(key, expectation));
  return &key;
}

// Charges the node's whole replay without visiting its children, so unknown fields are not walked.
Result Value::skip() {
  const auto& nodes = reader_->nodes;
  if (pos_ >= nodes.size()) return std::unexpected(reader_->past_end());
  const Node& n = nodes[pos_];
  // A scalar's replay is whatever Replay holds by default.
  if (auto r = reader_->charge(n.replay); !r) return r;
  // Cut short inside: what lies before the cut was charged, in case that alone is too much.
  if (is_collection(n) && n.link == Node::NO_END) return std::unexpected(reader_->past_end());
  return {};
}

// Fields are matched by a linear search on name. Unknown keys are skipped but still charged, and a
// repeated known key is an error. An empty node is accepted as a record with no keys, so only the
// required-field check can fail it.
Result Value::read_record(std::string_view expectation, std::span<const Field> fields,
                          const std::function<Result(std::size_t, Value&)>& on_field) {
  if (auto r = resolve(); !r) return r;
  const Node& self = node();
  std::vector<bool> seen(fields.size());
  if (self.kind == NodeKind::Mapping) {
    const auto& nodes = reader_->nodes;
    std::size_t pos = node_ + 1;
    for (;;) {
      if (pos >= nodes.size()) return std::unexpected(reader_->past_end());
      if (nodes[pos].kind == NodeKind::End) break;
      auto key = key_node(pos, "field identifier");
      if (!key) return std::unexpected(key.error());
      const std::string_view name = (*key)->value;
      const std::size_t value_pos = pos + 1;
      std::size_t field = 0;
      while (field < fields.size() && fields[field].name != name) ++field;
      Value value(*reader_, value_pos, this, Step::Key, name, 0);
      if (field < fields.size()) {
        if (seen[field]) return std::unexpected(error("duplicate field `" + std::string(name) + "`"));
        seen[field] = true;
        if (auto r = on_field(field, value); !r) return r;
      } else if (auto r = value.skip(); !r) {
        return r;
      }
      // A mapping cut short after its last key has no value node; without this check after() would
      // read past the nodes.
      if (value_pos >= nodes.size()) return std::unexpected(reader_->past_end());
      // An alias value is a single node here, so the walk goes past the alias rather than past its
      // target.
      pos = reader_->after(value_pos);
    }
  } else if (!self.is_empty()) {
    return std::unexpected(invalid_type(self, expectation));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return std::unexpected(error("missing field `" + std::string(fields[i].name) + "`"));
    }
  }
  return {};
}

// Keys are handed over in document order. This walk does not reject a repeated key; that is left
// to `on_entry`.
Result Value::read_map(std::string_view expectation, std::string_view key_expectation,
                       const std::function<Result(std::string_view, Value&)>& on_entry) {
  if (auto r = resolve(); !r) return r;
  const Node& self = node();
  if (self.is_empty()) return {};
  if (self.kind != NodeKind::Mapping) return std::unexpected(invalid_type(self, expectation));
  const auto& nodes = reader_->nodes;
  std::size_t pos = node_ + 1;
  for (;;) {
    if (pos >= nodes.size()) return std::unexpected(reader_->past_end());
    if (nodes[pos].kind == NodeKind::End) return {};
    auto key = key_node(pos, key_expectation);
    if (!key) return std::unexpected(key.error());
    const std::size_t value_pos = pos + 1;
    Value value(*reader_, value_pos, this, Step::Key, (*key)->value, 0);
    if (auto r = on_entry((*key)->value, value); !r) return r;
    if (value_pos >= nodes.size()) return std::unexpected(reader_->past_end());
    pos = reader_->after(value_pos);
  }
}

Result Value::read_seq(std::string_view expectation, const std::function<Result(Value&)>& on_element) {
  if (auto r = resolve(); !r) return r;
  const Node& self = node();
  if (self.is_empty()) return {};
  if (self.kind != NodeKind::Sequence) return std::unexpected(invalid_type(self, expectation));
  const auto& nodes = reader_->nodes;
  std::size_t pos = node_ + 1;
  // `index` counts elements from 0 and appears in error paths as "[index]".
  for (std::size_t index = 0;; ++index) {
    if (pos >= nodes.size()) return std::unexpected(reader_->past_end());
    if (nodes[pos].kind == NodeKind::End) return {};
    Value element(*reader_, pos, this, Step::Index, {}, index);
    if (auto r = on_element(element); !r) return r;
    pos = reader_->after(pos);
  }
}

std::expected<std::string, Error> Value::read_text(std::string_view expectation) {
  if (auto r = resolve(); !r) return std::unexpected(r.error());
  const Node& n = node();
  if (n.kind != NodeKind::Scalar) return std::unexpected(invalid_type(n, expectation));
  return n.value;
}

std::expected<NodeKind, Error> Value::kind() {
  if (auto r = resolve(); !r) return std::unexpected(r.error());
  return node().kind;
}

std::expected<bool, Error> Value::is_null() {
  if (auto r = resolve(); !r) return std::unexpected(r.error());
  return node().is_null();
}

std::expected<std::uint32_t, Error> Value::read_u32() {
  if (auto r = resolve(); !r) return std::unexpected(r.error());
  const Node& n = node();
  // Only scalars typed by their content qualify; null words and booleans are excluded before the
  // integer test, so "true" is an invalid type, not an invalid number.
  if (n.resolved_by_content() && !n.is_null() && !parse_bool(n.value)) {
    // A negative integer falls through to the invalid-type error: "-1" reports integer `-1`.
    if (auto i = parse_integer(n.value); i && !i->negative) {
      if (i->magnitude && *i->magnitude <= std::numeric_limits<std::uint32_t>::max()) {
        return static_cast<std::uint32_t>(*i->magnitude);
      }
      // Fits 64 bits but not 32, or not even 64: "5000000000" gives invalid value "integer
      // `5000000000`, expected u32".
      return std::unexpected(error("invalid value: integer `" + i->display + "`, expected u32"));
    }
  }
  return std::unexpected(invalid_type(n, "u32"));
}

std::expected<std::size_t, Error> Value::read_variant(std::span<const std::string_view> names) {
  if (auto r = resolve(); !r) return std::unexpected(r.error());
  const Node& n = node();
  if (n.kind != NodeKind::Scalar) return std::unexpected(invalid_type(n, "a YAML tag starting with '!'"));
  // A local tag names the variant and leaves the value empty: "status: !OK".
  const bool tagged = n.tag.size() > 1 && n.tag.front() == '!';
  const std::string_view name = tagged ? std::string_view(n.tag).substr(1) : std::string_view(n.value);
  std::size_t index = 0;
  while (index < names.size() && names[index] != name) ++index;
  if (index == names.size()) {
    return std::unexpected(error("unknown variant `" + std::string(name) + "`, " + one_of(names)));
  }
  // A tagged variant must carry no value: "!OK" alone passes, but "!OK x" is an invalid type.
  if (tagged && !n.is_null()) return std::unexpected(invalid_type(n, "unit"));
  return index;
}

Result read_document(std::string_view text, const std::function<Result(Value&)>& read_root) {
  const Document doc = Document::parse(text);
  Reader reader(doc);
  Value root(reader, 0, nullptr, Value::Step::Root, {}, 0);
  // The root is read even when parsing stopped early, so a reading error, which for a cut-short
  // document is usually the parse error itself, is reported before the parse error and the
  // several-documents check.
  if (auto r = read_root(root); !r) return r;
  if (doc.error()) return std::unexpected(*doc.error());
  if (doc.more_documents()) {
    return std::unexpected(Error{"deserializing from YAML containing more than one document is not supported"});
  }
  return {};
}

}  // namespace qel::yaml
