// One server, many rounds of interleaved traffic as a busy editor produces it: every request is
// answered exactly once, each document's diagnostics end with its last version, the process ends
// cleanly, and its memory levels off once the first rounds have warmed it up.
//
// QEL_STRESS_ROUNDS raises the number of rounds (default 3) for a longer run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "editor_session.hpp"
#include "server_process.hpp"

namespace qel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int OPERATIONS_PER_ROUND = 700;
constexpr std::string_view GOOD_INDEX = "schema_version: 2\n";
constexpr std::string_view BAD_INDEX = "schema_version: 2\narrows: {core: [\n";

int rounds_from_environment() {
  const char* env = std::getenv("QEL_STRESS_ROUNDS");
  const int rounds = env != nullptr ? std::atoi(env) : 0;
  return rounds >= 3 ? rounds : 3;
}

long resident_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

// A document's text for one version: a few kilobytes of code with citations of defined and
// undefined ids, some behind non-ASCII text so positions need converting.
std::string source_text(std::mt19937& random, int version) {
  std::string text = "// version " + std::to_string(version) + "\n";
  const int lines = 40 + static_cast<int>(random() % 80);
  for (int i = 0; i < lines; ++i) {
    switch (random() % 5) {
      case 0: text += "// @spec AUTH-" + std::to_string(1 + random() % 4) + "\n"; break;
      case 1: text += "/* \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 */ // @spec ROLE-" + std::to_string(random() % 3) + ", AUTH-2\n"; break;
      case 2: text += "fn f" + std::to_string(i) + "() { let x = \"@spec\"; }\n"; break;
      default: text += std::string(20 + random() % 60, 'x') + "\n"; break;
    }
  }
  return text;
}

std::string spec_text(std::mt19937& random, int version) {
  std::string text = "# Auth (" + std::to_string(version) + ")\n";
  for (int i = 1; i <= 30; ++i) {
    const char marker = " xD"[random() % 3];
    text += std::string("- [") + marker + "] **AUTH-" + std::to_string(i) + "**: statement " + std::to_string(i) + "\n";
  }
  return text;
}

class Traffic {
 public:
  Traffic(ServerProcess& server, const fs::path& root) : server_(server), root_(root) {
    for (const auto& name : {"src/login.rs", "src/a.rs", "tests/roles.rs", "docs/intent/auth/auth-specs.md"}) {
      uris_.push_back(file_uri(root / name));
    }
  }

  // Opens the documents and waits until the repository is known, so that every later
  // notification publishes exactly once.
  void open_all() {
    std::mt19937 random(1);
    for (std::size_t d = 0; d < uris_.size(); ++d) {
      server_.send(did_open(uris_[d], text_for(d, random, 1), 1));
      versions_[uris_[d]] = 1;
      ++expected_publications_;
    }
    settle();
  }

  // One round; rounds are identical apart from the versions.
  void round() {
    std::mt19937 random(2024);
    const std::vector<std::string> methods = {"textDocument/hover",         "textDocument/definition",
                                              "textDocument/references",    "textDocument/completion",
                                              "textDocument/prepareRename", "textDocument/rename",
                                              "workspace/symbol"};
    bool index_bad = false;
    for (int op = 0; op < OPERATIONS_PER_ROUND; ++op) {
      const auto roll = random() % 100;
      const std::size_t d = random() % uris_.size();
      const auto& uri = uris_[d];
      if (roll < 35) {  // a burst of changes on one document
        const int burst = 1 + static_cast<int>(random() % 6);
        for (int b = 0; b < burst; ++b) {
          const int version = ++versions_[uri];
          server_.send(did_change(uri, text_for(d, random, version), version));
          ++expected_publications_;
        }
      } else if (roll < 80) {
        const auto& method = methods[random() % methods.size()];
        const long long line = random() % 130, character = random() % 90;
        std::string params;
        if (method == "workspace/symbol") {
          params = R"({"query":"AUTH-)" + std::to_string(random() % 10) + "\"}";
        } else if (method == "textDocument/references") {
          params = params_at(uri, line, character, R"("context":{"includeDeclaration":true})");
        } else if (method == "textDocument/rename") {
          const bool valid = random() % 4 != 0;
          params = params_at(uri, line, character,
                                   valid ? R"("newName":"AUTH-)" + std::to_string(100 + random() % 9) + "\""
                                         : R"("newName":"not an id")");
        } else {
          params = params_at(uri, line, character);
        }
        const long long id = next_id_++;
        methods_[id] = method;
        server_.send(request(id, method, params));
      } else if (roll < 88) {  // cancel one of the last few requests, answered or not
        if (next_id_ > first_id_) {
          const long long id = next_id_ - 1 - static_cast<long long>(random() % 4);
          if (id >= first_id_) {
            cancelled_.insert(id);
            server_.send(notification("$/cancelRequest", R"({"id":)" + std::to_string(id) + "}"));
          }
        }
      } else if (roll < 95) {  // a save reloads the repository while requests are in flight
        server_.send(notification("textDocument/didSave", R"({"textDocument":{"uri":)" + json_string(uri) + "}}"));
        expected_publications_ += uris_.size();
      } else {  // the index turns malformed, or back
        index_bad = !index_bad;
        write_index(index_bad);
      }
      if (op % 8 == 7) drain(std::chrono::milliseconds(0));
    }
    if (index_bad) write_index(false);
    settle();
  }

  long long next_id() const { return next_id_; }

 private:
  std::string text_for(std::size_t d, std::mt19937& random, int version) {
    return uris_[d].ends_with("-specs.md") ? spec_text(random, version) : source_text(random, version);
  }

  void write_index(bool bad) {
    std::ofstream(root_ / "docs/arrows/index.yaml", std::ios::trunc) << (bad ? BAD_INDEX : GOOD_INDEX);
    server_.send(notification("workspace/didChangeWatchedFiles",
                              R"({"changes":[{"uri":)" + json_string(file_uri(root_ / "docs/arrows/index.yaml")) +
                                  R"(,"type":2}]})"));
    expected_publications_ += uris_.size();
  }

  // Takes every message that has arrived, waiting at most `wait` for the first one.
  bool drain(std::chrono::milliseconds wait) {
    bool any = false;
    while (auto m = server_.read_message(wait)) {
      take(*m);
      any = true;
      wait = std::chrono::milliseconds(1);
    }
    return any;
  }

  void take(const std::string& message) {
    Json j(message);
    if (j.has("/method")) {
      ASSERT_EQ(j.str("/method"), "textDocument/publishDiagnostics") << message;
      ++publications_;
      last_version_[j.str("/params/uri")] = j.num("/params/version");
      return;
    }
    const long long id = j.num("/id");
    const auto method = methods_.find(id);
    ASSERT_NE(method, methods_.end()) << "an answer to no request: " << message;
    ASSERT_EQ(++answers_[id], 1) << "answered twice: " << message;
    if (const auto code = error_code(j)) {
      const bool cancelled = *code == -32800 && cancelled_.contains(id);
      const bool refused_rename = *code == -32602 && method->second == "textDocument/rename";
      EXPECT_TRUE(cancelled || refused_rename) << method->second << ": " << message;
      return;
    }
    // The result has the shape of an answer to this id's method, not to another request's.
    const std::string result = j.minified("/result");
    if (result == "null") return;
    const auto& m = method->second;
    const bool list = result.starts_with("[");
    bool fits = false;
    if (m == "textDocument/hover") fits = j.has("/result/contents/value");
    if (m == "textDocument/definition") fits = j.has("/result/uri") && j.has("/result/range");
    if (m == "textDocument/prepareRename") fits = j.has("/result/start") && j.has("/result/end");
    if (m == "textDocument/rename") fits = result.starts_with("{") && !j.has("/result/uri");
    if (m == "textDocument/references") fits = list && (result == "[]" || j.has("/result/0/range"));
    if (m == "textDocument/completion") fits = list && (result == "[]" || j.has("/result/0/label"));
    if (m == "workspace/symbol") fits = list && (result == "[]" || j.has("/result/0/location"));
    EXPECT_TRUE(fits) << m << ": " << message;
  }

  // Waits until every request has its answer and every publication has come out, then checks
  // that each document's last diagnostics carry its last version.
  void settle() {
    while (answers_.size() < methods_.size() || publications_ < expected_publications_) {
      if (!drain(std::chrono::milliseconds(60000))) {
        FAIL() << "no progress: " << answers_.size() << " of " << methods_.size() << " answers, " << publications_
               << " of " << expected_publications_ << " publications\n"
               << server_.stderr_text();
      }
    }
    EXPECT_EQ(publications_, expected_publications_);
    for (const auto& [uri, version] : versions_) EXPECT_EQ(last_version_[uri], version) << uri;
  }

  ServerProcess& server_;
  fs::path root_;
  std::vector<std::string> uris_;
  std::map<std::string, long long> versions_, last_version_;
  std::map<long long, std::string> methods_;
  std::map<long long, int> answers_;
  std::set<long long> cancelled_;
  const long long first_id_ = 1000;
  long long next_id_ = first_id_;
  std::size_t publications_ = 0, expected_publications_ = 0;
};

TEST(Stress, InterleavedTrafficIsAnsweredOnceAndMemoryLevelsOff) {
  testing::TempDir t;
  const auto root = write_small_repo(t);
  t.write("repo/src/a.rs", "// @spec AUTH-2\n");
  // No allocator quarantine under the address sanitizer: freed memory is reused at once, so
  // resident memory levels off as it does in a release build.
  ServerProcess::Options options;
  options.env["ASAN_OPTIONS"] = "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
  ServerProcess server(options);
  start_session(server);
  Traffic traffic(server, root);
  traffic.open_all();
  if (::testing::Test::HasFailure()) return;

  // Long runs warm up for half of their rounds: the allocator settles slowly under the sanitizer.
  const int rounds = rounds_from_environment();
  const int warm_rounds = std::max(2, rounds / 2);
  long warm = 0;
  for (int r = 1; r <= rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    traffic.round();
    if (::testing::Test::HasFailure()) return;
    if (r == warm_rounds) warm = resident_kib(server.pid());
  }
  const long last = resident_kib(server.pid());
  ASSERT_GT(warm, 0);
  // Allocator noise, not a leak: a few megabytes or a tenth of the warm size.
  EXPECT_LE(last - warm, std::max(8 * 1024L, warm / 10)) << "resident KiB after round " << warm_rounds << ": " << warm
                                                          << ", after round " << rounds << ": " << last;
  EXPECT_EQ(end_session(server, traffic.next_id()), 0) << server.stderr_text();
}

}  // namespace
}  // namespace qel::e2e
