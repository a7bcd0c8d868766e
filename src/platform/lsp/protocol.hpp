#pragma once
// The LSP 3.17 records of the methods we serve: plain structs, decoded from the editor's JSON and
// encoded into ours by the free functions below. Only the members we use are modelled; unknown
// members are ignored while decoding, and optional members that are empty are left out.
//
// Every document URI is parsed and kept in its normalised form (the URL's serialisation) while it
// is decoded; a URI that does not parse makes the whole record undecodable, so no handler ever
// sees one.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/read.hpp"
#include "platform/json/write.hpp"

namespace qel::lsp {

// The normalised text of a document URI, or the URL parser's reason why it is none.
[[nodiscard]] std::expected<std::string, std::string> decode_document_uri(std::string_view text);

// ---- shared --------------------------------------------------------------------------------

struct Position {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Range {
  Position start;
  Position end;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Location {
  std::string uri;
  Range range;
  friend bool operator==(const Location&, const Location&) = default;
};

struct TextDocumentIdentifier {
  std::string uri;  // normalised
};

struct MarkupContent {
  std::string kind = "markdown";
  std::string value;
};

// A request or notification that takes no parameters (`shutdown`): sending some is an error.
struct NoParams {};

// ---- parameters the editor sends -----------------------------------------------------------

// Decoded for its shape, then ignored.
struct InitializeParams {
  std::optional<std::int64_t> process_id;
  std::optional<std::string> root_uri;
  std::optional<json::Raw> capabilities;
  std::optional<json::Raw> initialization_options;
};

struct InitializedParams {};

struct TextDocumentItem {
  std::string uri;  // normalised
  std::string language_id;
  std::int32_t version = 0;
  std::string text;
};

struct DidOpenTextDocumentParams {
  TextDocumentItem text_document;
};

struct VersionedTextDocumentIdentifier {
  std::string uri;  // normalised
  std::int32_t version = 0;
};

struct TextDocumentContentChangeEvent {
  std::optional<Range> range;
  std::optional<std::uint32_t> range_length;
  std::string text;
};

struct DidChangeTextDocumentParams {
  VersionedTextDocumentIdentifier text_document;
  std::vector<TextDocumentContentChangeEvent> content_changes;
};

struct DidSaveTextDocumentParams {
  TextDocumentIdentifier text_document;
  std::optional<std::string> text;
};

struct DidCloseTextDocumentParams {
  TextDocumentIdentifier text_document;
};

namespace file_change_type {
inline constexpr std::int32_t CREATED = 1;
inline constexpr std::int32_t CHANGED = 2;
inline constexpr std::int32_t DELETED = 3;
}  // namespace file_change_type

struct FileEvent {
  std::string uri;  // normalised
  std::int32_t type = file_change_type::CHANGED;
};

struct DidChangeWatchedFilesParams {
  std::vector<FileEvent> changes;
};

// Hover, definition, completion and prepare-rename take exactly this (their extra members,
// progress tokens and the completion context, are not used).
struct TextDocumentPositionParams {
  TextDocumentIdentifier text_document;
  Position position;
};
using HoverParams = TextDocumentPositionParams;
using DefinitionParams = TextDocumentPositionParams;
using CompletionParams = TextDocumentPositionParams;
using PrepareRenameParams = TextDocumentPositionParams;

struct ReferenceContext {
  bool include_declaration = false;
};

struct ReferenceParams {
  TextDocumentIdentifier text_document;
  Position position;
  ReferenceContext context;
};

struct RenameParams {
  TextDocumentIdentifier text_document;
  Position position;
  std::string new_name;
};

struct WorkspaceSymbolParams {
  std::string query;
};

// ---- results and messages we send ----------------------------------------------------------

struct CompletionOptions {
  std::optional<std::vector<std::string>> trigger_characters;
};

struct RenameOptions {
  std::optional<bool> prepare_provider;
};

namespace text_document_sync_kind {
inline constexpr std::int32_t NONE = 0;
inline constexpr std::int32_t FULL = 1;
inline constexpr std::int32_t INCREMENTAL = 2;
}  // namespace text_document_sync_kind

struct ServerCapabilities {
  std::optional<std::int32_t> text_document_sync;
  std::optional<bool> hover_provider;
  std::optional<CompletionOptions> completion_provider;
  std::optional<bool> definition_provider;
  std::optional<bool> references_provider;
  std::optional<bool> workspace_symbol_provider;
  std::optional<RenameOptions> rename_provider;
};

struct ServerInfo {
  std::string name;
  std::optional<std::string> version;
};

struct InitializeResult {
  ServerCapabilities capabilities;
  std::optional<ServerInfo> server_info;
};

struct Hover {
  MarkupContent contents;
  std::optional<Range> range;
};

namespace diagnostic_severity {
inline constexpr std::int32_t ERROR = 1;
inline constexpr std::int32_t WARNING = 2;
inline constexpr std::int32_t INFORMATION = 3;
inline constexpr std::int32_t HINT = 4;
}  // namespace diagnostic_severity

struct Diagnostic {
  Range range;
  std::optional<std::int32_t> severity;
  std::optional<std::string> code;
  std::optional<std::string> source;
  std::string message;
};

struct PublishDiagnosticsParams {
  std::string uri;
  std::vector<Diagnostic> diagnostics;
  std::optional<std::int32_t> version;
};

struct TextEdit {
  Range range;
  std::string new_text;
};

namespace completion_item_kind {
inline constexpr std::int32_t KEYWORD = 14;
inline constexpr std::int32_t REFERENCE = 18;
}  // namespace completion_item_kind

struct CompletionItem {
  std::string label;
  std::optional<std::int32_t> kind;
  std::optional<std::string> detail;
  std::optional<MarkupContent> documentation;
  // Replaces the range with its text when the item is chosen, instead of leaving the editor to
  // guess which word the item completes.
  std::optional<TextEdit> text_edit;
};

// A plain list of items, or null.
using CompletionResponse = std::optional<std::vector<CompletionItem>>;
// The range form of the prepare-rename answer, or null.
using PrepareRenameResponse = std::optional<Range>;

struct WorkspaceEdit {
  // Document URI -> its edits. Empty optional: no `changes` member (the edit is `{}`).
  std::optional<std::map<std::string, std::vector<TextEdit>>> changes;
};

namespace symbol_kind {
inline constexpr std::int32_t CONSTANT = 14;
}  // namespace symbol_kind

struct SymbolInformation {
  std::string name;
  std::int32_t kind = symbol_kind::CONSTANT;
  Location location;
  std::optional<std::string> container_name;
};

namespace message_type {
inline constexpr std::int32_t ERROR = 1;
inline constexpr std::int32_t WARNING = 2;
inline constexpr std::int32_t INFO = 3;
inline constexpr std::int32_t LOG = 4;
}  // namespace message_type

struct LogMessageParams {
  std::int32_t type = message_type::INFO;
  std::string message;
};

struct FileSystemWatcher {
  std::string glob_pattern;
  std::optional<std::uint32_t> kind;  // absent: create, change and delete
};

struct DidChangeWatchedFilesRegistrationOptions {
  std::vector<FileSystemWatcher> watchers;
};

struct Registration {
  std::string id;
  std::string method;
  std::optional<DidChangeWatchedFilesRegistrationOptions> register_options;
};

struct RegistrationParams {
  std::vector<Registration> registrations;
};

// ---- decoding ------------------------------------------------------------------------------

using json::Context;
using json::Path;
using json::Value;

bool decode(Value v, const Path& p, Context& cx, Position& out);
bool decode(Value v, const Path& p, Context& cx, Range& out);
bool decode(Value v, const Path& p, Context& cx, TextDocumentIdentifier& out);
bool decode(Value v, const Path& p, Context& cx, InitializeParams& out);
bool decode(Value v, const Path& p, Context& cx, InitializedParams& out);
bool decode(Value v, const Path& p, Context& cx, TextDocumentItem& out);
bool decode(Value v, const Path& p, Context& cx, DidOpenTextDocumentParams& out);
bool decode(Value v, const Path& p, Context& cx, VersionedTextDocumentIdentifier& out);
bool decode(Value v, const Path& p, Context& cx, TextDocumentContentChangeEvent& out);
bool decode(Value v, const Path& p, Context& cx, DidChangeTextDocumentParams& out);
bool decode(Value v, const Path& p, Context& cx, DidSaveTextDocumentParams& out);
bool decode(Value v, const Path& p, Context& cx, DidCloseTextDocumentParams& out);
bool decode(Value v, const Path& p, Context& cx, FileEvent& out);
bool decode(Value v, const Path& p, Context& cx, DidChangeWatchedFilesParams& out);
bool decode(Value v, const Path& p, Context& cx, TextDocumentPositionParams& out);
bool decode(Value v, const Path& p, Context& cx, ReferenceContext& out);
bool decode(Value v, const Path& p, Context& cx, ReferenceParams& out);
bool decode(Value v, const Path& p, Context& cx, RenameParams& out);
bool decode(Value v, const Path& p, Context& cx, WorkspaceSymbolParams& out);

// ---- encoding ------------------------------------------------------------------------------

void encode(json::Writer& w, const Position& v);
void encode(json::Writer& w, const Range& v);
void encode(json::Writer& w, const Location& v);
void encode(json::Writer& w, const MarkupContent& v);
void encode(json::Writer& w, const CompletionOptions& v);
void encode(json::Writer& w, const RenameOptions& v);
void encode(json::Writer& w, const ServerCapabilities& v);
void encode(json::Writer& w, const ServerInfo& v);
void encode(json::Writer& w, const InitializeResult& v);
void encode(json::Writer& w, const Hover& v);
void encode(json::Writer& w, const Diagnostic& v);
void encode(json::Writer& w, const PublishDiagnosticsParams& v);
void encode(json::Writer& w, const CompletionItem& v);
void encode(json::Writer& w, const TextEdit& v);
void encode(json::Writer& w, const WorkspaceEdit& v);
void encode(json::Writer& w, const SymbolInformation& v);
void encode(json::Writer& w, const LogMessageParams& v);
void encode(json::Writer& w, const FileSystemWatcher& v);
void encode(json::Writer& w, const DidChangeWatchedFilesRegistrationOptions& v);
void encode(json::Writer& w, const Registration& v);
void encode(json::Writer& w, const RegistrationParams& v);

}  // namespace qel::lsp
