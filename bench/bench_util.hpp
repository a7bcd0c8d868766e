#pragma once
// What the benchmark programs share: timing, statistics, child processes and the rows of the
// table that scripts/bench prints.
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The q-quantile (0..1) of the samples, nearest rank.
double quantile(std::vector<double> samples, double q);
inline double median(std::vector<double> samples) { return quantile(std::move(samples), 0.5); }

struct ChildRun {
  int status = -1;        // exit status, or -1 when the child did not exit normally
  double seconds = 0;     // wall time from start to exit
  double cpu_seconds = 0; // user and system time
  double peak_mib = 0;    // the child's peak resident memory
};

// User plus system time of a finished process.
double cpu_seconds(const ::rusage& usage);

// Runs `argv` (searched on PATH) with stdout going to `stdout_path` (or /dev/null when empty) and
// stderr to /dev/null, and waits for it.
ChildRun run_child(const std::vector<std::string>& argv, const std::string& stdout_path = {});

// One line of the table: a figure, our value, its anchor's, the ratio and the goal. Written on
// stdout as tab-separated fields after "ROW"; everything else the programs say goes to stderr.
void row(std::string_view figure, std::string_view ours, std::string_view anchor = "", std::string_view ratio = "",
         std::string_view goal = "", std::string_view verdict = "");

// The two input sizes of scaling_row, in MB, and the most its ratio may be. Linear work gives the
// ratio of the sizes, quadratic its square. Smaller inputs let cache effects blur the ratio.
inline constexpr std::size_t SCALING_SMALL_MB = 2;
inline constexpr std::size_t SCALING_LARGE_MB = 8;
inline constexpr double SCALING_GOAL = 6;

// Whether `work` stays linear on one shape of hostile input: times it (best of `rounds`) on the
// input `make` builds at each of the two sizes and writes one row, the large time against the
// small one as its anchor.
void scaling_row(std::string_view figure, const std::function<std::string(std::size_t bytes)>& make,
                 const std::function<void(std::string_view input)>& work, int rounds = 3);

// Makes glibc's malloc serve blocks of every size warm from its heap and keep what is freed, so
// that a small and a large input meet the same allocator. Left alone, its sliding mmap threshold
// serves a 2 MB case from the heap, warm, once an earlier round has freed a block of that size,
// but takes every block of an 8 MB case fresh from the system, each page zeroed on first touch: a
// kernel cost that would read as superlinear growth. Call it first thing in main.
void keep_freed_blocks();

std::string ms(double seconds);   // "12.3 ms" / "0.123 ms"
std::string mib(double mebibytes);

}  // namespace qel::bench
