#pragma once
// The lifecycle rules of the protocol: what the protocol state makes of each request or
// notification that arrives, decided before any routing or handler.
#include <cstdint>
#include <string_view>

#include "platform/lsp/client.hpp"

namespace qel::lsp::detail {

// What happens to one incoming request or notification.
enum class Admission : std::uint8_t {
  Wait,          // `initialize` is being handled: nothing is dispatched until it has answered
  Stop,          // exited: logged "language server has exited", and reading stops
  Exit,          // `exit`: the state becomes exited and every pending request is cancelled
  Cancel,        // `$/cancelRequest`: the request it names is cancelled
  CancelWithId,  // `$/cancelRequest` sent as a request: answered -32600 "Invalid request"
  // The rest hold for methods of the routing table: any other method is answered -32601
  // "Method not found", or dropped when it comes without an id, whatever the state.
  Handle,      // the method's handler runs
  Initialize,  // the handler runs, and the state is initializing until it has answered
  Shutdown,    // logged "shutdown request received, shutting down", the state becomes shut
               // down, then the handler runs
  Duplicate,   // a second `initialize`: logged "received duplicate `initialize` request,
               // ignoring"; a request is answered -32600 "Invalid request"
  TooEarly,    // a request before `initialize`: answered -32002 "Server not initialized"
  TooLate,     // a request after `shutdown`: answered -32600 "Invalid request"
  Drop,        // a notification that the state keeps out: nothing happens, nothing is logged
};

// The rule for a message naming `method`, with an id or without, that arrives in `state`.
[[nodiscard]] Admission admit(State state, std::string_view method, bool has_id) noexcept;

}  // namespace qel::lsp::detail
