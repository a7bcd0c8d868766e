#pragma once
// The client handle: how handlers and tasks send to the editor. Cheap to copy; usable from any
// thread (a task on the worker pool included); every operation is awaited on the caller's own
// executor.
//
// Ordinary sends go out only while the protocol state is initialized or shut down; otherwise a
// notification is dropped (TRACE) and a request fails at once with -32002 "Server not
// initialized". `window/logMessage` goes out in every state. Once serving has stopped reading,
// or after `exit`, nothing more is written: a notification is then logged as "failed to send
// notification" and a request fails with -32603 "Internal error".
#include <asio/awaitable.hpp>
#include <asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json/read.hpp"
#include "platform/lsp/message.hpp"
#include "platform/lsp/protocol.hpp"

namespace qel::lsp {

// The protocol state, in the order it moves through.
enum class State : std::uint8_t { NotInitialized, Initializing, Initialized, ShutDown, Exited };

namespace detail {

// What the service and every copy of the client handle share.
struct Connection {
  explicit Connection(asio::any_io_executor main_executor) : main(std::move(main_executor)) {}

  using Completion = std::function<void(std::expected<json::Raw, LspError>)>;

  asio::any_io_executor main;
  std::atomic<State> state{State::NotInitialized};
  std::atomic<std::int64_t> next_id{0};

  // Touched on the main thread only.
  std::function<void(std::string)> sink;  // hands a message to the writer; empty once closed
  std::unordered_map<std::int64_t, Completion> waiting;

  // Main thread: matches the editor's answer with the request that waits for it.
  void on_response(Response response);
  // Main thread: nothing more from the client handle is written.
  void close() { sink = nullptr; }
  // Main thread: every request still waiting fails with -32603 "Internal error".
  void fail_waiting();
};

}  // namespace detail

class Client {
 public:
  explicit Client(std::shared_ptr<detail::Connection> connection)
      : connection_(std::move(connection)) {}

  // Each operation's awaitable holds its own reference to the connection, so it may outlive
  // the handle it was called on (a temporary, a copy handed to a task).

  // `textDocument/publishDiagnostics`.
  [[nodiscard]] asio::awaitable<void> publish_diagnostics(PublishDiagnosticsParams params) const {
    return notify(connection_, "textDocument/publishDiagnostics", json::to_json(params), false);
  }
  // `window/logMessage`, sent whatever the protocol state.
  [[nodiscard]] asio::awaitable<void> log_message(std::int32_t type, std::string message) const {
    return notify(connection_, "window/logMessage",
                  json::to_json(LogMessageParams{type, std::move(message)}), true);
  }
  // `client/registerCapability`; the editor must answer null.
  [[nodiscard]] asio::awaitable<std::expected<void, LspError>> register_capability(
      std::vector<Registration> registrations) const {
    return register_capability(connection_, RegistrationParams{std::move(registrations)});
  }

 private:
  using Connection = std::shared_ptr<detail::Connection>;

  static asio::awaitable<void> notify(Connection connection, std::string method,
                                      std::string params, bool exempt);
  static asio::awaitable<std::expected<json::Raw, LspError>> request(Connection connection,
                                                                     std::string method,
                                                                     std::string params);
  static asio::awaitable<std::expected<void, LspError>> register_capability(
      Connection connection, RegistrationParams params);

  template <class Result>
  static asio::awaitable<std::expected<Result, LspError>> request_as(Connection connection,
                                                                     std::string method,
                                                                     std::string params) {
    auto raw = co_await request(std::move(connection), std::move(method), std::move(params));
    if (!raw) co_return std::unexpected(std::move(raw.error()));
    co_return decode_result<Result>(*raw);
  }

  template <class Result>
  static std::expected<Result, LspError> decode_result(const json::Raw& raw) {
    json::Parser parser;
    auto value = parser.parse(raw.json);
    if (!value) return std::unexpected(LspError{code::PARSE_ERROR, value.error(), std::nullopt});
    Result result{};
    if (auto ok = json::decode_value(*value, "result", result); !ok) {
      return std::unexpected(LspError{code::PARSE_ERROR, ok.error(), std::nullopt});
    }
    return result;
  }

  Connection connection_;
};

}  // namespace qel::lsp
