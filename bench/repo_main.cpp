// Writes the benchmarks' synthetic repository (or finds it written already) and prints its folder.
//
//   qel_bench_repo [--scale S] [--dir DIR]
#include <cstdio>
#include <string>

#include "synthetic_repo.hpp"

int main(int argc, char** argv) {
  double scale = 1.0;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc) scale = std::stod(argv[++i]);
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else {
      std::fprintf(stderr, "usage: %s [--scale S] [--dir DIR]\n", argv[0]);
      return 2;
    }
  }
  const auto shape = qel::bench::RepoShape::scaled(scale);
  const auto facts = qel::bench::ensure_repo(dir.empty() ? qel::bench::default_repo_dir(shape) : std::filesystem::path(dir), shape);
  std::printf("%s\n", facts.root.c_str());
  return 0;
}
