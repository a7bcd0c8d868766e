// A repository that holds hostile design and arrow documents (hostile_markdown.hpp), loaded by the
// real server: the load must stay linear in the documents' size, and the server's peak memory
// within a small multiple of it. At 2 MB of documents and then at 8 MB, R fresh servers each
// discover the repository (the first load, where every page the parser takes is new to the
// process) and reload it R times on saves (what every save costs from then on).
//
//   qel_bench_hostile_load --server PATH [--runs R]
//
// Build in release mode: a sanitizer build measures the sanitizers.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "hostile_markdown.hpp"
#include "lsp_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel::bench;
using namespace std::chrono_literals;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A repository with the four hostile documents, `bytes` of them together; its root.
fs::path write_repo(std::size_t bytes) {
  std::string dir = (fs::temp_directory_path() / "qel-bench-hostile-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp");
  const fs::path root = dir;
  write(root / "docs/arrows/index.yaml", "schema_version: 2\n");
  write(root / "docs/intent/auth/auth-specs.md", "# Auth\n\n- [x] **AUTH-1**: users log in\n");
  write(root / "src/main.rs", "// @spec AUTH-1\nfn main() {}\n");
  write(root / "docs/arrows/images.md", arrow_doc_of_images(bytes / 4));
  write(root / "docs/intent/nested-design.md", design_doc_of_nested_items(bytes / 4));
  write(root / "docs/intent/pipes-design.md", design_doc_of_code_pipes(bytes / 4));
  write(root / "docs/intent/wide-design.md", design_doc_of_wide_table(bytes / 4));
  return root;
}

struct Load {
  double first = 0;   // discovery in a fresh server, best of the runs
  double reload = 0;  // best of the reloads
  double peak_mib = 0;
};

// Opens a source file of the repository in a fresh server and waits for its diagnostics, which
// come once the repository is loaded; then saves it `reloads` times, each time waiting for the
// diagnostics of the reload.
Load load_once(const std::string& server, const fs::path& root, int reloads) {
  LspProcess p(server, "warn", "/dev/null");
  p.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"processId":null,"capabilities":{}}})");
  if (!p.read_response(0, 60s)) throw std::runtime_error("no answer to initialize");
  p.send(R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
  const std::string uri = file_uri((root / "src/main.rs").string());
  const auto t0 = Clock::now();
  p.send(fmt::format(
      R"({{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{{"textDocument":{{"uri":"{}","languageId":"rust","version":1,"text":{}}}}}}})",
      uri, json_string("// @spec AUTH-1\nfn main() {}\n")));
  if (!p.read_containing("textDocument/publishDiagnostics", uri, 600s)) throw std::runtime_error("no diagnostics");
  Load load{seconds_since(t0), 0, 0};
  for (int i = 0; i < reloads; ++i) {
    const auto t1 = Clock::now();
    p.send(fmt::format(R"({{"jsonrpc":"2.0","method":"textDocument/didSave","params":{{"textDocument":{{"uri":"{}"}}}}}})",
                       uri));
    if (!p.read_containing("textDocument/publishDiagnostics", uri, 600s)) throw std::runtime_error("no reload");
    const double s = seconds_since(t1);
    load.reload = i == 0 ? s : std::min(load.reload, s);
  }
  load.peak_mib = p.peak_mib();
  p.send(R"({"jsonrpc":"2.0","id":1,"method":"shutdown","params":null})");
  (void)p.read_response(1, 60s);
  p.send(R"({"jsonrpc":"2.0","method":"exit","params":null})");
  p.finish();
  return load;
}

// Best times and highest peak of `runs` servers.
Load measure(const std::string& server, std::size_t bytes, int runs) {
  const fs::path root = write_repo(bytes);
  Load out;
  for (int i = 0; i < runs; ++i) {
    const Load l = load_once(server, root, runs);
    out.first = i == 0 ? l.first : std::min(out.first, l.first);
    out.reload = i == 0 ? l.reload : std::min(out.reload, l.reload);
    out.peak_mib = std::max(out.peak_mib, l.peak_mib);
  }
  fs::remove_all(root);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string server;
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--server") server = value();
    else if (a == "--runs") runs = std::max(1, std::stoi(value()));
    else {
      std::fprintf(stderr, "usage: %s --server PATH [--runs R]\n", argv[0]);
      return 2;
    }
  }
  if (server.empty()) {
    std::fprintf(stderr, "usage: %s --server PATH [--runs R]\n", argv[0]);
    return 2;
  }
  constexpr std::size_t SMALL = std::size_t{2} << 20, LARGE = std::size_t{8} << 20;
  const Load small = measure(server, SMALL, runs);
  const Load large = measure(server, LARGE, runs);
  for (const auto& [figure, of] : {std::pair{"reload of a repository with hostile documents, on a save (8 MB vs 2 MB)",
                                             &Load::reload},
                                   std::pair{"  first load of it, in a fresh server (8 MB vs 2 MB)", &Load::first}}) {
    const double ratio = large.*of / small.*of;
    row(figure, ms(large.*of), ms(small.*of), fmt::format("{:.1f}", ratio), "<= 6", ratio <= 6 ? "met" : "MISSED");
  }
  const double held = static_cast<double>(LARGE) / (1 << 20);
  const double times = large.peak_mib / held;
  row("server peak memory with 8 MB of hostile documents", mib(large.peak_mib), mib(held) + " of documents",
      fmt::format("{:.1f}", times), "< 10", times < 10 ? "met" : "MISSED");
  return 0;
}
