// The markdown reader alone on the inputs that drive a CommonMark parser into its quadratic or
// memory-hungry corners. For each shape: whether its time stays linear (scaling_row, 8 MB against
// 2 MB) and how much heap it takes beyond the text, per byte of text, at 8 MB. A repository nobody
// here wrote may hold any of them, and every save reads its documents again.
//
// Heap is counted by this program's own operator new (heap_counter.hpp), so the figures hold
// whatever the allocator keeps cached. Build in release mode: a sanitizer build measures the
// sanitizers.
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "heap_counter.hpp"
#include "hostile_markdown.hpp"
#include "platform/markdown/markdown.hpp"

namespace {

using qel::markdown::Event;
using qel::markdown::Extensions;
using namespace qel::bench;

constexpr std::size_t MEMORY_BYTES = SCALING_LARGE_MB << 20;
constexpr double MEMORY_GOAL = 16;  // heap bytes per byte of text
// Bytes per byte that the old parser took on 32 MiB of `[`.
constexpr double OLD_PARSER_BRACKETS = 62;
// A linear reader is through with any shape in seconds; a quadratic one would hold the table up
// for hours.
constexpr std::chrono::seconds DEADLINE{120};

// How a document of the shape is read: design documents with tables, arrow documents without,
// and a shape either may hold both ways.
enum class ReadAs { Design, Arrow, Either };

struct Shape {
  const char* figure;
  std::function<std::string(std::size_t)> make;
  ReadAs read_as;
};

// Keeps the sink's work from being optimised away.
volatile std::uint64_t events_seen;

// Reads `text` with a sink that only looks at each event.
void read(std::string_view text, Extensions extensions) {
  std::uint64_t sum = 0;
  qel::markdown::for_each_event(text, extensions, [&sum](const Event& e) {
    sum += static_cast<std::uint64_t>(e.kind) + static_cast<std::uint64_t>(e.level) + e.text.size();
    if (!e.text.empty()) sum += static_cast<unsigned char>(e.text.front());
  });
  events_seen = sum;
}

// The reader's peak heap, beyond what was held before the call (the text among it).
std::size_t peak_heap_of(std::string_view text, Extensions extensions) {
  const std::size_t before = heap::current();
  heap::reset_peak();
  read(text, extensions);
  return heap::peak() - before;
}

void memory_row(std::string_view figure, std::string_view text, Extensions extensions) {
  const std::size_t peak = peak_heap_of(text, extensions);
  const double per_byte = static_cast<double>(peak) / static_cast<double>(text.size());
  row(figure, mib(static_cast<double>(peak) / (1 << 20)),
      mib(static_cast<double>(text.size()) / (1 << 20)) + " of text", fmt::format("{:.2f}", per_byte), fmt::format("<= {}", MEMORY_GOAL),
      per_byte <= MEMORY_GOAL ? "met" : "MISSED");
}

void measure(const Shape& shape) {
  const Extensions extensions = shape.read_as == ReadAs::Arrow ? Extensions::None : Extensions::Tables;
  const char* as = shape.read_as == ReadAs::Design ? "design document"
                   : shape.read_as == ReadAs::Arrow ? "arrow document"
                                                    : "with tables";
  scaling_row(fmt::format("markdown reader, {}, {}", shape.figure, as), shape.make,
              [extensions](std::string_view text) { read(text, extensions); });
  if (shape.read_as == ReadAs::Either) {
    scaling_row("  the same without tables", shape.make, [](std::string_view text) { read(text, Extensions::None); });
  }
  memory_row(fmt::format("  its peak heap beyond the text, bytes per byte ({} MB)", SCALING_LARGE_MB),
             shape.make(MEMORY_BYTES), extensions);
}

// Runs `work` in a child process, so that a shape the reader cannot finish in time, or one it
// crashes on, costs a MISSED row instead of the rest of the table.
void with_deadline(std::string_view figure, const std::function<void()>& work) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) {
    work();
    return;
  }
  if (pid == 0) {
    work();
    std::fflush(stdout);
    std::_Exit(0);
  }
  const auto t0 = Clock::now();
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() - t0 > DEADLINE) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      row(fmt::format("{}: not done after {} s", figure, DEADLINE.count()), "", "", "", "", "MISSED");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) row(fmt::format("{}: the run failed", figure), "", "", "", "", "MISSED");
}

}  // namespace

int main() {
  keep_freed_blocks();
  using enum ReadAs;
  const std::vector<Shape> shapes = {
      {"one item of `![[]()` repeated", arrow_doc_of_images, Arrow},
      {"`- ` nested half deep then `[` repeated", design_doc_of_nested_items, Design},
      {"decisions row of \"`| \" repeated", design_doc_of_code_pipes, Design},
      {"header of 2,000 columns over one-cell rows", design_doc_of_wide_table, Design},
      {"six small tables each followed by a code block, repeated", design_doc_of_tables_and_fences, Design},
      {"`[a]: <...>` whose destination is half the text, then `[a] ` repeated", uses_of_one_long_definition, Either},
      {"`[a]: /u` defined on every line, then `[a]`", definitions_of_one_label, Either},
      {"lines of `[x](y)` in one paragraph", lines_of_links, Either},
      {"lines of `](` and `[` in turn in one paragraph", lines_of_closers_and_openers, Either},
      {"`[` repeated", [](std::size_t n) { return one_line_of("[", n); }, Either},
      {"`*a **` repeated", [](std::size_t n) { return one_line_of("*a **", n); }, Either},
      {"`*_` repeated", [](std::size_t n) { return one_line_of("*_", n); }, Either},
      {"`**__` repeated", [](std::size_t n) { return one_line_of("**__", n); }, Either},
      {"backtick runs of lengths 1 to k in turn, a letter after each", growing_backtick_runs, Either},
      {"`<` repeated", [](std::size_t n) { return one_line_of("<", n); }, Either},
      {"`<a` repeated", [](std::size_t n) { return one_line_of("<a", n); }, Either},
      {"`&#` repeated", [](std::size_t n) { return one_line_of("&#", n); }, Either},
      {"lines of 5,000 `>` then `a`", deep_quote_lines, Either},
      {"one line of `>`", [](std::size_t n) { return one_line_of(">", n); }, Either},
      {"lines of 5,000 `- ` then `a`", deep_item_lines, Either},
      {"lines `- a`, each indented two columns more", staircase_items, Either},
  };
  for (const Shape& shape : shapes) {
    with_deadline(fmt::format("markdown reader, {}", shape.figure), [&shape] { measure(shape); });
  }

  const std::string brackets =
      fmt::format("markdown reader, 32 MiB of `[`: peak heap beyond the text, bytes per byte (old parser: {})",
                  OLD_PARSER_BRACKETS);
  with_deadline(brackets, [&brackets] {
    memory_row(brackets, one_line_of("[", std::size_t{32} << 20), Extensions::Tables);
  });
  return 0;
}
