/*
 * Turns the protocol state, the method name and whether an id came into one Admission. The checks
 * run in a fixed order, so the earlier cases win over the later ones.
 */
#include "platform/lsp/lifecycle.hpp"

namespace qel::lsp::detail {

Admission admit(State state, std::string_view method, bool has_id) noexcept {
  // "A request" here is any message that carries an id.
  if (state == State::Initializing) return Admission::Wait;
  if (state == State::Exited) return Admission::Stop;
  // `exit` and `$/cancelRequest` are checked before the state rules below, so both are admitted in
  // every state except initializing and exited, even before `initialize`.
  if (method == "exit") return Admission::Exit;
  if (method == "$/cancelRequest") return has_id ? Admission::CancelWithId : Admission::Cancel;
  if (method == "initialize") {
    return state == State::NotInitialized ? Admission::Initialize : Admission::Duplicate;
  }
  if (state == State::NotInitialized) return has_id ? Admission::TooEarly : Admission::Drop;
  if (state == State::ShutDown) return has_id ? Admission::TooLate : Admission::Drop;
  if (method == "shutdown") return Admission::Shutdown;
  return Admission::Handle;
}

}  // namespace qel::lsp::detail
