/*
 * Implements the shared benchmark helpers: nearest-rank quantiles, CPU time from a rusage,
 * spawning and waiting for a child process, and printing table rows on stdout. run_child spawns a
 * program, waits for it and fills a ChildRun with its wall time, exit status, CPU time and peak
 * memory. scaling_row builds inputs at two sizes with the caller's make, times the caller's work
 * on each, and reports the large/small ratio through row, with times formatted by ms.
 * keep_freed_blocks only changes glibc malloc settings, so it affects only allocations made after
 * it runs.
 */
#include "bench_util.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

// The parent's environment, passed unchanged to each spawned child.
extern char** environ;

namespace qel::bench {

double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Nearest rank: with 5 samples and q 0.5, rank is ceil(2.5) = 3 and index 2 is returned, the
  // middle one; q 0 gives index 0, and the min clamps q above 1 to the last sample.
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
  return samples[std::min(samples.size() - 1, rank == 0 ? 0 : rank - 1)];
}

double cpu_seconds(const ::rusage& usage) {
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

ChildRun run_child(const std::vector<std::string>& argv, const std::string& stdout_path) {
  std::vector<char*> args;
  // posix_spawnp wants non-const char pointers, which data() gives only on a non-const string,
  // hence the copy.
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = stdout_path.empty() ? "/dev/null" : stdout_path;
  // O_TRUNC makes each run overwrite the file rather than append to an earlier run's output.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ChildRun run;
  const auto t0 = Clock::now();
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // On a spawn failure the default ChildRun is returned: status -1 and every figure 0.
  if (rc != 0) return run;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = seconds_since(t0);
  // A child killed by a signal reports -1, the same as one that never started.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB.
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.cpu_seconds = cpu_seconds(usage);
  return run;
}

void row(std::string_view figure, std::string_view ours, std::string_view anchor, std::string_view ratio,
         std::string_view goal, std::string_view verdict) {
  // The %.*s form prints exactly size() bytes, since a string_view need not end in a NUL.
  std::printf("ROW\t%.*s\t%.*s\t%.*s\t%.*s\t%.*s\t%.*s\n", static_cast<int>(figure.size()), figure.data(),
              static_cast<int>(ours.size()), ours.data(), static_cast<int>(anchor.size()), anchor.data(),
              static_cast<int>(ratio.size()), ratio.data(), static_cast<int>(goal.size()), goal.data(),
              static_cast<int>(verdict.size()), verdict.data());
  std::fflush(stdout);
}

void scaling_row(std::string_view figure, const std::function<std::string(std::size_t)>& make,
                 const std::function<void(std::string_view)>& work, int rounds) {
  auto best_of = [&](std::size_t bytes) {
    const std::string input = make(bytes);
    double best = 0;
    for (int i = 0; i < rounds; ++i) {
      const auto t0 = Clock::now();
      work(input);
      const double s = seconds_since(t0);
      // The first round sets best; later rounds keep only a smaller time.
      if (i == 0 || s < best) best = s;
    }
    return best;
  };
  // Shifting by 20 turns MB into bytes: 2 becomes 2 097 152.
  const double small = best_of(SCALING_SMALL_MB << 20);
  const double large = best_of(SCALING_LARGE_MB << 20);
  // With large 40 ms and small 8 ms the ratio is 5.0, which meets a goal of 6; a small time of 0
  // gives a ratio of 0.
  const double ratio = small > 0 ? large / small : 0;
  row(fmt::format("{} ({} MB vs {} MB)", figure, SCALING_LARGE_MB, SCALING_SMALL_MB), ms(large), ms(small),
      fmt::format("{:.1f}", ratio), fmt::format("<= {}", SCALING_GOAL), ratio <= SCALING_GOAL ? "met" : "MISSED");
}

void keep_freed_blocks() {
#if defined(__GLIBC__)
  // Thresholds of 1 GiB keep blocks below that size on the heap instead of in separate mappings,
  // and keep freed memory at the heap's top instead of returning it.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

std::string ms(double seconds) {
  const double v = seconds * 1e3;
  // 0.000123 s prints "0.123 ms", 0.0123 s "12.30 ms", 0.5 s "500 ms".
  return v < 1 ? fmt::format("{:.3f} ms", v) : v < 100 ? fmt::format("{:.2f} ms", v) : fmt::format("{:.0f} ms", v);
}

std::string mib(double mebibytes) { return fmt::format("{:.1f} MiB", mebibytes); }

}  // namespace qel::bench
