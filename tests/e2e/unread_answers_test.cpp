// An editor that writes a burst of requests with large answers and then stops reading its end of
// the pipe: the server's memory stays bounded while it waits, and once the editor reads again
// every answer arrives and the session ends cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "editor_session.hpp"
#include "server_process.hpp"

namespace qel::e2e {
namespace {

namespace fs = std::filesystem;

// Every completion answer holds all 2 000 ids with their statements: about 1 MB, so that the
// burst's answers, were they all built, would take over 300 MB. (The answers of a repository of
// 20 000 ids, a few MB each, take the sanitizers a quarter of a second each to build: scripts/bench
// measures those, in a release build.)
constexpr int SPEC_FILES = 20;
constexpr int ENTRIES_PER_FILE = 100;
constexpr std::size_t STATEMENT_BYTES = 320;
constexpr int BURST = 300;
// The server holds 64 MiB of unwritten answers at most, plus the few being built: what a release
// build peaks at lies far below this (scripts/bench reports it), and the sanitizers' own
// bookkeeping fits in the rest. Every answer of the burst built and left unwritten passes it.
constexpr long PEAK_LIMIT_KIB = 256 * 1024;

// A line of /proc/<pid>/status, in KiB; -1 when absent.
long status_kib(int pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// User and system time the process has used so far, in clock ticks.
long long cpu_ticks(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stoll(field);
  }
  return ticks;
}

// Waits until the process has used no processor time for a second, at most `limit`; false when
// it was still busy then.
bool wait_until_idle(int pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  long long last = cpu_ticks(pid);
  int quiet = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long now = cpu_ticks(pid);
    quiet = now == last ? quiet + 1 : 0;
    last = now;
    if (quiet == 10) return true;
  }
  return false;
}

fs::path write_repo_of_many_ids(const testing::TempDir& t) {
  t.write("repo/docs/arrows/index.yaml", "schema_version: 2\n");
  for (int f = 0; f < SPEC_FILES; ++f) {
    std::string text = "# Part " + std::to_string(f) + "\n";
    for (int e = 1; e <= ENTRIES_PER_FILE; ++e) {
      std::string statement = "statement " + std::to_string(e);
      while (statement.size() < STATEMENT_BYTES) statement += " and more words";
      text += "- [ ] **P" + std::to_string(f) + "-" + std::to_string(e) + "**: " + statement + "\n";
    }
    t.write("repo/docs/intent/p" + std::to_string(f) + "-specs.md", text);
  }
  t.write("repo/src/main.rs", "// @spec \n");
  return t.path() / "repo";
}

TEST(UnreadAnswers, ABurstOfLargeAnswersStaysBoundedUntilTheEditorReads) {
  testing::TempDir t;
  const auto root = write_repo_of_many_ids(t);
  // No allocator quarantine under the address sanitizer: freed memory is reused at once, as in a
  // release build, so the peak counts what the server holds rather than what it freed.
  ServerProcess::Options options;
  options.env["ASAN_OPTIONS"] = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  ServerProcess server(options);
  start_session(server);
  const std::string uri = file_uri(root / "src/main.rs");
  server.send(did_open(uri, "// @spec \n"));
  ASSERT_TRUE(server.read_until(
      [](const std::string& m) { return is_method(m, "textDocument/publishDiagnostics"); }, 60s))
      << server.stderr_text();

  // One answer read as an editor reads it, to know its size.
  const std::string params = params_at(uri, 0, 9);
  server.send(request(1, "textDocument/completion", params));
  const auto first = server.read_until([](const std::string& m) { return is_response_to(m, 1); }, 60s);
  ASSERT_TRUE(first) << server.stderr_text();
  ASSERT_GT(first->size(), std::size_t{SPEC_FILES * ENTRIES_PER_FILE * STATEMENT_BYTES}) << "the answer must hold every id";
  const long before = status_kib(server.pid(), "VmHWM:");

  // The whole burst in one write, then nothing is read until the server has stopped working.
  std::string burst;
  for (int i = 0; i < BURST; ++i) {
    const std::string body = request(100 + i, "textDocument/completion", params);
    burst += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  server.send_raw(burst);
  ASSERT_TRUE(wait_until_idle(server.pid(), 120s)) << "the server kept working while its answers went unread";
  const long peak = status_kib(server.pid(), "VmHWM:");
  EXPECT_LT(peak, PEAK_LIMIT_KIB) << "peak KiB before the burst: " << before << ", with its answers unread: " << peak;

  // The editor reads again: every answer of the burst arrives once, each with all the ids.
  std::set<long long> answered;
  while (answered.size() < BURST) {
    const auto answer = server.read_message(60s);
    ASSERT_TRUE(answer) << answered.size() << " of " << BURST << " answers came\n" << server.stderr_text();
    // The id stands at the end of an answer; the list need not be parsed to find it.
    ASSERT_TRUE(answer->starts_with(R"({"jsonrpc":"2.0","result":[)")) << answer->substr(0, 200);
    const long long id = std::stoll(answer->substr(answer->rfind(R"("id":)") + 5));
    ASSERT_TRUE(id >= 100 && id < 100 + BURST && answered.insert(id).second) << answer->substr(answer->size() - 100);
    // The same list as the first answer's, under another id.
    EXPECT_EQ(answer->size() - std::to_string(id).size(), first->size() - 1) << id;
  }
  EXPECT_EQ(end_session(server, 1000), 0) << server.stderr_text();
}

}  // namespace
}  // namespace qel::e2e
