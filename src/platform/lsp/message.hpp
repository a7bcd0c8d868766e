#pragma once
// JSON-RPC 2.0 messages: decoding one body, encoding the messages we send, and protocol errors.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/json/read.hpp"

namespace qel::lsp {

// Error codes we send or interpret.
namespace code {
inline constexpr std::int64_t PARSE_ERROR = -32700;
inline constexpr std::int64_t INVALID_REQUEST = -32600;
inline constexpr std::int64_t METHOD_NOT_FOUND = -32601;
inline constexpr std::int64_t INVALID_PARAMS = -32602;
inline constexpr std::int64_t INTERNAL_ERROR = -32603;
inline constexpr std::int64_t SERVER_NOT_INITIALIZED = -32002;
inline constexpr std::int64_t REQUEST_CANCELLED = -32800;
inline constexpr std::int64_t CONTENT_MODIFIED = -32801;
}  // namespace code

// A JSON-RPC error, as a handler returns it or the editor answers it.
struct LspError {
  std::int64_t code = code::INTERNAL_ERROR;
  std::string message;
  std::optional<json::Raw> data;

  // The error that carries its code's own description as the message ("Invalid request").
  [[nodiscard]] static LspError of(std::int64_t code);
  friend bool operator==(const LspError& a, const LspError& b) {
    return a.code == b.code && a.message == b.message &&
           a.data.has_value() == b.data.has_value() && (!a.data || a.data->json == b.data->json);
  }
};

// -32002 "Server not initialized".
[[nodiscard]] LspError not_initialized();

// "Parse error", "Invalid request", "Method not found", "Invalid params", "Internal error",
// "Canceled", "Content modified"; every other code "Server error".
[[nodiscard]] std::string_view describe(std::int64_t code) noexcept;
// "{description}: {message}", as logs show a failed request.
[[nodiscard]] std::string display(const LspError& error);

void encode(json::Writer& w, const LspError& error);

// A request id: null, a number or a string.
using RequestId = std::variant<std::nullptr_t, std::int64_t, std::string>;
// The id's JSON text: the key of the pending-request registry and its display in logs.
[[nodiscard]] std::string to_json(const RequestId& id);
void encode(json::Writer& w, const RequestId& id);
bool decode(json::Value v, const json::Path& path, json::Context& cx, RequestId& out);

// A request (with id) or a notification (without). `params` borrows the decoder's memory and is
// valid until the next decode.
struct Call {
  std::string method;
  std::optional<RequestId> id;
  std::optional<json::Value> params;  // absent when the member is absent or null
};

// The editor's answer to one of our requests.
struct Response {
  RequestId id;
  std::expected<json::Raw, LspError> result;
};

using Message = std::variant<Call, Response>;

// Why a body is no message: the log text after "failed to decode message: " and the code of the
// answer (PARSE_ERROR or INVALID_REQUEST).
struct DecodeFailure {
  std::int64_t code;
  std::string text;
};

class MessageDecoder {
 public:
  [[nodiscard]] std::expected<Message, DecodeFailure> decode(std::string_view body);
  // The same for a body followed by at least json::Parser::PADDING readable bytes, as the bodies
  // of FrameReader are: read where it lies, without a copy.
  [[nodiscard]] std::expected<Message, DecodeFailure> decode_padded(std::string_view body);

 private:
  std::expected<Message, DecodeFailure> decode_parsed(std::string_view body,
                                                      std::expected<json::Value, std::string> parsed);

  json::Parser parser_;
};

// The JSON text of outgoing messages. `result` and `params` are JSON texts.
[[nodiscard]] std::string encode_response(const RequestId& id,
                                          const std::expected<std::string, LspError>& outcome);
[[nodiscard]] std::string encode_request(std::int64_t id, std::string_view method,
                                         std::string_view params);
[[nodiscard]] std::string encode_notification(std::string_view method, std::string_view params);

}  // namespace qel::lsp
