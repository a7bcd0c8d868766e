/*
 * Tests the handle a server uses to send requests and notifications to the editor, driven through
 * Harness. Covered are requests refused before initialize, numeric ids matched to answers in any
 * order, responses that match no request, which notifications may go out in each state, pending
 * requests failing when serving ends, use from another thread, and the text display gives each
 * error code. register_watchers spawns a detached coroutine that stores the outcome in a
 * caller-owned optional, so has_value tells whether the request has finished. registration builds
 * the exact expected wire text for a given id.
 */
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "harness.hpp"

namespace qel::lsp::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using Registered = std::optional<std::expected<void, LspError>>;

// Built outside the coroutines: g++ 12 rejects string literals in braced lists inside them.
std::vector<Registration> watchers() { return {Registration{"w", "m", std::nullopt}}; }

// Starts a registration on the serving context; `out` receives its outcome.
void register_watchers(Harness& h, Registered& out) {
  // Nothing awaits this coroutine; out stays empty until the request is answered or fails, so it
  // must outlive the serving that completes it.
  asio::co_spawn(
      h.ctx,
      [client = h.service.client(), &out]() -> asio::awaitable<void> {
        // client is captured by value, so the coroutine holds its own handle while it waits.
        out = co_await client.register_capability(watchers());
      },
      asio::detached);
}

// The id is written as a JSON number, and registerOptions is left out because the registration
// holds nullopt.
std::string registration(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"client/registerCapability","params":{"registrations":[{"id":"w","method":"m"}]}})";
}

TEST(Client, RequestsBeforeInitializeFailWithoutBeingSent) {
  Harness h;
  h.start();
  Registered early;
  LogCapture log;
  register_watchers(h, early);
  // Before initialize nothing is written, and the request fails at once with a server error that
  // is traced to the log.
  EXPECT_THAT(h.output(), IsEmpty());
  ASSERT_TRUE(early.has_value());
  ASSERT_FALSE(*early);
  EXPECT_EQ(display(early->error()), "Server error: Server not initialized");
  EXPECT_THAT(log.text(), HasSubstr("TRACE qel_lsp::lsp: server not initialized, supressing message: "));

  h.initialize();
  Registered first;
  register_watchers(h, first);
  // The first request sent after initialize gets id 0, so the refused one took none.
  EXPECT_THAT(h.output(), ElementsAre(registration(0))) << "the refused request took no id";
}

TEST(Client, AnswersAreMatchedByIdWhateverTheirOrder) {
  Harness h;
  h.start();
  h.initialize();
  Registered a, b, c;
  register_watchers(h, a);
  register_watchers(h, b);
  register_watchers(h, c);
  EXPECT_THAT(h.output(), ElementsAre(registration(0), registration(1), registration(2)));

  // Answers arrive in the order 2, 0, 1. a expects null for its void result and succeeds. b gets
  // 42 where null is expected, so it fails with parse error -32700. c receives the editor's error,
  // and its data is kept as raw JSON.
  h.send(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"no such method","data":[1]}})");
  h.send(R"({"jsonrpc":"2.0","id":0,"result":null})");
  h.send(R"({"jsonrpc":"2.0","id":1,"result":42})");
  // Taking in answers writes nothing back to the editor.
  EXPECT_THAT(h.output(), IsEmpty());
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(*a);
  ASSERT_FALSE(*b);
  EXPECT_EQ(b->error().code, -32700);
  EXPECT_THAT(display(b->error()), StartsWith("Parse error: invalid type: expected null, found integer"));
  ASSERT_FALSE(*c);
  EXPECT_EQ(display(c->error()), "Method not found: no such method");
  EXPECT_EQ(c->error().data->json, "[1]");
}

TEST(Client, ResponsesThatMatchNothingAreLoggedAndDropped) {
  Harness h;
  h.start();
  h.initialize();
  Registered pending;
  register_watchers(h, pending);
  (void)h.output();
  LogCapture log;
  // A null id, an unknown 7, and the string "0", which does not match the pending numeric id 0,
  // are each logged as a warning, and the pending request stays open.
  h.send(R"({"jsonrpc":"2.0","id":null,"result":null})");
  h.send(R"({"jsonrpc":"2.0","id":7,"result":null})");
  h.send(R"({"jsonrpc":"2.0","id":"0","result":null})");  // our ids are numbers
  EXPECT_THAT(h.output(), IsEmpty());
  EXPECT_FALSE(pending.has_value());
  const auto text = log.text();
  EXPECT_THAT(text, HasSubstr(" WARN qel_lsp::lsp: received response with request ID of `null`, ignoring"));
  EXPECT_THAT(text, HasSubstr(" WARN qel_lsp::lsp: received response with unknown request ID: 7"));
  EXPECT_THAT(text, HasSubstr(R"(received response with unknown request ID: "0")"));
}

TEST(Client, StateRuleForNotifications) {
  Harness h;
  h.start();
  const PublishDiagnosticsParams diagnostics{"file:///a.md", {}, std::nullopt};
  // Spawns one notification of each kind, in the order they are expected on the wire once both are
  // allowed.
  const auto send_both = [&] {
    asio::co_spawn(h.ctx, h.service.client().publish_diagnostics(diagnostics), asio::detached);
    asio::co_spawn(h.ctx, h.service.client().log_message(3, "ready"), asio::detached);
  };
  const std::string log_message =
      R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"type":3,"message":"ready"}})";
  const std::string publish =
      R"({"jsonrpc":"2.0","method":"textDocument/publishDiagnostics","params":{"uri":"file:///a.md","diagnostics":[]}})";

  LogCapture log;
  send_both();
  // Before initialize only window/logMessage goes out; publishDiagnostics is held back, and its
  // full text is traced.
  EXPECT_THAT(h.output(), ElementsAre(log_message));
  EXPECT_THAT(log.text(), HasSubstr("server not initialized, supressing message: " + publish));

  h.initialize();
  send_both();
  EXPECT_THAT(h.output(), ElementsAre(publish, log_message));

  // The shutdown answer is drained so that only the notifications sent afterwards are compared.
  h.send(request("5", "shutdown"));
  (void)h.output();
  send_both();
  EXPECT_THAT(h.output(), ElementsAre(publish, log_message)) << "still sent after shutdown";
}

TEST(Client, WaitingRequestFailsWhenServingEnds) {
  Harness h;
  h.start();
  h.initialize();
  Registered pending;
  register_watchers(h, pending);
  (void)h.output();
  // After input ends and settle returns, serving has finished (served is true) and the pending
  // request has failed with an internal error.
  h.io.end_input();
  h.settle();
  EXPECT_TRUE(h.served);
  ASSERT_TRUE(pending.has_value());
  ASSERT_FALSE(*pending);
  EXPECT_EQ(display(pending->error()), "Internal error: Internal error");

  Registered late;
  // A request made after serving ended fails with -32603 and is neither sent nor left waiting.
  register_watchers(h, late);
  h.settle();
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->error().code, -32603);
}

// A handler that waits for the editor's answer when input ends: no answer can come any more, so
// its request fails, the handler finishes with its own answer, and serving ends.
TEST(Client, HandlerWaitingForTheEditorWhenInputEnds) {
  // Runs once with a plain end of input, and once after a well-framed two-byte body that does not
  // decode; both must end the same way.
  for (const bool undecodable : {false, true}) {
    SCOPED_TRACE(undecodable ? "input ends in bytes that do not decode" : "input ends");
    Harness h;
    Registered asked;
    h.service.on_request<NoParams, std::nullptr_t>(
        "test/ask", [&h, &asked](const NoParams&) -> asio::awaitable<std::expected<std::nullptr_t, LspError>> {
          // The handler itself waits on the editor; that wait must fail with -32603 once input
          // ends, which lets the handler answer request 7 with null.
          auto registering = h.service.client().register_capability(watchers());
          asked = co_await std::move(registering);
          co_return nullptr;
        });
    h.start();
    h.initialize();
    h.send(R"({"jsonrpc":"2.0","id":7,"method":"test/ask"})");
    EXPECT_THAT(h.output(), ElementsAre(registration(0)));
    if (undecodable) h.io.feed("Content-Length: 2\r\n\r\n\xFF\xFF");
    h.io.end_input();
    h.settle();
    EXPECT_TRUE(h.served);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->error().code, -32603);
    const auto written = h.output();
    // Contains is used so that the check holds whatever else is written alongside the handler's
    // answer.
    EXPECT_THAT(written, ::testing::Contains(result("7", "null")));
  }
}

// A task on another thread (the start-up task runs on the worker pool) uses the handle there and
// is resumed there.
TEST(Client, UsableFromAnotherThread) {
  Harness h;
  h.start();
  h.initialize();

  // worker runs on its own thread; the work guard keeps run from returning while worker is idle.
  asio::io_context worker;
  auto guard = asio::make_work_guard(worker);
  std::thread thread([&] { worker.run(); });
  std::atomic<bool> done{false};
  std::atomic<bool> resumed_on_worker{false};
  Registered outcome;
  // The coroutine starts on worker, and id is the worker thread's id, used afterwards to check
  // where it resumed.
  asio::co_spawn(
      worker,
      [client = h.service.client(), &outcome, &done, &resumed_on_worker,
       id = thread.get_id()]() -> asio::awaitable<void> {
        co_await client.log_message(3, "from a worker");
        outcome = co_await client.register_capability(watchers());
        // The answer is read by the serving context on this test thread, yet the coroutine must
        // resume on the worker thread.
        resumed_on_worker = std::this_thread::get_id() == id;
        done = true;
      },
      asio::detached);

  // Serve until the request is out, answer it, then serve until the task is done. The deadline
  // only keeps a broken build from hanging.
  std::vector<std::string> written;
  // The deadline only bounds the two loops. restart is needed before each run_for, because an
  // io_context that has run out of work stays stopped and later runs return at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Messages are collected across iterations until two are out: the logMessage notification, then
  // the request with id 0.
  while (written.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    h.ctx.restart();
    h.ctx.run_for(std::chrono::milliseconds(5));
    for (auto& m : h.io.take_messages()) written.push_back(std::move(m));
  }
  ASSERT_THAT(written, ElementsAre(HasSubstr("from a worker"), registration(0)));
  // A null result answers id 0, which succeeds for a void registration.
  h.send(R"({"jsonrpc":"2.0","id":0,"result":null})");
  while (!done && std::chrono::steady_clock::now() < deadline) {
    h.ctx.restart();
    h.ctx.run_for(std::chrono::milliseconds(5));
  }
  // Dropping the guard lets worker.run return once no work is left, so the join finishes.
  guard.reset();
  thread.join();
  ASSERT_TRUE(done);
  EXPECT_TRUE(resumed_on_worker);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(*outcome);
}

// -32002 and 1, the two codes here without a name of their own, both display as "Server error".
TEST(Errors, DisplayDescribesTheCode) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-32700, "Parse error"},      {-32600, "Invalid request"}, {-32601, "Method not found"},
      {-32602, "Invalid params"},   {-32603, "Internal error"},  {-32800, "Canceled"},
      {-32801, "Content modified"}, {-32002, "Server error"},    {1, "Server error"},
  };
  for (const auto& [code, description] : cases) {
    // display joins the code's description and the message with ": ".
    EXPECT_EQ(display(LspError{code, "m", std::nullopt}), description + ": m");
  }
}

}  // namespace
}  // namespace qel::lsp::testing
