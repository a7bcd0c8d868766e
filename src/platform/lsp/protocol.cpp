/*
 * Reads the protocol's parameter records out of parsed JSON, and writes the result and
 * notification records back as JSON. Each decode builds an ObjectReader over the value and reads
 * the members in a fixed order. The && chain stops at the first failure, whose path and text the
 * Context keeps, so at most one error is reported. A nested member decodes through the overload
 * that matches its field type. Document URIs are parsed and stored as the URL parser's
 * serialization, so two spellings that serialize alike become the same string. Each encode writes
 * one object, nesting other records through their own encode overloads.
 */
#include "platform/lsp/protocol.hpp"

#include "platform/url/url.hpp"

namespace qel::lsp {
namespace {

// A document URI member: a string that must parse as a URI; the record keeps its normal form.
bool decode_uri_member(json::ObjectReader& object, const Path& path, Context& cx,
                       std::string_view name, std::string& out) {
  // The member is read as text first; required reports a missing member itself, so only a URI that
  // does not parse is formatted here.
  std::string text;
  if (!object.required(name, text)) return false;
  auto normal = decode_document_uri(text);
  if (!normal) {
    // The failure is placed at the member's own path (the record's path plus the name), with the
    // text quoted and the URL parser's message appended.
    const Path member(path, name);
    return cx.fail(member, "invalid URI " + json::quote(text) + ": " + normal.error());
  }
  out = std::move(*normal);
  return true;
}

}  // namespace

std::expected<std::string, std::string> decode_document_uri(std::string_view text) {
  // What is stored is href(), the parsed URL's serialization, not the text as the editor sent it.
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected(std::string(url::message(parsed.error())));
  return std::string(parsed->href());
}

// ---- decoding ------------------------------------------------------------------------------

bool decode(Value v, const Path& p, Context& cx, Position& out) {
  json::ObjectReader o(v, p, cx);
  // Both members are required. If `line` fails, `character` is never read, so the error names the
  // first member that failed.
  return o.required("line", out.line) && o.required("character", out.character);
}

bool decode(Value v, const Path& p, Context& cx, Range& out) {
  json::ObjectReader o(v, p, cx);
  return o.required("start", out.start) && o.required("end", out.end);
}

bool decode(Value v, const Path& p, Context& cx, TextDocumentIdentifier& out) {
  json::ObjectReader o(v, p, cx);
  // The reader converts to false when v is not an object; testing it first makes a non-object fail
  // before the URI helper runs.
  return o && decode_uri_member(o, p, cx, "uri", out.uri);
}

bool decode(Value v, const Path& p, Context& cx, InitializeParams& out) {
  // Nothing of these is read later; decoding only checks that the shape is what editors send.
  json::ObjectReader o(v, p, cx);
  std::optional<std::string> root_path;
  std::optional<std::vector<json::Raw>> workspace_folders;
  // Every member here may be absent. rootPath and workspaceFolders are read into locals that are
  // then dropped, so only their types are checked.
  return o.optional("processId", out.process_id) && o.optional("rootUri", out.root_uri) &&
         o.optional("rootPath", root_path) && o.optional("capabilities", out.capabilities) &&
         o.optional("initializationOptions", out.initialization_options) &&
         o.optional("workspaceFolders", workspace_folders);
}

bool decode(Value v, const Path& p, Context& cx, InitializedParams&) {
  json::ObjectReader o(v, p, cx);
  // `initialized` carries no fields, so the only check is that the params are an object.
  return static_cast<bool>(o);
}

bool decode(Value v, const Path& p, Context& cx, TextDocumentItem& out) {
  json::ObjectReader o(v, p, cx);
  // The members are read as uri, languageId, version, then text; the first one missing or
  // ill-typed decides the error.
  return o && decode_uri_member(o, p, cx, "uri", out.uri) &&
         o.required("languageId", out.language_id) && o.required("version", out.version) &&
         o.required("text", out.text);
}

bool decode(Value v, const Path& p, Context& cx, DidOpenTextDocumentParams& out) {
  json::ObjectReader o(v, p, cx);
  return o.required("textDocument", out.text_document);
}

bool decode(Value v, const Path& p, Context& cx, VersionedTextDocumentIdentifier& out) {
  json::ObjectReader o(v, p, cx);
  // The version is required here, while only the uri is read for a plain TextDocumentIdentifier.
  return o && decode_uri_member(o, p, cx, "uri", out.uri) && o.required("version", out.version);
}

bool decode(Value v, const Path& p, Context& cx, TextDocumentContentChangeEvent& out) {
  json::ObjectReader o(v, p, cx);
  // range and rangeLength may be absent, which leaves those fields empty; text is required either
  // way.
  return o.optional("range", out.range) && o.optional("rangeLength", out.range_length) &&
         o.required("text", out.text);
}

bool decode(Value v, const Path& p, Context& cx, DidChangeTextDocumentParams& out) {
  json::ObjectReader o(v, p, cx);
  // Both members are required; the textDocument must carry a version, and a bad change event fails
  // the whole params.
  return o.required("textDocument", out.text_document) &&
         o.required("contentChanges", out.content_changes);
}

bool decode(Value v, const Path& p, Context& cx, DidSaveTextDocumentParams& out) {
  json::ObjectReader o(v, p, cx);
  // text is optional, so a save without content leaves out.text empty.
  return o.required("textDocument", out.text_document) && o.optional("text", out.text);
}

bool decode(Value v, const Path& p, Context& cx, DidCloseTextDocumentParams& out) {
  json::ObjectReader o(v, p, cx);
  return o.required("textDocument", out.text_document);
}

bool decode(Value v, const Path& p, Context& cx, FileEvent& out) {
  json::ObjectReader o(v, p, cx);
  // The change type is taken as given, and no check of its value happens here.
  return o && decode_uri_member(o, p, cx, "uri", out.uri) && o.required("type", out.type);
}

bool decode(Value v, const Path& p, Context& cx, DidChangeWatchedFilesParams& out) {
  json::ObjectReader o(v, p, cx);
  return o.required("changes", out.changes);
}

bool decode(Value v, const Path& p, Context& cx, TextDocumentPositionParams& out) {
  json::ObjectReader o(v, p, cx);
  return o.required("textDocument", out.text_document) && o.required("position", out.position);
}

bool decode(Value v, const Path& p, Context& cx, ReferenceContext& out) {
  json::ObjectReader o(v, p, cx);
  // includeDeclaration is required; a missing member fails rather than defaulting to false.
  return o.required("includeDeclaration", out.include_declaration);
}

bool decode(Value v, const Path& p, Context& cx, ReferenceParams& out) {
  json::ObjectReader o(v, p, cx);
  // The position fields come first and the reference context last, so a missing context is
  // reported only once the textDocument and position have decoded.
  return o.required("textDocument", out.text_document) && o.required("position", out.position) &&
         o.required("context", out.context);
}

bool decode(Value v, const Path& p, Context& cx, RenameParams& out) {
  json::ObjectReader o(v, p, cx);
  // newName is required and is read only after the document and position have decoded.
  return o.required("textDocument", out.text_document) && o.required("position", out.position) &&
         o.required("newName", out.new_name);
}

bool decode(Value v, const Path& p, Context& cx, WorkspaceSymbolParams& out) {
  json::ObjectReader o(v, p, cx);
  // An empty query string is accepted; only a missing or non-string `query` fails.
  return o.required("query", out.query);
}

// ---- encoding ------------------------------------------------------------------------------

void encode(json::Writer& w, const Position& v) {
  w.begin_object().member("line", v.line).member("character", v.character).end_object();
}

void encode(json::Writer& w, const Range& v) {
  w.begin_object().member("start", v.start).member("end", v.end).end_object();
}

// The uri is written as stored, which for decoded documents is the normalized form.
void encode(json::Writer& w, const Location& v) {
  w.begin_object().member("uri", v.uri).member("range", v.range).end_object();
}

void encode(json::Writer& w, const MarkupContent& v) {
  w.begin_object().member("kind", v.kind).member("value", v.value).end_object();
}

void encode(json::Writer& w, const CompletionOptions& v) {
  // The object is written even when triggerCharacters is absent; an empty completionProvider
  // object still declares that completion is supported.
  w.begin_object().optional_member("triggerCharacters", v.trigger_characters).end_object();
}

void encode(json::Writer& w, const RenameOptions& v) {
  w.begin_object().optional_member("prepareProvider", v.prepare_provider).end_object();
}

void encode(json::Writer& w, const ServerCapabilities& v) {
  // Each capability is written only when it is set, so the editor sees only the features that were
  // filled in.
  w.begin_object()
      .optional_member("textDocumentSync", v.text_document_sync)
      .optional_member("hoverProvider", v.hover_provider)
      .optional_member("completionProvider", v.completion_provider)
      .optional_member("definitionProvider", v.definition_provider)
      .optional_member("referencesProvider", v.references_provider)
      .optional_member("workspaceSymbolProvider", v.workspace_symbol_provider)
      .optional_member("renameProvider", v.rename_provider)
      .end_object();
}

void encode(json::Writer& w, const ServerInfo& v) {
  // name is always written, and version only when it is set.
  w.begin_object().member("name", v.name).optional_member("version", v.version).end_object();
}

void encode(json::Writer& w, const InitializeResult& v) {
  // capabilities is always written, and serverInfo only when it is set.
  w.begin_object()
      .member("capabilities", v.capabilities)
      .optional_member("serverInfo", v.server_info)
      .end_object();
}

void encode(json::Writer& w, const Hover& v) {
  // contents is required and written as a MarkupContent object; range only when it is set.
  w.begin_object().member("contents", v.contents).optional_member("range", v.range).end_object();
}

void encode(json::Writer& w, const Diagnostic& v) {
  // range and message are always written, while severity, code and source appear only when set.
  w.begin_object()
      .member("range", v.range)
      .optional_member("severity", v.severity)
      .optional_member("code", v.code)
      .optional_member("source", v.source)
      .member("message", v.message)
      .end_object();
}

void encode(json::Writer& w, const PublishDiagnosticsParams& v) {
  // diagnostics is always written, even when empty; an empty list clears the diagnostics the
  // editor shows for that uri.
  w.begin_object()
      .member("uri", v.uri)
      .member("diagnostics", v.diagnostics)
      .optional_member("version", v.version)
      .end_object();
}

void encode(json::Writer& w, const CompletionItem& v) {
  // Only label is required; kind, detail, documentation and textEdit are written when set.
  w.begin_object()
      .member("label", v.label)
      .optional_member("kind", v.kind)
      .optional_member("detail", v.detail)
      .optional_member("documentation", v.documentation)
      .optional_member("textEdit", v.text_edit)
      .end_object();
}

void encode(json::Writer& w, const TextEdit& v) {
  // The field new_text goes out under the protocol's key "newText".
  w.begin_object().member("range", v.range).member("newText", v.new_text).end_object();
}

void encode(json::Writer& w, const WorkspaceEdit& v) {
  // With no changes set the edit is written as {}.
  w.begin_object().optional_member("changes", v.changes).end_object();
}

void encode(json::Writer& w, const SymbolInformation& v) {
  // name, kind and location are always written; containerName only when set.
  w.begin_object()
      .member("name", v.name)
      .member("kind", v.kind)
      .member("location", v.location)
      .optional_member("containerName", v.container_name)
      .end_object();
}

void encode(json::Writer& w, const LogMessageParams& v) {
  w.begin_object().member("type", v.type).member("message", v.message).end_object();
}

void encode(json::Writer& w, const FileSystemWatcher& v) {
  // kind is optional; when it is omitted, the protocol's default watch kinds apply.
  w.begin_object().member("globPattern", v.glob_pattern).optional_member("kind", v.kind).end_object();
}

void encode(json::Writer& w, const DidChangeWatchedFilesRegistrationOptions& v) {
  w.begin_object().member("watchers", v.watchers).end_object();
}

void encode(json::Writer& w, const Registration& v) {
  // id and method are always written; registerOptions only when it is set.
  w.begin_object()
      .member("id", v.id)
      .member("method", v.method)
      .optional_member("registerOptions", v.register_options)
      .end_object();
}

void encode(json::Writer& w, const RegistrationParams& v) {
  // The registrations are written under "registrations", each through the Registration overload.
  w.begin_object().member("registrations", v.registrations).end_object();
}

}  // namespace qel::lsp
