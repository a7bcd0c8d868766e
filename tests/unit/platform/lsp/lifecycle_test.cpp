#include <gtest/gtest.h>

#include <string_view>

#include "platform/lsp/lifecycle.hpp"

namespace qel::lsp::detail {
namespace {

using enum State;
using A = Admission;

constexpr bool ID = true;
constexpr bool NO_ID = false;

struct Row {
  State state;
  std::string_view method;
  bool has_id;
  Admission expected;
};

// Every state against the protocol layer's own methods, the two lifecycle requests and an
// ordinary request and notification; "x/unknown" shows that the rules do not look at routing.
constexpr Row ROWS[] = {
    // Nothing is dispatched while `initialize` is handled, whatever it is.
    {Initializing, "textDocument/hover", ID, A::Wait},
    {Initializing, "exit", NO_ID, A::Wait},
    {Initializing, "$/cancelRequest", NO_ID, A::Wait},
    {Initializing, "initialize", ID, A::Wait},
    // Nothing is handled once exited, `exit` included.
    {Exited, "exit", NO_ID, A::Stop},
    {Exited, "textDocument/didOpen", NO_ID, A::Stop},
    {Exited, "initialize", ID, A::Stop},

    // `exit` in every other state, with an id or without.
    {NotInitialized, "exit", NO_ID, A::Exit},
    {NotInitialized, "exit", ID, A::Exit},
    {Initialized, "exit", NO_ID, A::Exit},
    {ShutDown, "exit", NO_ID, A::Exit},

    // Cancellation needs no initialize and works after shutdown; as a request it is refused.
    {NotInitialized, "$/cancelRequest", NO_ID, A::Cancel},
    {Initialized, "$/cancelRequest", NO_ID, A::Cancel},
    {ShutDown, "$/cancelRequest", NO_ID, A::Cancel},
    {Initialized, "$/cancelRequest", ID, A::CancelWithId},
    {NotInitialized, "$/cancelRequest", ID, A::CancelWithId},

    // `initialize` once; later ones are logged and refused, also as notifications.
    {NotInitialized, "initialize", ID, A::Initialize},
    {NotInitialized, "initialize", NO_ID, A::Initialize},
    {Initialized, "initialize", ID, A::Duplicate},
    {Initialized, "initialize", NO_ID, A::Duplicate},
    {ShutDown, "initialize", ID, A::Duplicate},

    // `shutdown` only when initialized: the state moves even for a notification.
    {Initialized, "shutdown", ID, A::Shutdown},
    {Initialized, "shutdown", NO_ID, A::Shutdown},
    {NotInitialized, "shutdown", ID, A::TooEarly},
    {ShutDown, "shutdown", ID, A::TooLate},
    {ShutDown, "shutdown", NO_ID, A::Drop},

    // Any other method.
    {NotInitialized, "textDocument/hover", ID, A::TooEarly},
    {NotInitialized, "textDocument/didOpen", NO_ID, A::Drop},
    {NotInitialized, "initialized", NO_ID, A::Drop},
    {NotInitialized, "x/unknown", ID, A::TooEarly},
    {Initialized, "textDocument/hover", ID, A::Handle},
    {Initialized, "textDocument/didOpen", NO_ID, A::Handle},
    {Initialized, "initialized", NO_ID, A::Handle},
    {Initialized, "x/unknown", ID, A::Handle},
    {ShutDown, "textDocument/hover", ID, A::TooLate},
    {ShutDown, "textDocument/didOpen", NO_ID, A::Drop},

    // Method names match exactly.
    {Initialized, "Exit", NO_ID, A::Handle},
    {Initialized, "shutdown ", ID, A::Handle},
    {NotInitialized, "$/cancelrequest", NO_ID, A::Drop},
};

const char* name(State state) {
  switch (state) {
    case NotInitialized: return "not initialized";
    case Initializing: return "initializing";
    case Initialized: return "initialized";
    case ShutDown: return "shut down";
    case Exited: return "exited";
  }
  return "?";
}

TEST(Admit, FollowsTheLifecycleRules) {
  for (const auto& row : ROWS) {
    EXPECT_EQ(admit(row.state, row.method, row.has_id), row.expected)
        << name(row.state) << ", " << row.method << (row.has_id ? " with an id" : " without an id");
  }
}

}  // namespace
}  // namespace qel::lsp::detail
