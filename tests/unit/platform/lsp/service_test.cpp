/*
 * Drives the protocol service end to end through the Harness: lifecycle answers by state,
 * parameter decoding before dispatch, the in-flight limit and bounded queue, cancellation, framing
 * and decode failures, and backpressure from an editor that stops reading. Each test starts
 * serving, feeds framed messages, settles the single-threaded context, and compares the exact JSON
 * answers and captured log lines. Handlers are held at per-line gates so tests decide when each
 * request finishes. One test reads from a real pipe on a second thread instead of the fake
 * transport.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include <chrono>
#include <future>
#include <numeric>
#include <thread>

#include "harness.hpp"
#include "platform/lsp/framing.hpp"
#include "platform/lsp/scheduler.hpp"
#include "platform/runtime/stdio.hpp"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace qel::lsp::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view DID_OPEN =
    R"({"textDocument":{"uri":"file:///a.md","languageId":"markdown","version":1,"text":"x"}})";

// The exact answer of the harness hover handler for an ungated or released line: markdown text
// "line N".
std::string hover_result(const std::string& id, std::uint32_t line) {
  return result(id, R"({"contents":{"kind":"markdown","value":"line )" + std::to_string(line) + "\"}}");
}

// ---- lifecycle -------------------------------------------------------------------------------

enum class Before { Nothing, Initialized, ShutDown };

// One lifecycle row: the state reached before, one message, the exact answers, and a log
// substring, where an empty log means nothing is checked.
struct LifecycleCase {
  const char* name;
  Before before;
  std::string message;
  std::vector<std::string> answers;
  std::string log;  // a line the message must log, if any
  friend void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }
};

class Lifecycle : public ::testing::TestWithParam<LifecycleCase> {};

// The shutdown used to reach ShutDown has id 90 and is answered before the capture begins, so the
// log holds only what the row's message caused.
TEST_P(Lifecycle, AnswersByStateAndMethod) {
  const auto& c = GetParam();
  Harness h;
  h.start();
  if (c.before != Before::Nothing) h.initialize();
  if (c.before == Before::ShutDown) {
    h.send(request("90", "shutdown"));
    EXPECT_THAT(h.output(), ElementsAre(result("90", "null")));
  }
  LogCapture log;
  h.send(c.message);
  EXPECT_EQ(h.output(), c.answers);
  if (!c.log.empty()) {
    EXPECT_THAT(log.text(), HasSubstr(c.log));
  }
  // No row may reach the didOpen handler: before initialize and after shutdown it is dropped.
  EXPECT_THAT(h.opened, IsEmpty());
}

const std::string NOT_INITIALIZED_HOVER = error("1", -32002, "Server not initialized");

// Rows show that before initialize a known method is answered -32002 while an unknown one is
// answered -32601 with the method name as data. After initialize, a method the service knows but
// has no handler for (declaration) is answered -32601 without data and logged as not implemented.
INSTANTIATE_TEST_SUITE_P(
    Rows, Lifecycle,
    ::testing::Values(
        LifecycleCase{"HoverBeforeInitialize", Before::Nothing,
                      request("1", "textDocument/hover", hover_params(0)),
                      {NOT_INITIALIZED_HOVER}, ""},
        LifecycleCase{"DidOpenBeforeInitializeDropped", Before::Nothing,
                      notification("textDocument/didOpen", DID_OPEN), {}, ""},
        LifecycleCase{"ShutdownBeforeInitialize", Before::Nothing, request("1", "shutdown"),
                      {error("1", -32002, "Server not initialized")}, ""},
        LifecycleCase{"DefaultRequestBeforeInitialize", Before::Nothing,
                      request("1", "textDocument/declaration", hover_params(0)),
                      {error("1", -32002, "Server not initialized")}, ""},
        LifecycleCase{"UnknownMethodBeforeInitialize", Before::Nothing,
                      request("1", "x/unknown", "{}"),
                      {error("1", -32601, "Method not found", R"("x/unknown")")}, ""},
        LifecycleCase{"UnknownNotificationDropped", Before::Initialized,
                      notification("x/unknown", "{}"), {}, ""},
        LifecycleCase{"UnknownMethodWithData", Before::Initialized,
                      request(R"("s")", "x/unknown"),
                      {error(R"("s")", -32601, "Method not found", R"("x/unknown")")}, ""},
        LifecycleCase{"SecondInitialize", Before::Initialized, request("1", "initialize", "{}"),
                      {error("1", -32600, "Invalid request")},
                      " WARN qel_lsp::lsp: received duplicate `initialize` request, ignoring"},
        LifecycleCase{"DefaultRequest", Before::Initialized,
                      request("1", "textDocument/declaration", hover_params(0)),
                      {error("1", -32601, "Method not found")},
                      "ERROR qel_lsp::lsp: Got a textDocument/declaration request, but it is not "
                      "implemented"},
        LifecycleCase{"DefaultNotification", Before::Initialized,
                      notification("workspace/didCreateFiles", R"({"files":[]})"), {},
                      " WARN qel_lsp::lsp: Got a workspace/didCreateFiles notification, but it is "
                      "not implemented"},
        LifecycleCase{"Shutdown", Before::Initialized, request("1", "shutdown"),
                      {result("1", "null")},
                      " INFO qel_lsp::lsp: shutdown request received, shutting down"},
        LifecycleCase{"HoverAfterShutdown", Before::ShutDown,
                      request("1", "textDocument/hover", hover_params(0)),
                      {error("1", -32600, "Invalid request")}, ""},
        LifecycleCase{"SecondShutdown", Before::ShutDown, request("1", "shutdown"),
                      {error("1", -32600, "Invalid request")}, ""},
        LifecycleCase{"InitializeAfterShutdown", Before::ShutDown, request("1", "initialize", "{}"),
                      {error("1", -32600, "Invalid request")},
                      "received duplicate `initialize` request, ignoring"},
        LifecycleCase{"DidOpenAfterShutdownDropped", Before::ShutDown,
                      notification("textDocument/didOpen", DID_OPEN), {}, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// initialized before initialize gives no answer, never reaches its handler, and logs nothing above
// TRACE.
TEST(Lifecycle, InitializedBeforeInitializeIsDroppedSilently) {
  Harness h;
  h.start();
  LogCapture log;
  h.send(notification("initialized", "{}"));
  EXPECT_THAT(h.output(), IsEmpty());
  EXPECT_EQ(h.initialized_count, 0);
  EXPECT_EQ(log.untraced(), "");
}

TEST(Lifecycle, MessagesWaitWhileInitializeIsHandled) {
  Harness h;
  h.hold_initialize = true;
  h.start();
  h.send(request("1", "initialize", "{}"));
  h.send(request("2", "textDocument/hover", hover_params(0)));
  EXPECT_THAT(h.output(), IsEmpty());
  EXPECT_EQ(h.service.state(), State::Initializing);
  EXPECT_THAT(h.started, IsEmpty()) << "hover must not be dispatched before initialize answers";

  h.gate(0).open();
  // Both answers arrive in the same settle: initialize first, then the hover that was held back.
  EXPECT_THAT(h.output(), ElementsAre(result("1", R"({"capabilities":{}})"), hover_result("2", 0)));
  EXPECT_EQ(h.service.state(), State::Initialized);
}

// A failed initialize returns the state to NotInitialized, so a second initialize is admitted
// rather than refused as a duplicate.
TEST(Lifecycle, FailedInitializeAllowsAnotherOne) {
  Harness h;
  h.fail_initialize = true;
  h.start();
  h.send(request("1", "initialize", "{}"));
  EXPECT_THAT(h.output(), ElementsAre(error("1", -32099, "no")));
  EXPECT_EQ(h.service.state(), State::NotInitialized);

  h.fail_initialize = false;
  h.send(request("2", "initialize", "{}"));
  EXPECT_THAT(h.output(), ElementsAre(result("2", R"({"capabilities":{}})")));
  EXPECT_EQ(h.service.state(), State::Initialized);
}

// serve() returns only once input has ended after exit; the state is then Exited and nothing is
// written.
TEST(Lifecycle, ShutdownThenExitThenEndOfInput) {
  Harness h;
  h.start();
  h.initialize();
  LogCapture log;
  h.send(request("1", "shutdown"));
  EXPECT_THAT(h.output(), ElementsAre(result("1", "null")));
  h.send(notification("exit"));
  h.io.end_input();
  EXPECT_THAT(h.output(), IsEmpty());
  EXPECT_TRUE(h.served);
  EXPECT_EQ(h.service.state(), State::Exited);
  EXPECT_THAT(log.text(), HasSubstr(" INFO qel_lsp::lsp: exit notification received, stopping"));
}

// Exit is admitted even before initialize and even with an id, and it is never answered. Input has
// not ended, so serve() has not returned.
TEST(Lifecycle, ExitWithIdIsNotAnswered) {
  Harness h;
  h.start();
  h.send(request("1", "exit"));
  EXPECT_THAT(h.output(), IsEmpty());
  EXPECT_EQ(h.service.state(), State::Exited);
  EXPECT_FALSE(h.served);
}

// The first message after exit is logged as an error and ends serving; the didOpen is never
// handled and the hover is never read.
TEST(Lifecycle, MessageAfterExitEndsReading) {
  Harness h;
  h.start();
  h.initialize();
  LogCapture log;
  h.send(notification("exit"));
  h.send(notification("textDocument/didOpen", DID_OPEN));
  h.send(request("2", "textDocument/hover", hover_params(0)));  // never read
  EXPECT_THAT(h.output(), IsEmpty());
  EXPECT_TRUE(h.served);
  EXPECT_THAT(h.opened, IsEmpty());
  EXPECT_THAT(log.text(), HasSubstr("ERROR qel_lsp::lsp: language server has exited"));
}

TEST(Lifecycle, ExitCancelsPendingRequestsAndClosesTheClient) {
  Harness h;
  h.start();
  h.initialize();
  h.send(request("1", "textDocument/hover", hover_params(100)));
  h.send(request("2", "textDocument/hover", hover_params(101)));
  h.settle();
  LogCapture log;
  h.send(notification("exit"));
  EXPECT_THAT(h.output(), ElementsAre(error("1", -32800, "Canceled"), error("2", -32800, "Canceled")));
  EXPECT_THAT(log.text(), Not(HasSubstr("cancelled request")));

  // Nothing reaches the editor any more, not even the messages exempt from the state rule.
  LogCapture after;
  // After exit even a log message through the client handle is refused and the failure is logged.
  asio::co_spawn(h.ctx, h.service.client().log_message(3, "late"), asio::detached);
  EXPECT_THAT(h.output(), IsEmpty());
  EXPECT_THAT(after.text(), HasSubstr("ERROR qel_lsp::lsp: failed to send notification"));
}

// ---- parameters -------------------------------------------------------------------------------

struct ParamsCase {
  const char* name;
  std::string message;
  std::vector<std::string> answers;
  friend void PrintTo(const ParamsCase& c, std::ostream* os) { *os << c.name; }
};

class Params : public ::testing::TestWithParam<ParamsCase> {};

// Every row fails before any handler runs, which is why started and opened stay empty.
TEST_P(Params, DecodedBeforeDispatch) {
  Harness h;
  h.start();
  h.initialize();
  h.send(GetParam().message);
  EXPECT_EQ(h.output(), GetParam().answers);
  EXPECT_THAT(h.started, IsEmpty());
  EXPECT_THAT(h.opened, IsEmpty());
}

// A request's params problem is answered -32602, with the decoder's path message where there is
// one. A notification with bad params, or a request method sent without an id, is dropped
// silently. An id on a notification method is answered -32600.
INSTANTIATE_TEST_SUITE_P(
    Rows, Params,
    ::testing::Values(
        ParamsCase{"Missing", request("1", "textDocument/hover"),
                   {error("1", -32602, "Missing params field")}},
        ParamsCase{"NullCountsAsMissing", request("1", "textDocument/hover", "null"),
                   {error("1", -32602, "Missing params field")}},
        ParamsCase{"MissingMember", request("1", "textDocument/hover", R"({"position":{"line":0,"character":0}})"),
                   {error("1", -32602, "missing field `textDocument` at `params`")}},
        ParamsCase{"WrongType",
                   request("1", "textDocument/hover",
                           R"({"textDocument":{"uri":"file:///a"},"position":{"line":-1,"character":0}})"),
                   {error("1", -32602,
                          "invalid value: -1 is out of range for an unsigned 32-bit integer at "
                          "`params.position.line`")}},
        ParamsCase{"UndecodableUri",
                   request("1", "textDocument/hover",
                           R"({"textDocument":{"uri":""},"position":{"line":0,"character":0}})"),
                   {error("1", -32602, R"(invalid URI \"\": relative URL without a base at `params.textDocument.uri`)")}},
        ParamsCase{"UnexpectedForShutdown", request("1", "shutdown", R"({"a":[1,"b"]})"),
                   {error("1", -32602, R"(Unexpected params: {\"a\":[1,\"b\"]})")}},
        ParamsCase{"IdUnderNotificationMethod", request("1", "textDocument/didOpen", DID_OPEN),
                   {error("1", -32600, "Invalid request")}},
        ParamsCase{"RequestMethodWithoutIdDropped",
                   notification("textDocument/hover", hover_params(0)), {}},
        ParamsCase{"NotificationWithBadParamsDropped",
                   notification("textDocument/didOpen", R"({"textDocument":{}})"), {}},
        ParamsCase{"DefaultRequestWithoutParams", request("1", "textDocument/declaration"),
                   {error("1", -32602, "Missing params field")}}),
    [](const auto& row) { return std::string(row.param.name); });

// Unknown members at any depth, and the work-done token, are ignored by the hover params decoder.
TEST(Params, UnknownMembersAreIgnored) {
  Harness h;
  h.start();
  h.initialize();
  h.send(request("1", "textDocument/hover",
                 R"({"textDocument":{"uri":"file:///a","extra":1},"position":{"line":0,"character":0},)"
                 R"("workDoneToken":"t","more":{"deep":[1,2]}})"));
  EXPECT_THAT(h.output(), ElementsAre(hover_result("1", 0)));
}

// ---- handling places, queue and answers ---------------------------------------------------------

TEST(Handling, FiveLongRequestsFourAtATimeAnsweredInCompletionOrder) {
  Harness h;
  h.start();
  h.initialize();
  for (std::uint32_t i = 0; i < 5; ++i) {
    h.send(request(std::to_string(i + 1), "textDocument/hover", hover_params(100 + i)));
  }
  EXPECT_THAT(h.output(), IsEmpty());
  EXPECT_THAT(h.started, ElementsAre(100, 101, 102, 103));

  h.gate(102).open();
  EXPECT_THAT(h.output(), ElementsAre(hover_result("3", 102)));
  EXPECT_THAT(h.started, ElementsAre(100, 101, 102, 103, 104));

  h.gate(104).open();
  h.gate(100).open();
  EXPECT_THAT(h.output(), ElementsAre(hover_result("5", 104), hover_result("1", 100)));
  h.gate(101).open();
  h.gate(103).open();
  EXPECT_THAT(h.output(), ElementsAre(hover_result("2", 101), hover_result("4", 103)));
}

// IN_FLIGHT_LIMIT gated hovers fill every place. The unknown-method error is produced only once a
// place frees, so it comes after hover 2's answer.
TEST(Handling, ErrorAnswersAlsoWaitForAPlace) {
  Harness h;
  h.start();
  h.initialize();
  for (std::uint32_t i = 0; i < detail::IN_FLIGHT_LIMIT; ++i) {
    h.send(request(std::to_string(i + 1), "textDocument/hover", hover_params(100 + i)));
  }
  h.send(request("9", "x/unknown"));
  EXPECT_THAT(h.output(), IsEmpty());
  h.gate(101).open();
  EXPECT_THAT(h.output(), ElementsAre(hover_result("2", 101),
                                      error("9", -32601, "Method not found", R"("x/unknown")")));
}

// With every place held, the queue takes QUEUE_CAPACITY messages; the reader then holds one
// more, which waits for a place in the queue, and reads nothing further: a cancellation sent after
// it is not even seen until a place frees.
TEST(Handling, ReadingPausesWhileTheQueueIsFull) {
  constexpr std::size_t PLACES = detail::IN_FLIGHT_LIMIT;
  // With one queue slot to spare, the reader takes everything including the cancellation: request
  // 1 is answered Canceled and its place starts one more. With the queue full, the cancellation
  // stays unread until 101 frees a place. Then one queued request starts, the cancellation is
  // read, and cancelling 1 starts another, giving PLACES + 2.
  for (const std::size_t queued : {detail::QUEUE_CAPACITY - 1, detail::QUEUE_CAPACITY}) {
    SCOPED_TRACE(queued);
    Harness h;
    h.start();
    h.initialize();
    for (std::size_t i = 0; i < PLACES + queued + 1; ++i) {
      h.send(request(std::to_string(i + 1), "textDocument/hover", hover_params(static_cast<std::uint32_t>(100 + i))));
    }
    h.send(notification("$/cancelRequest", R"({"id":1})"));
    const auto answers = h.output();
    if (queued < detail::QUEUE_CAPACITY) {
      EXPECT_THAT(answers, ElementsAre(error("1", -32800, "Canceled")));
      EXPECT_EQ(h.started.size(), PLACES + 1);
    } else {
      EXPECT_THAT(answers, IsEmpty());
      EXPECT_EQ(h.started.size(), PLACES);
      h.gate(101).open();
      EXPECT_THAT(h.output(), ElementsAre(hover_result("2", 101), error("1", -32800, "Canceled")));
      EXPECT_EQ(h.started.size(), PLACES + 2);
    }
  }
}

// A second request reusing a pending id is refused -32600 and never starts; the first keeps
// running and is answered when its gate opens.
TEST(Handling, DuplicatePendingIdIsRefusedAndTheFirstAnswered) {
  Harness h;
  h.start();
  h.initialize();
  h.send(request("7", "textDocument/hover", hover_params(100)));
  h.send(request("7", "textDocument/hover", hover_params(0)));
  EXPECT_THAT(h.output(), ElementsAre(error("7", -32600, "Invalid request")));
  EXPECT_THAT(h.started, ElementsAre(100));
  h.gate(100).open();
  EXPECT_THAT(h.output(), ElementsAre(hover_result("7", 100)));

  // Once answered, the id may be used again; the string "7" was never the same id as 7.
  h.send(request("7", "textDocument/hover", hover_params(0)));
  // The string id "7" differs from the number 7, so both requests run and are answered.
  h.send(request(R"("7")", "textDocument/hover", hover_params(0)));
  EXPECT_THAT(h.output(), ElementsAre(hover_result("7", 0), hover_result(R"("7")", 0)));
}

// The handler's exception leaves serve() and is rethrown from start()'s completion handler during
// poll, so it escapes settle().
TEST(Handling, HandlerThatThrowsIsAFatalStop) {
  Harness h;
  h.start();
  h.initialize();
  h.send(request("1", "workspace/symbol", R"({"query":""})"));
  EXPECT_THROW(h.settle(), std::logic_error);
}

// ---- cancellation ----------------------------------------------------------------------------

TEST(Cancellation, RunningRequestIsAnsweredAndNeverResumes) {
  // A wait that honours cancellation, and one that doesn't.
  for (const std::uint32_t line : {GATED_LINE, UNCANCELLABLE_LINE}) {
    SCOPED_TRACE(line);
    Harness h;
    h.start();
    h.initialize();
    h.send(request(R"("a")", "textDocument/hover", hover_params(line)));
    h.settle();
    LogCapture log;
    h.send(notification("$/cancelRequest", R"({"id":"a"})"));
    EXPECT_THAT(h.output(), ElementsAre(error(R"("a")", -32800, "Canceled")));
    EXPECT_THAT(log.text(), HasSubstr(R"( INFO qel_lsp::lsp: successfully cancelled request with ID: "a")"));

    h.gate(line).open();
    EXPECT_THAT(h.output(), IsEmpty());
    EXPECT_THAT(h.started, ElementsAre(line));
    EXPECT_THAT(h.resumed, IsEmpty());
  }
}

TEST(Cancellation, WaitingRequestNeverStarts) {
  Harness h;
  h.start();
  h.initialize();
  for (std::uint32_t i = 0; i < 5; ++i) {
    h.send(request(std::to_string(i + 1), "textDocument/hover", hover_params(100 + i)));
  }
  h.send(notification("$/cancelRequest", R"({"id":5})"));
  EXPECT_THAT(h.output(), ElementsAre(error("5", -32800, "Canceled")));
  h.gate(100).open();
  EXPECT_THAT(h.output(), ElementsAre(hover_result("1", 100)));
  EXPECT_THAT(h.started, ElementsAre(100, 101, 102, 103));
}

// Cancelling a finished id, an unknown string id, or params without any id gives no answer. The
// first two are logged at DEBUG with the id as JSON.
TEST(Cancellation, UnknownOrFinishedIdOnlyLogs) {
  Harness h;
  h.start();
  h.initialize();
  h.send(request("1", "textDocument/hover", hover_params(0)));
  EXPECT_THAT(h.output(), ElementsAre(hover_result("1", 0)));
  LogCapture log;
  h.send(notification("$/cancelRequest", R"({"id":1})"));
  h.send(notification("$/cancelRequest", R"({"id":"zz"})"));
  h.send(notification("$/cancelRequest", R"({"nothing":1})"));
  EXPECT_THAT(h.output(), IsEmpty());
  const auto text = log.text();
  EXPECT_THAT(text, HasSubstr("DEBUG qel_lsp::lsp: client asked to cancel request 1, but no such "
                              "pending request exists, ignoring"));
  EXPECT_THAT(text, HasSubstr(R"(client asked to cancel request "zz", but)"));
}

// ---- reading, decode failures and the end of serving -------------------------------------------

struct BrokenInput {
  const char* name;
  std::string bytes;
  std::int64_t code;
  std::string log;  // after "failed to decode message: "
  friend void PrintTo(const BrokenInput& c, std::ostream* os) { *os << c.name; }
};

class DecodeFailure : public ::testing::TestWithParam<BrokenInput> {};

// A malformed frame is answered with a null id and ends reading. The hover framed after it is
// never handled, even though it is whole.
TEST_P(DecodeFailure, AnsweredWithNullIdThenReadingEnds) {
  const auto& c = GetParam();
  Harness h;
  h.start();
  h.initialize();
  LogCapture log;
  h.io.feed(c.bytes);
  h.send(request("2", "textDocument/hover", hover_params(0)));  // never handled
  h.io.end_input();
  // Code -32700 always pairs with "Parse error" and -32600 with "Invalid request" in these rows.
  const std::string message = c.code == -32700 ? "Parse error" : "Invalid request";
  EXPECT_THAT(h.output(), ElementsAre(error("null", c.code, message)));
  EXPECT_TRUE(h.served);
  EXPECT_THAT(h.started, IsEmpty());
  EXPECT_THAT(log.text(), HasSubstr("ERROR qel_lsp::lsp: failed to decode message: " + c.log));
}

// Wraps the frame helper so a row can carry a correctly framed body whose only fault is inside the
// body.
std::string framed(std::string_view body) { return frame(body); }

// Header faults, invalid UTF-8 and non-JSON bodies are parse errors (-32700). A JSON body that is
// not a valid message is an invalid request (-32600).
INSTANTIATE_TEST_SUITE_P(
    Rows, DecodeFailure,
    ::testing::Values(
        BrokenInput{"NoContentLength", "Content-Type: application/json; charset=utf-8\r\n\r\n{}",
                    -32700, "missing required `Content-Length` header"},
        BrokenInput{"ContentLengthNotANumber", "Content-Length: 1x\r\n\r\n{}", -32700,
                    "unable to parse content length: invalid digit found in string"},
        BrokenInput{"ContentTypeWithoutCharset",
                    "Content-Length: 2\r\nContent-Type: application/json\r\n\r\n{}", -32700,
                    "unable to parse content type"},
        BrokenInput{"ThreeHeaderLines", "Content-Length: 2\r\nA: 1\r\nB: 2\r\n\r\n{}", -32700,
                    "failed to parse headers: too many headers"},
        BrokenInput{"HeaderWithoutColon", "Content-Length 2\r\n\r\n{}", -32700,
                    "failed to parse headers: invalid header name"},
        BrokenInput{"BodyNotUtf8", framed("{\"a\":\"\xC3\x28\"}"), -32700,
                    "request contains invalid UTF8: invalid utf-8 sequence at byte offset 6"},
        // Bad encoding is named before any other fault of the body.
        BrokenInput{"BodyNeitherUtf8NorJson", framed("{\"jsonrpc\":\"\xFF"), -32700,
                    "request contains invalid UTF8: invalid utf-8 sequence at byte offset 12"},
        BrokenInput{"BodyNotJson", framed("{\"jsonrpc\":"), -32700, "unable to parse JSON body: "},
        BrokenInput{"EmptyObject", framed("{}"), -32600,
                    "unable to parse JSON body: missing field `jsonrpc` at `message`"},
        BrokenInput{"WrongVersion", framed(R"({"jsonrpc":"1.0","method":"x"})"), -32600,
                    "unable to parse JSON body: unsupported `jsonrpc` version \"1.0\""},
        BrokenInput{"FractionalId", framed(R"({"jsonrpc":"2.0","id":1.5,"method":"x"})"), -32600,
                    "unable to parse JSON body: invalid type: expected an integer, a string or null"},
        BrokenInput{"ResponseWithoutResult", framed(R"({"jsonrpc":"2.0","id":1})"), -32600,
                    "unable to parse JSON body: a response needs exactly one of `result` and `error`"}),
    [](const auto& row) { return std::string(row.param.name); });

// Input ending inside a header, inside a short body, or under a huge Content-Length all give one
// parse error with a null id, and then serving ends.
TEST(Reading, InputEndingInsideAMessage) {
  for (const std::string cut : {"Content-Len", "Content-Length: 10\r\n\r\n{\"a\"",
                                "Content-Length: 999999999999999\r\n\r\n{"}) {
    SCOPED_TRACE(cut);
    Harness h;
    h.start();
    LogCapture log;
    h.io.feed(cut);
    h.io.end_input();
    EXPECT_THAT(h.output(), ElementsAre(error("null", -32700, "Parse error")));
    EXPECT_TRUE(h.served);
    EXPECT_THAT(log.text(), HasSubstr("failed to decode message: failed to encode response: bytes "
                                      "remaining on stream"));
  }
}

#if !defined(_WIN32)
// The standard input's reader waits for a whole frame, but never for more: the editor may send
// nothing more before it has our answer. Each read asks for the rest of the body at most.
TEST(Reading, AFrameIsReadWholeAndNoFurther) {
  int fds[2];
  // A real pipe, so detail::read_frame reads from a file descriptor rather than from the fake
  // transport.
  ASSERT_EQ(::pipe(fds), 0);
  const std::string body(100000, ' ');
  const std::string first = frame(body);
  const std::string second = frame("{}");
  // The first frame and half of the second's header: the read must stop after the first.
  std::thread writer([&] { (void)rt::write_all(fds[1], first + second.substr(0, 8)); });
  FrameReader frames;
  std::future<std::expected<std::size_t, std::error_code>> got =
      std::async(std::launch::async, [&] { return detail::read_frame(fds[0], frames); });
  // read_frame blocks on the pipe, so it runs on another thread with a 20-second limit instead of
  // hanging the test.
  const bool returned = got.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // Closing the write end makes the stuck read see end of input and return, so the join below
  // cannot hang.
  if (!returned) ::close(fds[1]);  // let the stuck read go, so the failure is reported
  writer.join();
  ASSERT_TRUE(returned) << "waited past the end of the frame";
  // The count covers at least the whole first frame.
  EXPECT_GE(got.get().value(), first.size());
  EXPECT_EQ(frames.next().value(), std::optional<std::string_view>(body));
  // Only part of the second frame's header has arrived, so no further frame is whole.
  EXPECT_FALSE(frames.next().value());
  // The rest of the second frame, then the end of input.
  ASSERT_TRUE(rt::write_all(fds[1], second.substr(8)).has_value());
  ::close(fds[1]);
  // The second read returns exactly the bytes written since the first read.
  EXPECT_EQ(detail::read_frame(fds[0], frames).value(), second.size() - 8);
  EXPECT_EQ(frames.next().value(), std::optional<std::string_view>("{}"));
  // With the write end closed and nothing left, read_frame returns 0 for end of input.
  EXPECT_EQ(detail::read_frame(fds[0], frames).value(), 0u);
  ::close(fds[0]);
}
#endif

// A transport read error is handled like undecodable input: one parse error with a null id, the
// error's text in the log, and serving ends.
TEST(Reading, ReadFailureIsADecodeFailure) {
  Harness h;
  h.start();
  LogCapture log;
  h.io.fail_reading(std::make_error_code(std::errc::io_error));
  EXPECT_THAT(h.output(), ElementsAre(error("null", -32700, "Parse error")));
  EXPECT_TRUE(h.served);
  EXPECT_THAT(log.text(), HasSubstr("failed to decode message: failed to encode response: "
                                    "Input/output error"));
}

// An empty body yields no answer. The header name matches in any case, and an unknown header is
// logged and skipped. A charset of utf8 among other parameters is accepted. All three requests
// have one-character ids, so body.size() is the right length for each.
TEST(Reading, AcceptedHeadersAndEmptyBodies) {
  Harness h;
  h.start();
  h.initialize();
  LogCapture log;
  const std::string body = request("1", "textDocument/hover", hover_params(0));
  h.io.feed("Content-Length: 0\r\n\r\n");
  h.io.feed(fmt::format("content-length: {}\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{}",
                        body.size(), body));
  h.io.feed(fmt::format("X-Trace: on\r\nContent-Length: {}\r\n\r\n{}", body.size(),
                        request("2", "textDocument/hover", hover_params(0))));
  h.io.feed(fmt::format("Content-Type: text/x; a=b ;  charset=utf8 \r\nContent-Length: {}\r\n\r\n{}",
                        body.size(), request("3", "textDocument/hover", hover_params(0))));
  EXPECT_THAT(h.output(), ElementsAre(hover_result("1", 0), hover_result("2", 0), hover_result("3", 0)));
  EXPECT_THAT(log.text(), HasSubstr(" WARN qel_lsp::lsp: encountered unsupported header: X-Trace: on"));
}

// A chunk size of 1 makes every read hand over a single byte; framing must still yield both
// requests.
TEST(Reading, OneByteAtATime) {
  Harness h;
  h.io.set_chunk_size(1);
  h.start();
  h.initialize();
  h.send(request("1", "textDocument/hover", hover_params(0)));
  h.send(request("2", "textDocument/hover", hover_params(3)));
  EXPECT_THAT(h.output(), ElementsAre(hover_result("1", 0), hover_result("2", 3)));
}

// Incoming messages are traced with "<-" and outgoing ones with "->", each as the exact JSON text
// on its own line.
TEST(Reading, MessagesAreTracedBothWays) {
  Harness h;
  h.start();
  LogCapture log;
  const auto in = request("1", "x/y");
  h.send(in);
  h.settle();
  const auto text = log.text();
  EXPECT_THAT(text, HasSubstr("TRACE qel_lsp::lsp: <- " + in + "\n"));
  EXPECT_THAT(text, HasSubstr("TRACE qel_lsp::lsp: -> " +
                              error("1", -32601, "Method not found", R"("x/y")") + "\n"));
}

// Six gated hovers: four run and two are queued. End of input does not end serving while they are
// pending. Once every gate opens, all six are answered and serve() returns.
TEST(Serving, EndOfInputWaitsForRunningHandlersAndWritesTheirAnswers) {
  Harness h;
  h.start();
  h.initialize();
  for (std::uint32_t i = 0; i < 6; ++i) {
    h.send(request(std::to_string(i + 1), "textDocument/hover", hover_params(100 + i)));
  }
  h.io.end_input();
  EXPECT_THAT(h.output(), IsEmpty());
  EXPECT_FALSE(h.served);

  // Sends through the client handle after reading stopped are not written.
  LogCapture log;
  // Sent after reading stopped, this notification is not written and its failure is logged.
  asio::co_spawn(h.ctx, h.service.client().log_message(3, "late"), asio::detached);
  for (std::uint32_t i = 0; i < 6; ++i) h.gate(100 + i).open();
  const auto answers = h.output();
  EXPECT_EQ(answers.size(), 6u);
  EXPECT_TRUE(h.served);
  EXPECT_THAT(log.text(), HasSubstr("failed to send notification"));
}

// An editor that stops reading: unwritten answers pass the bound of 64 MiB with the 64th of
// 1 MiB, and from then on no queued message starts and no more input is read, whether the
// requests came a little at a time or all in one write before the editor stopped (then they
// are all read and queued already). What is unwritten stays within the bound plus the answers of
// the handlers running when it passed; one more is being written. Nothing is lost: once writing
// goes on, every answer arrives in order, the notification queued behind the requests is handled,
// and a cancellation sent meanwhile still keeps a request that waits from starting.
TEST(Serving, UnwrittenAnswersPastTheBoundHoldStartingAndReading) {
  // Each answer is 1 MiB, so the 64th unwritten one passes the 64 MiB bound.
  constexpr int REQUESTS = 80;
  constexpr std::size_t PASSED_AT = 64;  // unwritten answers of 1 MiB (and a frame) over 64 MiB
  // Both patterns send 80 requests: either all at once, or 10 per settle through 16-byte reads.
  for (const int batch : {REQUESTS, 10}) {
    SCOPED_TRACE(batch);
    Harness h;
    std::vector<int> handled;
    // WorkspaceSymbolParams is reused only for its query string, which carries the request number;
    // handled records the order in which handlers ran.
    h.service.on_request<WorkspaceSymbolParams, std::string>(
        "test/large",
        [&handled](const WorkspaceSymbolParams& p) -> asio::awaitable<std::expected<std::string, LspError>> {
          handled.push_back(std::stoi(p.query));
          // 1 << 20 is 1048576 bytes of 'x'.
          co_return std::string(std::size_t{1} << 20, 'x');  // 1 MiB
        });
    h.start();
    h.initialize();
    // Writes now park at the transport, so answers pile up unwritten.
    h.io.hold_writing();
    if (batch < REQUESTS) h.io.set_chunk_size(16);  // a little at a time, as through a pipe
    for (int sent = 0; sent < REQUESTS;) {
      for (int i = 0; i < batch; ++i, ++sent) {
        h.send(request(std::to_string(sent + 1), "test/large", fmt::format(R"({{"query":"{}"}})", sent + 1)));
      }
      // The notification follows the 80th request, so it is queued behind them and must not be
      // handled before writing resumes.
      if (sent == REQUESTS) h.send(notification("textDocument/didOpen", DID_OPEN));
      h.settle();
    }
    // At least 65 handlers must have run, one more than PASSED_AT, and at most the handlers
    // already running when the bound passed more than that; with a limit of 4 that is 65 to 68.
    EXPECT_GE(handled.size(), 1 + PASSED_AT);
    EXPECT_LE(handled.size(), 1 + PASSED_AT + detail::IN_FLIGHT_LIMIT - 1);
    EXPECT_THAT(h.opened, IsEmpty());
    if (batch < REQUESTS) {
      // In the trickle pattern, input remains unread once the bound passes; in the all-at-once
      // pattern everything was read already.
      EXPECT_GT(h.io.unread(), 0u) << "input was read past the bound";
    }

    // Request 80 is still waiting, so this cancellation must keep it from ever starting.
    h.send(notification("$/cancelRequest", fmt::format(R"({{"id":{}}})", REQUESTS)));
    h.settle();
    EXPECT_LE(handled.size(), 1 + PASSED_AT + detail::IN_FLIGHT_LIMIT - 1) << "started while writing was held";
    h.io.let_writing_go();
    const auto answers = h.output();
    // 80 answers: 79 results and one -32800 for request 80.
    ASSERT_EQ(answers.size(), std::size_t{REQUESTS});
    std::vector<int> expected(REQUESTS - 1);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(handled, expected);
    std::vector<int> answered;
    for (const auto& answer : answers) {
      // A result answer ends with "id":N}; std::stoi parses the digits after the last colon and
      // stops at the brace, so "12}" gives 12.
      if (answer.starts_with(R"({"jsonrpc":"2.0","result":"x)")) {
        answered.push_back(std::stoi(answer.substr(answer.rfind(':') + 1)));
      } else {
        EXPECT_EQ(answer, error(std::to_string(REQUESTS), -32800, "Canceled"));
      }
    }
    // Results arrive in request order, 1 to 79, the same order the handlers ran.
    EXPECT_EQ(answered, expected);
    EXPECT_THAT(h.opened, ElementsAre("file:///a.md"));
  }
}

// The first write failure is logged and every later answer is discarded without another log line;
// reading goes on, so shutdown still changes the state.
TEST(Serving, WriteFailureIsLoggedOnceAndLaterAnswersDiscarded) {
  Harness h;
  h.start();
  h.initialize();
  h.io.fail_writing(std::make_error_code(std::errc::broken_pipe));
  LogCapture log;
  h.send(request("1", "textDocument/hover", hover_params(0)));
  h.send(request("2", "textDocument/hover", hover_params(0)));
  h.send(request("3", "shutdown"));
  EXPECT_THAT(h.output(), IsEmpty());
  EXPECT_EQ(h.service.state(), State::ShutDown) << "reading goes on after the failure";
  h.io.end_input();
  h.settle();
  EXPECT_TRUE(h.served);
  const auto text = log.text();
  const std::string line = "ERROR qel_lsp::lsp: failed to encode message: Broken pipe";
  ASSERT_THAT(text, HasSubstr(line));
  // The line occurs exactly once when its first and last positions are equal.
  EXPECT_EQ(text.find(line), text.rfind(line));
}

}  // namespace
}  // namespace qel::lsp::testing
