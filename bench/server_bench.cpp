// The figures a user of the server feels, through the real binary over pipes on the synthetic
// repository: start-up, the keystroke path (a didChange of its big document to its diagnostics)
// against simdjson parsing the same message, the requests about spec ids, and the server's memory,
// also while an editor leaves a burst of large answers unread.
//
//   qel_bench_server --server PATH [--repo DIR | --scale S] [--runs R] [--only startup|keystroke|requests|unread]
//
// --only runs one group of figures, for a profiler's eyes.
// R (default 200) sets the number of timed rounds of the quick requests; the slow ones and the
// keystroke path run fewer. Build in release mode: a sanitizer build measures the sanitizers.
#include <fmt/format.h>
#include <simdjson.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "core/repo/load.hpp"
#include "lsp_client.hpp"
#include "synthetic_repo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel::bench;
using namespace std::chrono_literals;

constexpr auto TIMEOUT = 120s;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string request(std::int64_t id, std::string_view method, std::string_view params) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{}}})", id, method, params);
}

std::string notification(std::string_view method, std::string_view params) {
  return fmt::format(R"({{"jsonrpc":"2.0","method":"{}","params":{}}})", method, params);
}

std::string position_params(const std::string& uri, int line, int character, std::string_view extra = "") {
  return fmt::format(R"({{"textDocument":{{"uri":"{}"}},"position":{{"line":{},"character":{}}}{}}})", uri, line,
                     character, extra);
}

std::string did_open(const std::string& uri, const std::string& text) {
  return notification("textDocument/didOpen",
                      fmt::format(R"({{"textDocument":{{"uri":"{}","languageId":"text","version":1,"text":{}}}}})", uri,
                                  json_string(text)));
}

struct Stats {
  double median = 0, p99 = 0;
  std::size_t bytes = 0;  // of the last answer
};

Stats stats(const std::vector<double>& samples, std::size_t bytes = 0) {
  return {median(samples), quantile(samples, 0.99), bytes};
}

std::string verdict(bool met) { return met ? "met" : "MISSED"; }

void fail(const std::string& what) {
  std::fprintf(stderr, "server benchmark: %s\n", what.c_str());
  std::exit(1);
}

// ---- 4: start-up ----

Stats startup(const std::string& server, int runs, const std::string& log) {
  std::vector<double> samples;
  const std::string init = request(0, "initialize", R"({"processId":null,"capabilities":{}})");
  for (int i = 0; i <= runs; ++i) {
    const auto t0 = Clock::now();
    LspProcess p(server, "info", log);
    p.send(init);
    if (!p.read_response(0, TIMEOUT)) fail("no answer to initialize");
    const double t = seconds_since(t0);
    p.send(request(1, "shutdown", "null"));
    (void)p.read_response(1, TIMEOUT);
    p.send(notification("exit", "null"));
    p.finish();
    if (i > 0) samples.push_back(t);  // the first start also loads the binary from disk
  }
  return stats(samples);
}

// ---- 2: the keystroke path ----

struct Keystroke {
  Stats server;
  Stats parse;
  std::size_t message_bytes = 0;
  std::size_t diagnostics = 0;
};

Keystroke keystroke(LspProcess& p, const std::string& uri, std::string text, int runs) {
  Keystroke k;
  std::vector<double> ours, anchor;
  simdjson::dom::parser parser;
  std::string last;
  for (int v = 2; v < runs + 3; ++v) {
    // Every keystroke changes the text a little, as typing does.
    text[text.size() - 2] = static_cast<char>('a' + v % 26);
    const std::string message = notification(
        "textDocument/didChange",
        fmt::format(R"({{"textDocument":{{"uri":"{}","version":{}}},"contentChanges":[{{"text":{}}}]}})", uri, v,
                    json_string(text)));
    const std::string version = fmt::format("\"version\":{}", v);
    const auto t0 = Clock::now();
    p.send(message);
    auto published = p.read_containing("textDocument/publishDiagnostics", version, TIMEOUT);
    const double t = seconds_since(t0);
    if (!published) fail("no diagnostics after didChange");
    last = std::move(*published);

    // The anchor: the same message parsed by simdjson alone, from a padded copy as the server has it.
    const simdjson::padded_string padded(message);
    const auto a0 = Clock::now();
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc) != simdjson::SUCCESS) fail("simdjson cannot parse the message");
    const double a = seconds_since(a0);
    if (v > 2) {  // the first round warms both sides
      ours.push_back(t);
      anchor.push_back(a);
    }
    k.message_bytes = message.size();
  }
  std::size_t at = 0;
  while ((at = last.find("\"code\":", at)) != std::string::npos) ++k.diagnostics, ++at;
  k.server = stats(ours, last.size());
  k.parse = stats(anchor);
  return k;
}

// ---- 3: requests ----

Stats timed_requests(LspProcess& p, std::int64_t& id, std::string_view method, const std::string& params, int runs) {
  std::vector<double> samples;
  std::size_t bytes = 0;
  for (int i = 0; i <= runs; ++i) {
    const auto t0 = Clock::now();
    p.send(request(id, method, params));
    auto answer = p.read_response(id, TIMEOUT);
    const double t = seconds_since(t0);
    ++id;
    if (!answer) fail(fmt::format("no answer to {}", method));
    if (answer->find("\"error\"") != std::string::npos) fail(fmt::format("{} failed: {}", method, answer->substr(0, 300)));
    if (answer->find("\"result\":null") != std::string::npos) fail(fmt::format("{} found nothing", method));
    bytes = answer->size();
    if (i > 0) samples.push_back(t);
  }
  return stats(samples, bytes);
}

struct Row {
  std::string name;
  Stats s;
  bool goal;  // held to the 1 ms goal
};

std::vector<Row> requests(LspProcess& p, std::int64_t& id, const RepoFacts& facts, int runs, const std::string& probe,
                          const std::string& spec) {
  const int quick = runs;
  const int slow = std::max(5, runs / 10);
  const int line = static_cast<int>(facts.hot_spec_line);
  std::vector<Row> rows;
  rows.push_back({"hover on a citation", timed_requests(p, id, "textDocument/hover", position_params(probe, 0, 10), quick), true});
  rows.push_back({"definition", timed_requests(p, id, "textDocument/definition", position_params(probe, 1, 10), quick), true});
  rows.push_back({"references (id cited ~10 times)",
                  timed_requests(p, id, "textDocument/references",
                                 position_params(probe, 1, 10, R"(,"context":{"includeDeclaration":true})"), quick),
                  true});
  rows.push_back({"completion after \"@spec \" (every id)",
                  timed_requests(p, id, "textDocument/completion", position_params(probe, 2, 9), slow), true});
  rows.push_back({fmt::format("workspace symbol \"{}\"", facts.short_query),
                  timed_requests(p, id, "workspace/symbol", fmt::format(R"({{"query":"{}"}})", facts.short_query), quick),
                  true});
  rows.push_back({"workspace symbol, empty query", timed_requests(p, id, "workspace/symbol", R"({"query":""})", slow), false});
  rows.push_back({"references (id cited ~1000 times)",
                  timed_requests(p, id, "textDocument/references",
                                 position_params(probe, 0, 10, R"(,"context":{"includeDeclaration":true})"), slow),
                  false});
  rows.push_back({"hover on the spec line of that id", timed_requests(p, id, "textDocument/hover", position_params(spec, line, 10), slow), false});
  rows.push_back({"rename of that id",
                  timed_requests(p, id, "textDocument/rename", position_params(probe, 0, 10, R"(,"newName":"RENAMED-1")"), slow),
                  false});

  return rows;
}

// ---- an editor that stops reading ----

constexpr int UNREAD_BURST = 300;
constexpr double UNREAD_PEAK_GOAL_MIB = 256;

struct Unread {
  double peak_before = 0;  // after one answer of every id, read
  double peak_held = 0;    // with the burst's answers unread
  std::size_t answer_bytes = 0;
  bool settled = false;    // the server stopped working while nothing was read
  int answered = 0;        // of the burst, once reading resumed
  int status = -1;
};

// A server of its own, since the peak is its process's: one completion of every id is read, then
// UNREAD_BURST more are written at once and nothing is read until the server has stopped working;
// then everything is read and the session ends.
Unread unread_answers(const std::string& server, const std::string& log, const RepoFacts& facts) {
  Unread u;
  LspProcess p(server, "info", log);
  std::int64_t id = 0;
  p.send(request(id, "initialize", R"({"processId":null,"capabilities":{}})"));
  if (!p.read_response(id, TIMEOUT)) fail("no answer to initialize");
  p.send(notification("initialized", "{}"));
  const std::string probe = file_uri(facts.probe_document.string());
  p.send(did_open(probe, read_text(facts.probe_document)));
  if (!p.read_containing("textDocument/publishDiagnostics", probe, TIMEOUT)) fail("no diagnostics after didOpen");
  const std::string params = position_params(probe, 2, 9);
  p.send(request(++id, "textDocument/completion", params));
  const auto first = p.read_response(id, TIMEOUT);
  if (!first) fail("no answer to completion");
  u.answer_bytes = first->size();
  u.peak_before = p.peak_mib();

  std::string burst;
  for (int i = 0; i < UNREAD_BURST; ++i) {
    const std::string body = request(++id, "textDocument/completion", params);
    burst += fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
  }
  p.send_raw(burst);
  u.settled = p.wait_until_idle(1s, Clock::now() + TIMEOUT);
  u.peak_held = p.peak_mib();
  // Answers in any order; nothing else the server sends here is a list.
  while (u.answered < UNREAD_BURST) {
    const auto body = p.read(TIMEOUT);
    if (!body) break;
    if (body->starts_with(R"({"jsonrpc":"2.0","result":[)")) ++u.answered;
  }
  p.send(request(++id, "shutdown", "null"));
  (void)p.read_response(id, TIMEOUT);
  p.send(notification("exit", "null"));
  u.status = p.finish();
  return u;
}

void unread_row(const Unread& u) {
  const bool met = u.settled && u.answered == UNREAD_BURST && u.status == 0 && u.peak_held < UNREAD_PEAK_GOAL_MIB;
  row(fmt::format("6 peak memory, {} completions of {:.1f} MiB written at once, unread", UNREAD_BURST,
                  static_cast<double>(u.answer_bytes) / (1 << 20)),
      mib(u.peak_held), "after one read: " + mib(u.peak_before), "",
      fmt::format("< {:.0f} MiB, all answered after", UNREAD_PEAK_GOAL_MIB), verdict(met));
  std::fprintf(stderr, "unread answers: settled %s, %d of %d answered once read, exit status %d\n",
               u.settled ? "yes" : "NO", u.answered, UNREAD_BURST, u.status);
}

// What the snapshot holds, counted flat: spec files as they are on disk, and each citation's id
// and path text.
std::size_t citation_bytes(const fs::path& root, std::size_t& count) {
  const auto snap = qel::load_repository(root);
  if (!snap) fail("load failed: " + snap.error().message());
  std::size_t bytes = 0;
  for (const auto& c : snap->citations) bytes += c.spec_id.text().size() + c.path->native().size();
  count = snap->citations.size();
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  double scale = 1.0;
  std::string dir;
  std::string server;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--runs") runs = std::max(5, std::stoi(value()));
    else if (a == "--scale") scale = std::stod(value());
    else if (a == "--repo") dir = value();
    else if (a == "--server") server = fs::absolute(value()).string();
    else if (a == "--only") only = value();
    else {
      std::fprintf(stderr, "usage: %s --server PATH [--repo DIR | --scale S] [--runs R] [--only GROUP]\n", argv[0]);
      return 2;
    }
  }
  if (server.empty()) {
    std::fprintf(stderr, "usage: %s --server PATH [--repo DIR | --scale S] [--runs R] [--only GROUP]\n", argv[0]);
    return 2;
  }
  const RepoShape shape = RepoShape::scaled(scale);
  const RepoFacts facts = dir.empty() ? ensure_repo(default_repo_dir(shape), shape) : read_facts(dir);
  const std::string log = (fs::temp_directory_path() / "qel-bench-server.log").string();
  std::ofstream(log, std::ios::trunc).close();
  std::fprintf(stderr, "server log: %s\n", log.c_str());

  // 4: start-up.
  auto wanted = [&only](std::string_view group) { return only.empty() || only == group; };
  const Stats start = wanted("startup") ? startup(server, std::max(10, runs / 5), log) : Stats{};
  // What starting any small program costs on this machine: ripgrep printing its version.
  Stats spawn;
  if (wanted("startup")) {
    std::vector<double> samples;
    for (int i = 0; i <= std::max(10, runs / 5); ++i) {
      const ChildRun r = run_child({"rg", "--version"});
      if (i > 0 && r.status == 0) samples.push_back(r.seconds);
    }
    spawn = stats(samples);
  }
  if (only == "unread") {
    unread_row(unread_answers(server, log, facts));
    return 0;
  }
  if (only == "startup") {
    row("4 start-up: process start to initialize answer, median / p99", ms(start.median) + " / " + ms(start.p99),
        "rg --version, start to exit: " + ms(spawn.median));
    return 0;
  }

  // One server for everything else, the way an editor keeps one.
  LspProcess p(server, "info", log);
  std::int64_t id = 0;
  p.send(request(id, "initialize", R"({"processId":null,"capabilities":{}})"));
  if (!p.read_response(id++, TIMEOUT)) fail("no answer to initialize");
  p.send(notification("initialized", "{}"));

  const std::string probe = file_uri(facts.probe_document.string());
  const auto t_open = Clock::now();
  p.send(did_open(probe, read_text(facts.probe_document)));
  if (!p.read_containing("textDocument/publishDiagnostics", probe, TIMEOUT)) fail("no diagnostics after didOpen");
  const double first_open = seconds_since(t_open);
  const double peak_after_load = p.peak_mib();

  const std::string big = file_uri(facts.big_document.string());
  const std::string big_text = read_text(facts.big_document);
  p.send(did_open(big, big_text));
  if (!p.read_containing("textDocument/publishDiagnostics", big, TIMEOUT)) fail("no diagnostics for the big document");

  // 2: the keystroke path.
  const Keystroke k = wanted("keystroke") ? keystroke(p, big, big_text, std::max(20, runs / 2)) : Keystroke{};
  if (only == "keystroke") {
    row("2 keystroke, median / p99", ms(k.server.median) + " / " + ms(k.server.p99), ms(k.parse.median));
    p.finish();
    return 0;
  }

  // 3: requests, on the probe document and the spec file that defines the widely cited id.
  const std::string spec = file_uri(facts.hot_spec_file.string());
  p.send(did_open(spec, read_text(facts.hot_spec_file)));
  if (!p.read_containing("textDocument/publishDiagnostics", spec, TIMEOUT)) fail("no diagnostics for the spec file");
  std::vector<Row> rows;
  if (wanted("requests")) rows = requests(p, id, facts, runs, probe, spec);
  const double peak_end = p.peak_mib();
  p.send(request(id, "shutdown", "null"));
  (void)p.read_response(id, TIMEOUT);
  p.send(notification("exit", "null"));
  p.finish();

  // 5: what the server holds, counted flat.
  std::size_t citations = 0;
  const std::size_t held = facts.spec_bytes + citation_bytes(facts.root, citations);

  if (wanted("keystroke")) {
  row("2 keystroke: didChange of 1 MiB to publishDiagnostics, median", ms(k.server.median), ms(k.parse.median),
      fmt::format("{:.1f}", k.server.median / k.parse.median), "<= 5", verdict(k.server.median <= 5 * k.parse.median));
  row("2 keystroke, p99", ms(k.server.p99), ms(k.parse.p99), fmt::format("{:.1f}", k.server.p99 / k.parse.p99), "<= 5",
      verdict(k.server.p99 <= 5 * k.parse.p99));
  std::fprintf(stderr, "keystroke: message %zu bytes, %zu diagnostics published (%zu bytes)\n", k.message_bytes,
               k.diagnostics, k.server.bytes);
  }
  for (const auto& r : rows) {
    row(fmt::format("3 {} ({} KiB), median / p99", r.name, (r.s.bytes + 1023) / 1024),
        ms(r.s.median) + " / " + ms(r.s.p99), "", "", r.goal ? "median < 1 ms" : "(reported)",
        r.goal ? verdict(r.s.median < 1e-3) : "");
  }
  if (wanted("startup")) {
    row("4 start-up: process start to initialize answer, median / p99", ms(start.median) + " / " + ms(start.p99),
        spawn.median > 0 ? "rg --version, start to exit: " + ms(spawn.median) : "", "", "median < 10 ms",
        verdict(start.median < 10e-3));
  }
  row("5 server peak memory after loading", mib(peak_after_load),
      fmt::format("{} held (spec files {:.1f} MB, {} citations' ids and paths {:.1f} MB)",
                  mib(static_cast<double>(held) / (1 << 20)), static_cast<double>(facts.spec_bytes) / 1e6, citations,
                  static_cast<double>(held - facts.spec_bytes) / 1e6),
      fmt::format("{:.1f}", peak_after_load / (static_cast<double>(held) / (1 << 20))));
  row("5 server peak memory at the end", mib(peak_end));
  row("  (first didOpen: discovery and load in the server)", ms(first_open));
  if (only.empty()) unread_row(unread_answers(server, log, facts));
  return 0;
}
