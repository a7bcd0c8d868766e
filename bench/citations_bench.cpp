// Times the citation walk against ripgrep doing the same walk and search on one thread.
//
//   qel_bench_citations [--repo DIR | --scale S] [--runs R]
//
// The tree is the benchmarks' synthetic repository (synthetic_repo.hpp), written under /tmp on
// first use and kept for the next run. Both sides run once to warm the page cache, then R times
// each, interleaved. Build in release mode: a sanitizer build measures the sanitizers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/parse/source.hpp"
#include "synthetic_repo.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Counts {
  std::size_t matches = 0;
  std::size_t files = 0;
};

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

Counts run_ours(const fs::path& root) {
  const auto citations = qel::collect_citations(root);
  std::set<fs::path> files;
  for (const auto& c : citations) files.insert(*c.path);
  return {citations.size(), files.size()};
}

Counts run_rg(const fs::path& root) {
  const std::string cmd = "rg -j1 --count-matches '@spec\\b' '" + root.string() + "'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  Counts c;
  char line[8192];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    const auto colon = s.rfind(':');
    if (colon == std::string::npos) continue;
    c.matches += std::strtoull(s.c_str() + colon + 1, nullptr, 10);
    ++c.files;
  }
  ::pclose(p);
  return c;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double scale = 1.0;
  int runs = 5;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--scale") scale = std::stod(value());
    else if (a == "--runs") runs = std::max(1, std::stoi(value()));
    else if (a == "--repo") dir = value();
    else {
      std::fprintf(stderr, "usage: %s [--repo DIR | --scale S] [--runs R]\n", argv[0]);
      return 2;
    }
  }
  const auto shape = qel::bench::RepoShape::scaled(scale);
  const fs::path root =
      dir.empty() ? qel::bench::ensure_repo(qel::bench::default_repo_dir(shape), shape).root : fs::path(dir);
  fs::current_path(root);  // the global git ignore file, if any, is read relative to here

  const Counts ours = run_ours(root);
  const Counts rg = run_rg(root);
  std::printf("collect_citations: %zu citations in %zu files\n", ours.matches, ours.files);
  std::printf("rg --count-matches: %zu keyword matches in %zu files\n", rg.matches, rg.files);

  std::vector<double> t_ours, t_rg;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    (void)qel::collect_citations(root);
    t_ours.push_back(seconds_since(t0));
    t0 = Clock::now();
    (void)run_rg(root);
    t_rg.push_back(seconds_since(t0));
  }
  const double mo = median(t_ours), mr = median(t_rg);
  std::printf("collect_citations: median %.3f s, best %.3f s\n", mo, *std::min_element(t_ours.begin(), t_ours.end()));
  std::printf("rg -j1:            median %.3f s, best %.3f s\n", mr, *std::min_element(t_rg.begin(), t_rg.end()));
  std::printf("ratio (ours / rg, medians): %.2f\n", mo / mr);
  return 0;
}
