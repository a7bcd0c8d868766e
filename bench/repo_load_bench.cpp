// A whole repository load against ripgrep searching the same tree for the citation keyword on
// one thread: wall time and peak memory, each load in a fresh child process so that its peak is
// its own, the two alternating after one warm-up run each (which fills the page cache).
//
//   qel_bench_repo_load [--repo DIR | --scale S] [--runs R] [--ours-only]
//
// --ours-only loads R times in this process and nothing else, for a profiler's eyes.
//
// Build in release mode: a sanitizer build measures the sanitizers.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "core/repo/load.hpp"
#include "synthetic_repo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel::bench;

struct LoadRun {
  double seconds = 0;
  double peak_mib = 0;
  double cpu_seconds = 0;
  std::size_t citations = 0, spec_files = 0, entries = 0;
  bool ok = false;
};

LoadRun load_in_child(const fs::path& root) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    LoadRun r;
    const auto t0 = Clock::now();
    const auto snap = qel::load_repository(root);
    r.seconds = seconds_since(t0);
    if (snap) {
      r.ok = true;
      r.citations = snap->citations.size();
      r.spec_files = snap->spec_files.size();
      for (const auto& f : snap->spec_files) r.entries += f.entries.size();
    } else {
      std::fprintf(stderr, "load failed: %s\n", snap.error().message().c_str());
    }
    (void)!::write(fds[1], &r, sizeof r);
    ::_exit(0);  // the snapshot's teardown is no part of the load
  }
  ::close(fds[1]);
  LoadRun r;
  if (::read(fds[0], &r, sizeof r) != sizeof r) r.ok = false;
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  r.cpu_seconds = cpu_seconds(usage);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  double scale = 1.0;
  std::string dir;
  bool ours_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--runs") runs = std::max(1, std::stoi(value()));
    else if (a == "--scale") scale = std::stod(value());
    else if (a == "--repo") dir = value();
    else if (a == "--ours-only") ours_only = true;
    else {
      std::fprintf(stderr, "usage: %s [--repo DIR | --scale S] [--runs R] [--ours-only]\n", argv[0]);
      return 2;
    }
  }
  const RepoShape shape = RepoShape::scaled(scale);
  const RepoFacts facts = dir.empty() ? ensure_repo(default_repo_dir(shape), shape) : read_facts(dir);
  // ripgrep reads the global git ignore file relative to its working folder, as the walk does.
  fs::current_path(facts.root);

  if (ours_only) {
    for (int i = 0; i < runs; ++i) {
      const auto t0 = Clock::now();
      const auto snap = qel::load_repository(facts.root);
      std::fprintf(stderr, "%s: %zu citations\n", ms(seconds_since(t0)).c_str(), snap ? snap->citations.size() : 0);
    }
    return 0;
  }

  const std::vector<std::string> rg = {"rg", "-j1", "--count-matches", "@spec\\b", facts.root.string()};
  std::vector<double> ours, theirs, ours_mem, theirs_mem, ours_cpu, theirs_cpu;
  LoadRun last;
  for (int i = 0; i <= runs; ++i) {
    last = load_in_child(facts.root);
    if (!last.ok) return 1;
    const ChildRun r = run_child(rg);
    if (i == 0) continue;
    ours.push_back(last.seconds);
    ours_mem.push_back(last.peak_mib);
    ours_cpu.push_back(last.cpu_seconds);
    if (r.status == 0) {
      theirs.push_back(r.seconds);
      theirs_mem.push_back(r.peak_mib);
      theirs_cpu.push_back(r.cpu_seconds);
    }
  }
  std::fprintf(stderr, "load: %zu spec files, %zu entries, %zu citations (the tree holds %zu)\n", last.spec_files,
               last.entries, last.citations, facts.citations);
  if (last.citations != facts.citations) std::fprintf(stderr, "warning: citation count differs from the tree's\n");

  const double t = median(ours), m = median(ours_mem);
  if (theirs.empty()) {
    row("1 repository load, wall time", ms(t), "rg not available");
    row("1 repository load, peak memory", mib(m));
    return 0;
  }
  const double rt = median(theirs), rm = median(theirs_mem);
  row(fmt::format("1 repository load, wall time (median of {})", runs), ms(t), ms(rt), fmt::format("{:.2f}", t / rt),
      "<= 1.0", t / rt <= 1.0 ? "met" : "MISSED");
  const double c = median(ours_cpu), rc = median(theirs_cpu);
  row("1 repository load, CPU time (user + system)", ms(c), ms(rc), fmt::format("{:.2f}", c / rc));
  row("1 repository load, peak memory", mib(m), mib(rm), fmt::format("{:.1f}", m / rm));
  return 0;
}
