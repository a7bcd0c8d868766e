// Process start-up as an editor sees it: the first log line, colours, the log filter, the
// worker-count variable, command-line arguments and a standard error that nobody reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "editor_session.hpp"
#include "fixture_repo.hpp"
#include "server_process.hpp"

namespace qel::e2e {
namespace {

constexpr std::string_view TIMESTAMP = R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.\d{6}Z)";

std::vector<std::string> raw_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Seconds between the log line's UTC time and now, from the regex groups of TIMESTAMP.
long long seconds_from_now(const std::smatch& m, std::size_t first_group) {
  std::tm tm{};
  tm.tm_year = std::stoi(m[first_group]) - 1900;
  tm.tm_mon = std::stoi(m[first_group + 1]) - 1;
  tm.tm_mday = std::stoi(m[first_group + 2]);
  tm.tm_hour = std::stoi(m[first_group + 3]);
  tm.tm_min = std::stoi(m[first_group + 4]);
  tm.tm_sec = std::stoi(m[first_group + 5]);
  const auto logged = std::chrono::sys_days(std::chrono::year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday) +
                      std::chrono::hours(tm.tm_hour) + std::chrono::minutes(tm.tm_min) +
                      std::chrono::seconds(tm.tm_sec);
  const auto now = std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::seconds>(now - logged).count();
}

struct ColourCase {
  const char* name;
  std::optional<std::string> no_color;
  bool coloured;
  friend void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }
};

class FirstLogLine : public ::testing::TestWithParam<ColourCase> {};

// Standard error is a pipe here, never a terminal: colours depend on NO_COLOR alone. The local
// time zone is far from UTC with a part-hour offset, so a local timestamp cannot pass for UTC.
TEST_P(FirstLogLine, IsTheStartupEventInTheExactLayout) {
  const auto& c = GetParam();
  ServerProcess::Options options;
  options.env["TZ"] = "Asia/Kathmandu";
  if (c.no_color) options.env["NO_COLOR"] = *c.no_color;
  ServerProcess server(options);
  ASSERT_TRUE(server.wait_stderr("\n"));
  const std::string first = raw_lines(server.stderr_text()).at(0);

  const std::string ts(TIMESTAMP);
  const std::regex layout = c.coloured
      ? std::regex("^\x1b\\[2m" + ts +
                   "\x1b\\[0m \x1b\\[32m INFO\x1b\\[0m \x1b\\[2mqel_lsp:\x1b\\[0m qel-lsp starting "
                   "\x1b\\[3mversion\x1b\\[0m\x1b\\[2m=\x1b\\[0m\"0\\.3\\.0\"$")
      : std::regex("^" + ts + "  INFO qel_lsp: qel-lsp starting version=\"0\\.3\\.0\"$");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first, m, layout)) << ::testing::PrintToString(first);
  EXPECT_LE(std::abs(seconds_from_now(m, 1)), 120) << first;

  server.close_stdin();
  EXPECT_EQ(server.wait_exit(), 0);
  // Nothing follows at the end of serving, and each line is whole.
  EXPECT_EQ(server.stderr_text(), first + "\n");
}

INSTANTIATE_TEST_SUITE_P(E2e, FirstLogLine,
                         ::testing::Values(ColourCase{"NoColorUnset", std::nullopt, true},
                                           ColourCase{"NoColorEmpty", "", true},
                                           ColourCase{"NoColorOne", "1", false},
                                           ColourCase{"NoColorAnyText", "false", false},
                                           ColourCase{"NoColorNotUnicode", "\xff", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// The events one short session logs, without timestamps, by target and level.
const std::string STARTING = R"( INFO qel_lsp: qel-lsp starting version=")" QEL_VERSION "\"";
const std::string SERVER_DEBUG = "DEBUG qel_lsp::server: did_open uri=untitled:notes version=1";
const std::string LSP_DEBUG =
    "DEBUG qel_lsp::lsp: client asked to cancel request 99, but no such pending request exists, ignoring";
const std::string LSP_INFO = " INFO qel_lsp::lsp: shutdown request received, shutting down";
const std::string SERVER_INFO = " INFO qel_lsp::server: shutdown requested";

struct FilterCase {
  const char* name;
  std::optional<std::string> filter;
  std::vector<std::string> shown;
  std::vector<std::string> hidden;
  friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }
};

class LogFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilter, DecidesWhichEventsAreWritten) {
  const auto& c = GetParam();
  ServerProcess::Options options;
  options.env["NO_COLOR"] = "1";
  if (c.filter) options.env["QEL_LSP_LOG"] = *c.filter;
  ServerProcess server(options);
  server.send(initialize_request(0));
  ASSERT_TRUE(server.read_message());
  // An untitled document is no file, so opening it loads nothing and logs only at DEBUG.
  server.send(notification("textDocument/didOpen",
                           R"({"textDocument":{"uri":"untitled:notes","languageId":"markdown","version":1,"text":""}})"));
  server.send(notification("$/cancelRequest", R"({"id":99})"));
  server.send(request(1, "shutdown"));
  ASSERT_TRUE(server.read_message());
  server.send(notification("exit"));
  server.close_stdin();
  ASSERT_EQ(server.wait_exit(), 0);

  const std::string& text = server.stderr_text();
  if (c.shown.empty()) {
    EXPECT_EQ(text, "");
    return;
  }
  std::vector<std::string> lines;
  for (const auto& line : raw_lines(text)) {
    ASSERT_TRUE(std::regex_search(line, std::regex("^" + std::string(TIMESTAMP) + " "))) << line;
    lines.push_back(line.substr(28));
  }
  for (const auto& s : c.shown) EXPECT_THAT(lines, ::testing::Contains(s));
  for (const auto& h : c.hidden) EXPECT_THAT(lines, ::testing::Not(::testing::Contains(h)));
  // A rejected variable is not reported.
  for (const auto& line : lines) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("QEL_LSP_LOG"))) << line;
}

INSTANTIATE_TEST_SUITE_P(
    E2e, LogFilter,
    ::testing::Values(
        FilterCase{"Unset", std::nullopt, {STARTING, LSP_INFO, SERVER_INFO}, {SERVER_DEBUG, LSP_DEBUG}},
        FilterCase{"Debug", "debug", {STARTING, LSP_INFO, SERVER_INFO, SERVER_DEBUG, LSP_DEBUG}, {}},
        FilterCase{"InvalidMeansInfo", "qel_lsp=loud", {STARTING, LSP_INFO, SERVER_INFO}, {SERVER_DEBUG, LSP_DEBUG}},
        FilterCase{"TargetThatMatchesNothing", "loud", {}, {}},
        FilterCase{"OneBadDirectiveVoidsAll", "debug,qel_lsp=loud", {STARTING, LSP_INFO, SERVER_INFO},
                   {SERVER_DEBUG, LSP_DEBUG}},
        FilterCase{"NotUnicodeMeansInfo", "debug\xff", {STARTING, LSP_INFO, SERVER_INFO}, {SERVER_DEBUG, LSP_DEBUG}},
        FilterCase{"EmptyLogsNothing", "", {}, {}},
        FilterCase{"TargetPrefixWithLevel", "qel_lsp=debug",
                   {STARTING, LSP_INFO, SERVER_INFO, SERVER_DEBUG, LSP_DEBUG}, {}},
        FilterCase{"LongestTargetDecides", "info,qel_lsp::server=warn", {STARTING, LSP_INFO},
                   {SERVER_INFO, SERVER_DEBUG, LSP_DEBUG}},
        FilterCase{"UnmatchedTargetsAreOff", "qel_lsp::server=debug", {SERVER_INFO, SERVER_DEBUG},
                   {STARTING, LSP_INFO, LSP_DEBUG}},
        FilterCase{"TargetAloneIsEveryLevel", "qel_lsp::lsp", {LSP_INFO, LSP_DEBUG},
                   {STARTING, SERVER_INFO, SERVER_DEBUG}}),
    [](const auto& p) { return std::string(p.param.name); });

struct WorkerCase {
  const char* name;
  std::string value;
  friend void PrintTo(const WorkerCase& c, std::ostream* os) { *os << c.name; }
};

class WorkerCount : public ::testing::TestWithParam<WorkerCase> {};

// A bad worker count stops the process before the log exists and before any input is read: its
// input stays open and it still ends.
TEST_P(WorkerCount, NotAPositiveWholeNumberIsAFatalStopBeforeAnyLogLine) {
  ServerProcess::Options options;
  options.env["QEL_LSP_WORKER_THREADS"] = GetParam().value;
  options.env["NO_COLOR"] = "1";
  ServerProcess server(options);
  EXPECT_EQ(server.wait_exit(), 101);
  EXPECT_EQ(server.read_message(std::chrono::milliseconds(200)), std::nullopt);
  const std::string& report = server.stderr_text();
  EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("qel-lsp starting")));
  EXPECT_FALSE(std::regex_search(report, std::regex(std::string(TIMESTAMP)))) << report;
  EXPECT_THAT(report, ::testing::HasSubstr("main"));
  EXPECT_THAT(report, ::testing::HasSubstr("QEL_LSP_WORKER_THREADS"));
}

INSTANTIATE_TEST_SUITE_P(E2e, WorkerCount,
                         ::testing::Values(WorkerCase{"Zero", "0"}, WorkerCase{"Negative", "-1"},
                                           WorkerCase{"Word", "four"}, WorkerCase{"Empty", ""},
                                           WorkerCase{"TrailingText", "4x"}, WorkerCase{"Fraction", "1.5"},
                                           WorkerCase{"TooLarge", "99999999999999999999999"},
                                           WorkerCase{"NotUnicode", "4\xff"}),
                         [](const auto& p) { return std::string(p.param.name); });

// One worker thread is enough: the start-up task runs there and reaches the editor.
TEST(WorkerCount, OneWorkerServesAndRunsTheStartupTask) {
  ServerProcess::Options options;
  options.env["QEL_LSP_WORKER_THREADS"] = "1";
  ServerProcess server(options);
  server.send(initialize_request(0));
  ASSERT_TRUE(server.read_message());
  server.send(notification("initialized", "{}"));
  auto ready = server.read_until([](const std::string& m) { return is_method(m, "window/logMessage"); });
  ASSERT_TRUE(ready);
  EXPECT_EQ(Json(*ready).str("/params/message"), "qel-lsp " QEL_VERSION " ready");
  server.close_stdin();
  EXPECT_EQ(server.wait_exit(), 0) << server.stderr_text();
}

// Whatever the arguments, the program serves the protocol the same way: no usage text, no version
// print, nothing on standard output but the answers.
TEST(Arguments, AreIgnored) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"--stdio"}, {"--version"}, {"--help"}, {"-h", "serve", "--port=9", "file:///x"}, {""}};
  std::optional<std::string> first_answer;
  for (const auto& args : argument_lists) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ServerProcess::Options options;
    options.args = args;
    options.env["NO_COLOR"] = "1";
    ServerProcess server(options);
    server.send(initialize_request(0));
    auto initialized = server.read_message();
    ASSERT_TRUE(initialized);
    if (!first_answer) first_answer = *initialized;
    EXPECT_EQ(*initialized, *first_answer);
    server.send(request(1, "shutdown"));
    auto shut = server.read_message();
    ASSERT_TRUE(shut);
    EXPECT_TRUE(is_response_to(*shut, 1)) << *shut;
    EXPECT_EQ(Json(*shut).minified("/result"), "null");
    server.send(notification("exit"));
    server.close_stdin();
    EXPECT_EQ(server.wait_exit(), 0);
    EXPECT_EQ(server.read_message(std::chrono::milliseconds(200)), std::nullopt);
    const auto lines = raw_lines(server.stderr_text());
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], ::testing::EndsWith(R"( INFO qel_lsp: qel-lsp starting version=")" QEL_VERSION "\""));
  }
}

// One session on the repository at `root`, every kind of message at least once and each logged
// at the most detailed level: what it answered, with `root`'s URI replaced by "<root>", then its
// exit status.
std::vector<std::string> session_transcript(const std::filesystem::path& root, bool stderr_closed) {
  ServerProcess::Options options;
  options.stderr_closed = stderr_closed;
  options.env["QEL_LSP_LOG"] = "trace";
  ServerProcess server(options);
  std::vector<std::string> transcript;
  start_session(server);
  const std::string uri = file_uri(root / SOURCE_FILE);
  const auto notice = [&](std::string_view method) {
    const auto message = server.read_until([&](const std::string& m) { return is_method(m, method); }, 20s);
    transcript.push_back(message ? Json(*message).minified("/params") : "no " + std::string(method));
  };
  server.send(did_open(uri, SOURCE_TEXT));
  notice("textDocument/publishDiagnostics");
  server.send(did_change(uri, "// @spec AUTH-1, AUTH-7\n// @spec AUTH-2\n", 2));
  notice("textDocument/publishDiagnostics");
  const std::pair<std::string_view, std::string> requests[] = {
      {"textDocument/hover", params_at(uri, 0, 10)},
      {"textDocument/definition", params_at(uri, 0, 10)},
      {"textDocument/references", params_at(uri, 0, 10, R"("context":{"includeDeclaration":true})")},
      {"textDocument/completion", params_at(uri, 1, 11)},
      {"textDocument/prepareRename", params_at(uri, 1, 10)},
      {"textDocument/rename", params_at(uri, 1, 10, R"("newName":"AUTH-9")")},
      {"textDocument/rename", params_at(uri, 0, 0, R"("newName":"AUTH-9")")},  // an error answer
      {"workspace/symbol", R"({"query":"AUTH"})"},
  };
  long long id = 1;
  for (const auto& [method, params] : requests) {
    server.send(request(id, method, params));
    const auto answer = server.read_until([&](const std::string& m) { return is_response_to(m, id); }, 20s);
    transcript.push_back(std::string(method) + " " + (answer ? Json(*answer).minified() : "no answer"));
    ++id;
  }
  server.send(notification("textDocument/didSave", R"({"textDocument":{"uri":)" + json_string(uri) + "}}"));
  notice("textDocument/publishDiagnostics");
  server.send(notification("textDocument/didClose", R"({"textDocument":{"uri":)" + json_string(uri) + "}}"));
  notice("textDocument/publishDiagnostics");
  const auto status = end_session(server, id);
  transcript.push_back(status ? "exit " + std::to_string(*status) : "still running");

  const std::string root_uri = file_uri(root);
  for (auto& line : transcript) {
    for (auto at = line.find(root_uri); at != std::string::npos; at = line.find(root_uri, at)) {
      line.replace(at, root_uri.size(), "<root>");
    }
  }
  return transcript;
}

// An editor may give the server a standard error that nobody reads, or stop reading it. Every log
// line then fails to be written and is dropped; the session is answered as with a log.
TEST(ClosedStandardError, ASessionIsAnsweredAsWithALogAndEndsWithStatusZero) {
  qel::testing::TempDir t;
  const auto root = std::filesystem::canonical(write_small_repo(t));
  const auto logged = session_transcript(root, false);
  ASSERT_EQ(logged.back(), "exit 0");
  for (const auto& line : logged) {
    EXPECT_THAT(line, ::testing::Not(::testing::StartsWith("no "))) << line;
  }
  EXPECT_EQ(session_transcript(root, true), logged);
}

// A fatal stop's report cannot be written either; the process still ends with the stop's status.
TEST(ClosedStandardError, AFatalStopStillEndsWithStatus101) {
  ServerProcess::Options options;
  options.stderr_closed = true;
  options.env["QEL_LSP_WORKER_THREADS"] = "0";
  ServerProcess server(options);
  EXPECT_EQ(server.wait_exit(), 101);
}

}  // namespace
}  // namespace qel::e2e
