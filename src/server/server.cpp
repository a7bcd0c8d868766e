/*
 * Serves the language protocol: the ServerState handlers turn requests and notifications into
 * calls to the core's diagnostics, navigation, completion and rename functions, converting
 * positions, ranges and paths at the boundary. The repository snapshot is loaded lazily by the
 * first document request that needs one, on the blocking pool, and its root is remembered. A save
 * or a watched-file change reloads it and then republishes diagnostics for every open document.
 * Document requests take the open document from the store before any await, so they answer from
 * that text even if it changes meanwhile. Source-file diagnostics are memoised per URI against a
 * DefinedIds built from the current snapshot; that memo is dropped when the snapshot changes, and
 * a URI's entry is dropped when its document closes.
 */
#include "server/server.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/repo/load.hpp"
#include "platform/base/utf8.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "server/completion.hpp"
#include "server/diagnostics.hpp"
#include "server/navigation.hpp"
#include "server/positions.hpp"
#include "server/rename.hpp"

// g++ 12 destroys a temporary aggregate or capturing lambda twice when it is created inside a
// co_await expression. Calls that take such arguments are therefore made in a statement of their
// own and only the awaitable they return is awaited.

namespace qel::server {
namespace {

using lsp::LspError;

// ---- conversions at the protocol boundary ----

lsp::Position to_lsp(Position p) { return {p.line, p.character}; }
// Positions pass field for field: the core already counts lines and UTF-16 columns as the protocol
// does, so no column is recomputed here.
lsp::Range to_lsp(Range r) { return {to_lsp(r.start), to_lsp(r.end)}; }
Position from_lsp(lsp::Position p) { return {p.line, p.character}; }

// Nothing when the path forms no file URL; callers then leave the path out: to_lsp drops the
// location, symbol drops the entry, and rename's text source leaves the file unedited.
std::optional<std::string> url_for_path(const std::filesystem::path& path) {
  auto url = url::from_file_path(path);
  if (!url) return std::nullopt;
  return std::string(url->href());
}

std::optional<lsp::Location> to_lsp(const Location& location) {
  auto uri = url_for_path(location.path);
  if (!uri) return std::nullopt;
  return lsp::Location{std::move(*uri), to_lsp(location.range)};
}

std::vector<lsp::Diagnostic> to_lsp(const std::vector<Diagnostic>& diagnostics) {
  std::vector<lsp::Diagnostic> out;
  out.reserve(diagnostics.size());
  for (const auto& d : diagnostics) {
    // The severity enum is cast to its protocol integer, and code and source become owned strings
    // of the protocol diagnostic.
    out.push_back(lsp::Diagnostic{to_lsp(d.range), static_cast<std::int32_t>(d.severity),
                                  std::string(d.code), std::string(d.source), d.message});
  }
  return out;
}

// The parsed form of a normalised URI text; decoding already accepted it, so this only fails for
// texts that never came through the protocol layer.
std::optional<url::Url> parse_uri(std::string_view text) {
  auto parsed = url::parse(text);
  // A failed parse is turned into nothing, and every caller then skips the document or event
  // instead of answering with an error.
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A load job's outcome: the snapshot, the core's error, or the job's abnormal end.
using LoadOutcome = rt::JobResult<std::expected<RepoSnapshot, CoreError>>;

asio::awaitable<LoadOutcome> load_on_blocking_pool(std::filesystem::path start) {
  // load_repository runs on the blocking pool rather than on the coroutine's executor; the job is
  // awaited only after it has been created.
  auto job = rt::blocking(&load_repository, std::move(start));
  co_return co_await std::move(job);
}

// What a load job's outcome is called in the log, for discovery and for reload.
struct LoadEvents {
  std::string_view loaded, failed, panicked;
};
constexpr LoadEvents DISCOVERY{"QEL repo discovered", "QEL repo discovery failed",
                               "QEL repo discovery task panicked"};
constexpr LoadEvents RELOAD{"QEL repo reloaded", "repo reload failed — keeping previous snapshot",
                            "repo reload task panicked — keeping previous snapshot"};

// The loaded snapshot, logged; or nothing, with the failure logged.
std::shared_ptr<const RepoSnapshot> loaded_snapshot(LoadOutcome outcome, const LoadEvents& events) {
  // Two layers can fail: the outer result when the job itself ended abnormally (logged as
  // panicked), the inner one when the core returned an error. Either way the caller gets nullptr
  // and keeps whatever snapshot it already holds.
  if (!outcome) {
    QEL_LOG(Warn, TARGET, events.panicked, log::display("error", outcome.error().message()));
    return nullptr;
  }
  if (!*outcome) {
    QEL_LOG(Warn, TARGET, events.failed, log::display("error", outcome->error().message()));
    return nullptr;
  }
  // The snapshot is moved into a shared const object, so requests already holding it keep it alive
  // while a reload stores a newer one.
  auto loaded = std::make_shared<const RepoSnapshot>(std::move(**outcome));
  QEL_LOG(Info, TARGET, events.loaded, log::text("root", loaded->root.native()));
  return loaded;
}

std::string paths_debug(const std::vector<std::filesystem::path>& paths) {
  // Builds a bracketed, comma-separated list for the debug log: two paths give [A, B], with each
  // item as utf8::quoted renders it; an empty list gives [].
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += utf8::quoted(paths[i].native());
  }
  out += "]";
  return out;
}

// The common opening of the requests about a document: the open document (taken before any
// wait, so a later didChange does not change what is answered from), its parsed URI and the
// snapshot. Nothing when the document is not open or no snapshot can be had.
struct Opened {
  std::shared_ptr<const OpenDocument> doc;
  url::Url uri;
  std::shared_ptr<const RepoSnapshot> snapshot;
};

asio::awaitable<std::optional<Opened>> open_with_snapshot(ServerState& state, const std::string& key) {
  auto doc = state.documents.get(key);
  if (!doc) co_return std::nullopt;
  auto uri = parse_uri(*doc->uri);
  if (!uri) co_return std::nullopt;
  // This await may run repository discovery and suspend; doc was taken before it, so a didChange
  // handled during discovery does not change the text answered from.
  auto held = co_await state.snapshot_for_uri(*uri);
  if (!held) co_return std::nullopt;
  co_return Opened{std::move(doc), std::move(*uri), std::move(held)};
}

}  // namespace

// The rule for one document: spec files are judged by their spec lines, everything else by its
// citations.
std::vector<lsp::Diagnostic> ServerState::diagnostics_for(const std::shared_ptr<const OpenDocument>& doc,
                                                          const url::Url& uri,
                                                          const std::shared_ptr<const RepoSnapshot>& held) {
  // A file whose URI path ends in -specs.md is checked against every citation in the snapshot and
  // needs no DefinedIds.
  if (uri.path_component().ends_with("-specs.md")) {
    return to_lsp(spec_file_diagnostics(*doc->text, held->citations));
  }
  // DefinedIds is rebuilt only when the snapshot differs from the one it was built for.
  // defined_for_ is read through lock(), so it does not keep the old snapshot alive; once that
  // snapshot is freed, lock() gives null, which differs from held and forces a rebuild.
  if (!defined_ || defined_for_.lock() != held) {
    source_diagnostics_.clear();  // they point into the old ids
    defined_ = std::make_unique<const DefinedIds>(held->spec_files);
    defined_for_ = held;
  }
  // Only the version the store holds is kept for the next keystroke: a document closed or
  // changed meanwhile would leave its text held for nothing.
  if (documents.get(*doc->uri) != doc) return to_lsp(source_file_diagnostics(*doc->text, *defined_));
  // try_emplace keeps an existing memo for this URI, so a memo is built from *defined_ only the
  // first time the URI is seen after a clear; its update is then given the current text.
  auto [memo, added] = source_diagnostics_.try_emplace(*doc->uri, *defined_);
  return to_lsp(memo->second.update(doc->text));
}

// ---- lifecycle ----

Reply<lsp::InitializeResult> ServerState::initialize(const lsp::InitializeParams&) {
  lsp::InitializeResult result;
  auto& caps = result.capabilities;
  // Full sync is what did_change relies on when it takes the first content change as the whole
  // document text.
  caps.text_document_sync = lsp::text_document_sync_kind::FULL;
  caps.hover_provider = true;
  // Completion is triggered after a space or a comma, besides the client's own triggers.
  caps.completion_provider = lsp::CompletionOptions{std::vector<std::string>{" ", ","}};
  caps.definition_provider = true;
  caps.references_provider = true;
  caps.workspace_symbol_provider = true;
  caps.rename_provider = lsp::RenameOptions{true};
  result.server_info = lsp::ServerInfo{std::string(SERVER_NAME), std::string(SERVER_VERSION)};
  co_return result;
}

asio::awaitable<void> ServerState::initialized(const lsp::InitializedParams&) {
  QEL_LOG(Info, TARGET, "client connected, server is ready");
  // The startup work is spawned rather than awaited, so this notification returns at once while
  // the ready message and watcher registration go on.
  rt::spawn(startup_task(client));
  co_return;
}

asio::awaitable<void> startup_task(lsp::Client client) {
  auto ready = client.log_message(lsp::message_type::INFO,
                                  fmt::format("{} {} ready", SERVER_NAME, SERVER_VERSION));
  co_await std::move(ready);

  // Changes to files matching these globs arrive as didChangeWatchedFiles, and each such
  // notification reloads the whole repository.
  static constexpr std::string_view GLOBS[] = {
      "**/*.md", "**/index.yaml", "**/*.rs", "**/*.ts",   "**/*.tsx",   "**/*.js",
      "**/*.jsx", "**/*.py",      "**/*.go", "**/*.java", "**/*.scala",
  };
  lsp::DidChangeWatchedFilesRegistrationOptions options;
  for (auto glob : GLOBS) options.watchers.push_back(lsp::FileSystemWatcher{std::string(glob), std::nullopt});
  std::vector<lsp::Registration> registrations;
  registrations.push_back(lsp::Registration{"qel-file-watcher", "workspace/didChangeWatchedFiles",
                                            std::move(options)});
  auto registering = client.register_capability(std::move(registrations));
  auto registered = co_await std::move(registering);
  // A refused registration is only logged; the repository is then still reloaded on each didSave.
  if (!registered) {
    QEL_LOG(Warn, TARGET, "could not register file watchers",
            log::display("error", lsp::display(registered.error())));
  }
}

Reply<std::nullptr_t> ServerState::shutdown(const lsp::NoParams&) {
  // Nothing is torn down here: the reply is null and the state stays as it is.
  QEL_LOG(Info, TARGET, "shutdown requested");
  co_return nullptr;
}

// ---- document synchronisation ----

asio::awaitable<void> ServerState::did_open(lsp::DidOpenTextDocumentParams params) {
  auto& item = params.text_document;
  QEL_LOG(Debug, TARGET, "did_open", log::display("uri", item.uri), log::number("version", item.version));
  // upsert returns the stored document, the same pointer diagnostics_for later compares with the
  // store before memoising.
  auto doc = documents.upsert(std::move(item.uri), std::move(item.text), item.version);
  auto uri = parse_uri(*doc->uri);
  // A URI that does not parse leaves the document stored, but no diagnostics are published for it.
  if (!uri) co_return;
  co_await publish_document_diagnostics(std::move(doc), *uri);
}

asio::awaitable<void> ServerState::did_change(lsp::DidChangeTextDocumentParams params) {
  auto& id = params.text_document;
  // An empty change list is logged and ignored, so the stored text and version stay as they were.
  if (params.content_changes.empty()) {
    QEL_LOG(Warn, TARGET, "did_change with no content", log::display("uri", id.uri));
    co_return;
  }
  QEL_LOG(Debug, TARGET, "did_change", log::display("uri", id.uri), log::number("version", id.version));
  // Full sync: the first change is the whole text; a range, if any, is not ours to apply.
  auto doc = documents.upsert(std::move(id.uri), std::move(params.content_changes.front().text), id.version);
  auto uri = parse_uri(*doc->uri);
  if (!uri) co_return;
  co_await publish_document_diagnostics(std::move(doc), *uri);
}

asio::awaitable<void> ServerState::did_close(const lsp::DidCloseTextDocumentParams& params) {
  const auto& uri = params.text_document.uri;
  QEL_LOG(Debug, TARGET, "did_close", log::display("uri", uri));
  // The document and its memo are dropped, then an empty list is published so the client clears
  // the markers it shows for that URI.
  documents.remove(uri);
  source_diagnostics_.erase(uri);
  auto clearing = client.publish_diagnostics(lsp::PublishDiagnosticsParams{uri, {}, std::nullopt});
  co_await std::move(clearing);
}

asio::awaitable<void> ServerState::did_save(const lsp::DidSaveTextDocumentParams& params) {
  QEL_LOG(Debug, TARGET, "did_save", log::display("uri", params.text_document.uri));
  // A save reloads the repository; reload_repo returns the held snapshot on failure, so
  // republishing runs against the old one then, and is skipped only when no snapshot exists.
  auto reloaded = co_await reload_repo();
  if (reloaded) co_await republish_open_documents(std::move(reloaded));
}

asio::awaitable<void> ServerState::did_change_watched_files(const lsp::DidChangeWatchedFilesParams& params) {
  std::vector<std::filesystem::path> paths;
  // Events whose URI does not parse or names no file path are dropped from the log only; the
  // reload covers the whole repository whatever the listed paths.
  for (const auto& event : params.changes) {
    auto uri = parse_uri(event.uri);
    if (!uri) continue;
    if (auto path = url::to_file_path(*uri)) paths.push_back(std::move(*path));
  }
  QEL_LOG(Debug, TARGET, "did_change_watched_files", log::display("paths", paths_debug(paths)));
  auto reloaded = co_await reload_repo();
  if (reloaded) co_await republish_open_documents(std::move(reloaded));
}

// ---- the repository ----

asio::awaitable<std::shared_ptr<const RepoSnapshot>> ServerState::snapshot_for_uri(const url::Url& uri) {
  // Once a snapshot is stored no request discovers again; only reload_repo replaces it.
  if (auto held = snapshot.load()) co_return held;
  // Discovery starts from the requesting document's own file path, so a non-file URI never loads a
  // repository.
  auto start = url::to_file_path(uri);
  if (!start) {
    QEL_LOG(Debug, TARGET, "uri is not a file path; skipping repo discovery", log::display("uri", uri.href()));
    co_return nullptr;
  }
  auto loaded = loaded_snapshot(co_await load_on_blocking_pool(std::move(*start)), DISCOVERY);
  if (!loaded) co_return nullptr;
  // The root is recorded for reload_repo, which skips reloading until this has run.
  repo_root.init(loaded->root);
  snapshot.store(loaded);
  co_return loaded;
}

asio::awaitable<std::shared_ptr<const RepoSnapshot>> ServerState::reload_repo() {
  // A null root means no discovery has succeeded yet, so whatever snapshot is held (normally none)
  // is returned unchanged.
  const auto* root = repo_root.get();
  if (root == nullptr) {
    QEL_LOG(Debug, TARGET, "reload skipped: repo root not yet known");
    co_return snapshot.load();
  }
  auto loaded = loaded_snapshot(co_await load_on_blocking_pool(*root), RELOAD);
  // A failed reload keeps the previous snapshot, as the RELOAD log texts say.
  if (!loaded) co_return snapshot.load();
  snapshot.store(loaded);
  co_return loaded;
}

asio::awaitable<void> ServerState::publish_document_diagnostics(std::shared_ptr<const OpenDocument> doc,
                                                                const url::Url& uri) {
  auto held = co_await snapshot_for_uri(uri);
  if (!held) co_return;
  // The document's version goes with the diagnostics so the client can tell which text they
  // describe.
  lsp::PublishDiagnosticsParams params{std::string(uri.href()), diagnostics_for(doc, uri, held), doc->version};
  auto publishing = client.publish_diagnostics(std::move(params));
  co_await std::move(publishing);
}

asio::awaitable<void> ServerState::republish_open_documents(std::shared_ptr<const RepoSnapshot> held) {
  // Documents are republished one at a time against the same snapshot, each publish awaited before
  // the next; any whose URI does not parse is skipped.
  for (const auto& doc : documents.list()) {
    auto uri = parse_uri(*doc->uri);
    if (!uri) continue;
    lsp::PublishDiagnosticsParams params{*doc->uri, diagnostics_for(doc, *uri, held), doc->version};
    auto publishing = client.publish_diagnostics(std::move(params));
    co_await std::move(publishing);
  }
}

// ---- requests about spec ids ----

Reply<std::optional<lsp::Hover>> ServerState::hover(const lsp::HoverParams& params) {
  auto opened = co_await open_with_snapshot(*this, params.text_document.uri);
  if (!opened) co_return std::nullopt;
  const auto& [doc, uri, held] = *opened;
  auto found = server::hover(*held, *doc->text, from_lsp(params.position));
  if (!found) co_return std::nullopt;
  co_return lsp::Hover{lsp::MarkupContent{"markdown", std::move(found->markdown)}, to_lsp(found->range)};
}

Reply<std::optional<lsp::Location>> ServerState::goto_definition(const lsp::DefinitionParams& params) {
  auto opened = co_await open_with_snapshot(*this, params.text_document.uri);
  if (!opened) co_return std::nullopt;
  const auto& [doc, uri, held] = *opened;
  auto found = server::goto_definition(*held, *doc->text, from_lsp(params.position));
  if (!found) co_return std::nullopt;
  // to_lsp gives nothing when the definition's path forms no URL, and the request then answers
  // null.
  co_return to_lsp(*found);
}

Reply<std::optional<std::vector<lsp::Location>>> ServerState::references(const lsp::ReferenceParams& params) {
  auto opened = co_await open_with_snapshot(*this, params.text_document.uri);
  if (!opened) co_return std::nullopt;
  const auto& [doc, uri, held] = *opened;
  auto found = server::references(*held, *doc->text, from_lsp(params.position),
                                  params.context.include_declaration);
  if (!found) co_return std::nullopt;
  std::vector<lsp::Location> out;
  out.reserve(found->size());
  for (const auto& location : *found) {
    // Locations whose path forms no URL are dropped, so the answer can be shorter than found.
    if (auto converted = to_lsp(location)) out.push_back(std::move(*converted));
  }
  co_return out;
}

Reply<std::optional<std::vector<lsp::SymbolInformation>>> ServerState::symbol(
    const lsp::WorkspaceSymbolParams& params) {
  // Before any document request has loaded the repository this answers null rather than starting
  // discovery.
  auto held = snapshot.load();  // never discovers
  if (!held) co_return std::nullopt;
  const auto matches = server::symbol_matches(*held, params.query);
  // The entries of one spec file share its URL and container name: both are worked out once per
  // file, not once per entry.
  struct FileNames {
    bool known = false;
    std::optional<std::string> uri;
    std::optional<std::string> container;
  };
  std::vector<FileNames> files(held->spec_files.size());
  std::vector<lsp::SymbolInformation> out;
  out.reserve(matches.size());
  for (const auto& [file, entry] : matches) {
    // Each match's file points into held->spec_files, so the pointer difference is its index: a
    // match in the third file uses files[2].
    FileNames& names = files[static_cast<std::size_t>(file - held->spec_files.data())];
    // The first match of a file fills both names; a file that forms no URL has every entry
    // skipped, yet its URL is still worked out only once.
    if (!names.known) names = {true, url_for_path(file->path), symbol_container_name(file->path)};
    if (!names.uri) continue;
    out.push_back(lsp::SymbolInformation{entry->id.str(), lsp::symbol_kind::CONSTANT,
                                         lsp::Location{*names.uri, to_lsp(whole_line_range(entry->line))},
                                         names.container});
  }
  co_return out;
}

Reply<lsp::CompletionResponse> ServerState::completion(const lsp::CompletionParams& params) {
  auto opened = co_await open_with_snapshot(*this, params.text_document.uri);
  if (!opened) co_return std::nullopt;
  const auto& [doc, uri, held] = *opened;
  // The document's file path is passed as an optional; it is absent for a non-file URI.
  auto found = server::completion(*held, *doc->text, url::to_file_path(uri), from_lsp(params.position));
  if (!found) co_return std::nullopt;
  std::vector<lsp::CompletionItem> out;
  out.reserve(found->size());
  for (auto& item : *found) {
    std::optional<lsp::TextEdit> edit;
    // When the item carries a replacement range, an edit writes the label over it.
    if (item.replace) edit = lsp::TextEdit{to_lsp(*item.replace), item.label};
    out.push_back(lsp::CompletionItem{std::move(item.label), static_cast<std::int32_t>(item.kind),
                                      std::move(item.detail),
                                      lsp::MarkupContent{"markdown", std::move(item.documentation)},
                                      std::move(edit)});
  }
  co_return out;
}

Reply<lsp::PrepareRenameResponse> ServerState::prepare_rename(const lsp::PrepareRenameParams& params) {
  // Only the open document's text is used, with no snapshot, so this answers even before
  // discovery.
  auto doc = documents.get(params.text_document.uri);
  if (!doc) co_return std::nullopt;
  auto range = server::prepare_rename(*doc->text, from_lsp(params.position));
  if (!range) co_return std::nullopt;
  co_return to_lsp(*range);
}

Reply<std::optional<lsp::WorkspaceEdit>> ServerState::rename(const lsp::RenameParams& params) {
  auto opened = co_await open_with_snapshot(*this, params.text_document.uri);
  if (!opened) co_return std::nullopt;
  const auto& [doc, uri, held] = *opened;
  // Edits are computed on the editor's text and filed under the editor's URI, whatever URI it
  // opened the file under.
  auto open_files = documents.by_file();
  auto open_document = [&](const std::filesystem::path& path, std::string_view url) -> std::optional<DocumentText> {
    auto open = open_files.find_by_file(path, url);
    if (!open) return std::nullopt;
    return DocumentText{*open->uri, *open->text};
  };
  auto text_for_path = [&](const std::filesystem::path& path) {
    return document_text_for_path(path, url_for_path, open_document);
  };
  // Each file rename touches is fetched through text_for_path: the open document if there is one,
  // else the file read from disk, else left out.
  auto edit = server::rename(*held, *doc->text, from_lsp(params.position), params.new_name, text_for_path);
  // A refused rename becomes InvalidParams carrying its message and no data.
  if (!edit) co_return std::unexpected(LspError{lsp::code::INVALID_PARAMS, std::move(edit.error().message), {}});
  lsp::WorkspaceEdit out;
  // Absent changes (a rename to the same id) stay absent so an empty object is sent; a present but
  // empty map is sent as empty changes.
  if (edit->changes) {
    out.changes.emplace();
    for (auto& [key, edits] : *edit->changes) {
      auto& converted = (*out.changes)[key];
      converted.reserve(edits.size());
      for (auto& e : edits) converted.push_back(lsp::TextEdit{to_lsp(e.range), std::move(e.new_text)});
    }
  }
  co_return out;
}

// ---- routing ----

void register_handlers(lsp::Service& service, const std::shared_ptr<ServerState>& state) {
  // Each route keeps the state alive for as long as the service serves.
  service.bind("initialize", state, &ServerState::initialize);
  // Each bind holds a shared reference to state, so the state lives as long as the service keeps
  // its routes.
  service.bind("initialized", state, &ServerState::initialized);
  service.bind("shutdown", state, &ServerState::shutdown);
  service.bind("textDocument/didOpen", state, &ServerState::did_open);
  service.bind("textDocument/didChange", state, &ServerState::did_change);
  service.bind("textDocument/didSave", state, &ServerState::did_save);
  service.bind("textDocument/didClose", state, &ServerState::did_close);
  service.bind("textDocument/definition", state, &ServerState::goto_definition);
  service.bind("textDocument/references", state, &ServerState::references);
  service.bind("textDocument/hover", state, &ServerState::hover);
  service.bind("textDocument/completion", state, &ServerState::completion);
  service.bind("textDocument/rename", state, &ServerState::rename);
  service.bind("textDocument/prepareRename", state, &ServerState::prepare_rename);
  service.bind("workspace/symbol", state, &ServerState::symbol);
  service.bind("workspace/didChangeWatchedFiles", state, &ServerState::did_change_watched_files);
}

}  // namespace qel::server
