#pragma once
// Typed reading of one YAML document, built on libyaml's event parser.
//
// Document::parse gathers the nodes of a stream's first document; Value reads them into the
// caller's records with the rules a configuration file wants: required and optional keys,
// unknown keys skipped, an empty value read as an empty record, map or list, and errors that
// name the value they concern:
//
//   "<path>: <message> at line L column C"
//
// The path joins keys with "." and adds "[i]" for sequence positions; it is left out at the
// root, and the place is left out at line 1 column 1. Aliases are read as if the anchored node
// stood at the alias's place (with the alias's path), within the replay limits below.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qel::yaml {

// A place in the text, counted from 0 as libyaml counts (columns in characters).
struct Mark {
  std::size_t line = 0;
  std::size_t column = 0;
};

// A reading failure; `message` is the complete text, path and place included.
struct Error {
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

using Result = std::expected<void, Error>;

// "<path>: <message> at line L column C", with the path and the place left out as described above.
[[nodiscard]] std::string format_error(std::string_view path, std::string_view message, Mark mark);

// The tag libyaml gives "!!str": such a scalar is text, never a number, boolean or null.
inline constexpr std::string_view STR_TAG = "tag:yaml.org,2002:str";

enum class NodeKind : std::uint8_t { Scalar, Alias, Sequence, Mapping, End };

// Replaying aliases. A reading stops with "repetition limit exceeded" once it has followed more
// aliases than ALIASES_PER_EVENT times the number of the document's nodes, which keeps exponential
// documents ("billion laughs") short, or once the nodes replayed through aliases pass
// MAX_REPLAY_VOLUME, which bounds the time and memory of a document whose aliases each replay a
// large node. A replayed node counts REPLAY_NODE_VOLUME plus the bytes of its text (about what
// keeping a copy of it costs), so the volume limit lets through some two million replayed
// nodes, or 64 MiB of replayed text.
inline constexpr std::uint64_t ALIASES_PER_EVENT = 100;
inline constexpr std::uint64_t REPLAY_NODE_VOLUME = 32;
inline constexpr std::uint64_t MAX_REPLAY_VOLUME = std::uint64_t{1} << 26;

// What reading a node in full replays through aliases.
struct Replay {
  std::uint64_t aliases = 0;  // aliases followed
  std::uint64_t volume = 0;   // volume of the nodes replayed through them

  // Sums saturate far above the limits and far below overflow.
  static constexpr std::uint64_t CAP = std::uint64_t{1} << 62;
  static constexpr std::uint64_t add(std::uint64_t a, std::uint64_t b) noexcept {
    return (a >= CAP || b >= CAP || a + b >= CAP) ? CAP : a + b;
  }
  constexpr Replay& operator+=(const Replay& other) noexcept {
    aliases = add(aliases, other.aliases);
    volume = add(volume, other.volume);
    return *this;
  }
};

// One parse event of the document. Nodes lie in document order: a sequence or mapping is
// followed by its entries and then by its End node, so the document is a tree laid out flat
// and no walk over it needs recursion.
struct Node {
  NodeKind kind = NodeKind::Scalar;
  bool plain = false;  // a scalar written without quotes or a block indicator
  Mark mark;           // where the node begins (its anchor or tag included)
  std::string value;   // a scalar's text after quoting, escapes and folding
  std::string tag;     // as libyaml resolves it ("!OK", STR_TAG); empty when none
  std::string anchor;  // empty when none
  // Sequence and Mapping: index of the End node, or NO_END when the document was cut short
  // inside. Alias: index of the anchored node.
  std::size_t link = 0;
  // What replaying this node costs: REPLAY_NODE_VOLUME, plus the text's bytes for a scalar; for
  // a sequence or mapping, the sum over every node up to its End (to the end of the document when
  // cut short inside), End and aliases included, but not what the aliases replay.
  std::uint64_t volume = 0;
  // What reading this node in full replays through the aliases it holds (an alias: itself
  // followed, and what its anchored node replays).
  Replay replay;

  static constexpr std::size_t NO_END = static_cast<std::size_t>(-1);

  // A plain scalar that is not tagged as a string: the core schema decides what it is.
  [[nodiscard]] bool resolved_by_content() const noexcept {
    return kind == NodeKind::Scalar && plain && tag != STR_TAG;
  }
  // Nothing written, or one of the plain words "~", "null", "Null", "NULL".
  [[nodiscard]] bool is_null() const noexcept;
  // An empty plain value: what a key with nothing after its colon holds.
  [[nodiscard]] bool is_empty() const noexcept { return resolved_by_content() && value.empty(); }
};

// The nodes of a stream's first document.
class Document {
 public:
  // Deeper nesting ends the document like a syntax error: libyaml spends time quadratic in the
  // depth of flow collections, and no configuration file needs more.
  static constexpr std::size_t MAX_DEPTH = 1000;

  // Gathers the first document up to its end or up to its first error. A stream without any
  // document gives one empty plain scalar, placed at the end of the stream.
  [[nodiscard]] static Document parse(std::string_view text);

  [[nodiscard]] const std::vector<Node>& nodes() const noexcept { return nodes_; }
  // What cut the document short: a syntax error (libyaml's text, its place and context), an
  // alias of an anchor not seen before ("unknown anchor") or nesting beyond MAX_DEPTH.
  [[nodiscard]] const std::optional<Error>& error() const noexcept { return error_; }
  // Something follows the first document: another document, or text libyaml rejects.
  [[nodiscard]] bool more_documents() const noexcept { return more_documents_; }

 private:
  std::vector<Node> nodes_;
  std::optional<Error> error_;
  bool more_documents_ = false;
};

struct Reader;

// One value of the document at its place (its path), read by the typed readers below. Each
// reader follows an alias first, charging it against the replay limits; reading past the point
// where the document was cut short gives the document's error.
class Value {
 public:
  struct Field {
    std::string_view name;
    bool required = false;
  };

  // A mapping read as a record with the given fields (an empty value is a mapping without keys;
  // anything else is "invalid type: <found>, expected <expectation>"). Keys are matched by their
  // text; a key that is a collection is an invalid type expecting "field identifier" (at the
  // record's path, the key's place); a repeated field is "duplicate field `x`"; unknown keys
  // are skipped with their values; `on_field` gets each field's index and value in document
  // order. At the end, the first required field not met is "missing field `x`".
  [[nodiscard]] Result read_record(std::string_view expectation, std::span<const Field> fields,
                                   const std::function<Result(std::size_t, Value&)>& on_field);

  // A mapping read as a map: empty value as above; each key must be a scalar (else an invalid
  // type expecting `key_expectation`); `on_entry` gets each key's text and value in order and
  // decides what a repeated key means.
  [[nodiscard]] Result read_map(std::string_view expectation, std::string_view key_expectation,
                                const std::function<Result(std::string_view, Value&)>& on_entry);

  // A sequence: empty value as above; `on_element` gets each element in order.
  [[nodiscard]] Result read_seq(std::string_view expectation, const std::function<Result(Value&)>& on_element);

  // Scalar, Sequence or Mapping: what the value is, for readers that take more than one kind.
  [[nodiscard]] std::expected<NodeKind, Error> kind();

  // Any scalar's text, whatever its style; a collection is an invalid type.
  [[nodiscard]] std::expected<std::string, Error> read_text(std::string_view expectation);

  // True for an empty value or a plain null word: what an optional value reads as absent.
  [[nodiscard]] std::expected<bool, Error> is_null();

  // A plain integer of the core schema from 0 to 4294967295 (expectation "u32").
  [[nodiscard]] std::expected<std::uint32_t, Error> read_u32();

  // A unit variant: the scalar's text names one of `names`, or a local tag ("!NAME") does on an
  // empty value or a null word. Gives the variant's index.
  [[nodiscard]] std::expected<std::size_t, Error> read_variant(std::span<const std::string_view> names);

  // Skips the value, charging what its aliases would replay against the limits.
  [[nodiscard]] Result skip();

  // An error attributed to this value: its path, and its place once it has been read.
  [[nodiscard]] Error error(std::string_view message) const;

  // The path text ("arrows.core.blocks[2]"); empty at the root.
  [[nodiscard]] std::string path() const;

 private:
  friend Result read_document(std::string_view, const std::function<Result(Value&)>&);
  enum class Step : std::uint8_t { Root, Key, Index };

  Value(Reader& reader, std::size_t pos, const Value* parent, Step step, std::string_view key,
        std::size_t index)
      : reader_(&reader), parent_(parent), step_(step), key_(key), index_(index), pos_(pos), node_(pos) {}

  Result resolve();
  [[nodiscard]] const Node& node() const;
  [[nodiscard]] Error error_at(std::string_view message, Mark mark) const;
  [[nodiscard]] Error invalid_type(const Node& found, std::string_view expectation) const;
  [[nodiscard]] std::expected<const Node*, Error> key_node(std::size_t pos, std::string_view expectation);

  Reader* reader_;
  const Value* parent_;
  Step step_;
  std::string_view key_;
  std::size_t index_;
  std::size_t pos_;   // where the value is written: the node itself or an alias of it
  std::size_t node_;  // the node read, once resolved
  bool resolved_ = false;
};

// Reads the root of `text`'s first document with `read_root`, then applies the stream's rules:
// the first error of the reading is the result; a successful reading still fails with the
// document's own error when it was cut short, and with "deserializing from YAML containing more
// than one document is not supported" when more follows it.
[[nodiscard]] Result read_document(std::string_view text, const std::function<Result(Value&)>& read_root);

}  // namespace qel::yaml
