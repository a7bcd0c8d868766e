// Hostile inputs at two sizes: each row says whether one reader stays linear on one shape of
// input that a repository nobody here wrote may hold (scaling_row in bench_util.hpp).
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.hpp"
#include "core/parse/source.hpp"

namespace {

struct Case {
  const char* figure;
  std::function<std::string(std::size_t)> make;
  std::function<void(std::string_view)> work;
};

// `unit` repeated up to `bytes`, after `head`.
std::string repeated(std::string_view head, std::string_view unit, std::size_t bytes) {
  std::string out(head);
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

void scan_line(std::string_view line) {
  const auto ids = qel::find_spec_ids_in_line(line);
  if (ids.empty()) std::abort();  // the case must exercise the scan, not fall through it
}

}  // namespace

int main() {
  const std::vector<Case> cases = {
      {"ids on one line, ASCII", [](std::size_t n) { return repeated("", "@spec AUTH-1 ", n); }, scan_line},
      {"ids on one line after a non-ASCII letter", [](std::size_t n) { return repeated("\xc3\xa9 ", "@spec AUTH-1 ", n); },
       scan_line},
  };
  for (const Case& c : cases) qel::bench::scaling_row(c.figure, c.make, c.work);
}
