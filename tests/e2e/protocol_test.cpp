// The protocol boundary as an editor meets it: framing, the lifecycle rules, routing, parameter
// errors, duplicate ids, cancellation, the in-flight limit, and the end of serving, all through
// the real binary's standard input and output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "server_process.hpp"
#include "support/testing.hpp"

namespace qel::e2e {
namespace {

// JSON-RPC error codes that the answers are checked against. The first four are JSON-RPC's own
// codes, SERVER_NOT_INITIALIZED and CANCELLED come from LSP's reserved range, and each answer in
// these tests must carry exactly one of them.
constexpr long long PARSE_ERROR = -32700;
constexpr long long INVALID_REQUEST = -32600;
constexpr long long METHOD_NOT_FOUND = -32601;
constexpr long long INVALID_PARAMS = -32602;
constexpr long long SERVER_NOT_INITIALIZED = -32002;
constexpr long long CANCELLED = -32800;

// Plain log lines, so they can be compared as text.
ServerProcess::Options plain(std::map<std::string, std::string> env = {}) {
  // Starts from the caller's variables and then forces NO_COLOR=1 over any value given for it, so
  // level names and fields reach stderr without color escapes and log_lines can compare them as
  // plain text.
  ServerProcess::Options options;
  options.env = std::move(env);
  options.env["NO_COLOR"] = "1";
  return options;
}

// Frames one LSP message as a header with the body's length, a blank line, then the body. size()
// counts bytes, not characters, so a body with a non-ASCII method name still gets the right
// length. Example: "{}" becomes "Content-Length: 2\r\n\r\n{}".
std::string frame(std::string_view json) {
  return "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + std::string(json);
}

// The log without timestamps: " INFO qel_lsp::lsp: message field=value".
std::vector<std::string> log_lines(const std::string& text) {
  // The sample stamp plus its trailing space is 28 characters. Every line longer than that loses
  // its first 28 characters, which assumes stamps of fixed width. Shorter lines, such as a blank
  // one, are kept whole.
  constexpr std::size_t TIMESTAMP = std::string_view("2024-01-01T00:00:00.000000Z ").size();
  std::vector<std::string> out;
  std::istringstream in(text);
  // What is left starts with the level padded to five characters, so INFO and WARN lines begin
  // with a space and ERROR and DEBUG lines do not. The expected strings throughout the file depend
  // on this.
  for (std::string line; std::getline(in, line);) out.push_back(line.size() > TIMESTAMP ? line.substr(TIMESTAMP) : line);
  return out;
}

std::size_t count_lines(ServerProcess& server, std::string_view line) {
  // Re-reads the whole of stderr on each call, so the count covers everything logged since the
  // process started, not only lines since the last check.
  const auto lines = log_lines(server.stderr_text());
  return static_cast<std::size_t>(std::ranges::count(lines, line));
}

std::size_t count_lines_starting(ServerProcess& server, std::string_view prefix) {
  // A prefix match, for lines whose tail varies, such as field values or a reason text appended
  // after a fixed message.
  const auto lines = log_lines(server.stderr_text());
  return static_cast<std::size_t>(std::ranges::count_if(lines, [&](const auto& l) { return l.starts_with(prefix); }));
}

// A JSON value with its object members sorted, so results compare whatever the member order.
std::string canonical(simdjson::dom::element e) {
  // Recurses through the value. Objects are rebuilt with their members sorted by key, arrays keep
  // their order, and scalars are minified. Example: {"b":1,"a":[2,1]} becomes {"a":[2,1],"b":1};
  // the array stays [2,1].
  switch (e.type()) {
    case simdjson::dom::element_type::OBJECT: {
      std::vector<std::pair<std::string, std::string>> members;
      const simdjson::dom::object object = e.get_object().value();
      for (auto field : object) {
        members.emplace_back(std::string(field.key), canonical(field.value));
      }
      // The pairs sort by key first. Keys are distinct within one object, so the values never
      // decide the order.
      std::ranges::sort(members);
      std::string out = "{";
      // A size over one means something already follows the opening brace, so a comma goes in
      // before each member except the first.
      for (const auto& [k, v] : members) out += (out.size() > 1 ? "," : "") + ('"' + k + "\":" + v);
      return out + "}";
    }
    case simdjson::dom::element_type::ARRAY: {
      std::string out = "[";
      const simdjson::dom::array array = e.get_array().value();
      for (auto item : array) out += (out.size() > 1 ? "," : "") + canonical(item);
      return out + "]";
    }
    default:
      // Strings, numbers, booleans and null are minified by simdjson, so escapes and number
      // spelling stay as the server wrote them.
      return simdjson::minify(e);
  }
}

std::string canonical(std::string_view json, std::string_view pointer = "") {
  // An empty pointer selects the whole document. A pointer that finds nothing yields "<absent>",
  // so a failed comparison prints a readable value instead of stopping the test.
  Json parsed(json);
  auto at = parsed.root.at_pointer(pointer);
  if (at.error() != simdjson::SUCCESS) return "<absent>";
  return canonical(at.value());
}

std::optional<std::string> answer(ServerProcess& server, long long id) {
  // Reads messages until a response with this id arrives. Requests and notifications from the
  // server that come earlier are passed over, and an empty result counts as no answer.
  return server.read_until([id](const std::string& m) { return is_response_to(m, id); });
}

// Waits until `count` log lines begin with `prefix`.
bool wait_for_lines(ServerProcess& server, std::string_view prefix, std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  // Polls the log every 10 ms until the deadline, which is 5 s by default. The count is
  // cumulative, so asking for 2 after one line is already there waits for one more.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Counting lines that start with the prefix lets callers wait for lines whose reason text is not
  // known in advance.
  while (count_lines_starting(server, prefix) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Exit, end of input, and the exit status.
std::optional<int> finish(ServerProcess& server) {
  // Sends exit first and then closes input. The EndOfServing tests show that this pair ends the
  // process with status 0 whether or not shutdown came before.
  server.send(notification("exit"));
  server.close_stdin();
  return server.wait_exit();
}

std::optional<std::string> initialize(ServerProcess& server) {
  // The client's initialize always uses id 0. This does not clash with the server's own request 0
  // for registration, because ids are scoped to the side that sends them.
  server.send(initialize_request(0));
  return answer(server, 0);
}

// The whole opening up to the server's file-watcher registration request, which is returned.
std::optional<std::string> initialize_until_registration(ServerProcess& server) {
  // Returns empty if initialize gets no answer. Otherwise it sends initialized and reads on past
  // the ready logMessage to the server's registration request, which the caller must then answer.
  if (!initialize(server)) return std::nullopt;
  server.send(notification("initialized", "{}"));
  return server.read_until([](const std::string& m) { return is_method(m, "client/registerCapability"); });
}

void expect_error(const std::optional<std::string>& message, long long code, std::string_view text) {
  // A response carries either a result or an error, so a valid error answer must have no result
  // member. The message text is compared exactly, not by prefix.
  ASSERT_TRUE(message.has_value());
  Json j(*message);
  EXPECT_EQ(j.num("/error/code"), code) << *message;
  EXPECT_EQ(j.str("/error/message"), text) << *message;
  EXPECT_FALSE(j.has("/result")) << *message;
}

std::string hover_params(std::string_view uri, int line = 0, int character = 0) {
  // The uri is spliced into the JSON unescaped, so callers pass URIs without quotes or
  // backslashes. Line and character are zero-based LSP positions.
  return R"({"textDocument":{"uri":")" + std::string(uri) + R"("},"position":{"line":)" + std::to_string(line) +
         R"(,"character":)" + std::to_string(character) + "}}";
}

std::string did_open_params(std::string_view uri, std::string_view text) {
  return R"({"textDocument":{"uri":")" + std::string(uri) + R"(","languageId":"rust","version":1,"text":")" +
         std::string(text) + R"("}})";
}

// Joins the scheme and the path as they are, with no percent-encoding. The URIs compared in later
// tests are built the same way.
std::string file_uri(const std::filesystem::path& path) { return "file://" + path.string(); }

// ---------------------------------------------------------------------------------------------
// Lifecycle

TEST(Initialize, ResultIsExactlyTheCapabilitiesAndServerInfoWhateverTheParams) {
  // Canonicalized once, so member order in the server's answer does not matter. QEL_VERSION is
  // pasted in by adjacent string literals. A textDocumentSync of 1 is LSP's full-document sync.
  const std::string expected = canonical(R"({
    "capabilities": {
      "textDocumentSync": 1,
      "hoverProvider": true,
      "completionProvider": {"triggerCharacters": [" ", ","]},
      "definitionProvider": true,
      "referencesProvider": true,
      "workspaceSymbolProvider": true,
      "renameProvider": {"prepareProvider": true}
    },
    "serverInfo": {"name": "qel-lsp", "version": ")" QEL_VERSION R"("}
  })");
  // Two extremes: the least a client may send, with null processId and rootUri, and a message full
  // of optional members. The answer must be identical for both.
  const char* params[] = {
      R"({"processId":null,"rootUri":null,"capabilities":{}})",
      R"({"processId":4242,"rootUri":"file:///somewhere/else","workspaceFolders":[{"uri":"file:///w","name":"w"}],
          "capabilities":{"workspace":{"didChangeWatchedFiles":{"dynamicRegistration":true}},
                          "general":{"positionEncodings":["utf-8","utf-16"]}},
          "initializationOptions":{"anything":[1,2,3]},"clientInfo":{"name":"editor","version":"9"}})",
  };
  for (const char* p : params) {
    SCOPED_TRACE(p);
    // A fresh server for each params set, since a second initialize on one server is refused.
    ServerProcess server(plain());
    server.send(request(0, "initialize", p));
    auto result = answer(server, 0);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(canonical(*result, "/result"), expected);
    // A successful answer must have no error member next to the result.
    EXPECT_FALSE(Json(*result).has("/error"));
    EXPECT_EQ(finish(server), 0);
    // The handler logs nothing of its own.
    EXPECT_THAT(log_lines(server.stderr_text()),
                ::testing::ElementsAre(R"( INFO qel_lsp: qel-lsp starting version=")" QEL_VERSION "\"",
                                       " INFO qel_lsp::lsp: exit notification received, stopping"));
  }
}

// The three states the lifecycle table is keyed by. ShutDown means shutdown has been answered but
// exit has not yet been sent.
enum class Stage { NotInitialized, Initialized, ShutDown };

struct LifecycleCase {
  // Each row names a message and the one state it is sent in, and says whether it is answered. If
  // it is, the row gives the error code and exact text expected.
  const char* name;
  Stage stage;
  std::string method;
  bool with_id;  // a request; else a notification
  std::string params;
  std::optional<long long> code;  // the answer's error code; nothing when no answer comes
  std::string message;
  std::string log_line;  // a line the message must log, if any
};

// Both point at a file that does not exist. None of the rows that use them should reach a handler,
// so nothing is ever loaded for it.
const std::string HOVER = hover_params("file:///nowhere/a.rs");
const std::string OPEN = did_open_params("file:///nowhere/a.rs", "x");
const std::string DUPLICATE = " WARN qel_lsp::lsp: received duplicate `initialize` request, ignoring";

// Before initialize, unknown methods still get Method not found rather than Server not
// initialized, and every notification is dropped without a word. After shutdown, known requests
// get Invalid request, while unknown ones still get Method not found.
const std::vector<LifecycleCase> LIFECYCLE = {
    {"HoverBeforeInitialize", Stage::NotInitialized, "textDocument/hover", true, HOVER, SERVER_NOT_INITIALIZED,
     "Server not initialized", ""},
    {"DefaultMethodBeforeInitialize", Stage::NotInitialized, "textDocument/declaration", true, HOVER,
     SERVER_NOT_INITIALIZED, "Server not initialized", ""},
    {"ShutdownBeforeInitialize", Stage::NotInitialized, "shutdown", true, "", SERVER_NOT_INITIALIZED,
     "Server not initialized", ""},
    {"DidOpenBeforeInitializeIsDropped", Stage::NotInitialized, "textDocument/didOpen", false, OPEN, std::nullopt, "",
     ""},
    {"InitializedBeforeInitializeIsDropped", Stage::NotInitialized, "initialized", false, "{}", std::nullopt, "", ""},
    {"UnknownRequestBeforeInitialize", Stage::NotInitialized, "qel/unknown", true, "{}", METHOD_NOT_FOUND,
     "Method not found", ""},
    {"UnknownNotificationBeforeInitialize", Stage::NotInitialized, "qel/unknown", false, "{}", std::nullopt, "", ""},
    {"SecondInitialize", Stage::Initialized, "initialize", true, R"({"capabilities":{}})", INVALID_REQUEST,
     "Invalid request", DUPLICATE},
    {"UnknownRequestWhenInitialized", Stage::Initialized, "qel/unknown", true, "", METHOD_NOT_FOUND,
     "Method not found", ""},
    {"UnknownNotificationWhenInitialized", Stage::Initialized, "$/qel.progress", false, "{}", std::nullopt, "", ""},
    {"HoverAfterShutdown", Stage::ShutDown, "textDocument/hover", true, HOVER, INVALID_REQUEST, "Invalid request", ""},
    {"SecondShutdown", Stage::ShutDown, "shutdown", true, "", INVALID_REQUEST, "Invalid request", ""},
    {"InitializeAfterShutdown", Stage::ShutDown, "initialize", true, R"({"capabilities":{}})", INVALID_REQUEST,
     "Invalid request", DUPLICATE},
    {"DidOpenAfterShutdownIsDropped", Stage::ShutDown, "textDocument/didOpen", false, OPEN, std::nullopt, "", ""},
    {"UnknownRequestAfterShutdown", Stage::ShutDown, "qel/unknown", true, "{}", METHOD_NOT_FOUND, "Method not found",
     ""},
};

// One server per state, brought there once; none of the table's messages changes the state.
// Each message is followed by a request for a method nobody serves: it is answered at once in
// every state, so when it comes first, the message before it got no answer.
TEST(Lifecycle, AnswerByStateAndMethod) {
  // Rows are walked once for each stage, and only the rows of that stage are sent. None of them
  // moves the server to another state.
  for (const Stage stage : {Stage::NotInitialized, Stage::Initialized, Stage::ShutDown}) {
    ServerProcess server(plain());
    // Waiting for the startup line first keeps it out of the first row's slice of the log.
    // Otherwise it could arrive late and break that row's IsEmpty check.
    ASSERT_TRUE(server.wait_stderr("qel-lsp starting version=\"" QEL_VERSION "\"\n"));
    if (stage != Stage::NotInitialized) { ASSERT_TRUE(initialize(server)); }
    if (stage == Stage::ShutDown) {
      server.send(request(1, "shutdown"));
      auto answered = answer(server, 1);
      ASSERT_TRUE(answered);
      // A shutdown answer has a null result, checked as the canonical text "null".
      EXPECT_EQ(canonical(*answered, "/result"), "null");
    }
    // Ids start at 10 and step by two for each row, so a row's own and sentinel ids never repeat
    // on one server and never meet the 0 and 1 used for initialize and shutdown.
    long long id = 10;
    for (const auto& c : LIFECYCLE) {
      if (c.stage != stage) continue;
      SCOPED_TRACE(c.name);
      // Only lines logged after this point belong to the current row.
      const auto logged_before = log_lines(server.stderr_text()).size();
      const long long own = id++, sentinel = id++;
      const std::string message = c.with_id ? request(own, c.method, c.params) : notification(c.method, c.params);
      // Both frames go in one write, so the server reads them back to back. The sentinel's method
      // has no handler and is answered at once in every state.
      server.send_raw(frame(message) + frame(request(sentinel, "qel/sentinel")));
      auto first = server.read_message();
      ASSERT_TRUE(first.has_value());
      // When an answer is expected, it must come before the sentinel's. Then the next message is
      // read, which must be the sentinel's answer.
      if (c.code) {
        ASSERT_TRUE(is_response_to(*first, own)) << *first;
        expect_error(first, *c.code, c.message);
        first = server.read_message();
        ASSERT_TRUE(first.has_value());
      }
      // Without an expected answer, the very first message must already be the sentinel's. This is
      // the proof that the row's message was not answered.
      ASSERT_TRUE(is_response_to(*first, sentinel)) << "no answer expected before this: " << *first;
      const auto lines = log_lines(server.stderr_text());
      // The slice of the log from the row's start to now. The cast to ptrdiff_t is for iterator
      // arithmetic.
      const std::vector<std::string> logged(lines.begin() + static_cast<std::ptrdiff_t>(logged_before), lines.end());
      if (c.log_line.empty()) {
        // No handler ran and nothing was said about the message.
        EXPECT_THAT(logged, ::testing::IsEmpty());
      } else {
        EXPECT_THAT(logged, ::testing::ElementsAre(c.log_line));
      }
    }
    EXPECT_EQ(finish(server), 0);
    // `shutdown` reaches its handler once at most.
    EXPECT_EQ(count_lines(server, " INFO qel_lsp::server: shutdown requested"), stage == Stage::ShutDown ? 1u : 0u);
    // initialized is never accepted in any stage; the one row that sends it does so before
    // initialize, and it is dropped. So the ready line must never appear.
    EXPECT_EQ(count_lines(server, " INFO qel_lsp::server: client connected, server is ready"), 0u);
  }
}

TEST(Lifecycle, UnknownMethodsCarryTheirNameAsData) {
  // One server serves both passes, first before initialize and then after it, using ids 10 and 11.
  ServerProcess server(plain());
  for (int stage = 0; stage < 2; ++stage) {
    SCOPED_TRACE(stage == 0 ? "before initialize" : "after initialize");
    if (stage == 1) { ASSERT_TRUE(initialize(server)); }
    // The raw string holds JSON escapes, so the method the server decodes has real quotes and an
    // é. The data must return that name as a JSON string with the same escapes, and with the é as
    // it was.
    server.send(request(10 + stage, R"(qel/\"quoted\"/méthode)", "{}"));
    auto a = answer(server, 10 + stage);
    ASSERT_TRUE(a);
    expect_error(a, METHOD_NOT_FOUND, "Method not found");
    EXPECT_EQ(canonical(*a, "/error/data"), R"("qel/\"quoted\"/méthode")");
  }
  EXPECT_EQ(finish(server), 0);
}

TEST(Lifecycle, ShutdownAnswersNullAfterTheFrameworksOwnLine) {
  ServerProcess server(plain());
  ASSERT_TRUE(initialize(server));
  server.send(request(1, "shutdown"));
  auto a = answer(server, 1);
  ASSERT_TRUE(a);
  EXPECT_EQ(canonical(*a, "/result"), "null");
  EXPECT_EQ(finish(server), 0);
  const auto lines = log_lines(server.stderr_text());
  // Both iterators come from the same vector, so EXPECT_LT compares positions. The framework's
  // line must come before the handler's.
  const auto framework = std::ranges::find(lines, " INFO qel_lsp::lsp: shutdown request received, shutting down");
  const auto handler = std::ranges::find(lines, " INFO qel_lsp::server: shutdown requested");
  ASSERT_NE(framework, lines.end());
  ASSERT_NE(handler, lines.end());
  EXPECT_LT(framework, handler);
}

TEST(EndOfServing, ExitThenEndOfInputEndsWithStatusZero) {
  // Runs once with exit alone and once with shutdown before it. Both must end with status 0.
  for (const bool shutdown_first : {false, true}) {
    SCOPED_TRACE(shutdown_first ? "shutdown, exit, end of input" : "exit, end of input");
    ServerProcess server(plain());
    ASSERT_TRUE(initialize(server));
    if (shutdown_first) {
      server.send(request(1, "shutdown"));
      ASSERT_TRUE(answer(server, 1));
    }
    // An id under `exit` changes nothing: it is still not answered.
    server.send(request(2, "exit"));
    server.close_stdin();
    EXPECT_EQ(server.wait_exit(), 0);
    // Within 200 ms after the process ends nothing arrives, so the exit that carried an id got no
    // answer.
    EXPECT_EQ(server.read_message(std::chrono::milliseconds(200)), std::nullopt);
    EXPECT_EQ(count_lines(server, " INFO qel_lsp::lsp: exit notification received, stopping"), 1u);
  }
}

TEST(EndOfServing, EndOfInputAloneEndsWithStatusZero) {
  ServerProcess server(plain());
  // Closing input before any message is sent ends serving. Only the startup line is logged, with
  // no complaint that initialize never came.
  server.close_stdin();
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_THAT(log_lines(server.stderr_text()),
              ::testing::ElementsAre(R"( INFO qel_lsp: qel-lsp starting version=")" QEL_VERSION "\""));
}

// Reading stops at a message after `exit`: the process ends although its input is still open,
// and nothing later is handled.
TEST(EndOfServing, MessageAfterExitIsNotHandledAndEndsServing) {
  ServerProcess server(plain());
  ASSERT_TRUE(initialize(server));
  // All three frames go in one write while input stays open. wait_exit returning 0 shows that the
  // process ended by itself.
  server.send_raw(frame(notification("exit")) + frame(request(3, "textDocument/hover", HOVER)) +
                  frame(request(4, "qel/unknown")));
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_EQ(server.read_message(std::chrono::milliseconds(200)), std::nullopt);
  const auto lines = log_lines(server.stderr_text());
  EXPECT_THAT(lines, ::testing::Contains("ERROR qel_lsp::lsp: language server has exited"));
  // Exactly one such line, although two messages follow exit, since only the first of them is
  // read.
  EXPECT_EQ(count_lines(server, "ERROR qel_lsp::lsp: language server has exited"), 1u);
}

// An editor that stops reading our output: the failed write is logged once, later answers are
// dropped without another line, reading goes on, and the end of input still ends with status 0.
TEST(EndOfServing, WriteFailureIsLoggedOnceAndServingGoesOn) {
  ServerProcess server(plain());
  // With its output closed, the server's first write, the answer to initialize, fails.
  server.close_stdout();
  server.send(initialize_request(0));
  const std::string failed = "ERROR qel_lsp::lsp: failed to encode message: ";
  ASSERT_TRUE(wait_for_lines(server, failed, 1)) << server.stderr_text();
  // The declaration handler logs this line on every call, so each new line proves a request was
  // read and handled after the write failed.
  const std::string unimplemented = "ERROR qel_lsp::lsp: Got a textDocument/declaration request, but it is not implemented";
  for (long long id = 1; id <= 2; ++id) {
    server.send(request(id, "textDocument/declaration", HOVER));
    // The count is cumulative: for id 2 it waits for the second unimplemented line.
    ASSERT_TRUE(wait_for_lines(server, unimplemented, static_cast<std::size_t>(id))) << server.stderr_text();
  }
  server.close_stdin();
  EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
  // Exactly one failure line, even though both later answers were dropped as well.
  EXPECT_EQ(count_lines_starting(server, failed), 1u) << server.stderr_text();
  const auto lines = log_lines(server.stderr_text());
  const auto line = std::ranges::find_if(lines, [&](const auto& l) { return l.starts_with(failed); });
  ASSERT_NE(line, lines.end());
  // The line must carry a reason after the prefix, not end at the colon.
  EXPECT_GT(line->size(), failed.size()) << "the reason is missing";
}

// ---------------------------------------------------------------------------------------------
// Routing

TEST(Routing, DefaultAnswersWithTheirLogLines) {
  // Methods the server routes to a built-in default. Each is answered Method not found with no
  // data, unlike unknown methods, whose name comes back in the data.
  const std::vector<std::string> requests = {
      "textDocument/willSaveWaitUntil", "textDocument/declaration", "textDocument/typeDefinition",
      "textDocument/implementation", "textDocument/prepareCallHierarchy", "callHierarchy/incomingCalls",
      "callHierarchy/outgoingCalls", "textDocument/prepareTypeHierarchy", "typeHierarchy/supertypes",
      "typeHierarchy/subtypes", "textDocument/documentHighlight", "textDocument/documentLink",
      "documentLink/resolve", "textDocument/codeLens", "codeLens/resolve", "textDocument/foldingRange",
      "textDocument/selectionRange", "textDocument/documentSymbol", "textDocument/semanticTokens/full",
      "textDocument/semanticTokens/full/delta", "textDocument/semanticTokens/range", "textDocument/inlineValue",
      "textDocument/inlayHint", "inlayHint/resolve", "textDocument/moniker", "completionItem/resolve",
      "textDocument/diagnostic", "workspace/diagnostic", "textDocument/signatureHelp", "textDocument/codeAction",
      "codeAction/resolve", "textDocument/documentColor", "textDocument/colorPresentation",
      "textDocument/formatting", "textDocument/rangeFormatting", "textDocument/onTypeFormatting",
      "textDocument/linkedEditingRange", "workspaceSymbol/resolve", "workspace/willCreateFiles",
      "workspace/willRenameFiles", "workspace/willDeleteFiles", "workspace/executeCommand",
  };
  // Known notifications without a handler get no answer, only a WARN line each.
  const std::vector<std::string> notifications = {
      "textDocument/willSave",    "workspace/didChangeConfiguration", "workspace/didChangeWorkspaceFolders",
      "workspace/didCreateFiles", "workspace/didRenameFiles",         "workspace/didDeleteFiles",
  };
  ServerProcess server(plain());
  ASSERT_TRUE(initialize(server));
  std::string batch;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Request ids run from 100 up so they never meet the sentinel's id 1, which goes last in the
    // batch.
    batch += frame(request(100 + static_cast<long long>(i), requests[i], "{}"));
  }
  for (const auto& n : notifications) batch += frame(notification(n, "{}"));
  batch += frame(request(1, "qel/sentinel"));
  server.send_raw(batch);

  // A set, so a duplicate answer would not count twice toward the size check.
  std::set<long long> answered;
  while (true) {
    auto m = server.read_message();
    ASSERT_TRUE(m.has_value()) << "answers missing; got " << answered.size();
    Json j(*m);
    const long long id = j.num("/id");
    // The sentinel's answer ends the loop. Any default answer still missing is caught when the
    // sizes are compared below.
    if (id == 1) break;
    EXPECT_EQ(j.num("/error/code"), METHOD_NOT_FOUND) << *m;
    EXPECT_EQ(j.str("/error/message"), "Method not found") << *m;
    EXPECT_FALSE(j.has("/error/data")) << *m;
    answered.insert(id);
  }
  EXPECT_EQ(answered.size(), requests.size());
  EXPECT_EQ(finish(server), 0);
  const auto lines = log_lines(server.stderr_text());
  // Requests without a handler log at ERROR, notifications at WARN, each naming its method.
  for (const auto& r : requests) {
    EXPECT_THAT(lines, ::testing::Contains("ERROR qel_lsp::lsp: Got a " + r + " request, but it is not implemented"));
  }
  for (const auto& n : notifications) {
    EXPECT_THAT(lines,
                ::testing::Contains(" WARN qel_lsp::lsp: Got a " + n + " notification, but it is not implemented"));
  }
}

struct ParamsCase {
  // An empty id sends a notification, and an empty code means no answer may come. The '*' form
  // lets a message be checked by its beginning when the parser's wording varies.
  std::string method;
  std::optional<long long> id;
  std::string params;  // "" leaves the member out
  std::optional<long long> code;
  std::string message;  // exact text, or with a trailing '*' its beginning
};

TEST(Routing, ParametersAreCheckedBeforeAnyHandlerRuns) {
  // The cases are missing params, a missing member, params as an array, a URI that does not parse,
  // and a negative line, which LSP positions do not allow. shutdown must take no params, and its
  // error text quotes what was sent.
  const std::vector<ParamsCase> cases = {
      {"textDocument/hover", 1, "", INVALID_PARAMS, "Missing params field"},
      {"textDocument/hover", 2, R"({"textDocument":{"uri":"file:///a.rs"}})", INVALID_PARAMS, "missing field `position`*"},
      {"textDocument/hover", 3, "[]", INVALID_PARAMS, "*"},
      {"textDocument/hover", 4, hover_params("file://[broken/a.rs"), INVALID_PARAMS, "*"},
      {"textDocument/hover", 5, R"({"textDocument":{"uri":"file:///a.rs"},"position":{"line":-1,"character":0}})",
       INVALID_PARAMS, "*"},
      {"shutdown", 6, "{}", INVALID_PARAMS, "Unexpected params: {}"},
      // Not a request of its method: dropped, or refused for carrying an id.
      {"textDocument/didOpen", 7, OPEN, INVALID_REQUEST, "Invalid request"},
      {"textDocument/hover", std::nullopt, HOVER, std::nullopt, ""},
      {"textDocument/didOpen", std::nullopt, "", std::nullopt, ""},
      {"textDocument/didOpen", std::nullopt, R"({"textDocument":{}})", std::nullopt, ""},
  };
  ServerProcess server(plain());
  ASSERT_TRUE(initialize(server));
  std::string batch;
  for (const auto& c : cases) {
    // Built by hand instead of with request(), so that the id or the params member can be left out
    // entirely.
    std::string m = R"({"jsonrpc":"2.0",)";
    if (c.id) m += R"("id":)" + std::to_string(*c.id) + ",";
    m += R"("method":")" + c.method + '"';
    if (!c.params.empty()) m += R"(,"params":)" + c.params;
    batch += frame(m + "}");
  }
  batch += frame(request(99, "qel/sentinel"));
  server.send_raw(batch);

  std::map<long long, std::string> answers;
  while (true) {
    auto m = server.read_message();
    ASSERT_TRUE(m.has_value());
    const long long id = Json(*m).num("/id");
    if (id == 99) break;
    answers[id] = *m;
  }
  // Only cases with a code must be answered. got must equal this set exactly, so an answer to a
  // dropped notification fails the test.
  std::set<long long> expected_ids;
  for (const auto& c : cases) {
    if (!c.code) continue;
    SCOPED_TRACE(c.method + " " + c.params);
    expected_ids.insert(*c.id);
    ASSERT_TRUE(answers.contains(*c.id));
    Json j(answers[*c.id]);
    EXPECT_EQ(j.num("/error/code"), *c.code);
    const std::string text = j.str("/error/message");
    // A lone '*' needs any non-empty text other than the missing-params text. A longer prefix must
    // begin the text.
    if (c.message.ends_with('*')) {
      EXPECT_THAT(text, ::testing::StartsWith(c.message.substr(0, c.message.size() - 1)));
      EXPECT_FALSE(text.empty());
      EXPECT_NE(text, "Missing params field");
    } else {
      EXPECT_EQ(text, c.message);
    }
  }
  std::set<long long> got;
  for (const auto& [id, m] : answers) got.insert(id);
  EXPECT_EQ(got, expected_ids);
  // None of these reached a handler: the document never opened, so nothing loads or logs.
  EXPECT_EQ(finish(server), 0);
  // No line comes from the server module, so every case stopped before any handler ran.
  for (const auto& line : log_lines(server.stderr_text())) EXPECT_EQ(line.find("qel_lsp::server"), std::string::npos) << line;
}

TEST(Routing, SecondRequestWithAPendingIdIsRefusedAndTheFirstAnswered) {
  struct Pair {
    std::string first, second;
    bool duplicate;
  };
  // The same number twice, the same string twice, and then a number and a string with the same
  // digits. Only the first two count as duplicates.
  const std::vector<Pair> pairs = {
      {"7", "7", true},
      {R"("abc")", R"("abc")", true},
      {"8", R"("8")", false},  // a number and a string are different ids
  };
  ServerProcess server(plain());
  ASSERT_TRUE(initialize(server));
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.first + " then " + p.second);
    auto symbol = [](const std::string& id) {
      return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"workspace/symbol","params":{"query":""}})";
    };
    // One write: the first is still pending when the second is dispatched.
    server.send_raw(frame(symbol(p.first)) + frame(symbol(p.second)));
    std::vector<std::string> got;
    // Exactly two messages are read for every pair. When the ids differ, both are results.
    for (int i = 0; i < 2; ++i) {
      auto m = server.read_message();
      ASSERT_TRUE(m.has_value());
      got.push_back(*m);
    }
    int refused = 0, answered = 0;
    for (const auto& m : got) {
      Json j(m);
      if (j.has("/error")) {
        ++refused;
        EXPECT_EQ(j.num("/error/code"), INVALID_REQUEST);
        EXPECT_EQ(j.str("/error/message"), "Invalid request");
        // The refusal echoes the second id as it was sent, so a string id keeps its quotes in
        // minified form.
        EXPECT_EQ(j.minified("/id"), p.second);
      } else {
        ++answered;
        EXPECT_EQ(j.minified("/result"), "null");  // no repository known yet
      }
    }
    EXPECT_EQ(refused, p.duplicate ? 1 : 0);
    EXPECT_EQ(answered, p.duplicate ? 1 : 2);
  }
  // Once answered, an id may be used again.
  server.send(request(7, "workspace/symbol", R"({"query":""})"));
  auto again = answer(server, 7);
  ASSERT_TRUE(again);
  EXPECT_FALSE(Json(*again).has("/error")) << *again;
  EXPECT_EQ(finish(server), 0);
}

// ---------------------------------------------------------------------------------------------
// Framing and decode failures

struct DecodeCase {
  const char* name;
  // bytes follow a valid request with id 1. With then_end_of_input, input is closed right after
  // them and no later request is sent.
  std::string bytes;
  long long code;
  std::string log;  // the text after "failed to decode message: "; a trailing '*' matches a beginning
  bool then_end_of_input = false;
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeFailure : public ::testing::TestWithParam<DecodeCase> {};

// After answering with id null the server reads nothing more and ends by itself, with its input
// still open; a request that came before is answered, one that follows is not.
TEST_P(DecodeFailure, AnsweredWithNullIdThenServingEnds) {
  const auto& c = GetParam();
  ServerProcess server(plain());
  // Request 1 comes before the bad bytes and must still be answered. Request 2 comes after them,
  // unless input ends, and must never be answered.
  std::string bytes = frame(request(1, "qel/before")) + c.bytes;
  if (!c.then_end_of_input) bytes += frame(request(2, "qel/after"));
  server.send_raw(bytes);
  if (c.then_end_of_input) server.close_stdin();

  std::vector<std::string> messages;
  while (auto m = server.read_message(std::chrono::seconds(5))) messages.push_back(*m);
  EXPECT_EQ(server.wait_exit(), 0);
  // The failure is answered by the reader at once, so it may overtake the earlier answer.
  ASSERT_EQ(messages.size(), 2u) << ::testing::PrintToString(messages);
  // Whichever order they came in, request 1's answer ends up first.
  if (is_response_to(messages[1], 1)) std::swap(messages[0], messages[1]);
  EXPECT_TRUE(is_response_to(messages[0], 1)) << messages[0];
  Json failure(messages[1]);
  EXPECT_EQ(failure.minified("/id"), "null");
  EXPECT_EQ(failure.num("/error/code"), c.code);
  // The message text goes with the code: Parse error for a framing or JSON failure, Invalid
  // request for JSON that is not a message.
  EXPECT_EQ(failure.str("/error/message"), c.code == PARSE_ERROR ? "Parse error" : "Invalid request");

  const auto lines = log_lines(server.stderr_text());
  const std::string prefix = "ERROR qel_lsp::lsp: failed to decode message: ";
  const auto logged = std::ranges::find_if(lines, [&](const auto& l) { return l.starts_with(prefix); });
  ASSERT_NE(logged, lines.end()) << server.stderr_text();
  const std::string text = logged->substr(prefix.size());
  // A trailing '*' needs the prefix and at least one more character, so the decoder's reason must
  // be present.
  if (c.log.ends_with('*')) {
    EXPECT_THAT(text, ::testing::StartsWith(c.log.substr(0, c.log.size() - 1)));
    EXPECT_GT(text.size(), c.log.size() - 1) << "the reason is missing";
  } else {
    EXPECT_EQ(text, c.log);
  }
}

// EmptyObject, the wrong jsonrpc version and an array all parse as JSON but not as a message, so
// they get Invalid request. 18446744073709551616 is one past the largest 64-bit unsigned value.
// The last three end input in the middle of a message.
INSTANTIATE_TEST_SUITE_P(
    E2e, DecodeFailure,
    ::testing::Values(
        DecodeCase{"NoContentLength", "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{}", PARSE_ERROR,
                   "missing required `Content-Length` header"},
        DecodeCase{"ContentTypeWithoutCharset", "Content-Length: 2\r\nContent-Type: application/json\r\n\r\n{}",
                   PARSE_ERROR, "unable to parse content type"},
        DecodeCase{"ContentTypeWithAnotherCharset",
                   "Content-Length: 2\r\nContent-Type: application/json; charset=latin1\r\n\r\n{}", PARSE_ERROR,
                   "unable to parse content type"},
        DecodeCase{"ContentLengthNotANumber", "Content-Length: two\r\n\r\n{}", PARSE_ERROR,
                   "unable to parse content length: *"},
        DecodeCase{"NegativeContentLength", "Content-Length: -2\r\n\r\n{}", PARSE_ERROR,
                   "unable to parse content length: *"},
        DecodeCase{"ThreeHeaderLines", "Content-Length: 2\r\nX-A: 1\r\nX-B: 2\r\n\r\n{}", PARSE_ERROR,
                   "failed to parse headers: too many headers"},
        DecodeCase{"HeaderWithoutColon", "Content-Length 2\r\n\r\n{}", PARSE_ERROR, "failed to parse headers: *"},
        DecodeCase{"BodyNotJson", "Content-Length: 9\r\n\r\n{not json", PARSE_ERROR, "unable to parse JSON body: *"},
        DecodeCase{"BodyNotUtf8", "Content-Length: 4\r\n\r\n\"\xff\xfe\"", PARSE_ERROR,
                   "request contains invalid UTF8: *"},
        DecodeCase{"EmptyObject", "Content-Length: 2\r\n\r\n{}", INVALID_REQUEST, "unable to parse JSON body: *"},
        DecodeCase{"WrongJsonrpcVersion",
                   frame(R"({"jsonrpc":"1.0","id":3,"method":"initialize","params":{"capabilities":{}}})"),
                   INVALID_REQUEST, "unable to parse JSON body: *"},
        DecodeCase{"JsonArray", "Content-Length: 2\r\n\r\n[]", INVALID_REQUEST, "unable to parse JSON body: *"},
        DecodeCase{"ContentLengthTooLarge", "Content-Length: 18446744073709551616\r\n\r\n{}", PARSE_ERROR,
                   "unable to parse content length: *"},
        // The length is the editor's word only: nothing of that size is set aside before it arrives.
        DecodeCase{"HugeLengthThenEndOfInput", "Content-Length: 18446744073709551615\r\n\r\n{\"jsonrpc\"", PARSE_ERROR,
                   "failed to encode response: bytes remaining on stream", true},
        DecodeCase{"InputEndsInsideABody", "Content-Length: 40\r\n\r\n{\"jsonrpc\":\"2.0\"", PARSE_ERROR,
                   "failed to encode response: bytes remaining on stream", true},
        DecodeCase{"InputEndsInsideTheHeaders", "Content-Len", PARSE_ERROR,
                   "failed to encode response: bytes remaining on stream", true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Framing, AcceptedHeadersUnsupportedHeaderAndEmptyBody) {
  ServerProcess server(plain());
  // Four accepted forms follow: the standard content type, the charset spelled utf8 with an extra
  // parameter and the headers in reverse order, an unknown header, and an empty body.
  const std::string body = request(1, "qel/a");
  std::string bytes;
  bytes += "Content-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n" + body;
  const std::string b2 = request(2, "qel/b");
  bytes += "Content-Type: application/vscode-jsonrpc;charset=utf8; x=y\r\nContent-Length: " +
           std::to_string(b2.size()) + "\r\n\r\n" + b2;
  const std::string b3 = request(3, "qel/c");
  bytes += "X-Editor: demo 1.0\r\nContent-Length: " + std::to_string(b3.size()) + "\r\n\r\n" + b3;
  // A body of length zero is skipped without an answer. Request 4 after it shows that reading went
  // on.
  bytes += "Content-Length: 0\r\n\r\n";  // skipped, no answer
  bytes += frame(request(4, "qel/d"));
  server.send_raw(bytes);
  for (long long id = 1; id <= 4; ++id) {
    auto m = server.read_message();
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(is_response_to(*m, id)) << *m;
    EXPECT_EQ(Json(*m).num("/error/code"), METHOD_NOT_FOUND) << *m;
  }
  server.close_stdin();
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_EQ(server.read_message(std::chrono::milliseconds(200)), std::nullopt);
  const auto lines = log_lines(server.stderr_text());
  EXPECT_THAT(lines, ::testing::Contains(::testing::AllOf(
                         ::testing::StartsWith(" WARN qel_lsp::lsp: encountered unsupported header: "),
                         ::testing::HasSubstr("X-Editor"))));
  // The unknown header draws only a WARN, and no line in the whole log is an ERROR.
  for (const auto& line : lines) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("ERROR"))) << line;
}

// ---------------------------------------------------------------------------------------------
// Ready message and file-watcher registration

TEST(StartupTask, ReadyMessageThenRegistrationOfTheWatchers) {
  ServerProcess server(plain());
  ASSERT_TRUE(initialize(server));
  server.send(notification("initialized", "{}"));
  // The ready logMessage must come first, with type 3, which is LSP's Info level, and the version
  // in its text.
  auto ready = server.read_message();
  ASSERT_TRUE(ready);
  EXPECT_EQ(canonical(*ready), canonical(R"({"jsonrpc":"2.0","method":"window/logMessage",
                                           "params":{"type":3,"message":"qel-lsp )" QEL_VERSION R"( ready"}})"));
  auto registration = server.read_message();
  ASSERT_TRUE(registration);
  // The server's first own request uses id 0 and registers one watcher per file kind. Canonical
  // form sorts object members but keeps the array order.
  EXPECT_EQ(canonical(*registration), canonical(R"({"jsonrpc":"2.0","id":0,"method":"client/registerCapability",
      "params":{"registrations":[{"id":"qel-file-watcher","method":"workspace/didChangeWatchedFiles",
        "registerOptions":{"watchers":[
          {"globPattern":"**/*.md"},{"globPattern":"**/index.yaml"},{"globPattern":"**/*.rs"},
          {"globPattern":"**/*.ts"},{"globPattern":"**/*.tsx"},{"globPattern":"**/*.js"},
          {"globPattern":"**/*.jsx"},{"globPattern":"**/*.py"},{"globPattern":"**/*.go"},
          {"globPattern":"**/*.java"},{"globPattern":"**/*.scala"}]}}]}})"));
  // The watcher order is part of the message, so compare the list as sent, too.
  EXPECT_THAT(Json(*registration).minified("/params/registrations/0/registerOptions/watchers/0"),
              R"({"globPattern":"**/*.md"})");
  // Answering null completes the registration. The handler then logs its ready line, which the
  // next step waits for.
  server.send(response(0, "null"));
  EXPECT_TRUE(server.wait_stderr("client connected, server is ready"));
  EXPECT_EQ(finish(server), 0);
  EXPECT_THAT(server.stderr_text(), ::testing::Not(::testing::HasSubstr("could not register")));
}

struct RegistrationCase {
  // answer is the full message the editor sends back. With exact, the rest of the WARN line must
  // match warn_prefix completely; otherwise it must only begin with it and have more after it.
  const char* name;
  std::string answer;       // the editor's answer to request 0
  std::string warn_prefix;  // what the WARN line begins with, or "" for no WARN
  bool exact = false;
  friend void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }
};

class Registration : public ::testing::TestWithParam<RegistrationCase> {};

TEST_P(Registration, TheEditorsAnswerDecidesTheWarning) {
  const auto& c = GetParam();
  ServerProcess server(plain());
  auto registration = initialize_until_registration(server);
  ASSERT_TRUE(registration);
  ASSERT_EQ(Json(*registration).num("/id"), 0);
  // The registration's id was checked to be 0 just above, so the answer in the case matches that
  // request.
  server.send(c.answer);

  // The server goes on answering either way.
  server.send(request(1, "workspace/symbol", R"({"query":""})"));
  auto a = answer(server, 1);
  ASSERT_TRUE(a);
  EXPECT_FALSE(Json(*a).has("/error"));
  // The warning may be logged after the symbol answer, so the test waits for it before finish.
  if (!c.warn_prefix.empty()) { EXPECT_TRUE(server.wait_stderr("could not register file watchers")); }
  EXPECT_EQ(finish(server), 0);

  const auto lines = log_lines(server.stderr_text());
  const std::string warn = " WARN qel_lsp::server: could not register file watchers";
  const auto warned = std::ranges::count_if(lines, [&](const auto& l) { return l.starts_with(warn); });
  if (c.warn_prefix.empty()) {
    EXPECT_EQ(warned, 0) << server.stderr_text();
    return;
  }
  EXPECT_EQ(warned, 1) << server.stderr_text();
  const auto line = std::ranges::find_if(lines, [&](const auto& l) { return l.starts_with(warn); });
  ASSERT_NE(line, lines.end());
  if (c.exact) {
    EXPECT_EQ(*line, warn + c.warn_prefix);
  } else {
    EXPECT_THAT(*line, ::testing::StartsWith(warn + c.warn_prefix));
    EXPECT_GT(line->size(), (warn + c.warn_prefix).size()) << "the reader's explanation is missing";
  }
}

// A null result gives no warning. An error answer is logged by its kind and message. A result
// other than null cannot be read as the expected answer, so it is reported as a parse error
// followed by the reader's explanation.
INSTANTIATE_TEST_SUITE_P(
    E2e, Registration,
    ::testing::Values(
        RegistrationCase{"Null", response(0, "null"), ""},
        RegistrationCase{"MethodNotFound",
                         R"({"jsonrpc":"2.0","id":0,"error":{"code":-32601,"message":"no dynamic registration"}})",
                         " error=Method not found: no dynamic registration", true},
        RegistrationCase{"OtherServerError",
                         R"({"jsonrpc":"2.0","id":0,"error":{"code":-31999,"message":"busy","data":[1]}})",
                         " error=Server error: busy", true},
        RegistrationCase{"ResultOtherThanNull", response(0, "42"), " error=Parse error: "}),
    [](const auto& p) { return std::string(p.param.name); });

// Answers to requests the server never sent, or is no longer waiting for, change nothing.
TEST(StartupTask, ResponsesNobodyWaitsForAreLoggedAndDropped) {
  ServerProcess server(plain());
  auto registration = initialize_until_registration(server);
  ASSERT_TRUE(registration);
  // Four answers go in one write: to an id never used, with a null id, the real answer to 0, and a
  // second answer to 0.
  server.send_raw(frame(response(77, "null")) + frame(R"({"jsonrpc":"2.0","id":null,"result":null})") +
                  frame(response(0, "null")) + frame(response(0, "null")));
  // The symbol request is queued after the four answers, so by the time it is answered all four
  // have been read.
  server.send(request(1, "workspace/symbol", R"({"query":""})"));
  ASSERT_TRUE(answer(server, 1));
  EXPECT_EQ(finish(server), 0);
  EXPECT_EQ(count_lines(server, " WARN qel_lsp::lsp: received response with unknown request ID: 77"), 1u);
  EXPECT_EQ(count_lines(server, " WARN qel_lsp::lsp: received response with request ID of `null`, ignoring"), 1u);
  // The second answer to request 0 finds nobody waiting any more.
  EXPECT_EQ(count_lines(server, " WARN qel_lsp::lsp: received response with unknown request ID: 0"), 1u);
  // The first answer to 0 was null, so registration succeeded and nothing is warned.
  EXPECT_EQ(count_lines_starting(server, " WARN qel_lsp::server: could not register"), 0u);
}

TEST(StartupTask, EachInitializedStartsAnotherTaskWithTheNextRequestId) {
  ServerProcess server(plain());
  ASSERT_TRUE(initialize(server));
  // Both initialized notifications go in one write. Each one starts its own startup task.
  server.send_raw(frame(notification("initialized", "{}")) + frame(notification("initialized", "{}")));
  std::multiset<std::string> kinds;
  std::set<long long> request_ids;
  // Four messages are expected: a ready line and a registration from each task. Each registration
  // is answered null at once so its task can finish.
  while (kinds.size() < 4) {
    auto m = server.read_message();
    ASSERT_TRUE(m.has_value()) << kinds.size() << " messages so far";
    Json j(*m);
    kinds.insert(j.str("/method"));
    if (j.str("/method") == "client/registerCapability") {
      request_ids.insert(j.num("/id"));
      EXPECT_EQ(j.str("/params/registrations/0/id"), "qel-file-watcher");
      server.send(response(j.num("/id"), "null"));
    }
  }
  EXPECT_EQ(kinds.count("window/logMessage"), 2u);
  EXPECT_EQ(kinds.count("client/registerCapability"), 2u);
  // The two registrations take consecutive ids, 0 and then 1.
  EXPECT_EQ(request_ids, (std::set<long long>{0, 1}));
  EXPECT_EQ(finish(server), 0);
  EXPECT_EQ(count_lines(server, " INFO qel_lsp::server: client connected, server is ready"), 2u);
}

// ---------------------------------------------------------------------------------------------
// Handling: long waits, the in-flight limit and cancellation

// A document in a folder that is not a repository yet: opening it finds no repository, so the
// first request about it has to load one.
struct PendingRepo {
  // The folder and the URI of its single source file.
  std::filesystem::path root;
  std::string uri;
};

PendingRepo open_outside_any_repository(ServerProcess& server, const testing::TempDir& dir, std::string_view name) {
  // The folder gets no index.yaml here, so it is not a repository, and opening the file logs a
  // failed discovery. Callers write the index later to make it one.
  PendingRepo repo{dir.mkdir(name), ""};
  repo.uri = file_uri(dir.write(std::string(name) + "/src/main.rs", "// @spec BIG-1\n"));
  // The "\\n" becomes a \n escape in the JSON, so the editor's text matches the file on disk.
  server.send(notification("textDocument/didOpen", did_open_params(repo.uri, "// @spec BIG-1\\n")));
  return repo;
}

TEST(Handling, FiveLongRequestsAreHandledFourAtATime) {
  testing::TempDir dir;
  ServerProcess server(plain());
  ASSERT_TRUE(initialize(server));
  std::vector<PendingRepo> repos;
  for (int i = 0; i < 5; ++i) repos.push_back(open_outside_any_repository(server, dir, "r" + std::to_string(i)));
  // All five opens must fail discovery before the folders are turned into repositories.
  ASSERT_TRUE(wait_for_lines(server, " WARN qel_lsp::server: QEL repo discovery failed", 5)) << server.stderr_text();

  // Writing docs/arrows/index.yaml turns each folder into a repository. The path is made relative
  // because dir.write takes a path below the temp dir.
  for (const auto& r : repos) dir.write((r.root / "docs/arrows/index.yaml").lexically_relative(dir.path()).string(),
                                        "schema_version: 2\n");
  // Every hover finds no snapshot when it starts, so it loads its own repository; the last can
  // start only once one of the others has finished, and by then a snapshot is there.
  std::string batch;
  for (std::size_t i = 0; i < repos.size(); ++i) {
    // Character 9 is just past "// @spec ", which is 9 characters, so it falls on the B of BIG-1.
    batch += frame(request(10 + static_cast<long long>(i), "textDocument/hover", hover_params(repos[i].uri, 0, 9)));
  }
  server.send_raw(batch);
  std::set<long long> answered;
  while (answered.size() < 5) {
    auto m = server.read_message(std::chrono::seconds(10));
    ASSERT_TRUE(m.has_value()) << answered.size() << " answers";
    Json j(*m);
    // Notifications such as diagnostics come in between and are skipped. Only responses are
    // counted.
    if (j.has("/method")) continue;  // diagnostics
    EXPECT_FALSE(j.has("/error")) << *m;
    answered.insert(j.num("/id"));
  }
  EXPECT_EQ(answered, (std::set<long long>{10, 11, 12, 13, 14}));
  // Exactly four discoveries. The four hovers that started at once each loaded, and the fifth
  // found a snapshot already there.
  EXPECT_EQ(count_lines_starting(server, " INFO qel_lsp::server: QEL repo discovered"), 4u) << server.stderr_text();
  // The discoveries are for r0 to r3, the first four in send order, so the fifth request was the
  // one held back.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(count_lines_starting(server, " INFO qel_lsp::server: QEL repo discovered root=\"" +
                                               repos[static_cast<std::size_t>(i)].root.string() + "\""),
              1u);
  }
  EXPECT_EQ(finish(server), 0);
}

// Big enough that loading it takes far longer than a message's round trip.
void write_slow_repository(const testing::TempDir& dir, const std::filesystem::path& root) {
  // 150000 spec lines, to make the load long. reserve only saves repeated growth while building
  // the string; it does not limit its size.
  std::string specs;
  specs.reserve(6u << 20);
  for (int i = 0; i < 150000; ++i) {
    specs += "- [ ] **BIG-" + std::to_string(i) + "**: statement number " + std::to_string(i) + "\n";
  }
  const auto rel = root.lexically_relative(dir.path());
  dir.write((rel / "docs/intent/big-specs.md").string(), specs);
  dir.write((rel / "docs/arrows/index.yaml").string(), "schema_version: 2\n");
}

TEST(Handling, CancelledWhileWaitingForALoadIsAnsweredCanceledAndNeverResumes) {
  testing::TempDir dir;
  // Tracing the lsp module logs each incoming body after "<- ", which the wait below relies on.
  ServerProcess server(plain({{"QEL_LSP_LOG", "info,qel_lsp::lsp=trace"}}));
  ASSERT_TRUE(initialize(server));
  auto repo = open_outside_any_repository(server, dir, "slow");
  ASSERT_TRUE(server.wait_stderr("QEL repo discovery failed"));
  write_slow_repository(dir, repo.root);

  const std::string hover = request(1, "textDocument/hover", hover_params(repo.uri, 0, 9));
  server.send(hover);
  // Once the body is traced, the handler has been started ahead of anything read later.
  ASSERT_TRUE(server.wait_stderr("<- " + hover));
  // Other places keep answering while the load runs: this answer overtakes the hover's.
  server.send(request(2, "workspace/symbol", R"({"query":"BIG"})"));
  auto other = server.read_message();
  ASSERT_TRUE(other);
  EXPECT_TRUE(is_response_to(*other, 2)) << *other;
  // The symbol answer is null because no snapshot exists while the hover's load is still running.
  EXPECT_EQ(Json(*other).minified("/result"), "null");

  server.send(notification("$/cancelRequest", R"({"id":1})"));
  auto cancelled = server.read_message();
  ASSERT_TRUE(cancelled);
  ASSERT_TRUE(is_response_to(*cancelled, 1)) << *cancelled;
  // The cancelled hover gets the Cancelled code with the text "Canceled".
  expect_error(cancelled, CANCELLED, "Canceled");
  EXPECT_TRUE(server.wait_stderr("successfully cancelled request with ID: 1"));

  // The same question again loads once more and is answered. Had the cancelled handler carried
  // on after its wait, it would have logged a discovery of its own.
  server.send(request(3, "textDocument/hover", hover_params(repo.uri, 0, 9)));
  // The second load is allowed up to 30 s, since the repository is large.
  auto again = server.read_until([](const std::string& m) { return is_response_to(m, 3); }, std::chrono::seconds(30));
  ASSERT_TRUE(again);
  EXPECT_EQ(Json(*again).str("/result/contents/kind"), "markdown") << *again;
  // Exactly one discovery, from request 3. A discovery from the cancelled handler would make it
  // two.
  EXPECT_EQ(count_lines_starting(server, " INFO qel_lsp::server: QEL repo discovered"), 1u) << server.stderr_text();
  // Messages passed over while waiting for request 3 must not include a second answer to request
  // 1.
  for (const auto& m : server.skipped()) EXPECT_FALSE(is_response_to(m, 1)) << "answered twice: " << m;

  // A cancel for an id that is no longer pending only logs.
  server.send(notification("$/cancelRequest", R"({"id":3})"));
  EXPECT_EQ(finish(server), 0);
  for (const auto& m : server.skipped()) EXPECT_FALSE(is_response_to(m, 1)) << "answered twice: " << m;
  EXPECT_EQ(count_lines(server, " INFO qel_lsp::lsp: successfully cancelled request with ID: 1"), 1u);
  // Request 3 is already answered, so its cancel only logs this DEBUG line.
  EXPECT_EQ(count_lines(server, "DEBUG qel_lsp::lsp: client asked to cancel request 3, but no such pending request "
                                "exists, ignoring"),
            1u);
}

// The end of input stops reading, not handling: a request whose handler is waiting for a load is
// still answered, and only then does the process end, with status 0.
TEST(Handling, EndOfInputLetsAWaitingHandlerFinishAndAnswer) {
  testing::TempDir dir;
  ServerProcess server(plain());
  ASSERT_TRUE(initialize(server));
  auto repo = open_outside_any_repository(server, dir, "slow");
  ASSERT_TRUE(server.wait_stderr("QEL repo discovery failed"));
  write_slow_repository(dir, repo.root);
  server.send(request(1, "textDocument/hover", hover_params(repo.uri, 0, 9)));
  // Input closes right after the hover, while its handler is still waiting for the load.
  server.close_stdin();
  // The answer must still come within 30 s even though input has ended.
  auto answered = server.read_until([](const std::string& m) { return is_response_to(m, 1); }, std::chrono::seconds(30));
  ASSERT_TRUE(answered);
  EXPECT_EQ(Json(*answered).str("/result/contents/kind"), "markdown") << *answered;
  // The process ends with status 0 only after the pending answer has been written.
  EXPECT_EQ(server.wait_exit(), 0);
}

}  // namespace
}  // namespace qel::e2e
