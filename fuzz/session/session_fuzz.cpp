// A whole protocol session on arbitrary input: framing, decoding, the lifecycle rules, the
// handler queue, cancellation, the editor's answers to our own requests and the end of serving.
// Handlers wait a number of turns that the request picks, so cancellations and answers meet them
// at every stage. Serving must end by itself, and everything written must be whole frames of
// JSON messages.
//
// Input: one byte for the read size, then the bytes of standard input.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include <simdjson.h>

#include "platform/lsp/framing.hpp"
#include "platform/lsp/service.hpp"

namespace {

using namespace qel::lsp;

asio::awaitable<void> turns(std::uint32_t n) {
  for (std::uint32_t i = 0; i < n % 5; ++i) co_await asio::post(asio::use_awaitable);
}

void register_routes(Service& service) {
  const Client client = service.client();
  service.on_request<InitializeParams, InitializeResult>(
      "initialize", [](const InitializeParams&) -> asio::awaitable<std::expected<InitializeResult, LspError>> {
        co_await turns(1);
        co_return InitializeResult{};
      });
  service.on_notification<InitializedParams>(
      "initialized", [client](const InitializedParams&) -> asio::awaitable<void> {
        // Waits for the editor's answer, which the input may give, refuse or never send.
        auto registering = client.register_capability({});
        (void)co_await std::move(registering);
      });
  service.on_request<NoParams, std::nullptr_t>(
      "shutdown", [](const NoParams&) -> asio::awaitable<std::expected<std::nullptr_t, LspError>> {
        co_return nullptr;
      });
  service.on_request<HoverParams, std::optional<Hover>>(
      "textDocument/hover",
      [](const HoverParams& p) -> asio::awaitable<std::expected<std::optional<Hover>, LspError>> {
        co_await turns(p.position.line);
        if (p.position.character % 2 == 1) co_return std::unexpected(LspError{-32099, "refused", std::nullopt});
        co_return std::nullopt;
      });
  service.on_notification<DidOpenTextDocumentParams>(
      "textDocument/didOpen", [client](const DidOpenTextDocumentParams& p) -> asio::awaitable<void> {
        co_await turns(static_cast<std::uint32_t>(p.text_document.version));
        auto publishing = client.publish_diagnostics(PublishDiagnosticsParams{p.text_document.uri, {}, 1});
        co_await std::move(publishing);
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = static_cast<std::size_t>(data[0] % 64) + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string output;

  asio::io_context ctx;
  bool served = false;
  {
    Service service(ctx.get_executor());
    register_routes(service);
    Transport transport;
    transport.read = [&input, chunk](std::shared_ptr<FrameReader> frames)
        -> asio::awaitable<std::expected<std::size_t, std::error_code>> {
      co_await asio::post(asio::use_awaitable);
      const std::size_t n = std::min(chunk, input.size());
      if (n > 0) {
        std::memcpy(frames->prepare(n).data(), input.data(), n);
        frames->commit(n);
      }
      input.remove_prefix(n);
      co_return n;
    };
    transport.write = [&output](std::string bytes) -> asio::awaitable<std::expected<void, std::error_code>> {
      output += bytes;
      co_return std::expected<void, std::error_code>{};
    };
    asio::co_spawn(ctx, service.serve(std::move(transport)), [&served](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
      served = true;
    });
    ctx.run();
  }
  if (!served) __builtin_trap();

  FrameReader frames;
  frames.feed(output);
  simdjson::dom::parser parser;
  while (true) {
    auto next = frames.next();
    if (!next) __builtin_trap();
    if (!*next) break;
    simdjson::dom::element message;
    if (parser.parse(std::string(**next)).get(message) != simdjson::SUCCESS) __builtin_trap();
  }
  if (frames.mid_frame()) __builtin_trap();
  return 0;
}
