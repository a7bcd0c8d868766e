// Feeds arbitrary bytes through framing and message decoding, cut into pieces whose sizes come
// from the input itself, then decodes the parameters of every call into the records we serve.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/lsp/framing.hpp"
#include "platform/lsp/message.hpp"
#include "platform/lsp/protocol.hpp"

namespace {

using namespace qel::lsp;

template <class T>
void try_decode(const qel::json::Value& params) {
  T out{};
  (void)qel::json::decode_value(params, "params", out);
}

void decode_params(const Call& call) {
  if (!call.params) return;
  const auto& p = *call.params;
  try_decode<InitializeParams>(p);
  try_decode<DidOpenTextDocumentParams>(p);
  try_decode<DidChangeTextDocumentParams>(p);
  try_decode<DidSaveTextDocumentParams>(p);
  try_decode<DidCloseTextDocumentParams>(p);
  try_decode<DidChangeWatchedFilesParams>(p);
  try_decode<TextDocumentPositionParams>(p);
  try_decode<ReferenceParams>(p);
  try_decode<RenameParams>(p);
  try_decode<WorkspaceSymbolParams>(p);
  (void)qel::json::to_json(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size, so the same stream is also read in small pieces.
  const std::size_t chunk = static_cast<std::size_t>(data[0] % 16) + 1;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  FrameReader reader;
  MessageDecoder decoder;
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    // As the service reads: straight into the reader's room, bodies parsed where they lie.
    const std::string_view piece = input.substr(at, chunk);
    std::copy_n(piece.data(), piece.size(), reader.prepare(piece.size()).data());
    reader.commit(piece.size());
    while (true) {
      auto next = reader.next();
      if (!next) return 0;  // the stream is broken: reading ends here
      if (!*next) break;
      auto message = decoder.decode_padded(**next);
      if (!message) return 0;
      if (const auto* call = std::get_if<Call>(&*message)) {
        decode_params(*call);
      } else {
        const auto& response = std::get<Response>(*message);
        (void)to_json(response.id);
        (void)encode_response(response.id, response.result ? std::expected<std::string, LspError>(response.result->json)
                                                           : std::unexpected(response.result.error()));
      }
    }
  }
  return 0;
}
