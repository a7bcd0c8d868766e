/*
 * Turns one JSON body into a Call or a Response, or into a DecodeFailure that carries the answer's
 * code and the log text, and writes the JSON text of the responses, requests and notifications
 * sent out. Decoding parses the body first, then reads `jsonrpc`, `method` and `id`. A `method`
 * makes a Call; without one, exactly one of `result` and `error` makes a Response. MessageDecoder
 * reuses its one parser, so a Call's params stay valid only until the next decode.
 */
#include "platform/lsp/message.hpp"

#include <fmt/format.h>

#include "platform/base/utf8.hpp"

namespace qel::lsp {
namespace {

// Offset of the first byte that breaks UTF-8 (called only once validation has failed).
std::size_t first_invalid_utf8(std::string_view s) {
  // Steps one decoded sequence at a time and returns the offset where decode first fails, or
  // s.size() if none fails.
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = utf8::decode(s, i);
    if (!c) return i;
    i += c->length;
  }
  return i;
}

// Every structural fault, including a failed member read, is answered -32600 with this shared
// prefix; only a body that does not parse is answered -32700.
DecodeFailure invalid(std::string reason) {
  return {code::INVALID_REQUEST, "unable to parse JSON body: " + std::move(reason)};
}

}  // namespace

// The message is the code's fixed description, so of(code::INVALID_PARAMS) carries "Invalid
// params" and an unlisted code carries "Server error".
LspError LspError::of(std::int64_t c) { return {c, std::string(describe(c)), std::nullopt}; }

LspError not_initialized() {
  return {code::SERVER_NOT_INITIALIZED, "Server not initialized", std::nullopt};
}

std::string_view describe(std::int64_t c) noexcept {
  switch (c) {
    case code::PARSE_ERROR: return "Parse error";
    case code::INVALID_REQUEST: return "Invalid request";
    case code::METHOD_NOT_FOUND: return "Method not found";
    case code::INVALID_PARAMS: return "Invalid params";
    case code::INTERNAL_ERROR: return "Internal error";
    case code::REQUEST_CANCELLED: return "Canceled";
    case code::CONTENT_MODIFIED: return "Content modified";
    default: return "Server error";
  }
}

// For example, {-32601, "no handler"} shows as "Method not found: no handler".
std::string display(const LspError& error) {
  return fmt::format("{}: {}", describe(error.code), error.message);
}

// `code` and `message` are always written; `data` only when the error holds it.
void encode(json::Writer& w, const LspError& error) {
  w.begin_object().member("code", error.code).member("message", error.message);
  w.optional_member("data", error.data);
  w.end_object();
}

std::string to_json(const RequestId& id) {
  json::Writer w;
  encode(w, id);
  return w.take();
}

void encode(json::Writer& w, const RequestId& id) {
  // Each alternative is written as its own JSON kind, so the ids null, 7 and "7" give the texts
  // null, 7 and "7" (with quotes), three distinct registry keys.
  std::visit([&](const auto& v) { json::encode(w, v); }, id);
}

// Only integers that fit in int64 are accepted. A float such as 1.0, or a number above INT64_MAX
// (which simdjson types as UINT64), falls to the default case and fails.
bool decode(json::Value v, const json::Path& path, json::Context& cx, RequestId& out) {
  using simdjson::dom::element_type;
  switch (v.type()) {
    case element_type::NULL_VALUE: out = nullptr; return true;
    case element_type::STRING: out = std::string(std::string_view(v)); return true;
    case element_type::INT64: out = std::int64_t(v); return true;
    default:
      return cx.fail(path, "invalid type: expected an integer, a string or null, found " +
                               std::string(json::type_name(v)));
  }
}

std::expected<Message, DecodeFailure> MessageDecoder::decode(std::string_view body) {
  return decode_parsed(body, parser_.parse(body));
}

std::expected<Message, DecodeFailure> MessageDecoder::decode_padded(std::string_view body) {
  return decode_parsed(body, parser_.parse_padded(body));
}

std::expected<Message, DecodeFailure> MessageDecoder::decode_parsed(std::string_view body,
                                                                    std::expected<json::Value, std::string> parsed) {
  // The parser checks the encoding as it goes, so a body it accepts is valid UTF-8; only a
  // rejected one is checked again, because bad encoding is reported before anything else.
  if (!parsed) {
    if (!utf8::is_valid(body)) {
      return std::unexpected(DecodeFailure{
          code::PARSE_ERROR,
          fmt::format("request contains invalid UTF8: invalid utf-8 sequence at byte offset {}",
                      first_invalid_utf8(body))});
    }
    return std::unexpected(
        DecodeFailure{code::PARSE_ERROR, "unable to parse JSON body: " + parsed.error()});
  }
  // cx records the first failed member read, and its text becomes the reason of an INVALID_REQUEST
  // answer.
  json::Context cx;
  const json::Path root("message");
  json::ObjectReader object(*parsed, root, cx);
  std::string version;
  if (!object.required("jsonrpc", version)) return std::unexpected(invalid(*cx.error()));
  // The match is exact: "2.0" is accepted, and any other text, such as "1.0", is rejected quoted.
  if (version != "2.0") {
    return std::unexpected(invalid("unsupported `jsonrpc` version " + json::quote(version)));
  }
  std::optional<std::string> method;
  std::optional<RequestId> id;
  if (!object.optional("method", method)) return std::unexpected(invalid(*cx.error()));

  // `id` is looked up directly, so that an `id` of null still counts as present and decodes to a
  // null RequestId rather than to no id.
  simdjson::dom::object members = simdjson::dom::object(*parsed);
  json::Value id_value;
  const bool has_id = members.at_key("id").get(id_value) == simdjson::SUCCESS;
  if (has_id) {
    RequestId value;
    const json::Path id_path(root, "id");
    if (!lsp::decode(id_value, id_path, cx, value)) return std::unexpected(invalid(*cx.error()));
    id = std::move(value);
  }

  if (method) {
    Call call{std::move(*method), std::move(id), std::nullopt};
    json::Value params;
    // A `params` of null is treated like an absent one, so the Call then carries no params.
    if (members.at_key("params").get(params) == simdjson::SUCCESS && !params.is_null()) {
      call.params = params;
    }
    return call;
  }

  // Without `method` the message can only be a response, and a response needs an id.
  if (!id) return std::unexpected(invalid("neither `method` nor `id` is present"));
  json::Value result, error;
  const bool has_result = members.at_key("result").get(result) == simdjson::SUCCESS;
  const bool has_error = members.at_key("error").get(error) == simdjson::SUCCESS;
  // Both present and both absent are rejected; a message holding only {"id":1} fails here.
  if (has_result == has_error) {
    return std::unexpected(invalid("a response needs exactly one of `result` and `error`"));
  }
  // The result is copied out as JSON text, so unlike a Call's params it outlives the next decode.
  if (has_result) return Response{std::move(*id), json::Raw{json::to_json(result)}};

  LspError decoded;
  const json::Path error_path(root, "error");
  // A malformed error object, such as one with a non-integer code or no message, makes the whole
  // message an INVALID_REQUEST failure, not an error Response.
  json::ObjectReader fields(error, error_path, cx);
  std::optional<json::Raw> data;
  if (!fields.required("code", decoded.code) || !fields.required("message", decoded.message) ||
      !fields.optional("data", data)) {
    return std::unexpected(invalid(*cx.error()));
  }
  decoded.data = std::move(data);
  return Response{std::move(*id), std::unexpected(std::move(decoded))};
}

std::string encode_response(const RequestId& id,
                            const std::expected<std::string, LspError>& outcome) {
  json::Writer w;
  // A result can run to megabytes: room for it up front spares copies while the text grows.
  if (outcome) w.reserve(outcome->size() + 64);
  w.begin_object().member("jsonrpc", "2.0");
  if (outcome) {
    // The result text is spliced in unchanged, so it must itself be one complete JSON value.
    w.key("result").raw(*outcome);
  } else {
    w.member("error", outcome.error());
  }
  // The id is written last, in the same form as its registry key.
  w.key("id");
  encode(w, id);
  w.end_object();
  return w.take();
}

std::string encode_request(std::int64_t id, std::string_view method, std::string_view params) {
  json::Writer w;
  w.begin_object().member("jsonrpc", "2.0").member("id", id).member("method", method);
  // params is spliced in unchanged and always written, so it must be one complete JSON value.
  w.key("params").raw(params).end_object();
  return w.take();
}

std::string encode_notification(std::string_view method, std::string_view params) {
  json::Writer w;
  w.begin_object().member("jsonrpc", "2.0").member("method", method);
  w.key("params").raw(params).end_object();
  return w.take();
}

}  // namespace qel::lsp
