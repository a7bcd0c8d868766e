#pragma once
// The server's one shared state and the protocol methods it answers.
//
// Every method runs on the main thread inside serving (handlers interleave at their waits and
// never run at once); only startup_task runs on a worker thread, and it touches nothing here but
// its own copy of the client handle. Repository loads run on the pool for blocking work.
#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/repo/snapshot.hpp"
#include "platform/lsp/client.hpp"
#include "platform/lsp/protocol.hpp"
#include "platform/lsp/service.hpp"
#include "platform/runtime/cells.hpp"
#include "platform/url/url.hpp"
#include "server/diagnostics.hpp"
#include "server/documents.hpp"

namespace qel::server {

inline constexpr std::string_view SERVER_NAME = "qel-lsp";
inline constexpr std::string_view SERVER_VERSION = QEL_VERSION;  // the project's, from the build
// Log target of the server's own events.
inline constexpr std::string_view TARGET = "qel_lsp::server";

template <class T>
using Reply = asio::awaitable<std::expected<T, lsp::LspError>>;

class ServerState {
 public:
  explicit ServerState(lsp::Client handle) : client(std::move(handle)) {}

  lsp::Client client;
  DocumentStore documents;
  rt::SharedSlot<RepoSnapshot> snapshot;
  rt::OnceCell<std::filesystem::path> repo_root;

  // ---- lifecycle ----
  Reply<lsp::InitializeResult> initialize(const lsp::InitializeParams& params);
  asio::awaitable<void> initialized(const lsp::InitializedParams& params);
  Reply<std::nullptr_t> shutdown(const lsp::NoParams& params);

  // ---- document synchronisation ----
  // By value: the document's text moves into the store rather than being copied.
  asio::awaitable<void> did_open(lsp::DidOpenTextDocumentParams params);
  asio::awaitable<void> did_change(lsp::DidChangeTextDocumentParams params);
  asio::awaitable<void> did_close(const lsp::DidCloseTextDocumentParams& params);
  asio::awaitable<void> did_save(const lsp::DidSaveTextDocumentParams& params);
  asio::awaitable<void> did_change_watched_files(const lsp::DidChangeWatchedFilesParams& params);

  // ---- the repository ----
  // The held snapshot; without one, discovers the repository that holds the document.
  asio::awaitable<std::shared_ptr<const RepoSnapshot>> snapshot_for_uri(const url::Url& uri);
  // Loads again from the remembered root; the snapshot held afterwards (kept on failure).
  asio::awaitable<std::shared_ptr<const RepoSnapshot>> reload_repo();
  asio::awaitable<void> publish_document_diagnostics(std::shared_ptr<const OpenDocument> doc,
                                                     const url::Url& uri);
  asio::awaitable<void> republish_open_documents(std::shared_ptr<const RepoSnapshot> snapshot);

  // ---- requests about spec ids ----
  Reply<std::optional<lsp::Hover>> hover(const lsp::HoverParams& params);
  Reply<std::optional<lsp::Location>> goto_definition(const lsp::DefinitionParams& params);
  Reply<std::optional<std::vector<lsp::Location>>> references(const lsp::ReferenceParams& params);
  Reply<std::optional<std::vector<lsp::SymbolInformation>>> symbol(const lsp::WorkspaceSymbolParams& params);
  Reply<lsp::CompletionResponse> completion(const lsp::CompletionParams& params);
  Reply<lsp::PrepareRenameResponse> prepare_rename(const lsp::PrepareRenameParams& params);
  Reply<std::optional<lsp::WorkspaceEdit>> rename(const lsp::RenameParams& params);

 private:
  // The diagnostics of one document (parsed as `uri`) against `held`.
  std::vector<lsp::Diagnostic> diagnostics_for(const std::shared_ptr<const OpenDocument>& doc, const url::Url& uri,
                                               const std::shared_ptr<const RepoSnapshot>& held);

  // The ids the last snapshot used for diagnostics defines, gathered once rather than on every
  // keystroke, and what each open source document's last version was found to cite against them.
  // Diagnostics are computed on the serving thread only, so nothing guards these.
  std::weak_ptr<const RepoSnapshot> defined_for_;
  std::unique_ptr<const DefinedIds> defined_;
  std::unordered_map<std::string, SourceDiagnostics> source_diagnostics_;  // by URI; bound to defined_
};

// Sends the ready message and registers the file watcher; runs as a task of its own.
asio::awaitable<void> startup_task(lsp::Client client);

// Routes every method that `state` serves from `service` to it.
void register_handlers(lsp::Service& service, const std::shared_ptr<ServerState>& state);

}  // namespace qel::server
