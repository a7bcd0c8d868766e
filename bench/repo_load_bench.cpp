// Times a whole repository load on a generated repository of about 20 000 files (2 000 spec
// files with 20 000 entries, 200 000 citations in source files) against ripgrep searching the
// same tree for the citation keyword on one thread, and reports the process's peak memory.
//
//   qel_bench_repo_load [--runs R]
//
// Build in release mode: a sanitizer build measures the sanitizers.
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/repo/load.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int AREAS = 100;
constexpr int SPEC_FILES_PER_AREA = 20;
constexpr int ENTRIES_PER_SPEC_FILE = 10;
constexpr int SOURCE_FILES = 16'700;
constexpr int CITATIONS_PER_SOURCE_FILE = 12;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string spec_id(int file, int entry) { return fmt::format("S{}-{}", file, entry + 1); }

void generate(const fs::path& root) {
  write_file(root / "docs/arrows/index.yaml", "schema_version: 2\n");
  for (int a = 0; a < AREAS; ++a) {
    const auto area = root / "docs/intent" / fmt::format("area{}", a);
    for (int f = 0; f < SPEC_FILES_PER_AREA; ++f) {
      std::string text = fmt::format("---\nprefix: S{}\n---\n\n# Area {} part {}\n\n", a, a, f);
      for (int e = 0; e < ENTRIES_PER_SPEC_FILE; ++e) {
        text += fmt::format("- [{}] **{}**: The system shall handle case {} of its area.\n", "x D"[e % 3],
                            spec_id(a * SPEC_FILES_PER_AREA + f, e), e);
      }
      text += "\n**LLD**: docs/llds/x.md\n";
      write_file(area / fmt::format("part{}-specs.md", f), text);
    }
    write_file(area / fmt::format("area{}-design.md", a),
               "# Design\n\n## Decisions and Alternatives\n\n| a | b | c | d |\n|---|---|---|---|\n| 1 | 2 | 3 | 4 |\n");
    write_file(area / "decisions" / "0001.md", fmt::format("# Decision for area {}\n", a));
    write_file(root / "docs/arrows" / fmt::format("area{}.md", a),
               "# Arrow\n\n## References\n\n### HLD\n- docs/hld.md\n\n### Code\n- src/x.rs\n");
    write_file(root / "docs/decisions" / fmt::format("{:04}.md", a), "# Top decision\n");
  }
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> any_file(0, AREAS * SPEC_FILES_PER_AREA - 1);
  std::uniform_int_distribution<int> any_entry(0, ENTRIES_PER_SPEC_FILE - 1);
  for (int s = 0; s < SOURCE_FILES; ++s) {
    std::string text = "use std::io;\n\n";
    for (int c = 0; c < CITATIONS_PER_SOURCE_FILE; ++c) {
      text += fmt::format("// @spec {}\nfn handler_{}() -> io::Result<()> {{\n    Ok(())\n}}\n\n",
                          spec_id(any_file(rng), any_entry(rng)), c);
    }
    write_file(root / fmt::format("src/module{}/file{}.rs", s / 100, s), text);
  }
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::stoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--runs R]\n", argv[0]);
      return 2;
    }
  }

  const auto root = fs::temp_directory_path() / fmt::format("qel-bench-repo-{}", std::random_device{}());
  const auto t_gen = Clock::now();
  generate(root);
  std::printf("generated %s in %.1f s\n", root.c_str(), seconds_since(t_gen));
  const double rss_before = peak_rss_mib();

  const std::string rg = fmt::format("rg -j1 --no-config -c '@spec' '{}' > /dev/null", root.string());
  std::vector<double> ours;
  std::vector<double> theirs;
  std::size_t citations = 0;
  std::size_t entries = 0;
  std::size_t spec_files = 0;
  // One warm-up of each fills the page cache; then the two alternate.
  for (int i = 0; i <= runs; ++i) {
    double t_ours = 0;
    {
      const auto t0 = Clock::now();
      const auto snap = qel::load_repository(root);
      t_ours = seconds_since(t0);
      if (!snap) {
        std::fprintf(stderr, "load failed: %s\n", snap.error().message().c_str());
        fs::remove_all(root);
        return 1;
      }
      citations = snap->citations.size();
      spec_files = snap->spec_files.size();
      entries = 0;
      for (const auto& f : snap->spec_files) entries += f.entries.size();
    }  // the snapshot is gone before ripgrep runs

    const auto t0 = Clock::now();
    const int rc = std::system(rg.c_str());
    const double t_rg = seconds_since(t0);
    if (i == 0) continue;
    ours.push_back(t_ours);
    if (rc == 0) theirs.push_back(t_rg);
  }
  std::error_code ec;
  fs::remove_all(root, ec);

  const double ours_ms = median(ours) * 1e3;
  std::printf("spec files %zu, entries %zu, citations %zu\n", spec_files, entries, citations);
  std::printf("load_repository: median %.1f ms over %d runs\n", ours_ms, runs);
  std::printf("peak RSS: %.1f MiB (%.1f MiB before loading)\n", peak_rss_mib(), rss_before);
  if (theirs.empty()) {
    std::printf("ripgrep: not available\n");
  } else {
    const double rg_ms = median(theirs) * 1e3;
    std::printf("ripgrep -j1 over the same tree: median %.1f ms; load / ripgrep = %.2f\n", rg_ms, ours_ms / rg_ms);
  }
  return 0;
}
