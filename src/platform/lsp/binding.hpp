#pragma once
// How a handler (service.hpp) becomes a route of the protocol service: registration generates
// decoding of the parameters, the call and encoding of the answer, so the service alone writes
// replies.
#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/json/read.hpp"
#include "platform/lsp/message.hpp"
#include "platform/lsp/protocol.hpp"

namespace qel::lsp::detail {

// A handler's answer: the result's JSON text, or an error.
using Outcome = std::expected<std::string, LspError>;
using Job = std::function<asio::awaitable<Outcome>()>;

// One entry of the routing table.
struct Route {
  bool request = true;
  bool takes_params = true;
  // Decodes the parameters (absent for methods that take none) into a job that runs later.
  std::function<std::expected<Job, std::string>(std::optional<json::Value> params)> prepare;
};

// What a handler's return type says of its method.
template <class Reply>
struct Answers {
  static_assert(sizeof(Reply) == 0,
                "a handler returns asio::awaitable<std::expected<Result, LspError>> or asio::awaitable<void>");
};
template <class Result>
struct Answers<asio::awaitable<std::expected<Result, LspError>>> {
  static constexpr bool request = true;
};
template <>
struct Answers<asio::awaitable<void>> {
  static constexpr bool request = false;
};

template <class Params, class Handler>
using ReplyOf = std::invoke_result_t<Handler&, Params&&>;

template <class Params>
std::expected<std::shared_ptr<Params>, std::string> decode_params(const std::optional<json::Value>& value) {
  auto params = std::make_shared<Params>();
  if constexpr (!std::is_same_v<Params, NoParams>) {
    if (auto ok = json::decode_value(*value, "params", *params); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  return params;
}

template <class Params, class Handler>
asio::awaitable<Outcome> run_handler(std::shared_ptr<Handler> handler, std::shared_ptr<Params> params) {
  if constexpr (Answers<ReplyOf<Params, Handler>>::request) {
    auto reply = co_await (*handler)(std::move(*params));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return json::to_json(*reply);
  } else {
    co_await (*handler)(std::move(*params));
    co_return std::string("null");
  }
}

template <class Params, class Handler>
Route make_route(Handler handler) {
  auto shared = std::make_shared<Handler>(std::move(handler));
  Route route{Answers<ReplyOf<Params, Handler>>::request, !std::is_same_v<Params, NoParams>, {}};
  route.prepare = [shared](std::optional<json::Value> value) -> std::expected<Job, std::string> {
    auto params = decode_params<Params>(value);
    if (!params) return std::unexpected(std::move(params.error()));
    return Job([shared, params = std::move(*params)] { return run_handler<Params>(shared, params); });
  };
  return route;
}

// A member function of an object that the route keeps alive, called with the decoded Params.
template <class Object, class Reply, class Param>
struct MemberHandler {
  std::shared_ptr<Object> object;
  Reply (Object::*member)(Param);

  Reply operator()(std::remove_cvref_t<Param>&& params) const { return ((*object).*member)(std::move(params)); }
};

}  // namespace qel::lsp::detail
