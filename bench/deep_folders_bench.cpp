// A chain of folders below docs/intent, loaded whole: the walks that find spec files, design
// documents and decision records descend it to the bottom, so a load must cost the same per
// folder at any depth. A chain 4 times as deep as the anchor's takes 4 times as long when it
// does; a check per folder that grows with the depth makes it 16 or 64 times.
// The second row adds two links to the chain's top, in its middle and at its bottom: cycles that
// the walks must see and leave, at the depth where seeing them costs most.
//
//   qel_bench_deep_folders [--runs R] [--depth D]
//
// Each figure is the best of R loads (default 3) in this process, after one that warms the
// file system's caches. Build in release mode: a sanitizer build measures the sanitizers.
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_util.hpp"
#include "core/repo/load.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel::bench;

// A name of one byte keeps the deepest chain's paths, file names included, within the 4 095
// bytes that a path may have.
constexpr std::size_t DEEP = 1900;
constexpr std::size_t SHALLOW = DEEP / 4;
constexpr double GOAL = 6;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A repository whose docs/intent holds a chain of `depth` folders with a spec file at the bottom,
// with or without the two links back to the chain's top; its root.
fs::path write_repo(const fs::path& below, std::size_t depth, bool links) {
  const fs::path root = below / fmt::format("chain-{}{}", depth, links ? "-linked" : "");
  write(root / "docs/arrows/index.yaml", "schema_version: 2\n");
  const fs::path top = root / "docs/intent/d";
  fs::create_directories(top);
  fs::path bottom = top;
  fs::path middle;
  for (std::size_t i = 1; i < depth; ++i) {
    bottom /= "d";
    fs::create_directory(bottom);  // one at a time: create_directories gives up on long paths
    if (i == depth / 2) middle = bottom;
  }
  write(bottom / "a-specs.md", "- [ ] **DEEP-1**: the bottom\n");
  if (links) {
    fs::create_directory_symlink(top, middle / "t");
    fs::create_directory_symlink(top, bottom / "t");
  }
  return root;
}

double best_load(const fs::path& root, int runs) {
  double best = 0;
  for (int i = 0; i <= runs; ++i) {
    const auto t0 = Clock::now();
    const auto snap = qel::load_repository(root);
    const double s = seconds_since(t0);
    if (!snap || snap->spec_files.size() != 1) {
      std::fprintf(stderr, "load of %s did not reach the chain's bottom\n", root.c_str());
      std::exit(1);
    }
    if (i == 1 || (i > 1 && s < best)) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::size_t depth = DEEP;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--runs") runs = std::max(1, std::stoi(value()));
    else if (a == "--depth") depth = std::stoul(value());
    else {
      std::fprintf(stderr, "usage: %s [--runs R] [--depth D]\n", argv[0]);
      return 2;
    }
  }
  std::string dir = (fs::temp_directory_path() / "qel-bench-deep-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) return 1;
  const fs::path below = dir;
  const std::size_t shallow = depth == DEEP ? SHALLOW : std::max<std::size_t>(depth / 4, 2);
  for (const bool links : {false, true}) {
    const double large = best_load(write_repo(below, depth, links), runs);
    const double small = best_load(write_repo(below, shallow, links), runs);
    const double ratio = small > 0 ? large / small : 0;
    row(fmt::format("load of a folder chain {} deep below docs/intent{} (vs {} deep)", depth,
                    links ? ", two links to its top" : "", shallow),
        ms(large), ms(small), fmt::format("{:.1f}", ratio), fmt::format("<= {}", GOAL), ratio <= GOAL ? "met" : "MISSED");
  }
  std::error_code ec;
  fs::remove_all(below, ec);
  return 0;
}
