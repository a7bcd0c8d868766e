#include "platform/lsp/client.hpp"

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "platform/log/log.hpp"
#include "platform/lsp/log_target.hpp"

namespace qel::lsp {
namespace {

bool may_send(State state) { return state == State::Initialized || state == State::ShutDown; }

void suppressed(std::string_view message) {
  QEL_LOG(Trace, LOG_TARGET, fmt::format("server not initialized, supressing message: {}", message));
}

}  // namespace

namespace detail {

void Connection::on_response(Response response) {
  if (std::holds_alternative<std::nullptr_t>(response.id)) {
    QEL_LOG(Warn, LOG_TARGET, "received response with request ID of `null`, ignoring");
    return;
  }
  const auto* number = std::get_if<std::int64_t>(&response.id);
  const auto found = number ? waiting.find(*number) : waiting.end();
  if (found == waiting.end()) {
    QEL_LOG(Warn, LOG_TARGET,
            fmt::format("received response with unknown request ID: {}", to_json(response.id)));
    return;
  }
  auto complete = std::move(found->second);
  waiting.erase(found);
  complete(std::move(response.result));
}

void Connection::fail_waiting() {
  auto all = std::move(waiting);
  waiting.clear();
  for (auto& [id, complete] : all) complete(std::unexpected(LspError::of(code::INTERNAL_ERROR)));
}

}  // namespace detail

asio::awaitable<void> Client::notify(Connection connection, std::string method,
                                     std::string params, bool exempt) {
  auto message = encode_notification(method, params);
  if (!exempt && !may_send(connection->state.load())) {
    suppressed(message);
    co_return;
  }
  // On the main thread this runs at once, so a handler's notification is queued before the
  // answer it returns afterwards.
  asio::dispatch(connection->main, [connection = connection, message = std::move(message)]() mutable {
    if (!connection->sink) {
      QEL_LOG(Error, LOG_TARGET, "failed to send notification");
      return;
    }
    connection->sink(std::move(message));
  });
  co_return;
}

namespace {

using Reply = std::expected<json::Raw, LspError>;

// Starts one request on the serving thread and completes the awaiting sender, on the sender's
// own executor, once the editor's answer arrives (or serving ends without one).
struct StartRequest {
  std::shared_ptr<detail::Connection> connection;
  std::int64_t id;
  std::string message;

  template <class Handler>
  void operator()(Handler handler) {
    auto shared = std::make_shared<Handler>(std::move(handler));
    detail::Connection::Completion complete = [shared](Reply reply) {
      auto executor = asio::get_associated_executor(*shared);
      asio::post(executor, [shared, reply = std::move(reply)]() mutable {
        std::move(*shared)(std::move(reply));
      });
    };
    asio::dispatch(connection->main, [connection = connection, id = id, message = std::move(message),
                                      complete = std::move(complete)]() mutable {
      if (!connection->sink) {
        complete(std::unexpected(LspError::of(code::INTERNAL_ERROR)));
        return;
      }
      connection->waiting.emplace(id, std::move(complete));
      connection->sink(std::move(message));
    });
  }
};

}  // namespace

asio::awaitable<std::expected<json::Raw, LspError>> Client::request(Connection connection,
                                                                    std::string method,
                                                                    std::string params) {
  if (!may_send(connection->state.load())) {
    suppressed(encode_request(connection->next_id.load(), method, params));
    co_return std::unexpected(not_initialized());
  }
  const std::int64_t id = connection->next_id.fetch_add(1);
  // The connection moves on with the request: a sender that is never answered must not keep
  // its own connection alive through the map that holds it.
  StartRequest start{std::move(connection), id, encode_request(id, method, params)};
  // Awaited into a named value: g++ 12 mishandles temporaries in `co_return co_await`.
  Reply reply = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Reply)>(
      std::move(start), asio::use_awaitable);
  co_return reply;
}

asio::awaitable<std::expected<void, LspError>> Client::register_capability(
    Connection connection, RegistrationParams params) {
  auto result = co_await request_as<std::nullptr_t>(
      std::move(connection), "client/registerCapability", json::to_json(params));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return std::expected<void, LspError>{};
}

}  // namespace qel::lsp
